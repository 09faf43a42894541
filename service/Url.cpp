/*
 * Prepares URLs for the fetchers: percent-encodes query values, trims and checks a URL before it
 * is sent, extracts its lower-case scheme, and picks a scheme rule from a service base URL.
 * schemeRuleFor runs normalizeFetchUrl, which in turn requires urlScheme, so the rule is decided
 * on the same text the fetch would send.
 */
#include "service/Url.h"

namespace service {

namespace {

bool isTrimmed(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

bool isLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

}  // namespace

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // The unsigned byte keeps the kHex indices within 0 to 15 for bytes above 0x7F; for example
    // 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(ch);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                            byte == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> normalizeFetchUrl(std::string_view url) {
  while (!url.empty() && isTrimmed(url.front())) url.remove_prefix(1);
  while (!url.empty() && isTrimmed(url.back())) url.remove_suffix(1);
  if (url.empty() || urlScheme(url).empty()) return std::nullopt;
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto byte = static_cast<unsigned char>(ch);
    // Only the space is encoded; an inner tab or other control byte rejects the whole URL.
    if (ch == ' ') {
      out += "%20";
    } else if (byte < 0x20 || byte == 0x7F) {
      return std::nullopt;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string urlScheme(std::string_view url) {
  const std::size_t end = url.find("://");
  // end == 0 rejects "://host"; the scheme is whatever comes before the first "://".
  if (end == std::string_view::npos || end == 0 || !isLetter(url.front())) return {};
  std::string scheme;
  scheme.reserve(end);
  for (const char ch : url.substr(0, end)) {
    if (!isLetter(ch) && !(ch >= '0' && ch <= '9') && ch != '+' && ch != '-' && ch != '.') return {};
    scheme += ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  return scheme;
}

SchemeRule schemeRuleFor(std::string_view baseUrl) {
  const std::optional<std::string> url = normalizeFetchUrl(baseUrl);
  return url && urlScheme(*url) == "http" ? SchemeRule::HttpOrHttps : SchemeRule::HttpsOnly;
}

}  // namespace service
