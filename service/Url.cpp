#include "service/Url.h"

#include <curl/curl.h>

#include <memory>

namespace service {

namespace {

bool isTrimmed(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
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
  if (url.empty()) return std::nullopt;
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto byte = static_cast<unsigned char>(ch);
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

SchemeRule schemeRuleFor(std::string_view baseUrl) {
  // The base URL is read as the fetch sends it, by libcurl's own URL parser, which guesses the
  // scheme of a URL without one exactly as a transfer would.
  const std::optional<std::string> normalized = normalizeFetchUrl(baseUrl);
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!normalized || !url ||
      curl_url_set(url.get(), CURLUPART_URL, normalized->c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK)
    return SchemeRule::HttpsOnly;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return SchemeRule::HttpsOnly;
  const std::unique_ptr<char, CurlStringDeleter> owned(scheme);
  // libcurl hands the scheme back in lower case, whatever case the URL wrote it in.
  return std::string_view(scheme) == "http" ? SchemeRule::HttpOrHttps : SchemeRule::HttpsOnly;
}

}  // namespace service
