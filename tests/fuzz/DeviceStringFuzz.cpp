// Any bytes as a device string, written into a buffer whose length the first two bytes pick:
// nothing may be written at or beyond the length, and the result must be terminated. The scan
// reduces what a device wrote to 7-bit text: the reduction of the written buffer, and of the raw
// bytes as a buffer of their own, holds only bytes 0x01-0x7F, one at most per UTF-16 unit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/DeviceString.h"
#include "hid/Utf16.h"

namespace {

void checkReduced(const std::uint8_t* buffer, std::size_t size) {
  const std::string text = discovery::ReduceDeviceString(buffer, size);
  if (text.size() > size / 2) std::abort();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x01 || byte > 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly the bytes, so that AddressSanitizer catches a read past them.
  const std::vector<std::uint8_t> raw(data, data + size);
  checkReduced(raw.data(), raw.size());

  if (size < 2) return 0;
  const std::size_t length = static_cast<std::size_t>(data[0] | (data[1] << 8)) % 4097;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  // Exactly `length` bytes, so AddressSanitizer catches a write past them.
  std::vector<std::uint8_t> buffer(length);
  if (!hid::writeUtf16Le(text, buffer.data(), length)) {
    if (length >= 2) std::abort();
    return 0;
  }
  checkReduced(buffer.data(), buffer.size());
  for (std::size_t i = 0; i + 1 < length; i += 2)
    if (buffer[i] == 0 && buffer[i + 1] == 0) return 0;
  std::abort();  // no terminator within the length
}
