#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/FirmwareModel.h"
#include "sim/HttpService.h"

namespace sim {

// What the service knows of one model of the family (by vendor and product ID).
struct CatalogEntry {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  Release release;
};

// A local firmware service answering from a catalog, over real HTTP on 127.0.0.1:
// - the status query (req=1) with the model's latest version, and an empty body for a model
//   it does not know;
// - the firmware query (req=2) with "mode,bootVendorId,bootProductId,imageSize,imageUrl", and
//   an empty body for a model without an image;
// - each image at /images/VVVV-PPPP.bin.
// Every request is recorded (see HttpService).
class FirmwareService {
 public:
  // On an ephemeral port unless `port` is given (see HttpService).
  explicit FirmwareService(std::vector<CatalogEntry> catalog, int port = 0);

  std::string baseUrl() const { return m_http.baseUrl(); }
  std::vector<std::string> requests() const { return m_http.requests(); }
  std::string imageUrl(std::uint16_t vendorId, std::uint16_t productId) const;
  // The server itself, for routes of a test's own.
  HttpService& http() { return m_http; }

  // Serves `bytes` as the model's image from now on (a corrupted or truncated download), while
  // the firmware query still names the catalog's size.
  void serveImage(std::uint16_t vendorId, std::uint16_t productId, std::vector<std::uint8_t> bytes);

 private:
  using Key = std::pair<std::uint16_t, std::uint16_t>;
  void answer(const std::string& req, const std::string& vid, const std::string& pid, std::string& body) const;

  HttpService m_http;
  std::map<Key, Release> m_catalog;  // not changed after construction, so read from the server's thread
};

}  // namespace sim
