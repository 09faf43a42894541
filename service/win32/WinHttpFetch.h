#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "service/ServiceFetch.h"

namespace service {

namespace detail {
class WinHttpSession;
}

// ServiceFetch over WinHTTP: one blocking GET per open(), in WinHTTP's synchronous mode.
//
// - The URL is what normalizeFetchUrl makes of it, or nothing is sent; it must be http or https
//   (WinHTTP speaks nothing else, so no reply can make the program read a file).
// - The final response's status must be 2xx, or the open fails; an error page's body is never
//   read.
// - Up to 5 redirects are followed, each only where redirectPermitted allows it; under
//   SchemeRule::HttpsOnly the URL itself must be https.
// - HTTPS verifies the server's certificate and host name against the system's store.
// - Time limits: the connect limit is WinHTTP's connect time-out; the stall limit is its receive
//   time-out, which bounds every wait for the response and for each piece of the body; the total
//   limit is checked between pieces and shortens the receive time-out to what is left of it.
// - The body streams: a read takes from the connection only what it was asked for, so the tail
//   of a long body is not fetched before it is asked for.
// - Successive requests through one WinHttpFetch share one WinHTTP session and so its
//   connections.
//
// Streams may outlive the WinHttpFetch that opened them. Used on one thread.
//
// A refused redirect fails the open (ServiceFailure::SchemeRefused): under HttpsOnly WinHTTP is
// told never to redirect from https to http, so it sends nothing in clear, and every redirect it
// reports is checked against redirectPermitted before the response counts.
class WinHttpFetch final : public ServiceFetch {
 public:
  WinHttpFetch();
  ~WinHttpFetch() override;
  WinHttpFetch(const WinHttpFetch&) = delete;
  WinHttpFetch& operator=(const WinHttpFetch&) = delete;

  using ServiceFetch::open;
  using ServiceFetch::tryOpen;
  std::unique_ptr<ResponseStream> open(const std::string& url, const FetchLimits& limits,
                                       SchemeRule schemes) override;
  // Fails with TimeLimit when WinHTTP gave up waiting for the connection or the response.
  OpenResult tryOpen(const std::string& url, const FetchLimits& limits, SchemeRule schemes) override;

 private:
  std::shared_ptr<detail::WinHttpSession> m_session;  // shared with open streams
};

// Whether a request opened under `schemes` may follow a redirect from the absolute URL `from` to
// `to`: only to http or https, and under HttpsOnly only to https, as libcurl's redirect protocols
// do on Linux. An http service's requests and images travel in clear anyway, so from https to
// http is refused exactly where the service is https. A relative `to` keeps the scheme of
// `from`. A URL that WinHTTP cannot read is refused.
bool redirectPermitted(SchemeRule schemes, std::wstring_view from, std::wstring_view to);

}  // namespace service
