// The simulated HID system behaves as the hidraw layer does: real device paths, nodes reused
// lowest first, opens that check the kernel name, stale handles, and re-enumeration posted to
// the registration's descriptor.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>

#include "diag/OsError.h"
#include "hid/DevicePath.h"
#include "sim/SimulatedHidSystem.h"

namespace sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The signature that the models match for bootloader entry; entryReport writes it.
constexpr Signature kSignature = {0xA1, 0xB2, 0xC3};

// A unit at version 0x0104 offered a version-105 release; with the default 40-byte image a single
// raw chunk is the whole transfer, so sending it makes a direct unit restart.
FirmwareModel unit(const char* serial, std::uint32_t mode = 0, std::size_t imageSize = 40) {
  return FirmwareModel({0x1DD2, 0x0010, 0x0104, "Pedal Box", serial},
                       Release{105, mode, 0x1DD2, 0x0001, makeImage(imageSize, 1)}, kSignature);
}

// Report ID 0, the image's first 40 bytes in bytes 1 to 40, and zeros after; the image needs at
// least 40 bytes.
Bytes rawChunk(const Bytes& image) {
  Bytes report(65, 0);
  std::copy(image.begin(), image.begin() + 40, report.begin() + 1);
  return report;
}

// Report ID 0, the signature in bytes 1 to 3, and zeros after, 65 bytes in all.
Bytes entryReport() {
  Bytes report(65, 0);
  std::copy(kSignature.begin(), kSignature.end(), report.begin() + 1);
  return report;
}

bool readable(const hid::HotplugMonitor& monitor, int timeoutMs = 0) {
  // poll returns how many descriptors have events; with a timeout of 0 it does not wait, so this
  // tells whether an event is queued right now.
  pollfd p{monitor.fd(), POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}

// Drains every queued event into (type, name) pairs; the names are compared with device paths
// below.
std::vector<std::pair<std::uint32_t, std::string>> events(hid::HotplugMonitor& monitor) {
  std::vector<std::pair<std::uint32_t, std::string>> result;
  for (const hid::DeviceChangeEvent& e : monitor.receive()) result.emplace_back(e.eventType, e.record.name);
  return result;
}

TEST(SimulatedHidSystem, DevicesHaveRealPathsAndReadAsTheirModelSays) {
  SimulatedHidSystem hid;
  hid.add(unit("A1"));
  hid.add(unit("A2"));
  const std::vector<std::string> paths = hid.enumerateInterfaces({});
  ASSERT_EQ(paths.size(), 2U);
  // Nodes follow the order of add, so the first unit holds node 0.
  for (std::uint32_t node = 0; node < 2; ++node) {
    const auto parts = hid::parseDevicePath(paths[node]);
    ASSERT_TRUE(parts) << paths[node];
    EXPECT_EQ(parts->node, node);
    EXPECT_EQ(parts->kernel.vendorId, 0x1DD2);
    EXPECT_EQ(parts->kernel.productId, 0x0010);
  }
  EXPECT_NE(paths[0].find("#VID_1DD2&PID_0010#"), std::string::npos);

  const auto device = hid.open(paths[1]);
  ASSERT_TRUE(device);
  hid::Attributes attributes;
  ASSERT_TRUE(device->getAttributes(attributes));
  EXPECT_EQ(attributes.versionNumber, 0x0104);
  std::array<std::uint8_t, 16> serial{};
  ASSERT_TRUE(device->getSerialNumberString(serial.data(), serial.size()));
  // The serial reads as 16-bit characters, low byte first: 'A', '2', then a zero terminator.
  EXPECT_EQ((Bytes(serial.begin(), serial.begin() + 6)), (Bytes{'A', 0, '2', 0, 0, 0}));
  std::uint16_t length = 0;
  ASSERT_TRUE(device->getFeatureReportByteLength(length));
  EXPECT_EQ(length, 65);
}

TEST(SimulatedHidSystem, ANodeGoesToTheNextDeviceAndTheOldPathNoLongerOpens) {
  SimulatedHidSystem hid;
  const auto first = hid.add(unit("A1"));
  const auto second = hid.add(unit("A2"));
  const std::string oldPath = *hid.path(first);
  const auto handle = hid.open(oldPath);
  ASSERT_TRUE(handle);

  // Node 0 is free now, so opening its old path finds nothing and fails with ENOENT.
  hid.unplug(first);
  EXPECT_EQ(hid.open(oldPath).error(), diag::OsError::fromErrno(ENOENT)) << "no unit holds node 0";
  const auto newcomer = hid.add(unit("A3"));
  EXPECT_EQ(hid.node(newcomer), 0U) << "the lowest free node";
  EXPECT_EQ(hid.node(second), 1U);
  EXPECT_NE(*hid.path(newcomer), oldPath) << "a new kernel name";
  // Same node under a different kernel name: the open fails with ENODEV instead of reaching the
  // newcomer.
  const hid::OpenResult old = hid.open(oldPath);
  EXPECT_FALSE(old) << "node 0 belongs to another device now";
  EXPECT_EQ(old.error(), diag::OsError::fromErrno(ENODEV)) << old.error().describe();
  EXPECT_TRUE(hid.open(*hid.path(newcomer)));

  hid::Attributes attributes;
  EXPECT_FALSE(handle->getAttributes(attributes)) << "a handle of the unit that left";
  // The stale handle's send must not reach the unit that now holds node 0; the empty record below
  // checks that.
  const hid::SendStatus sent = handle->setFeature(Bytes(65, 0).data(), 65);
  EXPECT_FALSE(sent);
  EXPECT_EQ(sent.error, diag::OsError::fromErrno(ENODEV)) << "as hidraw fails a send to a device that has gone";
  EXPECT_TRUE(hid.model(newcomer).received().empty());

  hid.plug(first);
  // Nodes 0 and 1 are taken, so the returning unit gets node 2.
  EXPECT_EQ(hid.node(first), 2U);
  EXPECT_FALSE(handle->getAttributes(attributes)) << "stale even after its unit is back";
}

TEST(SimulatedHidSystem, ARestartIsARemovalAndAnArrivalAfterTheDelayOnTheVirtualClock) {
  // In the tests below the bootloader comes back after 300 ms and the application after 500 ms.
  SimulatedHidSystem hid({0ns, 300ms, 500ms});
  const auto id = hid.add(unit("A1"));
  const auto monitor = hid.registerNotification({});
  const std::string before = *hid.path(id);
  EXPECT_FALSE(readable(*monitor));

  // The whole image in one chunk: the send itself removes the unit and queues the removal event.
  ASSERT_TRUE(hid.open(before)->setFeature(rawChunk(makeImage(40, 1)).data(), 65));
  EXPECT_FALSE(hid.present(id));
  ASSERT_TRUE(readable(*monitor));
  EXPECT_EQ(events(*monitor), (std::vector<std::pair<std::uint32_t, std::string>>{{hid::kDbtDeviceRemoveComplete, before}}));

  // Virtual time moves only through advance: at 499 ms the unit is still away and nothing
  // enumerates, and at 500 ms it arrives.
  hid.advance(499ms);
  EXPECT_FALSE(readable(*monitor));
  EXPECT_TRUE(hid.enumerateInterfaces({}).empty());
  hid.advance(1ms);
  ASSERT_TRUE(readable(*monitor));
  const std::string after = *hid.path(id);
  EXPECT_EQ(events(*monitor), (std::vector<std::pair<std::uint32_t, std::string>>{{hid::kDbtDeviceArrival, after}}));
  // It comes back under a new path, as a re-enumerated device does.
  EXPECT_NE(after, before);
  EXPECT_EQ(hid.model(id).identity().bcdDevice, 0x0105);
}

TEST(SimulatedHidSystem, TheBootloaderArrivesUnderTheBootIds) {
  SimulatedHidSystem hid({0ns, 300ms, 500ms});
  const auto id = hid.add(unit("A1", 1));
  const auto monitor = hid.registerNotification({});
  ASSERT_TRUE(hid.open(*hid.path(id))->setFeature(entryReport().data(), 65));
  // 300 ms is enough for the bootloader; the events hold the removal first, then the arrival.
  hid.advance(300ms);
  const auto received = events(*monitor);
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[1].first, hid::kDbtDeviceArrival);
  EXPECT_NE(received[1].second.find("VID_1DD2&PID_0001"), std::string::npos) << received[1].second;
  std::uint16_t length = 0;
  ASSERT_TRUE(hid.open(received[1].second)->getFeatureReportByteLength(length));
  // The bootloader's descriptor gives its 41-byte feature report.
  EXPECT_EQ(length, 41);
}

// A bootloader without the whole of the release's image comes back as the bootloader, whether it
// restarted on an image it could not take or lost power in the middle; given the whole image
// after that, it starts the new firmware.
TEST(SimulatedHidSystem, ABootloaderWithoutTheWholeImageComesBackAsTheBootloader) {
  const Bytes image = makeImage(80, 1);
  // Builds a 41-byte bootloader report for chunk k; `flip` is XORed into report byte 1, which is
  // the chunk's first image byte.
  const auto chunk = [&](std::size_t k, std::uint8_t flip = 0) {
    Bytes report(41, 0);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(40 * k), 40, report.begin() + 1);
    report[1] ^= flip;
    return report;
  };
  struct Case {
    const char* name;
    std::function<void(SimulatedHidSystem&, SimulatedHidSystem::UnitId, hid::Device&)> cut;
    std::chrono::milliseconds back;  // after the cut, until it is back
  };
  const Case cases[] = {
      {"the whole image, a byte wrong",
       [&](SimulatedHidSystem&, SimulatedHidSystem::UnitId, hid::Device& boot) {
         // Both chunks are sent, the second with a wrong byte: the bootloader restarts and is back
         // after its 300 ms.
         ASSERT_TRUE(boot.setFeature(chunk(0).data(), 41));
         ASSERT_TRUE(boot.setFeature(chunk(1, 0x01).data(), 41));
       },
       300ms},
      {"unplugged after the first chunk and plugged in again",
       [&](SimulatedHidSystem& hid, SimulatedHidSystem::UnitId id, hid::Device& boot) {
         ASSERT_TRUE(boot.setFeature(chunk(0).data(), 41));
         // Unplugging and plugging again brings it back at once, so no time needs to pass.
         hid.unplug(id);
         hid.plug(id);
       },
       0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedHidSystem hid({0ns, 300ms, 500ms});
    const auto id = hid.add(FirmwareModel({0x1DD2, 0x0010, 0x0104, "Pedal Box", "A1"},
                                          Release{105, 1, 0x1DD2, 0x0001, image}, kSignature));
    ASSERT_TRUE(hid.open(*hid.path(id))->setFeature(entryReport().data(), 65));
    hid.advance(300ms);
    const std::string firstBoot = *hid.path(id);
    c.cut(hid, id, *hid.open(firstBoot));
    hid.advance(c.back);
    ASSERT_TRUE(hid.present(id));
    const std::string again = *hid.path(id);
    EXPECT_NE(again, firstBoot) << "it re-enumerated";
    EXPECT_NE(again.find("VID_1DD2&PID_0001"), std::string::npos) << again;

    const auto boot = hid.open(again);
    ASSERT_TRUE(boot);
    // The whole 80-byte image from its first chunk; 500 ms later the application is back under PID
    // 0010 with the new version.
    ASSERT_TRUE(boot->setFeature(chunk(0).data(), 41));
    ASSERT_TRUE(boot->setFeature(chunk(1).data(), 41));
    hid.advance(500ms);
    ASSERT_TRUE(hid.present(id));
    EXPECT_NE(hid.path(id)->find("VID_1DD2&PID_0010"), std::string::npos) << *hid.path(id);
    EXPECT_EQ(hid.model(id).identity().bcdDevice, 0x0105);
  }
}

TEST(SimulatedHidSystem, AUnitPulledWhileItRestartsDoesNotComeBackByItself) {
  SimulatedHidSystem hid({0ns, 0ms, 500ms});
  const auto id = hid.add(unit("A1"));
  ASSERT_TRUE(hid.open(*hid.path(id))->setFeature(rawChunk(makeImage(40, 1)).data(), 65));
  // The unit is unplugged while away after its restart, so its pending return is dropped and it is
  // still absent 10 s later.
  hid.unplug(id);
  hid.advance(10s);
  EXPECT_FALSE(hid.present(id));
}

TEST(SimulatedHidSystem, InRealTimeADeviceDueBackMakesTheDescriptorReadableByItself) {
  // With real time, the return falls due after 20 ms of wall-clock time, with no calls to advance.
  SimulatedHidSystem hid({0ns, 0ms, 20ms}, TimeKind::Real);
  const auto id = hid.add(unit("A1"));
  const auto monitor = hid.registerNotification({});
  ASSERT_TRUE(hid.open(*hid.path(id))->setFeature(rawChunk(makeImage(40, 1)).data(), 65));
  ASSERT_EQ(events(*monitor).size(), 1U) << "the removal";
  // Nothing calls into the system meanwhile: the descriptor alone says the device is back.
  ASSERT_TRUE(readable(*monitor, 10000));
  const auto received = events(*monitor);
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].first, hid::kDbtDeviceArrival);
  EXPECT_TRUE(hid.present(id));
}

}  // namespace
}  // namespace sim
