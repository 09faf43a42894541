#pragma once

#include <string_view>

namespace service {

// The failures this layer swallows. The program goes on as if nothing had been offered and shows
// nothing; the diagnostics say why.
enum class ServiceFailure {
  // A URL or a redirect whose scheme the request's SchemeRule forbids: an https service that
  // names an http image, or sends a request of its own to http. `detail`: the URL refused.
  SchemeRefused,
};

// The one place where the service layer reports a swallowed failure. It does nothing yet: the
// layer's diagnostic logging, off by default, hooks in here.
void reportServiceFailure(ServiceFailure failure, std::string_view detail) noexcept;

}  // namespace service
