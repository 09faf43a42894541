#include "FakeSysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "CaseFiles.h"

namespace fs = std::filesystem;

namespace hidtest {

namespace {

// USB attributes are lower-case hex in sysfs; hid kernel names and modaliases upper-case.
std::string lowerCase(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F; e.g. "1DD2" becomes
  // "1dd2".
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

}  // namespace

FakeSysfs::FakeSysfs() {
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer, writable since
  // C++17, is passed and then kept as the root.
  std::string pattern = (fs::temp_directory_path() / "quorvel-sysfs-XXXXXX").string();
  // The error is thrown before m_root is set, so the destructor of a half-built object never runs
  // remove_all on anything.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_root = pattern;
  fs::create_directories(m_root / "sys" / "class" / "hidraw");
  for (const char* bus : {"usb", "hid"}) fs::create_directories(m_root / "sys" / "bus" / bus);
  fs::create_directories(m_root / "sys" / "dev" / "char");
  fs::create_directories(m_root / "dev");
  fs::create_directories(m_root / "run");
  // The root hub: a USB device too, with strings of its own that must never be taken for the
  // strings of a device below it.
  const fs::path hub = m_root / "sys" / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1";
  fs::create_directories(hub);
  writeFile(hub / "uevent", "DEVTYPE=usb_device\nDRIVER=usb\n");
  linkSubsystem(hub, "bus/usb");
  writeFile(hub / "idVendor", "1d6b\n");
  writeFile(hub / "idProduct", "0003\n");
  writeFile(hub / "product", "xHCI Host Controller\n");
  writeFile(hub / "serial", "0000:00:14.0\n");
  writeFile(hub / "bcdDevice", "0601\n");
}

// remove_all takes an error_code, so cleanup never throws out of a destructor; a failed removal is
// ignored.
FakeSysfs::~FakeSysfs() {
  std::error_code ignored;
  fs::remove_all(m_root, ignored);
}

void FakeSysfs::writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void FakeSysfs::linkSubsystem(const fs::path& device, const std::string& subsystem) const {
  // The link is relative to the device folder, so it still resolves wherever the temporary root
  // lies; for the root hub at sys/devices/pci0000:00/0000:00:14.0/usb1 it reads
  // ../../../../bus/usb.
  fs::create_directory_symlink(fs::relative(m_root / "sys" / subsystem, device), device / "subsystem");
}

std::string FakeSysfs::majorMinor(const std::string& charDevice) {
  // The MAJ:MIN is that of a real device, so it matches what fstat() of the fake node reports;
  // e.g. /dev/null gives "1:3" on Linux.
  const dev_t rdev = FakeHidrawIoctl::deviceOf(charDevice);
  return std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

fs::path FakeSysfs::add(const FakeHidraw& device) {
  const fs::path sys = m_root / "sys";
  fs::path parent;
  if (device.parent == Parent::Virtual) {
    parent = sys / "devices" / "virtual" / "misc" / "uhid";
  } else {
    // Each non-virtual device takes the next root-hub port: the first becomes 1-1 and the second
    // 1-2, while virtual devices take none.
    std::string port = "1-" + std::to_string(m_nextPort++);
    fs::path usb = sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port;
    // With a hub, the hub takes the port as 1-N and the device is nested inside it as 1-N.1, so
    // the USB device found above the hid device is the device and not the hub.
    if (device.hub) {
      // A hub on the root hub's port; the device on the hub's first port, a folder of the hub's.
      fs::create_directories(usb / (port + ":1.0"));
      writeFile(usb / "uevent", "MAJOR=189\nMINOR=2\nDEVTYPE=usb_device\nDRIVER=usb\n");
      linkSubsystem(usb, "bus/usb");
      // The hub's IDs were checked by parseFakeHidraw to be VVVV:PPPP, so the vendor is at 0 and
      // the product at 5.
      writeFile(usb / "idVendor", lowerCase(device.hub->substr(0, 4)) + "\n");
      writeFile(usb / "idProduct", lowerCase(device.hub->substr(5, 4)) + "\n");
      writeFile(usb / "bDeviceClass", "09\n");
      writeFile(usb / (port + ":1.0") / "uevent", "DEVTYPE=usb_interface\nDRIVER=hub\n");
      linkSubsystem(usb / (port + ":1.0"), "bus/usb");
      port += ".1";
      usb /= port;
    }
    fs::create_directories(usb / (port + ":1.0"));
    writeFile(usb / "uevent", "MAJOR=189\nMINOR=1\nDEVTYPE=usb_device\nDRIVER=usb\n");
    linkSubsystem(usb, "bus/usb");
    // The USB IDs are cut from the kernel name, e.g. "0003:1DD2:1234.000A" gives vendor "1dd2" at
    // 5 and product "1234" at 10; parseFakeHidraw only lets through names of length 19.
    writeFile(usb / "idVendor", lowerCase(device.kernelName.substr(5, 4)) + "\n");
    writeFile(usb / "idProduct", lowerCase(device.kernelName.substr(10, 4)) + "\n");
    writeFile(usb / "bcdDevice", device.usb.bcdDevice + "\n");
    // A missing product or serial means no file at all, which is the case a test uses to check
    // that the string call fails.
    if (device.usb.product) writeFile(usb / "product", *device.usb.product + "\n");
    if (device.usb.serial) writeFile(usb / "serial", *device.usb.serial + "\n");
    writeFile(usb / (port + ":1.0") / "uevent", "DEVTYPE=usb_interface\nDRIVER=usbhid\n");
    linkSubsystem(usb / (port + ":1.0"), "bus/usb");
    parent = usb / (port + ":1.0");
    // A Bluetooth device sits below the dongle's USB interface, so the nearest USB device above it
    // is the dongle.
    if (device.parent == Parent::UsbBluetooth) parent = parent / "bluetooth" / "hci0" / "hci0:256";
  }
  const fs::path hidDevice = parent / device.kernelName;
  const std::string nodeName = "hidraw" + std::to_string(device.node);
  const fs::path classDevice = hidDevice / "hidraw" / nodeName;
  fs::create_directories(classDevice);
  writeFile(hidDevice / "uevent", device.hidUevent);
  linkSubsystem(hidDevice, "bus/hid");
  // As the kernel writes it: hid:b<bus>g<group>v<vendor>p<product>, each in upper-case hex.
  writeFile(hidDevice / "modalias", "hid:b" + device.kernelName.substr(0, 4) + "g0001v0000" +
                                        device.kernelName.substr(5, 4) + "p0000" + device.kernelName.substr(10, 4) + "\n");
  // For /dev/null this is "1:3": the class device's dev gets "1:3" and its uevent gets MAJOR=1.
  const std::string mm = majorMinor(device.standIn);
  writeFile(classDevice / "dev", mm + "\n");
  writeFile(classDevice / "uevent", "MAJOR=" + mm.substr(0, mm.find(':')) + "\nDEVNAME=" + nodeName + "\n");
  linkSubsystem(classDevice, "class/hidraw");
  // From hidraw/hidrawN inside the hid device, ../.. leads back to the hid device, which is how
  // the node's `device` link resolves.
  fs::create_directory_symlink("../..", classDevice / "device");
  fs::create_directory_symlink(fs::relative(classDevice, sys / "class" / "hidraw"), sys / "class" / "hidraw" / nodeName);
  const fs::path charLink = sys / "dev" / "char" / mm;
  fs::remove(charLink);
  fs::create_directory_symlink(fs::relative(classDevice, sys / "dev" / "char"), charLink);
  // The node is a link to the real character device, so opening it opens that device while its
  // name stays hidrawN.
  fs::create_symlink(device.standIn, m_root / "dev" / nodeName);
  return hidDevice;
}

FakeHidraw parseFakeHidraw(std::string_view text) {
  FakeHidraw device;
  // FakeUsbDevice defaults both strings, so they are cleared here so that a case without the line
  // has no file; bcdDevice keeps its default when no line gives it.
  device.usb.product.reset();
  device.usb.serial.reset();
  std::optional<std::string> parent;
  std::optional<std::string> kernelName;
  std::optional<std::string> bcdDevice;
  // Every key but hid/uevent may appear once; a second line throws instead of silently replacing
  // the first.
  const auto setOnce = [](std::optional<std::string>& target, const Field& field, std::string value) {
    if (target) throw std::runtime_error(field.key + " given twice");
    target = std::move(value);
  };
  bool hasUsbAttribute = false;
  for (const Field& field : parseFields(text)) {
    // Values are unescaped before the key is looked at, so a bad escape throws even on a line
    // whose key is unknown.
    std::string value = unescapeBytes(field.value);
    if (field.key == "parent") {
      setOnce(parent, field, std::move(value));
    } else if (field.key == "kernel-name") {
      setOnce(kernelName, field, std::move(value));
    } else if (field.key == "usb/bcdDevice") {
      setOnce(bcdDevice, field, std::move(value));
      hasUsbAttribute = true;
    } else if (field.key == "usb/product") {
      setOnce(device.usb.product, field, std::move(value));
      hasUsbAttribute = true;
    } else if (field.key == "usb/serial") {
      setOnce(device.usb.serial, field, std::move(value));
      hasUsbAttribute = true;
    } else if (field.key == "hub") {
      setOnce(device.hub, field, std::move(value));
    } else if (field.key == "hid/uevent") {
      // Each hid/uevent line adds one newline-ended line, so three lines give a three-line uevent
      // in file order.
      device.hidUevent += value + "\n";
    } else {
      throw std::runtime_error("unknown key: " + field.key);
    }
  }
  // A missing parent line leaves the optional empty, which matches none of the names and throws
  // below.
  if (parent == "usb") {
    device.parent = Parent::Usb;
  } else if (parent == "virtual") {
    device.parent = Parent::Virtual;
  } else if (parent == "usb-bluetooth") {
    device.parent = Parent::UsbBluetooth;
  } else {
    throw std::runtime_error("parent is not usb, virtual or usb-bluetooth");
  }
  // A virtual device has no USB device whose attributes could be read.
  if (device.parent == Parent::Virtual && (hasUsbAttribute || device.hub))
    throw std::runtime_error("usb/ attributes or a hub given for a virtual parent");
  // e.g. "1A40:0101" passes, with 9 characters and ':' at index 4.
  if (device.hub && (device.hub->size() != 9 || (*device.hub)[4] != ':'))
    throw std::runtime_error("hub is not VVVV:PPPP");
  // add() takes the USB device's IDs from the kernel name.
  if (!kernelName || kernelName->size() != 19) throw std::runtime_error("kernel-name is not BBBB:VVVV:PPPP.NNNN");
  device.kernelName = *kernelName;
  if (bcdDevice) device.usb.bcdDevice = *bcdDevice;
  return device;
}

dev_t FakeHidrawIoctl::deviceOf(const std::string& charDevice) {
  struct stat status {};
  // stat() follows the /dev link, so a link to /dev/zero yields /dev/zero's number; a regular file
  // or a missing path throws.
  if (::stat(charDevice.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
    throw std::runtime_error(charDevice + " is not a character device");
  return status.st_rdev;
}

const FakeHidrawIoctl::Script* FakeHidrawIoctl::scriptFor(int fd) const {
  struct stat status {};
  // Any fd whose fstat fails, or whose device has no script, gets nullptr, and each ioctl then
  // returns -1.
  if (::fstat(fd, &status) != 0) return nullptr;
  const auto it = scripts.find(status.st_rdev);
  return it == scripts.end() ? nullptr : &it->second;
}

int FakeHidrawIoctl::getRawInfo(int fd, hidraw_devinfo& info) const {
  const Script* script = scriptFor(fd);
  if (!script || !script->rawInfo) return -1;
  info = *script->rawInfo;
  return 0;
}

int FakeHidrawIoctl::getDescriptorSize(int fd, int& size) const {
  const Script* script = scriptFor(fd);
  if (!script || script->descriptorSize < 0) return -1;
  size = script->descriptorSize;
  return 0;
}

int FakeHidrawIoctl::getDescriptor(int fd, hidraw_report_descriptor& descriptor) const {
  const Script* script = scriptFor(fd);
  if (!script || !script->descriptor) return -1;
  // As the kernel does: at most the size asked for, and never more than the buffer.
  const std::size_t n = std::min<std::size_t>({descriptor.size, script->descriptor->size(), sizeof descriptor.value});
  std::copy_n(script->descriptor->begin(), n, descriptor.value);
  return 0;
}

int FakeHidrawIoctl::sendFeature(int fd, std::uint8_t* report, std::size_t length) const {
  const Script* script = scriptFor(fd);
  if (!script) return -1;
  // The report is recorded before the result is known, so a failing send still shows in `sent`;
  // the member is mutable because the ioctls are const.
  sent.emplace_back(report, report + length);
  // errno is set only for a negative result, as a failing ioctl leaves it, and sendResult is
  // passed back as the ioctl's return.
  if (script->sendResult < 0) errno = script->sendErrno;
  return script->sendResult;
}

}  // namespace hidtest
