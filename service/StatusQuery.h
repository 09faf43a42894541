#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/ServiceFetch.h"

namespace service {

// The status query (request 1 of the service): the latest firmware version the service knows
// for one device, asked once per listed device by every scan.

// The status query reads at most this many bytes and accepts a reply of 1 to 998 of them: a body
// of 999 bytes or more is dropped whole.
inline constexpr std::size_t kStatusReadLimit = 1000;
inline constexpr std::size_t kMaxStatusReplyLength = 998;
inline constexpr std::size_t kMaxLabelLength = 299;

// The service's answer to a status query: "latest,labelFlag,label", trailing parts optional.
struct StatusReply {
  std::uint32_t latestVersion = 0;  // in hundredths; compared as a signed number
  std::uint32_t labelFlag = 0;      // 1: the entry shows the label and no installed version
  std::string label;                // 0 to 299 characters; empty when the reply carries none
};

// Reads a reply as "%lu,%lu,%299[^,]" does: white space before each number skipped, each comma
// right after its number, the label 1 to 299 characters that are not a comma. Reading stops at
// the first part that does not fit; later fields keep their presets.
StatusReply parseStatusReply(std::string_view reply);

// The status URL: base?vid=%04x&pid=%04x&sn=SERIAL&ver=%x%02x&name=PRODUCT&req=1, with the two
// device texts percent-encoded so that spaces, '&' and '#' cannot break the query.
std::string statusQueryUrl(std::string_view serviceBaseUrl, std::uint16_t vendorId, std::uint16_t productId,
                           std::uint16_t versionNumber, std::string_view product, std::string_view serial);

// A status query's outcome: the reply text, empty when no usable reply came, and whether the
// query failed because a time limit ran out (the service accepted, or did not refuse, and then
// did not answer in time): a caller that asks about many devices takes that as a service that is
// not answering at all.
struct StatusAnswer {
  std::string reply;
  bool timedOut = false;
};

// Asks the service about one device: one GET of statusQueryUrl with `limits` and one read of at
// most kStatusReadLimit bytes. A body of 1 to 998 bytes is the reply, cut at its first zero
// byte; a failed open, an empty body or a longer one gives an empty reply. An unusable body is
// reported (ServiceFailure::ReplyUnusable); an empty one is the service's word that it knows
// nothing of the device.
StatusAnswer QueryDeviceStatus(ServiceFetch& fetch, std::string_view serviceBaseUrl, std::uint16_t vendorId,
                               std::uint16_t productId, std::uint16_t versionNumber, std::string_view product,
                               std::string_view serial, const FetchLimits& limits = kQueryLimits);

}  // namespace service
