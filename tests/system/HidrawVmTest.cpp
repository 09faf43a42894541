// The hidraw layer against a real kernel: run inside the throwaway VM that run-vm.sh boots, as
// root, with configfs at /sys/kernel/config and dummy_hcd, libcomposite and usb_f_fs loaded.
//
//   hidraw_vm_test --device-program=PATH --results-dir=DIR [gtest flags]
//
// One emulated device of the family (Gadget.h) is plugged in for the whole run. Every report
// the tests send is also written to DIR/sent-reports.log, and the device's own log is copied to
// DIR/device-reports.log, so that the VM script can compare the two once more as a whole.

#include <poll.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Gadget.h"
#include "GadgetUnit.h"
#include "Process.h"
#include "Sysfs.h"
#include "support/Utf16Le.h"
#include "hid/DevicePath.h"
#include "hid/linux/HidrawSystem.h"
#include "hid/linux/UdevMonitor.h"
#include "sim/FirmwareModel.h"
#include "transfer/ReportBuffer.h"
#include "transfer/ReportFormat.h"

namespace fs = std::filesystem;
using namespace systemtest;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;
using ::testing::HasSubstr;
using Role = sim::FirmwareModel::Role;

namespace {

const hid::HidClassGuid kHidraw = hid::GetHidGuid();

// The emulated device: the application enumerates as 1DD2:1234, its bootloader as 1DD2:1001.
// The release it knows is the version it runs, so that a round trip through the bootloader
// leaves it as it was.
constexpr std::uint16_t kVendorId = 0x1DD2;
constexpr std::uint16_t kApplicationProductId = 0x1234;
constexpr std::uint16_t kBootloaderProductId = 0x1001;
constexpr std::uint16_t kDeviceRelease = 0x0104;
constexpr sim::Signature kSignature = {0x51, 0x56, 0x42};
const sim::Identity kIdentity{kVendorId, kApplicationProductId, kDeviceRelease, "Demo Unit", "000123"};
const sim::Release kRelease{104, 1, kVendorId, kBootloaderProductId, sim::makeImage(80, 7)};

// The application's 64-byte feature report and the bootloader's 40-byte one, each with the
// report-ID byte.
constexpr std::uint16_t kApplicationReportLength = 65;
constexpr std::uint16_t kBootloaderReportLength = 41;

struct Options {
  fs::path deviceProgram;
  fs::path resultsDir;
};
Options g_options;

std::unique_ptr<Gadget> g_gadget;
// Every report the tests sent, as the device logs it.
std::vector<std::string> g_sent;

AssertionResult succeeded(const Result& result) {
  return result.ok() ? AssertionSuccess() : AssertionFailure() << result.error;
}

class VmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_gadget = std::make_unique<Gadget>(kIdentity, kRelease, kSignature);
    ASSERT_TRUE(succeeded(g_gadget->create(g_options.deviceProgram)));
    ASSERT_TRUE(succeeded(g_gadget->plug()));
  }
  void TearDown() override {
    std::ofstream sent(g_options.resultsDir / "sent-reports.log", std::ios::trunc);
    for (const std::string& line : g_sent) sent << line;
    std::ofstream seen(g_options.resultsDir / "device-reports.log", std::ios::trunc);
    for (const std::string& line : g_gadget->reportLines()) seen << line;
    g_gadget.reset();
  }
};

// "VID_1DD2&PID_1234": what the waits of the program look for in an arriving path.
std::string idPattern(std::uint16_t productId) { return "VID_" + hex4(kVendorId) + "&PID_" + hex4(productId); }

// Sends bytes 0 .. length-1 of the report buffer to `device`, and notes what the device should
// log for it (usbhid sends an unnumbered report without its report-ID byte).
bool sendNoted(const transfer::ReportBuffer& buffer, hid::Device& device, std::uint16_t length, Role role) {
  if (buffer.send(device, length) != transfer::SendResult::Sent) return false;
  g_sent.push_back(reportLogLine(role, kFeatureSetReportValue, 0, buffer.bytes().subspan(1, std::size_t{length} - 1)));
  return true;
}

std::u16string widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The one interface that enumeration lists; it must carry `productId`.
std::string onlyInterface(hid::HidrawSystem& system, std::uint16_t productId) {
  const std::vector<std::string> paths = system.enumerateInterfaces(kHidraw);
  EXPECT_EQ(paths.size(), 1u) << "the emulated device is the only HID device of the VM";
  if (paths.empty()) return {};
  EXPECT_NE(paths.front().find(idPattern(productId)), std::string::npos) << paths.front();
  return paths.front();
}

TEST(HidrawOnKernel, EnumerationNamesTheDeviceWithItsIdsAndKernelName) {
  hid::HidrawSystem system;
  const std::string path = onlyInterface(system, kApplicationProductId);
  const std::optional<hid::DevicePathParts> parts = hid::parseDevicePath(path);
  ASSERT_TRUE(parts) << path;
  EXPECT_EQ(parts->kernel.bus, 0x0003) << "a USB device";
  EXPECT_EQ(parts->kernel.vendorId, kVendorId);
  EXPECT_EQ(parts->kernel.productId, kApplicationProductId);
  const std::vector<HidrawNode> nodes = hidrawNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(parts->node, nodes.front().number);
  EXPECT_EQ(parts->kernelName, nodes.front().kernelName);
  EXPECT_TRUE(system.open(path)) << path;
}

TEST(HidrawOnKernel, OpenedDeviceGivesItsAttributesStringsAndFeatureReportLength) {
  hid::HidrawSystem system;
  const std::unique_ptr<hid::Device> device =
      system.open(onlyInterface(system, kApplicationProductId)).takeDevice();
  ASSERT_NE(device, nullptr);

  hid::Attributes attributes;
  ASSERT_TRUE(device->getAttributes(attributes));
  EXPECT_EQ(attributes.vendorId, kVendorId);
  EXPECT_EQ(attributes.productId, kApplicationProductId);
  EXPECT_EQ(attributes.versionNumber, kDeviceRelease) << "bcdDevice of the USB device";

  struct StringCase {
    const char* name;
    bool (hid::Device::*get)(std::uint8_t*, std::size_t);
    const std::string& expected;
  };
  const StringCase strings[] = {
      {"product", &hid::Device::getProductString, kIdentity.product},
      {"serial", &hid::Device::getSerialNumberString, kIdentity.serial},
  };
  for (const StringCase& c : strings) {
    SCOPED_TRACE(c.name);
    // The buffer is prefilled so that a missing terminator shows.
    std::array<std::uint8_t, hid::kDeviceStringBufferSize> buffer;
    buffer.fill(0xAA);
    ASSERT_TRUE(((*device).*c.get)(buffer.data(), hid::kDeviceStringLength));
    EXPECT_EQ(testsupport::utf16At(buffer.data(), hid::kDeviceStringLength), widen(c.expected));
  }

  std::uint16_t length = 0;
  ASSERT_TRUE(device->getFeatureReportByteLength(length));
  EXPECT_EQ(length, kApplicationReportLength) << "from the real report descriptor";
}

// A known image of `size` bytes in which every byte value occurs.
std::vector<std::uint8_t> knownImage(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

TEST(HidrawOnKernel, FeatureReportsFromTheReportBufferReachTheDeviceByteForByte) {
  hid::HidrawSystem system;
  const std::unique_ptr<hid::Device> device =
      system.open(onlyInterface(system, kApplicationProductId)).takeDevice();
  ASSERT_NE(device, nullptr);
  std::uint16_t length = 0;
  ASSERT_TRUE(device->getFeatureReportByteLength(length));
  ASSERT_EQ(length, kApplicationReportLength);

  // Eleven chunks, the last with one image byte, so that it is padded. None of them carries the
  // bootloader-entry signature, so the device takes them all without restarting.
  const std::vector<std::uint8_t> image = knownImage(401);
  const std::size_t chunks = transfer::chunkCount(image.size());
  const std::size_t alreadySeen = g_gadget->reportLines().size();
  const std::size_t sentBefore = g_sent.size();

  transfer::ReportBuffer buffer;
  const auto send = [&] { EXPECT_TRUE(sendNoted(buffer, *device, length, Role::Application)); };
  for (std::size_t k = 1; k <= chunks; ++k) {
    buffer.RawChunkReport(image, transfer::chunkOffset(k));
    send();
  }
  buffer.FramedBeginReport();
  send();
  for (std::size_t k = 1; k <= chunks; ++k) {
    buffer.FramedDataReport(image, transfer::chunkOffset(k));
    send();
  }
  buffer.FramedEndReport();
  send();
  const std::vector<std::string> expected(g_sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), g_sent.end());

  ASSERT_TRUE(waitUntil([&] { return g_gadget->reportLines().size() >= alreadySeen + expected.size(); }, kDeviceTimeout))
      << "the device logged " << g_gadget->reportLines().size() - alreadySeen << " of " << expected.size() << " reports";
  const std::vector<std::string> all = g_gadget->reportLines();
  const std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(alreadySeen), all.end());
  ASSERT_EQ(seen.size(), expected.size());
  // The device, waiting for the bootloader-entry report, refuses them all; what matters here is
  // what came over the bus.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    EXPECT_EQ(withoutRefusal(seen[i]), expected[i]);
  }

  // The image as the device took it from the chunk bytes, in the order the reports came.
  std::vector<std::uint8_t> padded = image;
  padded.resize(chunks * transfer::kChunkSize, transfer::kErasedFlashByte);
  struct Transfer {
    const char* name;
    std::size_t firstReport;
    std::size_t chunkOffsetInPayload;  // the report offset less the report-ID byte
  };
  const Transfer transfers[] = {
      {"raw chunks", 0, transfer::kRawChunkOffset - 1},
      {"framed data", chunks + 1, transfer::kFramedDataOffset - 1},
  };
  for (const Transfer& t : transfers) {
    SCOPED_TRACE(t.name);
    std::vector<std::uint8_t> received;
    for (std::size_t k = 0; k < chunks; ++k) {
      const std::vector<std::uint8_t> payload = payloadOf(seen[t.firstReport + k]);
      ASSERT_EQ(payload.size(), std::size_t{kApplicationReportLength} - 1);
      const auto chunk = payload.begin() + static_cast<std::ptrdiff_t>(t.chunkOffsetInPayload);
      received.insert(received.end(), chunk, chunk + static_cast<std::ptrdiff_t>(transfer::kChunkSize));
    }
    EXPECT_EQ(received, padded);
  }
}

// Reports that are not the device's, each carrying the bootloader-entry signature: the kernel
// sends a numbered one with its ID in wValue and as its first data byte, and a short one as it
// is; the device refuses both, says why, and does not restart.
TEST(HidrawOnKernel, ReportsThatAreNotTheDevicesAreRefused) {
  hid::HidrawSystem system;
  const std::string path = onlyInterface(system, kApplicationProductId);
  const std::unique_ptr<hid::Device> device = system.open(path).takeDevice();
  ASSERT_NE(device, nullptr);
  const auto entry = [](std::size_t length, std::uint8_t reportId) {
    std::vector<std::uint8_t> report(length, 0x00);
    report[0] = reportId;
    std::copy(kSignature.begin(), kSignature.end(), report.begin() + 1);
    return report;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> report;
    std::uint16_t wValue;
    std::size_t dataOffset;  // where the SET_REPORT's data starts in the report
    const char* refusal;
  };
  const Case cases[] = {
      {"report ID 0x99", entry(kApplicationReportLength, 0x99), 0x0399, 0, "wrong report ID: 0x99"},
      {"the bootloader's length", entry(kBootloaderReportLength, 0x00), kFeatureSetReportValue, 1,
       "wrong length: 41 bytes, where the device's feature report has 65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t alreadySeen = g_gadget->reportLines().size();
    ASSERT_TRUE(device->setFeature(c.report.data(), c.report.size()));
    const auto data = std::span(c.report).subspan(c.dataOffset);
    g_sent.push_back(reportLogLine(Role::Application, c.wValue, 0, data));
    ASSERT_TRUE(waitUntil([&] { return g_gadget->reportLines().size() > alreadySeen; }, kDeviceTimeout));
    const std::string line = g_gadget->reportLines().at(alreadySeen);
    EXPECT_EQ(withoutRefusal(line), g_sent.back()) << "the report as the device got it";
    EXPECT_THAT(refusalOf(line), HasSubstr(c.refusal));
  }
  const std::optional<DeviceStatus> status = g_gadget->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->role, Role::Application) << "a refused entry report sent the device into its bootloader";
  EXPECT_EQ(onlyInterface(system, kApplicationProductId), path) << "the device re-enumerated";
}

// Which of the two netlink sources the monitor listens to, and the run folder that makes the
// hidraw layer choose it.
struct MonitorCase {
  const char* name;
  hid::MonitorSource source;
  fs::path runRoot;
};

std::ostream& operator<<(std::ostream& out, const MonitorCase& c) { return out << c.name; }

class HidrawHotplugOnKernel : public ::testing::TestWithParam<MonitorCase> {};

using Events = std::vector<hid::DeviceChangeEvent>;

std::optional<std::size_t> findEvent(const Events& events, std::uint32_t type,
                                     const std::function<bool(const std::string&)>& nameMatches) {
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].eventType == type && nameMatches(events[i].record.name)) return i;
  return std::nullopt;
}

std::string describe(const Events& events) {
  std::ostringstream out;
  for (const hid::DeviceChangeEvent& e : events)
    out << "\n  0x" << std::hex << e.eventType << std::dec << " type " << e.record.deviceType << " " << e.record.name;
  return out.str();
}

struct ReEnumeration {
  Events events;
  std::optional<std::size_t> removal;
  std::optional<std::size_t> arrival;
};

// Collects the monitor's events until the removal of `oldPath` and the arrival of a path that
// contains `arrivalPattern` have both been reported, or the time is up.
ReEnumeration awaitReEnumeration(hid::HotplugMonitor& monitor, const std::string& oldPath,
                                 const std::string& arrivalPattern) {
  ReEnumeration result;
  const auto isOld = [&](const std::string& name) { return name == oldPath; };
  const auto isNew = [&](const std::string& name) { return name.find(arrivalPattern) != std::string::npos; };
  const auto deadline = std::chrono::steady_clock::now() + kEnumerationTimeout;
  while (!(result.removal && result.arrival)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pending{monitor.fd(), POLLIN, 0};
    if (::poll(&pending, 1, static_cast<int>(left.count())) <= 0) continue;
    for (hid::DeviceChangeEvent& event : monitor.receive()) result.events.push_back(std::move(event));
    result.removal = findEvent(result.events, hid::kDbtDeviceRemoveComplete, isOld);
    result.arrival = findEvent(result.events, hid::kDbtDeviceArrival, isNew);
  }
  return result;
}

// The arrival's path, after checking that the removal came first and that both name interfaces.
std::string checkedArrival(const ReEnumeration& r, const std::string& oldPath, const std::string& arrivalPattern) {
  EXPECT_TRUE(r.removal) << "no removal of " << oldPath << describe(r.events);
  EXPECT_TRUE(r.arrival) << "no arrival of " << arrivalPattern << describe(r.events);
  if (!r.removal || !r.arrival) return {};
  EXPECT_LT(*r.removal, *r.arrival) << describe(r.events);
  EXPECT_EQ(r.events[*r.removal].record.deviceType, hid::kDbtDevtypDeviceInterface);
  EXPECT_EQ(r.events[*r.arrival].record.deviceType, hid::kDbtDevtypDeviceInterface);
  return r.events[*r.arrival].record.name;
}

TEST_P(HidrawHotplugOnKernel, ReEnumerationIsReportedAndTheOldPathNoLongerOpens) {
  const MonitorCase& c = GetParam();
  // hidraw-vm.sh runs the udev source's case only once udevd runs.
  if (c.source == hid::MonitorSource::Udev) {
    ASSERT_TRUE(fs::exists(c.runRoot / "udev/control")) << "udevd does not run in this VM";
  }
  std::error_code error;
  fs::create_directories(c.runRoot, error);
  ASSERT_EQ(hid::chooseMonitorSource(c.runRoot), c.source);
  if (c.source == hid::MonitorSource::Udev) {
    // udevd passes events on once it has handled them, which under TCG can be a second or more
    // later: events of the test before would reach the monitor made below.
    const std::optional<CommandOutput> settled = runCommand({"udevadm", "settle", "--timeout=120"});
    ASSERT_TRUE(settled && settled->status == 0) << "udevadm settle";
  }

  hid::HidrawRoots roots;
  roots.run = c.runRoot;
  hid::HidrawSystem system(roots);
  const std::string firstPath = onlyInterface(system, kApplicationProductId);
  ASSERT_FALSE(firstPath.empty());
  const std::unique_ptr<hid::HotplugMonitor> monitor = system.registerNotification(kHidraw);
  ASSERT_NE(monitor, nullptr);
  ASSERT_GE(monitor->fd(), 0);
  const std::optional<DeviceStatus> before = g_gadget->status();
  ASSERT_TRUE(before);

  // Into the bootloader, by the device's own restart on the entry report, with the
  // application's interface still open as the program holds it while it sends that report.
  transfer::ReportBuffer buffer;
  std::unique_ptr<hid::Device> held = system.open(firstPath).takeDevice();
  ASSERT_NE(held, nullptr);
  buffer.BootloaderEntryReport(kSignature);
  ASSERT_TRUE(sendNoted(buffer, *held, kApplicationReportLength, Role::Application));
  const std::string bootPattern = idPattern(kBootloaderProductId);
  const std::string bootPath = checkedArrival(awaitReEnumeration(*monitor, firstPath, bootPattern), firstPath, bootPattern);
  ASSERT_FALSE(bootPath.empty());

  const std::size_t reportsBefore = g_gadget->reportLines().size();
  std::array<std::uint8_t, kApplicationReportLength> report{};
  EXPECT_FALSE(held->setFeature(report.data(), report.size())) << "a send to a removed device reported success";
  held.reset();
  EXPECT_EQ(g_gadget->reportLines().size(), reportsBefore);

  {
    const std::unique_ptr<hid::Device> boot = system.open(bootPath).takeDevice();
    ASSERT_NE(boot, nullptr) << bootPath;
    hid::Attributes attributes;
    ASSERT_TRUE(boot->getAttributes(attributes));
    EXPECT_EQ(attributes.vendorId, kVendorId);
    EXPECT_EQ(attributes.productId, kBootloaderProductId);
    std::uint16_t length = 0;
    ASSERT_TRUE(boot->getFeatureReportByteLength(length));
    ASSERT_EQ(length, kBootloaderReportLength) << "the bootloader's own report descriptor";
    // The whole image: the bootloader starts the application again, with nothing left open.
    for (std::size_t k = 1; k <= transfer::chunkCount(kRelease.image.size()); ++k) {
      buffer.RawChunkReport(kRelease.image, transfer::chunkOffset(k));
      ASSERT_TRUE(sendNoted(buffer, *boot, length, Role::Bootloader)) << "chunk " << k;
    }
  }

  // The kernel hands out the first free hidraw node again, so the device comes back on the
  // node of the first path.
  const std::string appPattern = idPattern(kApplicationProductId);
  const std::string backPath = checkedArrival(awaitReEnumeration(*monitor, bootPath, appPattern), bootPath, appPattern);
  ASSERT_FALSE(backPath.empty());

  const std::optional<hid::DevicePathParts> first = hid::parseDevicePath(firstPath);
  const std::optional<hid::DevicePathParts> back = hid::parseDevicePath(backPath);
  ASSERT_TRUE(first && back) << firstPath << " / " << backPath;
  ASSERT_EQ(back->node, first->node) << "the kernel gave the device another node; the check below proves less";
  EXPECT_NE(back->kernelName, first->kernelName);
  EXPECT_FALSE(system.open(firstPath)) << "the old path opened the node's new device";
  EXPECT_TRUE(system.open(backPath)) << backPath;
  EXPECT_EQ(system.enumerateInterfaces(kHidraw), std::vector<std::string>{backPath});
  const std::optional<DeviceStatus> after = g_gadget->status();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->transfersAccepted, before->transfersAccepted + 1) << "the bootloader took exactly the image";
}

INSTANTIATE_TEST_SUITE_P(Sources, HidrawHotplugOnKernel,
                         ::testing::Values(MonitorCase{"kernel", hid::MonitorSource::Kernel, "/tmp/run-without-udevd"},
                                           MonitorCase{"udev", hid::MonitorSource::Udev, "/run"}),
                         [](const ::testing::TestParamInfo<MonitorCase>& instance) { return std::string(instance.param.name); });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--device-program=")) {
      g_options.deviceProgram = arg.substr(std::strlen("--device-program="));
    } else if (arg.starts_with("--results-dir=")) {
      g_options.resultsDir = arg.substr(std::strlen("--results-dir="));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (g_options.deviceProgram.empty() || g_options.resultsDir.empty()) {
    std::fprintf(stderr, "usage: %s --device-program=PATH --results-dir=DIR [gtest flags]\n", argv[0]);
    return 2;
  }
  ::testing::AddGlobalTestEnvironment(new VmEnvironment);
  return RUN_ALL_TESTS();
}
