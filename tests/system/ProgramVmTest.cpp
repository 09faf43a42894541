// The whole program through its real window on a real kernel HID stack: the demo's rig as USB
// gadgets, the first list, rescans at the idle window, one press that updates a device of each
// transfer mode, and another unit on the node of a listed device. The VM runs these tests twice:
// with udevd running (the monitor's udev source) and without it (the kernel source).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>

#include <cstdio>

#include "ProgramVmFixture.h"
#include "e2e/DemoLists.h"
#include "hid/DevicePath.h"

namespace systemtest {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using Role = sim::FirmwareModel::Role;

// The units of the demo's rig, in the rig's order.
enum Unit : std::size_t { kPedalBox, kButtonBoard, kDemoUnit, kEncoderHub, kLegacyPanel, kWrongRange, kOtherMaker };
constexpr Unit kFamily[] = {kPedalBox, kButtonBoard, kDemoUnit, kEncoderHub, kLegacyPanel};

// The application's 64-byte feature report with its report-ID byte, from the real descriptor.
constexpr std::uint32_t kApplicationReportLength = 65;
// The Button Board's bootloader, as the service names it.
const std::string kBootPattern = "VID_1DD2&PID_0001";

class ProgramOnKernel : public ProgramVmTest {
 protected:
  // The image a device holds after a transfer: the served image, its last chunk padded.
  std::vector<std::uint8_t> paddedImage(Unit unit) const {
    std::vector<std::uint8_t> image = rig.units[unit].offer->image;
    image.resize((image.size() + 39) / 40 * 40, 0xFF);
    return image;
  }

  // How many reports a unit received in each role.
  std::pair<std::size_t, std::size_t> reportsByRole(Unit unit) {
    std::size_t application = 0;
    std::size_t bootloader = 0;
    for (const std::string& line : (*gadgets)[unit].reportLines()) (line.starts_with("bootloader ") ? bootloader : application)++;
    return {application, bootloader};
  }

  // The list entry of a unit, found by its product and serial.
  std::optional<int> entryOf(const CUpdaterDlg& dlg, const sim::Identity& identity) const {
    const std::string start = identity.product + ", " + identity.serial + ",";
    for (int i = 0; i < dlg.deviceList()->GetCount(); ++i)
      if (dlg.deviceList()->GetText(i).starts_with(start)) return i;
    return std::nullopt;
  }
};

TEST_F(ProgramOnKernel, TheFirstScanListsTheFamilyWithItsStringsVersionsAndReportLengths) {
  runWindow([this](CUpdaterDlg& dlg) {
    EXPECT_EQ(listed(dlg), e2e::kListBefore);
    EXPECT_TRUE(dlg.updateButton()->isEnabled());
    for (const Unit unit : kFamily) {
      const Gadget& gadget = (*gadgets)[unit];
      SCOPED_TRACE(gadget.name());
      const std::optional<int> entry = entryOf(dlg, gadget.identity());
      ASSERT_TRUE(entry);
      const discovery::DeviceSlot& slot = state.deviceTable.at(dlg.deviceList()->GetItemData(*entry));
      EXPECT_EQ(slot.featureReportLength, kApplicationReportLength);
      const std::optional<hid::DevicePathParts> parts = hid::parseDevicePath(slot.devicePath);
      const std::optional<HidrawNode> node = gadget.node();
      ASSERT_TRUE(parts && node) << slot.devicePath;
      EXPECT_EQ(parts->node, node->number) << slot.devicePath;
      EXPECT_EQ(parts->kernelName, node->kernelName) << slot.devicePath;
    }
    dlg.EndDialog(ui::IDOK);
  });
  std::vector<std::string> expected;
  for (const Unit unit : kFamily) expected.push_back(statusQueryOf(rig.units[unit].identity));
  EXPECT_THAT(statusQueries(), UnorderedElementsAreArray(expected))
      << "one status query for each device of the family, with its strings and bcdDevice as the kernel read them";
}

TEST_F(ProgramOnKernel, APlugInAndAnUnplugAtTheIdleWindowRescan) {
  sim::RigUnit another = rig.units[kPedalBox];
  another.identity.serial = "A1002";
  ASSERT_TRUE(succeeded(gadgets->add(another)));
  Gadget& plugged = (*gadgets)[gadgets->size() - 1];

  runWindow([&](CUpdaterDlg& dlg) {
    ASSERT_EQ(listed(dlg), e2e::kListBefore);
    ASSERT_TRUE(succeeded(plugged.plug()));
    EXPECT_TRUE(awaitList(dlg, {
                                   "[x] Button Board, B2002, v2.01, update to v2.02",
                                   "[x] Demo Unit, 000123, v1.04, update to v1.10",
                                   "[ ] Encoder Hub, C3003, v3.00",
                                   "[ ] Legacy Panel, D4004, v1.00, no online firmware",
                                   "[x] Pedal Box, A1001, v1.04, update to v1.05",
                                   "[x] Pedal Box, A1002, v1.04, update to v1.05",
                               }));
    ASSERT_TRUE(succeeded((*gadgets)[kEncoderHub].unplug()));
    EXPECT_TRUE(awaitList(dlg, {
                                   "[x] Button Board, B2002, v2.01, update to v2.02",
                                   "[x] Demo Unit, 000123, v1.04, update to v1.10",
                                   "[ ] Legacy Panel, D4004, v1.00, no online firmware",
                                   "[x] Pedal Box, A1001, v1.04, update to v1.05",
                                   "[x] Pedal Box, A1002, v1.04, update to v1.05",
                               }));
    EXPECT_TRUE(dlg.updateButton()->isEnabled());
    dlg.EndDialog(ui::IDOK);
  });
}

TEST_F(ProgramOnKernel, OnePressUpdatesADeviceOfEachModeWithExactlyTheServedImages) {
  // A watcher of its own, to see the arrivals the program saw.
  hid::HidrawSystem watcher;
  const std::unique_ptr<hid::HotplugMonitor> monitor = watcher.registerNotification(hid::GetHidGuid());
  ASSERT_NE(monitor, nullptr);

  runWindow([this](CUpdaterDlg& dlg) {
    ASSERT_EQ(listed(dlg), e2e::kListBefore);
    dlg.updateButton()->click();
    EXPECT_TRUE(state.flags.rescanEnabled) << "the update did not return normally";
    // Devices that restarted last may still be on their way back at the final rescan; the idle
    // window lists them when they arrive.
    EXPECT_TRUE(awaitList(dlg, e2e::kListAfter));
    dlg.EndDialog(ui::IDOK);
  });

  struct Updated {
    Unit unit;
    const char* mode;
    std::size_t applicationReports;
    std::size_t bootloaderReports;
  };
  const Updated updated[] = {
      {kPedalBox, "direct", 75, 0},          // 3000 bytes: 75 chunks
      {kButtonBoard, "bootloader", 1, 256},  // the entry report, then 10240 bytes in 256 chunks
      {kDemoUnit, "framed", 105, 0},         // begin, 103 chunks of 4097 bytes, end
  };
  for (const Updated& u : updated) {
    const Gadget& gadget = (*gadgets)[u.unit];
    SCOPED_TRACE(gadget.name());
    const std::optional<DeviceStatus> status = gadget.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->transfersEnded, 1u);
    EXPECT_EQ(status->transfersAccepted, 1u);
    EXPECT_THAT(gadget.refusedReportLines(), IsEmpty()) << "every report was what the protocol lays out";
    const std::vector<std::uint8_t> received = gadget.receivedImage(1);
    EXPECT_EQ(received, paddedImage(u.unit));
    EXPECT_EQ(reportsByRole(u.unit), std::make_pair(u.applicationReports, u.bootloaderReports));
    if (received == paddedImage(u.unit)) {
      std::printf("%s (%s): the image it received is the served image of %zu bytes, byte for byte, padded to %zu\n",
                  gadget.name().c_str(), u.mode, rig.units[u.unit].offer->image.size(), received.size());
    }
  }
  for (const Unit untouched : {kEncoderHub, kLegacyPanel, kWrongRange, kOtherMaker}) {
    EXPECT_TRUE((*gadgets)[untouched].reportLines().empty()) << (*gadgets)[untouched].name();
  }

  // The bootloader was found through its real arrival: the path the program recorded is one
  // that the kernel announced, with the bootloader's IDs, and the wait ended long before its limit.
  std::vector<hid::DeviceChangeEvent> events;
  for (std::vector<hid::DeviceChangeEvent> batch; !(batch = monitor->receive()).empty();)
    events.insert(events.end(), batch.begin(), batch.end());
  const auto announced = [&](const std::string& path) {
    return std::any_of(events.begin(), events.end(), [&](const hid::DeviceChangeEvent& e) {
      return e.eventType == hid::kDbtDeviceArrival && e.record.name == path;
    });
  };
  ASSERT_TRUE(pump.arrivals().contains(kBootPattern)) << "the program never saw its bootloader arrive";
  const std::string bootPath = pump.arrivals().at(kBootPattern);
  EXPECT_NE(bootPath.find(kBootPattern), std::string::npos) << bootPath;
  EXPECT_TRUE(announced(bootPath)) << bootPath;
  EXPECT_GT(clock.sleepsFor(kBootPattern), 0);
  EXPECT_LT(clock.sleepsFor(kBootPattern), transfer::kWaitTicks) << "the bootloader wait ran to its limit";
  std::printf("the bootloader arrived as %s after %d ticks of the wait\n", bootPath.c_str(), clock.sleepsFor(kBootPattern));

  // The final wait ended on a device coming back.
  ASSERT_TRUE(pump.arrivals().contains("VID")) << "no device came back during the final wait";
  EXPECT_TRUE(announced(pump.arrivals().at("VID"))) << pump.arrivals().at("VID");
  EXPECT_LT(clock.sleepsFor("VID"), transfer::kWaitTicks) << "the final wait ran to its limit";
  std::printf("the final wait ended %d ticks after it began, on the arrival of %s\n", clock.sleepsFor("VID"),
              pump.arrivals().at("VID").c_str());
}

TEST_F(ProgramOnKernel, AnotherUnitOnTheNodeOfAListedDeviceReceivesNothing) {
  // While the Button Board is in its bootloader, the listed Pedal Box is pulled and another
  // Pedal Box plugged in. The listed one was plugged in first, on the lowest node, so the
  // newcomer takes its node.
  sim::RigUnit newcomerUnit = rig.units[kPedalBox];
  newcomerUnit.identity.serial = "A1009";
  ASSERT_TRUE(succeeded(gadgets->add(newcomerUnit)));
  Gadget& newcomer = (*gadgets)[gadgets->size() - 1];
  Gadget& listedPedalBox = (*gadgets)[kPedalBox];
  const std::optional<HidrawNode> listedNode = listedPedalBox.node();
  ASSERT_TRUE(listedNode);

  Result swapped = Result::failure("the swap never happened");
  std::optional<HidrawNode> newcomerNode;
  QTimer swap;
  swap.setInterval(10);
  QObject::connect(&swap, &QTimer::timeout, [&] {
    if (!state.arrival.seen() || state.arrival.pattern() != kBootPattern) return;
    swap.stop();
    swapped = listedPedalBox.unplug();
    if (swapped.ok()) swapped = newcomer.plug();
    newcomerNode = newcomer.node();
    std::printf("during the walk: %s unplugged from hidraw%u, %s plugged in on %s\n", listedPedalBox.name().c_str(),
                listedNode->number, newcomer.name().c_str(),
                newcomerNode ? ("hidraw" + std::to_string(newcomerNode->number)).c_str() : "no node");
  });

  runWindow([&](CUpdaterDlg& dlg) {
    ASSERT_EQ(listed(dlg), e2e::kListBefore);
    swap.start();
    dlg.updateButton()->click();
    EXPECT_TRUE(state.flags.rescanEnabled) << "the update did not return normally";
    // With the listed Pedal Box gone, the framed Demo Unit is the last transfer that finished,
    // and after a framed transfer there is no final wait: the devices that restarted are listed
    // when they come back.
    EXPECT_TRUE(awaitList(dlg, {
                                   "[ ] Button Board, B2002, v2.02",
                                   "[ ] Demo Unit, 000123, v1.10",
                                   "[ ] Encoder Hub, C3003, v3.00",
                                   "[ ] Legacy Panel, D4004, v1.00, no online firmware",
                                   "[x] Pedal Box, A1009, v1.04, update to v1.05",
                               }));
    dlg.EndDialog(ui::IDOK);
  });

  ASSERT_TRUE(succeeded(swapped));
  ASSERT_TRUE(newcomerNode);
  ASSERT_EQ(newcomerNode->number, listedNode->number) << "the newcomer got another node; the test proves less";
  EXPECT_NE(newcomerNode->kernelName, listedNode->kernelName);
  EXPECT_TRUE(newcomer.reportLines().empty()) << "the newcomer on the listed device's node received reports";
  EXPECT_TRUE(listedPedalBox.reportLines().empty());
  for (const Unit updated : {kButtonBoard, kDemoUnit}) {
    const std::optional<DeviceStatus> status = (*gadgets)[updated].status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->transfersAccepted, 1u) << (*gadgets)[updated].name();
    EXPECT_THAT((*gadgets)[updated].refusedReportLines(), IsEmpty()) << (*gadgets)[updated].name();
  }
}

}  // namespace
}  // namespace systemtest
