#pragma once

#include <cstdint>
#include <map>
#include <mutex>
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
// - the firmware query (req=2) with "mode,bootVendorId,bootProductId,imageSize,imageUrl" and,
//   after the URL, ",sha256=" and the SHA-256 of the image it serves (lower-case hex), and an
//   empty body for a model without an image;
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

  // Serves `bytes` as the model's image from now on (a corrupted or truncated image), while the
  // firmware query still names the catalog's size. The reply's digest is that of `bytes`, as a
  // service publishes it for the file it holds: a corrupted image of the right size reaches the
  // device, whose own check must refuse it.
  void serveImage(std::uint16_t vendorId, std::uint16_t productId, std::vector<std::uint8_t> bytes);

  // What the model's firmware query reply carries after the URL, its comma included:
  // ",sha256=<hex>" unless publishDigestField() set something else.
  std::string digestField(std::uint16_t vendorId, std::uint16_t productId) const;
  // From now on the model's reply carries `field` after the URL instead: a wrong or malformed
  // digest, or "" for a service that sends none.
  void publishDigestField(std::uint16_t vendorId, std::uint16_t productId, std::string field);

 private:
  using Key = std::pair<std::uint16_t, std::uint16_t>;
  void answer(const std::string& req, const std::string& vid, const std::string& pid, std::string& body) const;

  // The server's thread reads these: declared before the server, so that they outlive its thread.
  std::map<Key, Release> m_catalog;  // not changed after construction
  mutable std::mutex m_mutex;        // guards m_digestFields
  std::map<Key, std::string> m_digestFields;
  HttpService m_http;
};

}  // namespace sim
