#pragma once

// UTF-16LE device strings as the tests see them: the hid layer writes a device's product and
// serial into a caller's byte buffer as zero-terminated UTF-16LE, and the discovery layer reads
// them back from one. Kept apart from hid/Utf16.h so that a test never checks that code with
// itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The zero-terminated UTF-16LE string at the start of `buffer`, without its terminator; nullopt
// when no terminator lies within the first `size` bytes (an odd last byte is never read as half
// a unit).
inline std::optional<std::u16string> utf16At(const std::uint8_t* buffer, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
    if (unit == 0) return text;
    text.push_back(unit);
  }
  return std::nullopt;
}

// `text` as UTF-16LE bytes followed by a two-byte terminator.
inline std::vector<std::uint8_t> utf16LeBytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes(2 * text.size() + 2, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return bytes;
}

}  // namespace testsupport
