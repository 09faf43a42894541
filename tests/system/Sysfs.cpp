/*
 * Reads and writes sysfs and configfs attributes through raw file descriptors, and maps what the
 * kernel shows of hidraw nodes and of the USB gadgets on dummy_hcd. hidrawNodes walks
 * /sys/class/hidraw directly. hidrawNodesOnUdc goes from a device controller name to its paired
 * host controller, finds the device plugged into its root hub, and searches a few directory levels
 * below it for hidraw entries. A node counts only when its /dev entry exists. A directory that
 * fails to iterate ends that walk quietly, keeping whatever was gathered so far.
 */
#include "Sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "hid/linux/UniqueFd.h"

namespace fs = std::filesystem;

namespace systemtest {

using hid::UniqueFd;
namespace {

// "hidraw12" -> 12.
std::optional<std::uint32_t> hidrawNumber(const std::string& name) {
  constexpr std::string_view kPrefix = "hidraw";
  // Rejects names without the prefix and the bare prefix; "hidraw12" accumulates 1, then 12, and
  // any non-digit after the prefix gives nullopt.
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return std::nullopt;
  std::uint32_t number = 0;
  for (const char c : std::string_view(name).substr(kPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return number;
}

// The number of "dummy_udc.N"; nullopt for another name.
std::optional<unsigned> udcNumber(std::string_view udc) {
  constexpr std::string_view kPrefix = "dummy_udc.";
  // Parsed the same way as hidrawNumber: "dummy_udc.3" gives 3, while "dummy_udc." or
  // "dummy_udc.x" give nullopt.
  if (!udc.starts_with(kPrefix) || udc.size() == kPrefix.size()) return std::nullopt;
  unsigned number = 0;
  for (const char c : udc.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number;
}

// Appends the hidraw nodes found below `dir` (depth-first, a few levels down).
void collectHidraw(const fs::path& dir, int depth, std::vector<HidrawNode>& out) {
  std::error_code error;
  // An iteration error ends the loop, and the nodes already appended stay in `out`.
  for (fs::directory_iterator it(dir, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    // Symlinks are skipped so the walk stays inside this device's own subtree instead of following
    // sysfs links elsewhere in the tree.
    if (it->is_symlink(typeError) || !it->is_directory(typeError)) continue;
    if (name == "hidraw") {
      for (fs::directory_iterator node(it->path(), error); !error && node != fs::directory_iterator();
           node.increment(error)) {
        const std::optional<std::uint32_t> number = hidrawNumber(node->path().filename().string());
        // The kernel name recorded is that of `dir`, the directory holding "hidraw", which is the
        // hid device.
        if (number && fs::exists(fs::path("/dev") / node->path().filename(), typeError))
          out.push_back({*number, dir.filename().string()});
      }
    } else if (depth > 0) {
      // `depth` is the number of levels still allowed below this one; hidrawNodesOnUdc starts it
      // at 2.
      collectHidraw(it->path(), depth - 1, out);
    }
  }
}

}  // namespace

std::string errnoText(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

Result writeAttribute(const fs::path& file, std::string_view text) {
  const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return Result::failure(errnoText("open " + file.string()));
  // A short write counts as a failure and is not retried, because the attribute takes its value in
  // a single write.
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return Result::failure(errnoText("write '" + std::string(text) + "' to " + file.string()));
  return {};
}

std::optional<std::string> readFile(const fs::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A read of 0 bytes is end of file; an interrupted read is retried, and any other error
    // discards the text read so far.
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> readAttribute(const fs::path& file) {
  std::optional<std::string> text = readFile(file);
  // Only one trailing newline is removed.
  if (text && !text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero timeout.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string hex4(std::uint16_t value) {
  char text[8];
  // Zero-padded to four digits, so 0x1 gives "0001" and 0x1DD2 gives "1DD2"; the buffer holds
  // those four digits and the terminator.
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

std::vector<HidrawNode> hidrawNodes() {
  std::vector<HidrawNode> nodes;
  std::error_code error;
  for (fs::directory_iterator it("/sys/class/hidraw", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::optional<std::uint32_t> number = hidrawNumber(it->path().filename().string());
    std::error_code linkError;
    // The last component of the "device" link's target is the hid device's kernel name.
    const fs::path device = fs::read_symlink(it->path() / "device", linkError);
    if (number && !linkError && fs::exists(fs::path("/dev") / it->path().filename(), linkError))
      nodes.push_back({*number, device.filename().string()});
  }
  // Directory order is unspecified, so the result is sorted by node number.
  std::sort(nodes.begin(), nodes.end(), [](const HidrawNode& a, const HidrawNode& b) { return a.number < b.number; });
  return nodes;
}

std::optional<fs::path> usbDeviceOnUdc(std::string_view udc) {
  const std::optional<unsigned> number = udcNumber(udc);
  if (!number) return std::nullopt;
  // dummy_udc.3 maps to /sys/devices/platform/dummy_hcd.3.
  const fs::path host = fs::path("/sys/devices/platform") / ("dummy_hcd." + std::to_string(*number));
  std::error_code error;
  // host/usbB is the root hub; the gadget is the device on its port 1, usbB/B-1.
  for (fs::directory_iterator it(host, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("usb")) continue;
    // For root hub "usb2", the gadget would be at usb2/2-1.
    const fs::path device = it->path() / (name.substr(3) + "-1");
    std::error_code existsError;
    // The idVendor attribute appears only once a USB device is actually present on that port.
    if (fs::exists(device / "idVendor", existsError)) return device;
  }
  return std::nullopt;
}

std::vector<HidrawNode> hidrawNodesOnUdc(std::string_view udc) {
  std::vector<HidrawNode> nodes;
  // B-1/B-1:1.0/<kernel name>/hidraw/hidrawN
  if (const std::optional<fs::path> device = usbDeviceOnUdc(udc)) collectHidraw(*device, 2, nodes);
  return nodes;
}

std::vector<std::string> deviceControllers() {
  std::vector<std::pair<unsigned, std::string>> found;
  std::error_code error;
  for (fs::directory_iterator it("/sys/class/udc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (const std::optional<unsigned> number = udcNumber(name)) found.emplace_back(*number, name);
  }
  // Pairs sort by number first, so dummy_udc.10 comes after dummy_udc.2, unlike in plain string
  // order.
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [number, name] : found) names.push_back(std::move(name));
  return names;
}

}  // namespace systemtest
