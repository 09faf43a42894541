/*
 * Implements HidSystem on Linux over sysfs and the hidraw nodes, below roots the caller chooses.
 * enumerateInterfaces lists the class directory, turns each node and its hid device's kernel name
 * into a device path, and hands the node-to-path map to the registry shared with the hot-plug
 * monitor. open parses a path, opens its node, and then checks through fstat and sysfs that the
 * descriptor still belongs to the path's kernel name. HidrawDevice takes the IDs and the report
 * descriptor from ioctls, and takes strings and version from the USB ancestor's attributes or from
 * the hid device's uevent.
 */
#include "hid/linux/HidrawSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "diag/Diag.h"
#include "diag/OsError.h"
#include "hid/DevicePath.h"
#include "hid/ReportDescriptor.h"
#include "hid/linux/UniqueFd.h"
#include "hid/Utf16.h"

namespace fs = std::filesystem;

namespace hid {
namespace {

// Only hid devices on this bus get a search for a USB ancestor in open.
constexpr std::uint16_t kBusUsb = 0x0003;  // BUS_USB of <linux/input.h>

// sysfs attributes are at most a page; anything longer is not an attribute.
constexpr std::size_t kMaxAttributeBytes = 64 * 1024;

constexpr diag::Category kLog = diag::Category::Hid;

// A failed ioctl of an open device, with its errno.
void reportIoctlFailure(const fs::path& hidDevice, const char* what, const diag::OsError& error) {
  diag::warning(kLog, [&] { return hidDevice.filename().string() + ": " + what + " failed: " + error.describe(); });
}
void reportIoctlFailure(const fs::path& hidDevice, const char* what, int error) {
  reportIoctlFailure(hidDevice, what, diag::OsError::fromErrno(error));
}

// Any other class identity makes enumeration empty and watching impossible.
bool isHidrawClass(const HidClassGuid& classGuid) {
  return classGuid.subsystem != nullptr && std::strcmp(classGuid.subsystem, "hidraw") == 0;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is asked for: a read that fills all of it shows that the file is
  // too long, and it is refused rather than cut short.
  std::string text(kMaxAttributeBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short read sets eofbit and failbit, not badbit, so only a real read error ends here.
  if (in.bad()) return std::nullopt;
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxAttributeBytes) return std::nullopt;
  text.resize(got);
  return text;
}

// An attribute's value without the newline that sysfs puts after it.
std::optional<std::string> readAttribute(const fs::path& path) {
  std::optional<std::string> text = readFile(path);
  if (text && !text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

// The value of KEY in a uevent file (KEY=value lines).
std::optional<std::string> ueventValue(const fs::path& ueventFile, std::string_view key) {
  const std::optional<std::string> text = readFile(ueventFile);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // A last line without a newline gives npos, which min turns into the rest's size.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    // Past the last line, end + 1 would overrun; clamping empties `rest` and ends the loop.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // The '=' must come right after the key, so "HID_NAMEX=a" does not match "HID_NAME". "KEY="
    // yields an empty value, and the first matching line wins.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

bool isWithin(const fs::path& path, const fs::path& root) {
  // Paths are compared component by component. The root itself does not count as within it, so the
  // walk up stops below the sys root and never leaves it.
  const auto [rootEnd, pathEnd] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return rootEnd == root.end() && pathEnd != path.end();
}

// The nearest ancestor of the hid device that is a USB device (not one of its interfaces).
std::optional<fs::path> findUsbAncestor(const fs::path& hidDevice, const fs::path& sysRoot) {
  for (fs::path dir = hidDevice.parent_path(); isWithin(dir, sysRoot); dir = dir.parent_path()) {
    // A missing uevent or DEVTYPE gives nullopt, which never equals "usb_device", so the walk goes
    // on upward.
    if (ueventValue(dir / "uevent", "DEVTYPE") == "usb_device") return dir;
  }
  return std::nullopt;
}

// bcdDevice is printed as four hex digits.
std::uint16_t parseBcd(const std::optional<std::string>& text) {
  // A missing, empty, too long or non-hex value gives 0, the same as having no USB device; "0102"
  // gives 0x0102.
  if (!text || text->empty() || text->size() > 4) return 0;
  std::uint16_t value = 0;
  for (const char c : *text) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return 0;
    value = static_cast<std::uint16_t>(value * 16 + d);
  }
  return value;
}

class HidrawDevice final : public Device {
 public:
  HidrawDevice(UniqueFd fd, fs::path hidDevice, std::optional<fs::path> usbDevice,
               std::shared_ptr<const HidrawIoctl> ioctl)
      : m_fd(std::move(fd)), m_hidDevice(std::move(hidDevice)), m_usbDevice(std::move(usbDevice)),
        m_ioctl(std::move(ioctl)) {}

  bool getAttributes(Attributes& out) override {
    hidraw_devinfo info{};
    if (m_ioctl->getRawInfo(m_fd.get(), info) < 0) {
      reportIoctlFailure(m_hidDevice, "HIDIOCGRAWINFO (the attributes)", errno);
      return false;
    }
    // The kernel declares the IDs as signed 16-bit values.
    out.vendorId = static_cast<std::uint16_t>(info.vendor);
    out.productId = static_cast<std::uint16_t>(info.product);
    // Only USB devices have a version here; others report 0.
    out.versionNumber = m_usbDevice ? parseBcd(readAttribute(*m_usbDevice / "bcdDevice")) : std::uint16_t{0};
    return true;
  }

  bool getProductString(std::uint8_t* buffer, std::size_t length) override {
    // USB devices take the USB device's "product" attribute; others use HID_NAME of the uevent. If
    // neither is there, the call returns false.
    return putString(m_usbDevice ? readAttribute(*m_usbDevice / "product") : ueventString("HID_NAME"), buffer, length);
  }

  bool getSerialNumberString(std::uint8_t* buffer, std::size_t length) override {
    return putString(m_usbDevice ? readAttribute(*m_usbDevice / "serial") : ueventString("HID_UNIQ"), buffer, length);
  }

  bool getFeatureReportByteLength(std::uint16_t& out) override {
    int size = 0;
    if (m_ioctl->getDescriptorSize(m_fd.get(), size) < 0) {
      reportIoctlFailure(m_hidDevice, "HIDIOCGRDESCSIZE (the report descriptor's size)", errno);
      return false;
    }
    // HID_MAX_DESCRIPTOR_SIZE is the size of the descriptor's value array, so this bound keeps the
    // size field and the span below inside it.
    if (size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
      diag::warning(kLog, [&] {
        return m_hidDevice.filename().string() + ": report descriptor of " + std::to_string(size) + " bytes refused";
      });
      return false;
    }
    hidraw_report_descriptor descriptor{};
    // The kernel copies as many bytes as this field asks for, so it must be set before the call.
    descriptor.size = static_cast<std::uint32_t>(size);
    if (m_ioctl->getDescriptor(m_fd.get(), descriptor) < 0) {
      reportIoctlFailure(m_hidDevice, "HIDIOCGRDESC (the report descriptor)", errno);
      return false;
    }
    const std::optional<std::uint16_t> length =
        featureReportByteLength(std::span<const std::uint8_t>(descriptor.value, static_cast<std::size_t>(size)));
    if (!length) {
      diag::warning(kLog, [&] {
        return m_hidDevice.filename().string() + ": its report descriptor (" + std::to_string(size) +
               " bytes) is malformed: no feature report length is taken from it";
      });
      return false;
    }
    out = *length;
    return true;
  }

  SendStatus setFeature(const std::uint8_t* report, std::size_t length) override {
    // Refused before any call, so the status carries no OS error.
    if (report == nullptr || length == 0 || length > kMaxFeatureReportLength) {
      diag::warning(kLog, [&] {
        return m_hidDevice.filename().string() + ": a feature report of " + std::to_string(length) +
               " bytes is refused (1 to " + std::to_string(kMaxFeatureReportLength) + ")";
      });
      return {false};
    }
    // The ioctl is declared read-write; never hand it the caller's const buffer. The copy's
    // storage is kept, so a transfer allocates once, not once per chunk.
    m_sendCopy.assign(report, report + length);
    if (m_ioctl->sendFeature(m_fd.get(), m_sendCopy.data(), m_sendCopy.size()) >= 0) return {true};
    // errno is read at once, before the logging below can change it.
    const diag::OsError error = diag::OsError::fromErrno(errno);
    reportIoctlFailure(m_hidDevice, ("HIDIOCSFEATURE (" + std::to_string(length) + " bytes)").c_str(), error);
    return {false, error};
  }

 private:
  // The kernel writes "HID_UNIQ=" with nothing after it for a device without one.
  std::optional<std::string> ueventString(std::string_view key) const {
    std::optional<std::string> value = ueventValue(m_hidDevice / "uevent", key);
    // An empty value counts as no string, so the getter returns false.
    if (value && value->empty()) return std::nullopt;
    return value;
  }

  static bool putString(const std::optional<std::string>& text, std::uint8_t* buffer, std::size_t length) {
    return text && writeUtf16Le(*text, buffer, length);
  }

  UniqueFd m_fd;
  fs::path m_hidDevice;                 // <sys>/devices/.../<kernel name>
  std::optional<fs::path> m_usbDevice;  // its USB device, for USB devices
  std::shared_ptr<const HidrawIoctl> m_ioctl;
  // Reused by every setFeature; only the latest report is kept in it.
  std::vector<std::uint8_t> m_sendCopy;
};

}  // namespace

HidrawSystem::HidrawSystem(HidrawRoots roots, std::shared_ptr<const HidrawIoctl> ioctl)
    : m_roots(std::move(roots)),
      m_ioctl(ioctl ? std::move(ioctl) : kernelHidrawIoctl()),
      m_registry(std::make_shared<NodePathRegistry>()) {}

std::vector<std::string> HidrawSystem::enumerateInterfaces(const HidClassGuid& classGuid) {
  if (!isHidrawClass(classGuid)) return {};
  // Keyed by node number, so the paths come out in ascending node order, whatever order the
  // directory listing gives.
  std::map<std::uint32_t, std::string> byNode;
  std::error_code error;
  fs::directory_iterator it(m_roots.sys / "class" / "hidraw", error);
  // An error while listing ends the loop; the paths gathered so far are still returned and
  // registered.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::optional<std::uint32_t> node = parseHidrawNodeName(it->path().filename().native());
    if (!node) continue;
    std::error_code linkError;
    // The "device" link resolves to the hid device's directory, whose last component is its kernel
    // name.
    const fs::path hidDevice = fs::canonical(it->path() / "device", linkError);
    if (linkError) continue;  // gone since the listing
    if (std::optional<std::string> path = makeDevicePath(*node, hidDevice.filename().native()))
      byNode.emplace(*node, std::move(*path));
  }
  std::vector<std::string> paths;
  paths.reserve(byNode.size());
  for (const auto& [node, path] : byNode) paths.push_back(path);
  // The vector is filled before the map is moved away; the registry's earlier map is replaced
  // whole.
  m_registry->replaceAll(std::move(byNode));
  return paths;
}

OpenResult HidrawSystem::open(const std::string& devicePath) {
  const std::optional<DevicePathParts> parts = parseDevicePath(devicePath);
  if (!parts) {
    diag::warning(kLog, [&] { return "open: not a device path: " + diag::quoted(devicePath); });
    // A malformed path fails as EINVAL, without touching the file system.
    return diag::OsError::fromErrno(EINVAL);
  }
  const std::string nodeName = "hidraw" + std::to_string(parts->node);
  // The node is rebuilt from the parsed number alone, so only a name "hidraw<N>" under the dev
  // root is ever opened.
  const fs::path node = m_roots.dev / nodeName;

  // O_CLOEXEC keeps the descriptor out of child processes; O_NOCTTY keeps it from becoming a
  // controlling terminal.
  UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    const diag::OsError error = diag::OsError::fromErrno(errno);
    diag::warning(kLog, [&] {
      std::string text = "open of " + node.string() + " (" + parts->kernelName + ") refused: " + error.describe();
      if (error.accessDenied())
        text += "; the user may not open it: install the udev rule 70-quorvel.rules (see the README, or run "
                "quorvel-cli diagnose) and replug the device";
      return text;
    });
    return error;
  }

  // Whatever the node is now, the descriptor is what counts: the kernel may have handed the
  // node to another device between the scan and this open. ENODEV says so, as the kernel says
  // it of a device that has gone.
  const auto notThatDevice = [&](const std::string& now) {
    diag::warning(kLog, [&] {
      return node.string() + " is no longer the node of " + parts->kernelName + " (now: " + now +
             "): not opened, so that nothing reaches another device";
    });
    return diag::OsError::fromErrno(ENODEV);
  };
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISCHR(status.st_mode)) return notThatDevice("not a character device");
  const fs::path charDevice =
      m_roots.sys / "dev" / "char" / (std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)));
  std::error_code error;
  const fs::path classDevice = fs::canonical(charDevice, error);
  // The descriptor's class device must carry the same name as the node that was opened.
  if (error || classDevice.filename() != nodeName)
    return notThatDevice(error ? "unknown to sysfs" : classDevice.filename().string());
  // Its hid device must still be the one in the path. If a replug handed the node to "…1234.000B"
  // while the path names "…1234.000A", open fails with ENODEV.
  const fs::path hidDevice = fs::canonical(charDevice / "device", error);
  if (error || hidDevice.filename() != parts->kernelName)
    return notThatDevice(error ? "unknown to sysfs" : hidDevice.filename().string());

  std::optional<fs::path> usbDevice;
  if (parts->kernel.bus == kBusUsb) {
    // The root is resolved so that isWithin compares it with the resolved hid device path.
    const fs::path sysRoot = fs::canonical(m_roots.sys, error);
    // When the root cannot be resolved, there is no USB device: strings come from the uevent and
    // the version is 0.
    if (!error) usbDevice = findUsbAncestor(hidDevice, sysRoot);
  }
  return std::make_unique<HidrawDevice>(std::move(fd), hidDevice, std::move(usbDevice), m_ioctl);
}

std::unique_ptr<HotplugMonitor> HidrawSystem::registerNotification(const HidClassGuid& classGuid) {
  // Not the hidraw class: no monitor, which callers take as watching not being possible.
  if (!isHidrawClass(classGuid)) return nullptr;
  return createUdevMonitor(chooseMonitorSource(m_roots.run), m_registry);
}

}  // namespace hid
