/*
 * Turns a device's identity into a status-query URL, asks the service once through a ServiceFetch,
 * and returns the checked reply text along with whether a time limit ended the query.
 * QueryDeviceStatus builds the URL with statusQueryUrl, opens it, reads once up to
 * kStatusReadLimit bytes, and then accepts or reports the body. parseStatusReply is separate: it
 * splits that reply text into the version, the flag and the label.
 */
#include "service/StatusQuery.h"

#include <cstdio>
#include <new>

#include "diag/Diag.h"
#include "service/Diagnostics.h"
#include "service/ReplyScan.h"
#include "service/Url.h"

namespace service {

StatusReply parseStatusReply(std::string_view reply) {
  StatusReply result;
  std::size_t pos = 0;
  // The two numbers are read in this order through pointers, so a number that is missing leaves
  // its field and every later field at zero.
  std::uint32_t* const numbers[] = {&result.latestVersion, &result.labelFlag};
  for (std::uint32_t* field : numbers) {
    const std::optional<std::uint32_t> value = scanUnsigned(reply, pos);
    if (!value) {
      // Only a missing first number in a non-empty reply is reported; a missing flag just ends the
      // parse.
      if (field == &result.latestVersion && !reply.empty()) {
        reportServiceFailure(ServiceFailure::ReplyUnusable,
                             "the status reply does not begin with a version number: " + diag::quoted(reply));
      }
      return result;
    }
    *field = *value;
    // With no comma the label stays empty; for example "105" gives latestVersion 105 and labelFlag
    // 0.
    if (!scanComma(reply, pos)) return result;
  }
  if (const auto label = scanField(reply, pos, kMaxLabelLength)) result.label.assign(*label);
  return result;
}

std::string statusQueryUrl(std::string_view serviceBaseUrl, std::uint16_t vendorId, std::uint16_t productId,
                           std::uint16_t versionNumber, std::string_view product, std::string_view serial) {
  char ids[64];
  std::snprintf(ids, sizeof ids, "?vid=%04x&pid=%04x&sn=", static_cast<unsigned>(vendorId),
                static_cast<unsigned>(productId));
  char version[32];
  // The high byte is written in hex without padding and the low byte as two hex digits, so 0x0112
  // becomes "112" and 0x0A05 becomes "a05".
  std::snprintf(version, sizeof version, "&ver=%x%02x&name=", static_cast<unsigned>(versionNumber >> 8),
                static_cast<unsigned>(versionNumber & 0xFFU));
  std::string url(serviceBaseUrl);
  url += ids;
  url += percentEncode(serial);
  url += version;
  url += percentEncode(product);
  url += "&req=1";
  return url;
}

StatusAnswer QueryDeviceStatus(ServiceFetch& fetch, std::string_view serviceBaseUrl, std::uint16_t vendorId,
                               std::uint16_t productId, std::uint16_t versionNumber, std::string_view product,
                               std::string_view serial, const FetchLimits& limits) {
  const std::string url = statusQueryUrl(serviceBaseUrl, vendorId, productId, versionNumber, product, serial);
  OpenResult opened = fetch.tryOpen(url, limits);
  // timedOut is set only when the open failed because a time limit ran out.
  if (!opened.stream) return {{}, opened.failure == OpenFailure::TimeLimit};
  std::string body;
  try {
    body = opened.stream->read(kStatusReadLimit);
  } catch (const std::bad_alloc&) {
    // Running out of memory gives an empty reply that is neither timed out nor reported.
    return {};
  }
  const bool timedOut = opened.stream->endedByTimeLimit();
  const auto unusable = [&](const char* why) {
    reportServiceFailure(ServiceFailure::ReplyUnusable, std::string(why) + (timedOut ? " (a time limit ran out)" : "") +
                                                            ": " + diag::quoted(body) + "; URL " + diag::quoted(url));
  };
  // The read caps the body at 1000 bytes, so a body of 999 or 1000 bytes is how an over-long reply
  // shows up.
  if (body.empty() || body.size() > kMaxStatusReplyLength) {
    // An empty body is the service's word that it knows nothing of the device.
    if (!body.empty() || timedOut) unusable("a status reply must have 1 to 998 bytes");
    return {{}, timedOut};
  }
  // The size check came first, so a body that starts with a zero byte becomes an empty reply here;
  // for example "120,0\0junk" yields "120,0".
  if (const std::size_t zero = body.find('\0'); zero != std::string::npos) body.resize(zero);
  return {body, timedOut};
}

}  // namespace service
