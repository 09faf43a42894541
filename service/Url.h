#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// RFC 3986 percent-encoding for a query value: unreserved characters (A-Z a-z 0-9 - . _ ~)
// stay, every other byte becomes %XX with upper-case hex digits.
std::string percentEncode(std::string_view text);

// The URL as it goes to the HTTP client: leading and trailing spaces, tabs, CRs and LFs removed
// and every inner space sent as %20. Null when what is left is empty or holds any other control
// character (0x00-0x1F, 0x7F): such a URL is never sent.
std::optional<std::string> normalizeFetchUrl(std::string_view url);

// The schemes a request may use, for its own URL and for every redirect it follows. A URL or a
// redirect of another scheme is a failed open: nothing is sent to its server.
enum class SchemeRule {
  HttpOrHttps,
  HttpsOnly,
};

// The rule of everything opened for a service at `baseUrl`: HttpOrHttps only when the URL's
// scheme is http (written, or guessed for a URL without one as the HTTP client guesses it);
// HttpsOnly otherwise, so that nothing asked of an https service, or named by it, travels in
// clear. A URL that cannot be read gets the strict rule; no fetch opens it anyway. Defined by
// the platform's fetch, which reads the URL as its HTTP client does.
SchemeRule schemeRuleFor(std::string_view baseUrl);

}  // namespace service
