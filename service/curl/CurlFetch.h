#pragma once

#include <memory>
#include <string>

#include "service/Url.h"
#include "service/ServiceFetch.h"

namespace service {

namespace detail {
class CurlSession;
}

// ServiceFetch over libcurl: one blocking GET per open().
//
// - The final response's status must be 2xx, or the open fails; the body of an error page is
//   never delivered (and not downloaded beyond what was in flight).
// - The URL goes out as normalizeFetchUrl() makes it.
// - Up to 5 redirects are followed; the first request and every redirect may use only http and
//   https, so a reply naming file:// or any other scheme never makes the program read a file;
//   with SchemeRule::HttpsOnly only https. libcurl enforces both (its protocol lists), before it
//   connects; a refusal is reported as ServiceFailure::SchemeRefused.
// - HTTPS verifies the server's certificate and host name against the system's CA store.
// - The body streams: a read returns after its bytes have come, and the transfer is paused while
//   nobody reads, so the tail of a long body is not fetched before it is asked for.
// - Successive requests through one CurlFetch reuse the connection when the previous response
//   was read to its end; a stream released before its body ended closes its connection.
//
// Streams may outlive the CurlFetch that opened them. Not thread-safe: one thread uses one
// CurlFetch and its streams.
class CurlFetch final : public ServiceFetch {
 public:
  struct Options {
    // A PEM file of CA certificates to trust instead of the system's store (empty: the system's).
    std::string caFile;
  };

  CurlFetch();
  explicit CurlFetch(Options options);
  ~CurlFetch() override;
  CurlFetch(const CurlFetch&) = delete;
  CurlFetch& operator=(const CurlFetch&) = delete;

  using ServiceFetch::open;
  using ServiceFetch::tryOpen;
  std::unique_ptr<ResponseStream> open(const std::string& url, const FetchLimits& limits,
                                       SchemeRule schemes) override;
  // Fails with TimeLimit when libcurl's connect or total limit ran out; every failure is reported
  // to the diagnostics (ServiceFailure::OpenFailed or SchemeRefused).
  OpenResult tryOpen(const std::string& url, const FetchLimits& limits, SchemeRule schemes) override;

 private:
  Options m_options;
  // The handles kept between requests (their connection cache); shared with open streams.
  std::shared_ptr<detail::CurlSession> m_session;
};

}  // namespace service
