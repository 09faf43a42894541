/*
 * Prepares a URL for any fetch: it trims white space from both ends, escapes inner spaces, and
 * refuses a URL left empty or still holding a control character.
 */
#include "service/FetchUrl.h"

namespace service {

namespace {

bool isTrimmed(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

}  // namespace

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

}  // namespace service
