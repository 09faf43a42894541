#pragma once

#include <string_view>

namespace service {

// The failures this layer swallows. The program goes on as if nothing had been offered and shows
// nothing; the diagnostics say why.
enum class ServiceFailure {
  // A URL or a redirect whose scheme the request's SchemeRule forbids: an https service that
  // names an http image, or sends a request of its own to http. `detail`: the URL refused.
  SchemeRefused,
  // The field after the image URL begins with "sha256=" but is not 64 hex digits followed by the
  // end of the reply, a comma or white space. It is ignored, never guessed at: the image is taken
  // as from a reply without a digest. `detail`: the reply.
  DigestMalformed,
  // The downloaded image's SHA-256 differs from the reply's: there is no image, and nothing is
  // sent to the device. `detail`: the image URL.
  DigestMismatch,
};

// The one place where the service layer reports a swallowed failure. It does nothing yet: the
// layer's diagnostic logging, off by default, hooks in here.
void reportServiceFailure(ServiceFailure failure, std::string_view detail) noexcept;

}  // namespace service
