#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace service {

// The URL as it goes to the HTTP client: leading and trailing spaces, tabs, CRs and LFs removed
// and every inner space sent as %20. Null when what is left is empty or holds any other control
// character (0x00-0x1F, 0x7F): such a URL is never sent. Every fetch of every platform sends
// what this makes of a URL, or nothing.
std::optional<std::string> normalizeFetchUrl(std::string_view url);

}  // namespace service
