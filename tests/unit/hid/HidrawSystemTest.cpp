/*
 * Tests the Linux hidraw layer against FakeSysfs trees and the FakeHidrawIoctl script. The fixture
 * builds a fresh HidrawSystem from one tree and one shared script, so that a test can set up
 * devices and ioctl answers before opening. The tests cover enumeration order and filtering, the
 * check that a path's node still belongs to its device, attributes, strings, feature report length
 * and sending. They also cover the hotplug monitor. String cases come from tests/data/sysfs, one
 * test instance per case.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaseFiles.h"
#include "SysfsCases.h"
#include "FakeSysfs.h"
#include "diag/OsError.h"
#include "hid/DevicePath.h"
#include "hid/linux/HidrawSystem.h"
#include "support/Utf16Le.h"

namespace fs = std::filesystem;
using hidtest::FakeHidraw;
using hidtest::FakeHidrawIoctl;
using hidtest::FakeSysfs;
using hidtest::Parent;
using testsupport::utf16At;

namespace {

// Enumeration and notification answer only this class; "input" or an empty class gives nothing.
const hid::HidClassGuid kHidraw = hid::GetHidGuid();

// The VID and PID parts repeat the kernel name's fields: 0003:1DD2:1234.000A gives VID_1DD2 and
// PID_1234.
constexpr const char* kDemoPath = "/dev/hidraw3#VID_1DD2&PID_1234#0003:1DD2:1234.000A";

// Node 3 on /dev/null under a USB parent with FakeUsbDevice's product, serial and bcdDevice, and a
// uevent of the kind the kernel writes.
FakeHidraw demoDevice() {
  FakeHidraw d;
  d.node = 3;
  d.kernelName = "0003:1DD2:1234.000A";
  d.standIn = "/dev/null";
  d.hidUevent = "DRIVER=hid-generic\nHID_ID=0003:00001DD2:00001234\nHID_NAME=Maker Demo Unit\n"
                "HID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=000123\n";
  return d;
}

class HidrawSystemTest : public ::testing::Test {
 protected:
  FakeSysfs tree;
  std::shared_ptr<FakeHidrawIoctl> ioctl = std::make_shared<FakeHidrawIoctl>();

  hid::HidrawSystem system() { return hid::HidrawSystem(tree.roots(), ioctl); }

  // Opens the only device of the path, which must open.
  std::unique_ptr<hid::Device> openOrFail(const std::string& path) {
    hid::OpenResult opened = system().open(path);
    // gtest streams the message only on failure, so error() is read only when the open failed.
    EXPECT_TRUE(opened) << path << ": " << opened.error().describe();
    return opened.takeDevice();
  }
};

TEST_F(HidrawSystemTest, EnumeratesNodesInNumericOrderWithTheirKernelNames) {
  tree.add({10, "0003:16C0:05B4.0011", "/dev/null", Parent::Usb, {}, ""});
  tree.add({2, "0003:1DD2:1234.000A", "/dev/zero", Parent::Usb, {}, ""});
  tree.add({0, "0018:04F3:30C5.0001", "/dev/full", Parent::Virtual, {}, ""});
  // Not hidraw nodes, or gone: left out.
  fs::create_directory(tree.roots().sys / "class" / "hidraw" / "hidraw07");
  fs::create_directory(tree.roots().sys / "class" / "hidraw" / "foo");
  fs::create_directory_symlink("../../devices/gone/hidraw/hidraw5", tree.roots().sys / "class" / "hidraw" / "hidraw5");

  hid::HidrawSystem hid = system();
  // Numeric order puts hidraw10 after hidraw2, where name order would put it first.
  const std::vector<std::string> expected = {
      "/dev/hidraw0#VID_04F3&PID_30C5#0018:04F3:30C5.0001",
      "/dev/hidraw2#VID_1DD2&PID_1234#0003:1DD2:1234.000A",
      "/dev/hidraw10#VID_16C0&PID_05B4#0003:16C0:05B4.0011",
  };
  EXPECT_EQ(hid.enumerateInterfaces(kHidraw), expected);
  // The paths are what a removal falls back on.
  EXPECT_EQ(hid.nodePaths().find(10), expected[2]);
  // hidraw5 was only a dangling link, so it has no path.
  EXPECT_EQ(hid.nodePaths().find(5), std::nullopt);

  EXPECT_TRUE(hid.enumerateInterfaces(hid::HidClassGuid{"input"}).empty());
  EXPECT_TRUE(hid.enumerateInterfaces(hid::HidClassGuid{}).empty());
}

TEST_F(HidrawSystemTest, EnumerationOfATreeWithoutHidrawIsEmpty) {
  // A tree with no class/hidraw folder gives an empty list, not a failure.
  fs::remove_all(tree.roots().sys / "class" / "hidraw");
  EXPECT_TRUE(system().enumerateInterfaces(kHidraw).empty());
}

TEST_F(HidrawSystemTest, OpenChecksThatTheNodeStillBelongsToThePathsDevice) {
  tree.add(demoDevice());
  // hidraw4 is a node whose char device maps to a class device of another name.
  FakeHidraw other = demoDevice();
  other.node = 4;
  other.kernelName = "0003:1DD2:1234.000B";
  other.standIn = "/dev/zero";
  tree.add(other);
  // /dev/zero's dev/char entry now points at hidraw3's class device, so hidraw4's node resolves to
  // hidraw3 and must not open under either kernel name.
  fs::remove(tree.roots().sys / "dev" / "char" / FakeSysfs::majorMinor("/dev/zero"));
  fs::create_directory_symlink("../../class/hidraw/hidraw3", tree.roots().sys / "dev" / "char" / FakeSysfs::majorMinor("/dev/zero"));
  // hidraw6 is a regular file, hidraw7 a char device that sysfs does not know.
  FakeSysfs::writeFile(tree.roots().dev / "hidraw6", "");
  // /dev/full is a real character device, but no dev/char entry maps its MAJ:MIN.
  fs::create_symlink("/dev/full", tree.roots().dev / "hidraw7");

  const struct {
    const char* path;
    bool opens;
  } cases[] = {
      {kDemoPath, true},
      {"/dev/hidraw3#VID_1DD2&PID_1234#0003:1DD2:1234.000B", false},  // the node went to another unit
      {"/dev/hidraw3#VID_1DD2&PID_1235#0003:1DD2:1235.000A", false},  // another model
      {"/dev/hidraw9#VID_1DD2&PID_1234#0003:1DD2:1234.000A", false},  // no such node
      {"/dev/hidraw4#VID_1DD2&PID_1234#0003:1DD2:1234.000B", false},  // its char device is hidraw3's
      {"/dev/hidraw4#VID_1DD2&PID_1234#0003:1DD2:1234.000A", false},  // ... even with hidraw3's device
      {"/dev/hidraw6#VID_1DD2&PID_1234#0003:1DD2:1234.000A", false},  // not a character device
      {"/dev/hidraw7#VID_1DD2&PID_1234#0003:1DD2:1234.000A", false},  // unknown to sysfs
      {"/dev/hidraw3", false},                                        // not a device path
      {"../../../dev/null#VID_1DD2&PID_1234#0003:1DD2:1234.000A", false},
  };
  hid::HidrawSystem hid = system();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(static_cast<bool>(hid.open(c.path)), c.opens);
  }
}

TEST_F(HidrawSystemTest, AttributesComeFromTheRawInfoAndTheUsbVersion) {
  FakeHidraw usb = demoDevice();
  usb.usb.bcdDevice = "0a05";
  tree.add(usb);
  FakeHidraw virt = demoDevice();
  virt.node = 5;
  virt.kernelName = "0003:9ABC:8001.0002";  // uhid may claim the USB bus without a USB device
  virt.standIn = "/dev/zero";
  virt.parent = Parent::Virtual;
  tree.add(virt);
  // IDs of 0x8000 and above arrive as negative numbers.
  ioctl->scripts[FakeHidrawIoctl::deviceOf("/dev/null")].rawInfo = hidraw_devinfo{3, 0x1DD2, 0x1234};
  // The casts turn 0x9ABC and 0x8001 into negative __s16 values, which the layer must give back as
  // 0x9ABC and 0x8001; the virtual device has no USB device, so its version is 0.
  ioctl->scripts[FakeHidrawIoctl::deviceOf("/dev/zero")].rawInfo =
      hidraw_devinfo{3, static_cast<__s16>(0x9ABC), static_cast<__s16>(0x8001)};

  hid::Attributes attributes;
  ASSERT_TRUE(openOrFail(kDemoPath)->getAttributes(attributes));
  EXPECT_EQ(attributes.vendorId, 0x1DD2);
  EXPECT_EQ(attributes.productId, 0x1234);
  EXPECT_EQ(attributes.versionNumber, 0x0A05);

  attributes = {};
  ASSERT_TRUE(openOrFail("/dev/hidraw5#VID_9ABC&PID_8001#0003:9ABC:8001.0002")->getAttributes(attributes));
  EXPECT_EQ(attributes.vendorId, 0x9ABC);
  EXPECT_EQ(attributes.productId, 0x8001);
  EXPECT_EQ(attributes.versionNumber, 0);
}

TEST_F(HidrawSystemTest, AttributesFailOnANodeThatIsNotHidraw) {
  tree.add(demoDevice());
  // The kernel's own ioctls on /dev/null: not a hidraw device.
  const hid::OpenResult device = hid::HidrawSystem(tree.roots()).open(kDemoPath);
  ASSERT_TRUE(device) << device.error().describe();
  hid::Attributes attributes;
  EXPECT_FALSE(device->getAttributes(attributes));
  EXPECT_EQ(attributes.vendorId, 0);
  std::uint16_t length = 77;
  EXPECT_FALSE(device->getFeatureReportByteLength(length));
  // A failed call must leave its output untouched: 77 stays 77.
  EXPECT_EQ(length, 77);
  const std::uint8_t report[2] = {0, 1};
  EXPECT_FALSE(device->setFeature(report, sizeof report));
}

// The sysfs cases of tests/data/sysfs: each is a hid device's tree (<name>.tree) and the product
// and serial strings the layer must give for it, or that the call must fail (<name>.expected).
TEST(HidrawSystemStringCases, TheFolderHoldsCompleteCases) {
  // Instances come from the folder, so an empty or missing folder would run no string case; this
  // test fails that instead.
  hidtest::expectCompleteCaseFolder(hidtest::testDataFolder("sysfs"), ".tree");
}

class HidrawSystemStrings : public ::testing::TestWithParam<std::string> {};

TEST_P(HidrawSystemStrings, StringsComeFromTheUsbDeviceOrTheUevent) {
  SCOPED_TRACE(GetParam());
  FakeSysfs fresh;
  const std::optional<hidtest::SysfsCase> read = hidtest::addSysfsCase(fresh, GetParam());
  ASSERT_TRUE(read);
  const hidtest::SysfsCase& c = *read;
  SCOPED_TRACE(c.description);
  const std::optional<std::string> path = hid::makeDevicePath(1, c.device.kernelName);
  ASSERT_TRUE(path.has_value()) << c.device.kernelName;
  const hid::OpenResult device = hid::HidrawSystem(fresh.roots()).open(*path);
  ASSERT_TRUE(device) << device.error().describe();
  std::array<std::uint8_t, hid::kDeviceStringBufferSize> buffer{};
  EXPECT_EQ(device->getProductString(buffer.data(), hid::kDeviceStringLength), c.product.has_value());
  if (c.product) {
    EXPECT_EQ(utf16At(buffer.data(), buffer.size()), *c.product);
  }
  // Cleared so the serial is not compared with bytes left over from the product.
  buffer.fill(0);
  EXPECT_EQ(device->getSerialNumberString(buffer.data(), hid::kDeviceStringLength), c.serial.has_value());
  if (c.serial) {
    EXPECT_EQ(utf16At(buffer.data(), buffer.size()), *c.serial);
  }
}

// caseNames is run before main() and never throws, so a broken folder shows up in
// TheFolderHoldsCompleteCases and not as a crash.
INSTANTIATE_TEST_SUITE_P(Files, HidrawSystemStrings, ::testing::ValuesIn(hidtest::caseNames(hidtest::testDataFolder("sysfs"))),
                         hidtest::CaseTestName());

TEST_F(HidrawSystemTest, AStringLongerThanTheBufferIsCutWithinTheLength) {
  FakeHidraw d = demoDevice();
  d.usb.product = std::string(3000, 'x');
  tree.add(d);
  std::array<std::uint8_t, hid::kDeviceStringBufferSize> buffer;
  buffer.fill(0xAA);
  ASSERT_TRUE(openOrFail(kDemoPath)->getProductString(buffer.data(), hid::kDeviceStringLength));
  // 2045 units and the terminator fill 4092 of the 4093 bytes.
  EXPECT_EQ(utf16At(buffer.data(), buffer.size()), std::u16string(2045, u'x'));
  EXPECT_EQ(buffer[4092], 0xAA);
  EXPECT_EQ(buffer[4093], 0xAA);
}

TEST_F(HidrawSystemTest, AStringOfAVanishedDeviceIsAFailedCall) {
  const fs::path hidDevice = tree.add(demoDevice());
  auto device = openOrFail(kDemoPath);
  // The hid device's parent is the 1-1:1.0 interface and its parent the USB device 1-1, where
  // product lies; the product string is read again at the call, after the open, so it now fails
  // while serial still reads.
  fs::remove(hidDevice.parent_path().parent_path() / "product");
  std::array<std::uint8_t, hid::kDeviceStringBufferSize> buffer{};
  EXPECT_FALSE(device->getProductString(buffer.data(), hid::kDeviceStringLength));
  EXPECT_TRUE(device->getSerialNumberString(buffer.data(), hid::kDeviceStringLength));
}

TEST_F(HidrawSystemTest, FeatureReportLengthComesFromTheReportDescriptor) {
  tree.add(demoDevice());
  // The 48-byte vendor feature report of the family's devices, no report IDs, and a descriptor
  // that the parser refuses: the layer passes on what the parser says of each.
  hidtest::DescriptorCase vendor48, malformed;
  try {
    vendor48 = hidtest::readDescriptorCase("family-vendor-feature-48");
    malformed = hidtest::readDescriptorCase("collection-open-only");
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
  // 49 is one more than the 48 data bytes of the vendor report.
  ASSERT_EQ(vendor48.featureReportLength, 49);
  ASSERT_EQ(malformed.featureReportLength, std::nullopt);
  const auto size = [](const std::vector<std::uint8_t>& d) { return static_cast<int>(d.size()); };
  const struct {
    const char* name;
    int descriptorSize;
    std::optional<std::vector<std::uint8_t>> descriptor;
    std::optional<std::uint16_t> expected;
  } cases[] = {
      {"vendor device", size(vendor48.descriptor), vendor48.descriptor, 49},
      {"size ioctl fails", -1, vendor48.descriptor, std::nullopt},
      {"descriptor ioctl fails", size(vendor48.descriptor), std::nullopt, std::nullopt},
      {"empty descriptor", 0, std::vector<std::uint8_t>{}, std::nullopt},
      {"size above the kernel's maximum", HID_MAX_DESCRIPTOR_SIZE + 1, vendor48.descriptor, std::nullopt},
      {"malformed descriptor", size(malformed.descriptor), malformed.descriptor, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script is reset for each case and the device reopened, so each case sees only its own
    // answers; on failure length must stay 1234.
    auto& script = ioctl->scripts[FakeHidrawIoctl::deviceOf("/dev/null")];
    script.descriptorSize = c.descriptorSize;
    script.descriptor = c.descriptor;
    std::uint16_t length = 1234;
    EXPECT_EQ(openOrFail(kDemoPath)->getFeatureReportByteLength(length), c.expected.has_value());
    EXPECT_EQ(length, c.expected.value_or(1234));
  }
}

TEST_F(HidrawSystemTest, SetFeatureSendsTheReportOrRefusesItsLength) {
  tree.add(demoDevice());
  auto& script = ioctl->scripts[FakeHidrawIoctl::deviceOf("/dev/null")];
  std::vector<std::uint8_t> report(hid::kMaxFeatureReportLength + 1);
  // i*7 wraps modulo 256, so each byte differs from its neighbours and a shifted or cut copy fails
  // the comparison below.
  for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i * 7);

  const struct {
    std::size_t length;
    int ioctlResult;
    bool sent, ok;
    int error;  // the errno the failed send reports; 0: none (sent, or refused before the ioctl)
  } cases[] = {
      {0, 0, false, false, 0},
      {hid::kMaxFeatureReportLength + 1, 0, false, false, 0},
      {1, 0, true, true, 0},
      {49, 49, true, true, 0},
      {hid::kMaxFeatureReportLength, 0, true, true, 0},
      {49, -1, true, false, EPIPE},   // the device stalled the request
      {49, -1, true, false, ENODEV},  // the device has gone
  };
  auto device = openOrFail(kDemoPath);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ioctl->sent.clear();
    script.sendResult = c.ioctlResult;
    script.sendErrno = c.error;
    const hid::SendStatus status = device->setFeature(report.data(), c.length);
    EXPECT_EQ(status.sent, c.ok);
    EXPECT_EQ(status.error, c.error ? std::optional(diag::OsError::fromErrno(c.error)) : std::nullopt);
    // The fake records a report even when the send fails, so the failing cases still expect
    // exactly one report.
    ASSERT_EQ(ioctl->sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(ioctl->sent[0], std::vector<std::uint8_t>(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(c.length)));
    }
  }
  // A null report is refused even for a length that is within range.
  EXPECT_FALSE(device->setFeature(nullptr, 1));
}

TEST_F(HidrawSystemTest, MonitorIsCreatedAndDestroyedWithAndWithoutUdevd) {
  // No udevd comes first, because the control file made for the second pass is never removed.
  for (const bool udevd : {false, true}) {
    SCOPED_TRACE(udevd ? "udevd runs" : "no udevd");
    if (udevd) {
      fs::create_directories(tree.roots().run / "udev");
      FakeSysfs::writeFile(tree.roots().run / "udev" / "control", "");
    }
    EXPECT_EQ(hid::chooseMonitorSource(tree.roots().run), udevd ? hid::MonitorSource::Udev : hid::MonitorSource::Kernel);
    hid::HidrawSystem hid = system();
    std::unique_ptr<hid::HotplugMonitor> monitor = hid.registerNotification(kHidraw);
    ASSERT_NE(monitor, nullptr);
    EXPECT_GE(monitor->fd(), 0);
    // Nothing is pending in a test; receive() must come back at once with nothing.
    EXPECT_TRUE(monitor->receive().empty());
    monitor.reset();
  }
  // Only the hidraw class gets a monitor; any other class gets nullptr.
  EXPECT_EQ(system().registerNotification(hid::HidClassGuid{"input"}), nullptr);
}

}  // namespace
