#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "service/Diagnostics.h"
#include "service/Url.h"

namespace service {

// Time limits of one request. A zero duration means no limit of that kind.
struct FetchLimits {
  std::chrono::milliseconds connectTimeout{5000};
  // The whole request, from open to the end of the last read.
  std::chrono::milliseconds totalTimeout{15000};
  // Give up when no byte of the body has come for this long.
  std::chrono::milliseconds stallTimeout{20000};
};

// The status and firmware queries: connect 5 s, 15 s in all.
inline constexpr FetchLimits kQueryLimits{};
// Image downloads: no overall limit, but no stall longer than 20 s.
inline constexpr FetchLimits kDownloadLimits{std::chrono::milliseconds{5000}, std::chrono::milliseconds{0},
                                             std::chrono::milliseconds{20000}};

// The body of a response whose open succeeded. Releasing it is destroying it.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;

  // The body length the server declared, when it declared one.
  virtual std::optional<std::uint64_t> contentLength() const = 0;

  // Blocks until `maxBytes` bytes of the body have come or the body has ended (or failed),
  // and returns what came, never more than `maxBytes`. Storage grows with what arrives, so a
  // large `maxBytes` allocates nothing up front. Throws std::bad_alloc when storage runs out.
  virtual std::string read(std::size_t maxBytes) = 0;

  // True when the body ended early because a time limit ran out (the whole request's, or no
  // byte for the stall limit): the server stopped answering midway.
  virtual bool endedByTimeLimit() const { return false; }

  // Why the body ended before its end, in the HTTP client's words (a broken connection, a time
  // limit); empty when it did not, or when the client cannot say.
  virtual std::string brokenOff() const { return {}; }

  // Fills `destination` from the body in place: blocks until it is full or the body has ended
  // (or failed), and returns how many bytes it now holds. A stream that can write the body
  // straight into the caller's storage overrides it, so that a large body is never held twice;
  // this one copies what read() returns, never more than fits.
  virtual std::size_t readInto(std::span<std::uint8_t> destination) {
    const std::string bytes = read(destination.size());
    const std::size_t count = std::min(bytes.size(), destination.size());
    std::copy_n(bytes.begin(), count, destination.begin());
    return count;
  }
};

// Why an open failed, as far as the caller acts on it.
enum class OpenFailure {
  None,       // it opened
  TimeLimit,  // the connect or the whole request's time limit ran out: the server did not answer
  Other,      // refused at once, a status that is not 2xx, a scheme refused, a bad URL, ...
};

struct OpenResult {
  std::unique_ptr<ResponseStream> stream;  // null when the open failed
  OpenFailure failure = OpenFailure::None;
  // When the open failed: what the HTTP client said (its error or the status) and the URL, as
  // it was reported to the diagnostics.
  std::optional<FailureReason> reason;
};

// A blocking HTTP GET of a URL: a stream on the response body, or null when the open failed
// (no connection, a status that is not 2xx, a URL or redirect that `schemes` does not allow).
class ServiceFetch {
 public:
  virtual ~ServiceFetch() = default;
  virtual std::unique_ptr<ResponseStream> open(const std::string& url, const FetchLimits& limits,
                                               SchemeRule schemes) = 0;

  // As open(), and says why it failed. A fetch that cannot tell (a test's fake) keeps this one,
  // which calls open() and names every failure Other, with the URL alone for its reason.
  virtual OpenResult tryOpen(const std::string& url, const FetchLimits& limits, SchemeRule schemes);
  OpenResult tryOpen(const std::string& url, const FetchLimits& limits) {
    return tryOpen(url, limits, schemeRuleFor(url));
  }

  // A request whose URL is the service's own (the queries): the URL's scheme sets the rule, so an
  // https request is never redirected to http.
  std::unique_ptr<ResponseStream> open(const std::string& url, const FetchLimits& limits) {
    return open(url, limits, schemeRuleFor(url));
  }
};

}  // namespace service
