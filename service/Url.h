#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// RFC 3986 percent-encoding for a query value: unreserved characters (A-Z a-z 0-9 - . _ ~)
// stay, every other byte becomes %XX with upper-case hex digits.
std::string percentEncode(std::string_view text);

// The URL as it goes to the HTTP client: leading and trailing spaces, tabs, CRs and LFs removed
// and every inner space sent as %20. Null when what is left is empty, holds any other control
// character (0x00-0x1F, 0x7F), or does not begin with its scheme and "://" (urlScheme): such a
// URL is never sent. A scheme is never guessed, since HTTP clients guess differently (one takes
// "h/p" for http, another refuses it) and the URL's scheme decides which rule it is fetched under.
std::optional<std::string> normalizeFetchUrl(std::string_view url);

// The scheme that `url` begins with, before "://", in lower case: a letter, then letters,
// digits, '+', '-' or '.'. Empty when the URL does not begin so.
std::string urlScheme(std::string_view url);

// The schemes a request may use, for its own URL and for every redirect it follows. A URL or a
// redirect of another scheme is a failed open: nothing is sent to its server.
enum class SchemeRule {
  HttpOrHttps,
  HttpsOnly,
};

// The rule of everything opened for a service at `baseUrl`: HttpOrHttps only when the URL, as
// the fetch sends it (normalizeFetchUrl), is of the http scheme; HttpsOnly otherwise, so that
// nothing asked of an https service, or named by it, travels in clear. A URL that is never sent
// (one without a scheme among them) gets the strict rule; no fetch opens it anyway.
SchemeRule schemeRuleFor(std::string_view baseUrl);

}  // namespace service
