#pragma once

#include <string>
#include <string_view>

namespace service {

// The failures this layer swallows. The program goes on as if nothing had been offered and shows
// nothing; the diagnostics (category quorvel.service) say why.
enum class ServiceFailure {
  // A URL or a redirect whose scheme the request's SchemeRule forbids: an https service that
  // names an http image, or sends a request of its own to http. `detail`: the URL refused.
  SchemeRefused,
  // The field after the image URL begins with "sha256=" but is not 64 hex digits followed by the
  // end of the reply, a comma or white space. It is ignored, never guessed at: the image is taken
  // as from a reply without a digest. `detail`: the reply.
  DigestMalformed,
  // The build requires a digest (DigestRule::Required) and the reply offers none, or a malformed
  // one: the image is not fetched, and nothing is sent to the device. `detail`: the image URL.
  DigestMissing,
  // The downloaded image's SHA-256 differs from the reply's: there is no image, and nothing is
  // sent to the device. `detail`: the image URL.
  DigestMismatch,
  // An open failed: no connection, a time limit, a status that is not 2xx, a URL that is never
  // sent. `detail`: what the HTTP client said (its error or the status) and the URL.
  OpenFailed,
  // A reply that is read as nothing: a status reply that is empty or too long, a firmware reply
  // whose fields stop before the image URL. `detail`: what was wrong and the reply.
  ReplyUnusable,
  // The image did not come whole: a declared length or a body shorter than imageSize, a size the
  // program does not fetch, storage that cannot be had. `detail`: what, and the image URL.
  ImageIncomplete,
};

// A failure as this layer reported it: its kind and what it said. A result that gives nothing
// carries it, so that the callers that can tell a person (the command line, the update's own
// diagnostics) say why.
struct FailureReason {
  ServiceFailure failure = ServiceFailure::OpenFailed;
  std::string detail;

  // As the diagnostics write it: the kind of failure, then its detail. "request failed: HTTP
  // status 404; URL \"http://...\"".
  std::string text() const;

  friend bool operator==(const FailureReason&, const FailureReason&) = default;
};

// The one place where the service layer reports a swallowed failure: a warning of the
// quorvel.service diagnostics, off by default. Never throws.
void reportServiceFailure(ServiceFailure failure, std::string_view detail) noexcept;

// Reports the failure as reportServiceFailure does and returns it, for a result to carry.
FailureReason reportedFailure(ServiceFailure failure, std::string detail);

}  // namespace service
