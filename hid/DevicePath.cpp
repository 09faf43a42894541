/*
 * Builds and parses the device paths described in the header. Small take-functions each consume
 * one fixed piece from the front of a string_view, and only when the whole piece fits;
 * parseKernelName and parseDevicePath chain them and give nullopt at the first piece that does not
 * fit. makeDevicePath parses the kernel name before using it, so it only builds paths that
 * parseDevicePath accepts again.
 */
#include "hid/DevicePath.h"

#include <cstdio>

namespace hid {
namespace {

// Lower-case hex gives -1, so a path with "1dd2" in place of "1DD2" is refused.
int upperHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `digits` upper-case hex digits at the front of `text`; consumes them.
std::optional<std::uint32_t> takeHex(std::string_view& text, std::size_t digits) {
  // The prefix is removed only after all digits have been read, so a failed read leaves `text` as
  // it was.
  if (text.size() < digits) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = upperHexDigit(text[i]);
    if (d < 0) return std::nullopt;
    // At most eight digits reach this, and 8 × 4 bits fit in 32, so nothing overflows; "000A"
    // gives 10.
    value = value * 16u + static_cast<std::uint32_t>(d);
  }
  text.remove_prefix(digits);
  return value;
}

bool takeLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

std::optional<std::uint16_t> takeHex16(std::string_view& text) {
  const std::optional<std::uint32_t> v = takeHex(text, 4);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

constexpr std::string_view kNodePrefix = "/dev/hidraw";

}  // namespace

std::optional<KernelName> parseKernelName(std::string_view text) {
  KernelName name;
  const auto bus = takeHex16(text);
  if (!bus || !takeLiteral(text, ":")) return std::nullopt;
  const auto vendor = takeHex16(text);
  if (!vendor || !takeLiteral(text, ":")) return std::nullopt;
  const auto product = takeHex16(text);
  if (!product || !takeLiteral(text, ".")) return std::nullopt;
  // The instance takes all the text that is left, so nothing may follow it: "0003:1DD2:1234.000A"
  // gives instance 10, while "0003:1DD2:1234.0000A" is refused for its leading 0.
  const std::size_t digits = text.size();
  if (digits < 4 || digits > 8 || (digits > 4 && text.front() == '0')) return std::nullopt;
  const auto instance = takeHex(text, digits);
  if (!instance) return std::nullopt;
  name.bus = *bus;
  name.vendorId = *vendor;
  name.productId = *product;
  name.instance = *instance;
  return name;
}

std::optional<std::uint32_t> parseHidrawNodeName(std::string_view text) {
  if (!takeLiteral(text, "hidraw")) return std::nullopt;
  // Nine decimal digits stay below 10^9, well under 2^32, so the sum cannot wrap; "hidraw0" is
  // accepted and "hidraw01" is refused.
  if (text.empty() || text.size() > 9 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10u + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::string hidrawNodePath(std::uint32_t node) { return std::string(kNodePrefix) + std::to_string(node); }

std::string idPattern(std::uint32_t vendorId, std::uint32_t productId) {
  char ids[32];
  // "%04X" pads to four digits but cuts none; 32 bytes hold the widest result, 25 characters, with
  // its terminator.
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", static_cast<unsigned>(vendorId), static_cast<unsigned>(productId));
  return ids;
}

std::string formatKernelName(const KernelName& kernel) {
  char name[32];
  std::snprintf(name, sizeof name, "%04X:%04X:%04X.%04X", static_cast<unsigned>(kernel.bus),
                static_cast<unsigned>(kernel.vendorId), static_cast<unsigned>(kernel.productId),
                static_cast<unsigned>(kernel.instance));
  return name;
}

std::optional<std::string> makeDevicePath(std::uint32_t node, std::string_view kernelName) {
  const std::optional<KernelName> kernel = parseKernelName(kernelName);
  if (!kernel) return std::nullopt;
  // Node 3 and "0003:1DD2:1234.000A" give "/dev/hidraw3#VID_1DD2&PID_1234#0003:1DD2:1234.000A".
  return hidrawNodePath(node) + "#" + idPattern(kernel->vendorId, kernel->productId) + "#" + std::string(kernelName);
}

std::optional<DevicePathParts> parseDevicePath(std::string_view path) {
  if (!takeLiteral(path, kNodePrefix)) return std::nullopt;
  const std::size_t hash = path.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  DevicePathParts parts;
  // The node digits are checked by parseHidrawNodeName, so the same rules apply here: decimal, no
  // leading zero, at most nine digits.
  const std::string nodeName = "hidraw" + std::string(path.substr(0, hash));
  const std::optional<std::uint32_t> node = parseHidrawNodeName(nodeName);
  if (!node) return std::nullopt;
  // The '#' stays at the front, so that the literal below matches it.
  path.remove_prefix(hash);

  if (!takeLiteral(path, "#VID_")) return std::nullopt;
  const auto vendor = takeHex16(path);
  if (!vendor || !takeLiteral(path, "&PID_")) return std::nullopt;
  const auto product = takeHex16(path);
  if (!product || !takeLiteral(path, "#")) return std::nullopt;

  const std::optional<KernelName> kernel = parseKernelName(path);
  // Both the IDs of the middle part and those of the kernel name must agree, or the path is
  // refused.
  if (!kernel || kernel->vendorId != *vendor || kernel->productId != *product) return std::nullopt;
  parts.node = *node;
  parts.kernel = *kernel;
  parts.kernelName = std::string(path);
  return parts;
}

}  // namespace hid
