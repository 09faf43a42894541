/*
 * Supplies the default tryOpen: a null stream from open() becomes an Other failure whose reason
 * names the URL alone.
 */
#include "service/ServiceFetch.h"

#include "diag/Diag.h"

namespace service {

OpenResult ServiceFetch::tryOpen(const std::string& url, const FetchLimits& limits, SchemeRule schemes) {
  OpenResult result{open(url, limits, schemes)};
  if (!result.stream) {
    result.failure = OpenFailure::Other;
    result.reason = FailureReason{ServiceFailure::OpenFailed, "no response; URL " + diag::quoted(url)};
  }
  return result;
}

}  // namespace service
