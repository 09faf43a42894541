// Any text as a device path and as a udev event's sysfs path. A path that parses must be
// exactly the path made from its parts (nothing else is accepted), and an event's record name
// must be a path that parses or the bare node. The same bytes, read as the parts of a path (a
// node and a kernel name), must format to a path that parses back to exactly those parts: the
// waits and the open find a device again only through the path the scan made for it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hid/DevicePath.h"
#include "hid/linux/UdevMonitor.h"

namespace {

// Little-endian, from the bytes at `at` onwards; 0 beyond the end of the input.
std::uint32_t readLe(const std::uint8_t* data, std::size_t size, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width && at + i < size; ++i) value |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
  return value;
}

// Any node the kernel can number (hidraw<N> has at most 9 decimal digits) and any kernel name.
void checkFormatThenParse(const std::uint8_t* data, std::size_t size) {
  const std::uint32_t node = readLe(data, size, 0, 4) % 1000000000u;
  hid::KernelName kernel;
  kernel.bus = static_cast<std::uint16_t>(readLe(data, size, 4, 2));
  kernel.vendorId = static_cast<std::uint16_t>(readLe(data, size, 6, 2));
  kernel.productId = static_cast<std::uint16_t>(readLe(data, size, 8, 2));
  kernel.instance = readLe(data, size, 10, 4);

  const std::string kernelName = hid::formatKernelName(kernel);
  const auto reread = hid::parseKernelName(kernelName);
  if (!reread || reread->bus != kernel.bus || reread->vendorId != kernel.vendorId ||
      reread->productId != kernel.productId || reread->instance != kernel.instance)
    std::abort();

  const auto path = hid::makeDevicePath(node, kernelName);
  if (!path) std::abort();
  const auto parts = hid::parseDevicePath(*path);
  if (!parts || parts->node != node || parts->kernelName != kernelName || parts->kernel.bus != kernel.bus ||
      parts->kernel.vendorId != kernel.vendorId || parts->kernel.productId != kernel.productId ||
      parts->kernel.instance != kernel.instance)
    std::abort();
  // The waits search arriving paths for the IDs' pattern: the path must carry it.
  if (path->find("#" + hid::idPattern(kernel.vendorId, kernel.productId) + "#") == std::string::npos) std::abort();
  if (!path->starts_with(hid::hidrawNodePath(node) + "#")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkFormatThenParse(data, size);

  if (const auto parts = hid::parseDevicePath(text)) {
    if (hid::makeDevicePath(parts->node, parts->kernelName) != text) std::abort();
  }
  (void)hid::parseKernelName(text);

  // First byte picks the action; the rest is the sysfs path.
  static const char* const kActions[] = {"add", "remove", "change", "bind"};
  hid::UdevEventRecord event;
  event.action = size > 0 ? kActions[data[0] % 4] : "";
  event.syspath = size > 0 ? text.substr(1) : text;
  event.properties = {{"SUBSYSTEM", "hidraw"}};
  hid::NodePathRegistry registry;
  registry.record(0, "/dev/hidraw0#VID_1DD2&PID_1234#0003:1DD2:1234.0001");
  if (const auto change = hid::translateUdevEvent(event, registry)) {
    const std::string& name = change->record.name;
    const bool bareNode = name.starts_with("/dev/hidraw") && hid::parseHidrawNodeName(name.substr(5));
    if (!hid::parseDevicePath(name) && !bareNode) std::abort();
  }
  return 0;
}
