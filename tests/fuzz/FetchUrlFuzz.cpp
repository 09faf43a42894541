// Any text as a URL the fetch is asked to open, and as a device text that goes into a query.
// - normalizeFetchUrl gives a URL without any control character or space, or refuses exactly
//   when what is left after trimming is empty, holds a control character or does not begin with
//   a scheme and "://"; what it gives it gives back unchanged.
// - percentEncode leaves only unreserved characters and %XX escapes, and decodes back to the text.
// - schemeRuleFor gives the http rule exactly to a URL that is sent and whose scheme is http:
//   nothing asked of another service (https, no scheme, another scheme), or named by it, may
//   travel in clear.
// - urlScheme is the written scheme, as read here.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "service/Url.h"

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
bool isTrimmed(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;  // percentEncode writes upper-case digits only
}

// The scheme a URL writes before "://", in lower case; empty when it writes none.
std::string writtenScheme(std::string_view url) {
  const std::size_t end = url.find("://");
  if (end == std::string_view::npos || end == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < end; ++i) {
    char ch = url[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    const bool letter = ch >= 'a' && ch <= 'z';
    if (!letter && (i == 0 || !((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.'))) return {};
    scheme += ch;
  }
  return scheme;
}

void checkNormalized(std::string_view text) {
  const std::optional<std::string> url = service::normalizeFetchUrl(text);
  std::string_view trimmed = text;
  while (!trimmed.empty() && isTrimmed(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && isTrimmed(trimmed.back())) trimmed.remove_suffix(1);
  bool hasControl = false;
  for (const char ch : trimmed) hasControl = hasControl || isControl(static_cast<unsigned char>(ch));
  if (url.has_value() == (trimmed.empty() || hasControl || writtenScheme(trimmed).empty())) std::abort();
  if (!url) return;
  if (url->empty() || url->size() > 3 * trimmed.size()) std::abort();
  for (const char ch : *url)
    if (ch == ' ' || isControl(static_cast<unsigned char>(ch))) std::abort();
  if (service::normalizeFetchUrl(*url) != url) std::abort();
}

void checkEncoded(std::string_view text) {
  const std::string encoded = service::percentEncode(text);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char ch = encoded[i];
    const bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                            ch == '-' || ch == '.' || ch == '_' || ch == '~';
    if (unreserved) {
      decoded += ch;
      continue;
    }
    if (ch != '%' || i + 2 >= encoded.size() || hexValue(encoded[i + 1]) < 0 || hexValue(encoded[i + 2]) < 0)
      std::abort();
    decoded += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
    i += 2;
  }
  if (decoded != text) std::abort();
}

void checkSchemeRule(std::string_view text) {
  const bool http = service::schemeRuleFor(text) == service::SchemeRule::HttpOrHttps;
  const std::optional<std::string> url = service::normalizeFetchUrl(text);
  // A URL that is never sent gets the strict rule.
  if (http != (url && writtenScheme(*url) == "http")) std::abort();
  if (service::urlScheme(text) != writtenScheme(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkNormalized(text);
  checkEncoded(text);
  checkSchemeRule(text);
  return 0;
}
