// The check behind quorvel-demo --auto's exit status, against devices in each state an update
// can leave them in: a run passes only when something was pre-selected, the button could be
// pressed, and every pre-selected device came back with exactly the version it was offered and
// is listed so. The devices are flashed with the program's own report layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "demo/UpdateCheck.h"
#include "transfer/ReportBuffer.h"

namespace {

constexpr std::uint16_t kVendor = 0x1DD2;

enum Unit : sim::SimulatedHidSystem::UnitId { kPedalA, kPedalB, kBoard, kHub };

sim::Rig testRig() {
  sim::Rig rig;
  rig.units = {
      {{kVendor, 0x0010, 0x0104, "Pedal Box", "A1"}, sim::Release{105, 0, 0, 0, sim::makeImage(100, 1)}},
      {{kVendor, 0x0011, 0x0104, "Pedal Box", "A2"}, sim::Release{106, 0, 0, 0, sim::makeImage(100, 2)}},
      {{kVendor, 0x0020, 0x0201, "Button Board", "B1"}, sim::Release{202, 1, kVendor, 0x0001, sim::makeImage(100, 3)}},
      {{kVendor, 0x0030, 0x0300, "Encoder Hub", "C1"}, sim::Release{300, 0, 0, 0, {}}},
  };
  return rig;
}

// What an update did to a device.
enum class Fate {
  Untouched,
  Flashed,         // its offered image, whole
  Corrupted,       // its image with one byte changed
  Vanished,        // flashed, then unplugged for good
  InBootloader,    // sent into its bootloader, which then got nothing
};

struct Case {
  const char* name;
  std::vector<Unit> preselected;
  bool buttonEnabled;
  std::vector<std::pair<Unit, Fate>> fates;
  // The list after the update, where it is not what the devices are now.
  std::optional<std::vector<std::string>> listAfter;
  std::vector<std::string> failures;
};

const Case kCases[] = {
    {"every pre-selected device updated", {kPedalA, kPedalB, kBoard}, true,
     {{kPedalA, Fate::Flashed}, {kPedalB, Fate::Flashed}, {kBoard, Fate::Flashed}}, std::nullopt, {}},
    {"a device that was not pre-selected is left alone", {kPedalA}, true, {{kPedalA, Fate::Flashed}}, std::nullopt, {}},
    {"nothing pre-selected", {}, true, {}, std::nullopt, {"nothing was pre-selected"}},
    {"the button disabled", {kPedalA}, false, {}, std::nullopt,
     {"\"Update Firmware\" was disabled", "Pedal Box, A1: offered v1.05, came back with v1.04"}},
    {"an image corrupted on its way", {kPedalA, kPedalB}, true,
     {{kPedalA, Fate::Corrupted}, {kPedalB, Fate::Flashed}}, std::nullopt,
     {"Pedal Box, A1: offered v1.05, came back with v1.04"}},
    {"a device that vanished", {kPedalA, kPedalB}, true, {{kPedalA, Fate::Flashed}, {kPedalB, Fate::Vanished}},
     std::nullopt, {"Pedal Box, A2: offered v1.06, did not come back"}},
    {"a bootloader that never got its image", {kBoard}, true, {{kBoard, Fate::InBootloader}}, std::nullopt,
     {"Button Board, B1: offered v2.02, still in its bootloader"}},
    {"a list that shows the new version of a device that kept its old one", {kPedalA}, true, {},
     std::vector<std::string>{"Pedal Box, A1, v1.05"}, {"Pedal Box, A1: offered v1.05, came back with v1.04"}},
    {"a list that still offers the update of an updated device", {kPedalA}, true, {{kPedalA, Fate::Flashed}},
     std::vector<std::string>{"Pedal Box, A1, v1.04, update to v1.05"},
     {"Pedal Box, A1: offered v1.05, updated, but the list has no entry \"Pedal Box, A1, v1.05\""}},
    {"an up-to-date device pre-selected", {kHub}, true, {}, std::nullopt,
     {"\"Encoder Hub, C1, v3.00\" was pre-selected without an offer"}},
};

// The rig on simulated devices, the window's device table with one slot per unit, and the list
// a correct window shows for the devices as they are.
class RigWorld {
 public:
  RigWorld() {
    for (std::size_t i = 0; i < units.size(); ++i) table[i].devicePath = *hid.path(units[i]);
  }

  std::vector<demo::ListEntry> list(const std::vector<Unit>& selected) const {
    std::vector<demo::ListEntry> entries;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (!hid.present(units[i]) || hid.model(units[i]).role() != sim::FirmwareModel::Role::Application) continue;
      const sim::Identity now = hid.model(units[i]).identity();
      const sim::RigUnit& unit = rig.units[i];
      std::string text = demo::deviceName(unit.identity) + ", v" + demo::versionText(now.bcdDevice);
      const std::uint16_t offered = sim::bcdFromHundredths(unit.offer->version);
      if (!unit.offer->image.empty() && offered != now.bcdDevice) text += ", update to v" + demo::versionText(offered);
      const bool isSelected = std::find(selected.begin(), selected.end(), i) != selected.end();
      entries.push_back({text, isSelected, static_cast<std::uint32_t>(i)});
    }
    return entries;
  }

  void befall(Unit unit, Fate fate) {
    std::vector<std::uint8_t> image = rig.units[unit].offer->image;
    if (fate == Fate::Corrupted) image[image.size() / 2] ^= 0xFF;
    if (rig.units[unit].offer->transferMode == 1) {
      m_buffer.BootloaderEntryReport(rig.signature);
      sendToDevice(unit);
      if (fate == Fate::InBootloader) return;
    }
    for (std::size_t k = 1; k <= transfer::chunkCount(image.size()); ++k) {
      m_buffer.RawChunkReport(image, transfer::chunkOffset(k));
      sendToDevice(unit);
    }
    if (fate == Fate::Vanished) hid.unplug(units[unit]);
  }

  sim::Rig rig = testRig();
  sim::SimulatedHidSystem hid;
  std::vector<sim::SimulatedHidSystem::UnitId> units = rig.plugInto(hid);
  discovery::DeviceTable table;

 private:
  // Sends the buffer's report to the unit as it enumerates now, and lets it restart if it does.
  void sendToDevice(Unit unit) {
    const auto device = hid.open(*hid.path(units[unit]));
    ASSERT_TRUE(device);
    std::uint16_t length = 0;
    ASSERT_TRUE(device->getFeatureReportByteLength(length));
    ASSERT_EQ(m_buffer.send(*device, length), transfer::SendResult::Sent);
    hid.advance(std::chrono::seconds(1));
  }

  transfer::ReportBuffer m_buffer;
};

TEST(DemoCheck, PassesOnlyWhenEveryPreselectedDeviceCameBackWithItsOfferedVersion) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RigWorld world;
    const demo::UpdateCheck check(world.rig, world.units, world.hid, world.table, world.list(c.preselected));
    for (const auto& [unit, fate] : c.fates) world.befall(unit, fate);
    std::vector<demo::ListEntry> after = world.list({});
    if (c.listAfter) {
      after.clear();
      for (const std::string& text : *c.listAfter) after.push_back({text, false, 0});
    }
    EXPECT_EQ(check.failures(world.hid, c.buttonEnabled, after), c.failures);
  }
}

TEST(DemoCheck, ASelectedEntryThatNamesNoDeviceFails) {
  // A slot outside the table, and one whose device is gone: neither is a device with an offer.
  RigWorld world;
  const std::vector<demo::ListEntry> entries = {{"Ghost, G1, v1.00", true, 99}, {"Pedal Box, A2, v1.04", true, kPedalB}};
  world.hid.unplug(world.units[kPedalB]);
  const demo::UpdateCheck check(world.rig, world.units, world.hid, world.table, entries);
  EXPECT_EQ(check.failures(world.hid, true, {}),
            (std::vector<std::string>{"\"Ghost, G1, v1.00\" was pre-selected without an offer",
                                      "\"Pedal Box, A2, v1.04\" was pre-selected without an offer"}));
}

}  // namespace
