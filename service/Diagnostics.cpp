/*
 * Turns each swallowed service failure into text and sends it to the diagnostics as a warning of
 * the service category. describe gives the fixed prefix for each kind of failure, and the detail
 * is appended after it. FailureReason::text and reportServiceFailure both build their text this
 * way, so the text a result carries reads the same as the logged warning.
 */
#include "service/Diagnostics.h"

#include <string>
#include <utility>

#include "diag/Diag.h"

namespace service {

namespace {

const char* describe(ServiceFailure failure) {
  switch (failure) {
    case ServiceFailure::SchemeRefused:
      return "scheme refused (an https service's requests and images never travel over http, and nothing but "
             "http and https is ever opened): ";
    case ServiceFailure::DigestMalformed:
      return "the reply's sha256 field is malformed and is ignored; reply: ";
    case ServiceFailure::DigestMissing:
      return "digest required: this build writes no image whose reply names no valid sha256 digest; image ";
    case ServiceFailure::DigestMismatch:
      return "digest mismatch: the image's SHA-256 differs from the one the reply names; image ";
    case ServiceFailure::OpenFailed:
      return "request failed: ";
    case ServiceFailure::ReplyUnusable:
      return "reply not usable: ";
    case ServiceFailure::ImageIncomplete:
      return "image incomplete: ";
  }
  // Reached only for a value outside the enumerators, which gets no prefix and shows its detail
  // alone.
  return "";
}

}  // namespace

std::string FailureReason::text() const { return describe(failure) + detail; }

FailureReason reportedFailure(ServiceFailure failure, std::string detail) {
  FailureReason reason{failure, std::move(detail)};
  reportServiceFailure(reason.failure, reason.detail);
  return reason;
}

void reportServiceFailure(ServiceFailure failure, std::string_view detail) noexcept {
  try {
    // The text is built inside the lambda handed to diag::warning; a throw from building or
    // logging it is caught below, which keeps the noexcept promise.
    diag::warning(diag::Category::Service, [&] { return describe(failure) + std::string(detail); });
  } catch (...) {
    // Out of memory while describing a failure: the failure itself is handled already.
  }
}

}  // namespace service
