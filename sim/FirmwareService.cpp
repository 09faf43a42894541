/*
 * Publishes a fixed catalog of releases through an HttpService. Construction serves each image
 * under /images/ and records its digest field, then routes the firmware path to answer(), which
 * builds replies on the server's thread. Tests can replace a digest field or an image later; the
 * digest map is read and written under m_mutex.
 */
#include "sim/FirmwareService.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

std::string imagePath(std::uint16_t vendorId, std::uint16_t productId) {
  // 40 bytes is ample: the longest result, "/images/FFFF-FFFF.bin", is 21 characters.
  char path[40];
  std::snprintf(path, sizeof path, "/images/%04X-%04X.bin", static_cast<unsigned>(vendorId),
                static_cast<unsigned>(productId));
  return path;
}

// "1dd2" -> 0x1DD2; nullopt unless exactly four hex digits, as the program sends them.
std::optional<std::uint16_t> parseId(const std::string& text) {
  unsigned value = 0;
  // Checking the length first keeps the value within 16 bits. from_chars takes either case, so
  // "1dd2" and "1DD2" both give 0x1DD2.
  if (text.size() != 4) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Rejects partial parses: "1dg2" stops at 'g', so end falls short of the string's end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// ",sha256=" and the SHA-256 of `bytes` in lower-case hex: the field a service sends after the URL.
std::string digestFieldOf(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("FirmwareService: SHA-256 failed");
  std::string field = ",sha256=";
  // SHA-256 sets length to 32, so the field is ",sha256=" plus 64 hex characters.
  for (unsigned int i = 0; i < length; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(digest[i]));
    field += hex;
  }
  return field;
}

void serveBytes(HttpService& http, const std::string& path, std::vector<std::uint8_t> bytes) {
  // The image is moved into the handler once; each request copies it into the reply body. A later
  // call for the same path replaces the handler.
  http.route(path, [bytes = std::move(bytes)](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(bytes.begin(), bytes.end()), "application/octet-stream");
  });
}

}  // namespace

FirmwareService::FirmwareService(std::vector<CatalogEntry> catalog, int port) : m_http(port) {
  // Each image is served and hashed before its release is moved into the catalog; swapped, the
  // moved-from image could no longer be served. Entries without an image get no route and no
  // digest field. A repeated model overwrites the earlier entry.
  for (CatalogEntry& entry : catalog) {
    if (!entry.release.image.empty()) serveImage(entry.vendorId, entry.productId, entry.release.image);
    m_catalog[{entry.vendorId, entry.productId}] = std::move(entry.release);
  }
  // A missing parameter comes back as an empty string, which parseId rejects, so the reply is an
  // empty body.
  m_http.route(HttpService::kFirmwarePath, [this](const httplib::Request& req, httplib::Response& res) {
    std::string body;
    answer(req.get_param_value("req"), req.get_param_value("vid"), req.get_param_value("pid"), body);
    res.set_content(body, "text/plain");
  });
}

std::string FirmwareService::imageUrl(std::uint16_t vendorId, std::uint16_t productId) const {
  return m_http.url(imagePath(vendorId, productId));
}

void FirmwareService::serveImage(std::uint16_t vendorId, std::uint16_t productId, std::vector<std::uint8_t> bytes) {
  // The digest is taken before the bytes are moved into the route.
  publishDigestField(vendorId, productId, digestFieldOf(bytes));
  serveBytes(m_http, imagePath(vendorId, productId), std::move(bytes));
}

std::string FirmwareService::digestField(std::uint16_t vendorId, std::uint16_t productId) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_digestFields.find({vendorId, productId});
  // A model never published, or one without an image, yields "", so its reply has nothing after
  // the URL.
  return it == m_digestFields.end() ? std::string() : it->second;
}

void FirmwareService::publishDigestField(std::uint16_t vendorId, std::uint16_t productId, std::string field) {
  std::lock_guard lock(m_mutex);
  m_digestFields[{vendorId, productId}] = std::move(field);
}

void FirmwareService::answer(const std::string& req, const std::string& vid, const std::string& pid,
                             std::string& body) const {
  const auto vendorId = parseId(vid);
  const auto productId = parseId(pid);
  // On any failure body is left untouched, so the route replies with an empty text body.
  if (!vendorId || !productId) return;
  const auto it = m_catalog.find({*vendorId, *productId});
  if (it == m_catalog.end()) return;
  const Release& release = it->second;
  if (req == "1") {
    body = std::to_string(release.version);
  } else if (req == "2" && !release.image.empty()) {
    body = std::to_string(release.transferMode) + "," + std::to_string(release.bootVendorId) + "," +
           std::to_string(release.bootProductId) + "," + std::to_string(release.image.size()) + "," +
           imageUrl(*vendorId, *productId) + digestField(*vendorId, *productId);
  }
}

}  // namespace sim
