/*
 * Builds one device's status query URL, fetches the reply within time limits, and parses it into a
 * latest version, a label flag and a label. askDeviceStatus checks the body's size, cuts it at any
 * zero byte and reports unusable replies; QueryDeviceStatus calls it with the standard limits and
 * returns the text alone.
 */
#include "discovery/StatusQuery.h"

#include <cstdio>

#include "diag/Diag.h"
#include "service/Diagnostics.h"
#include "service/ReplyScan.h"
#include "service/Url.h"

namespace discovery {

std::string statusQueryUrl(const std::string& serviceBaseUrl, unsigned vendorId, unsigned productId,
                           unsigned versionNumber, const std::string& product, const std::string& serial) {
  char ids[64];
  // Both ids are masked to 16 bits and written as four lowercase hex digits: vendor 0x1DD2 gives
  // vid=1dd2.
  std::snprintf(ids, sizeof ids, "?vid=%04x&pid=%04x&sn=", vendorId & 0xFFFFU, productId & 0xFFFFU);
  char version[32];
  // The high byte in hex, then the low byte as two hex digits: 0x0104 gives ver=104, and 0x1205
  // gives ver=1205.
  std::snprintf(version, sizeof version, "&ver=%x%02x&name=", (versionNumber >> 8) & 0xFFU, versionNumber & 0xFFU);
  return serviceBaseUrl + ids + service::percentEncode(serial) + version + service::percentEncode(product) + "&req=1";
}

std::string QueryDeviceStatus(service::ServiceFetch& fetch, const std::string& serviceBaseUrl, unsigned vendorId,
                              unsigned productId, unsigned versionNumber, const std::string& product, const std::string& serial) {
  return askDeviceStatus(fetch, serviceBaseUrl, vendorId, productId, versionNumber, product, serial,
                         service::kQueryLimits)
      .reply;
}

StatusAnswer askDeviceStatus(service::ServiceFetch& fetch, const std::string& serviceBaseUrl, unsigned vendorId,
                             unsigned productId, unsigned versionNumber, const std::string& product,
                             const std::string& serial, const service::FetchLimits& limits) {
  const std::string url = statusQueryUrl(serviceBaseUrl, vendorId, productId, versionNumber, product, serial);
  service::OpenResult opened = fetch.tryOpen(url, limits);
  // A failed open gives an empty reply, flagged as timed out only when the open failed on its time
  // limit.
  if (!opened.stream) return {{}, opened.failure == service::OpenFailure::TimeLimit};
  std::string body;
  try {
    body = opened.stream->read(kStatusReadLimit);
  } catch (const std::bad_alloc&) {
    return {};
  }
  const bool timedOut = opened.stream->endedByTimeLimit();
  const auto unusable = [&](const char* why) {
    service::reportServiceFailure(service::ServiceFailure::ReplyUnusable,
                                  std::string(why) + (timedOut ? " (a time limit ran out)" : "") + ": " +
                                      diag::quoted(body) + "; URL " + diag::quoted(url));
  };
  if (body.empty() || body.size() > kMaxStatusReplyLength) {
    // An empty body is the service's word that it knows nothing of the device.
    if (!body.empty() || timedOut) unusable("a status reply must have 1 to 998 bytes");
    return {{}, timedOut};
  }
  // Everything from the first zero byte on is dropped, so a body of 105,0 followed by a zero byte
  // and more text becomes 105,0.
  if (const std::size_t zero = body.find('\0'); zero != std::string::npos) body.resize(zero);
  return {body, timedOut};
}

StatusReply parseStatusReply(const std::string& reply) {
  StatusReply result;
  std::size_t pos = 0;
  std::uint32_t* const numbers[] = {&result.latestVersion, &result.labelFlag};
  for (std::uint32_t* field : numbers) {
    const std::optional<std::uint32_t> value = service::scanUnsigned(reply, pos);
    if (!value) {
      // Only a missing first number in a non-empty reply is reported; a reply without a flag keeps
      // the version already read.
      if (field == &result.latestVersion && !reply.empty()) {
        service::reportServiceFailure(service::ServiceFailure::ReplyUnusable,
                                      "the status reply does not begin with a version number: " + diag::quoted(reply));
      }
      return result;
    }
    *field = *value;
    // Without a comma after a number, the rest is ignored: a reply of 105 gives version 105 and no
    // label.
    if (!service::scanComma(reply, pos)) return result;
  }
  if (const auto label = service::scanField(reply, pos, kMaxLabelLength)) result.label.assign(*label);
  return result;
}

}  // namespace discovery
