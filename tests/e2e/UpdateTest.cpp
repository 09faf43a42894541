// The whole program through its real window over the demo's simulated rig: the first list, one
// press that updates a device of each transfer mode, and what happens when things go wrong
// during an update. The service is real HTTP; time is virtual.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

#include "E2eFixture.h"
#include "ReportStream.h"
#include "Sha256Hex.h"

namespace e2e {
namespace {

using Role = sim::FirmwareModel::Role;

class UpdateTest : public E2eTest {};

TEST_F(UpdateTest, TheFirstScanListsTheFamilyAndPreselectsTheUpdates) {
  runWindow([this](CUpdaterDlg& dlg) {
    EXPECT_EQ(listed(dlg), kListBefore);
    EXPECT_TRUE(dlg.updateButton()->isEnabled());
    dlg.EndDialog(ui::IDOK);
  });
  std::vector<std::string> queried;
  for (const std::string& target : service->requests()) {
    EXPECT_NE(target.find("&req=1"), std::string::npos) << target;
    queried.push_back(target.substr(target.find("?vid=") + 5, 13));
  }
  EXPECT_EQ(queried, (std::vector<std::string>{"1dd2&pid=0010", "1dd2&pid=0020", "16c0&pid=05b4", "16c0&pid=2774",
                                               "1dd2&pid=0030"}))
      << "one status query for each of the five devices of the family, none for the other two";
}

TEST_F(UpdateTest, OnePressUpdatesADeviceOfEachModeWithExactlyTheServedImages) {
  int sleepsAtBootloader = -1;
  hid.onReport = [&](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
    if (unit == kButtonBoard && number == 2) sleepsAtBootloader = clock.sleeps();
  };
  runUpdate([](CUpdaterDlg& dlg) { ASSERT_EQ(listed(dlg), kListBefore); });
  EXPECT_EQ(after, kListAfter);

  // The walk takes the entries in list order: Button Board, Demo Unit, Pedal Box.
  ReportStream expected;
  const std::vector<Bytes> entry = {expected.entry(rig.signature, 65)};
  std::vector<Bytes> boot;
  for (std::size_t k = 0; k < chunks(image(kButtonBoard)); ++k) boot.push_back(expected.raw(image(kButtonBoard), k, 41));
  std::vector<Bytes> framed = {expected.framed(0x01, 65)};
  for (std::size_t k = 0; k < chunks(image(kDemoUnit)); ++k)
    framed.push_back(expected.framed(0x02, 65, &image(kDemoUnit), k));
  framed.push_back(expected.framed(0x03, 65));
  std::vector<Bytes> direct;
  for (std::size_t k = 0; k < chunks(image(kPedalBox)); ++k) direct.push_back(expected.raw(image(kPedalBox), k, 65));

  EXPECT_EQ(bytesOf(received(kButtonBoard), Role::Application), entry);
  EXPECT_EQ(bytesOf(received(kButtonBoard), Role::Bootloader), boot) << "through the bootloader's own length, 41";
  EXPECT_EQ(bytesOf(received(kDemoUnit), Role::Application), framed);
  EXPECT_EQ(bytesOf(received(kPedalBox), Role::Application), direct);
  for (const Unit untouched : {kEncoderHub, kLegacyPanel, kWrongRange, kOtherMaker}) {
    EXPECT_TRUE(received(untouched).empty()) << untouched;
  }
  for (const Unit updated : {kPedalBox, kButtonBoard, kDemoUnit}) {
    EXPECT_EQ(hid.model(updated).transfersAccepted(), 1) << updated;
    EXPECT_EQ(hid.model(updated).refusedCount(), 0U) << updated << ": " << hid.model(updated).lastReason();
  }

  EXPECT_EQ(sleepsAtBootloader, 50) << "the bootloader's arrival, half a second after the entry report, ends the wait";
  EXPECT_LT(clock.sleeps(), 50 + 200) << "the final wait ends about half a second after the devices come back";
  EXPECT_TRUE(state.flags.rescanEnabled);
  EXPECT_FALSE(dialog->updateButton()->isEnabled());
  EXPECT_TRUE(dialog->deviceList()->isEnabled());
}

TEST_F(UpdateTest, ADeviceTheUserDeselectsIsLeftAlone) {
  runUpdate([](CUpdaterDlg& dlg) {
    testsupport::clickEntry(*dlg.deviceList(), 1);  // Demo Unit
    ASSERT_EQ(dlg.deviceList()->GetSelCount(), 2);
  });
  EXPECT_TRUE(received(kDemoUnit).empty());
  EXPECT_EQ(after, (std::vector<std::string>{
                       "[ ] Button Board, B2002, v2.02",
                       "[x] Demo Unit, 000123, v1.04, update to v1.10",
                       "[ ] Encoder Hub, C3003, v3.00",
                       "[ ] Legacy Panel, D4004, v1.00, no online firmware",
                       "[ ] Pedal Box, A1001, v1.05",
                   }));
}

TEST_F(UpdateTest, ADeviceUnpluggedDuringItsTransferIsGoneAndTheUpdateGoesOn) {
  hid.onReport = [this](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
    if (unit == kDemoUnit && number == 10) hid.unplug(kDemoUnit);
  };
  runUpdate();
  EXPECT_EQ(received(kDemoUnit).size(), 10U) << "nothing reaches a device that has gone";
  EXPECT_EQ(after, (std::vector<std::string>{
                       "[ ] Button Board, B2002, v2.02",
                       "[ ] Encoder Hub, C3003, v3.00",
                       "[ ] Legacy Panel, D4004, v1.00, no online firmware",
                       "[ ] Pedal Box, A1001, v1.05",
                   }));
}

TEST_F(UpdateTest, AnotherUnitOnTheNodeOfAListedDeviceReceivesNothing) {
  // While the Button Board is in its bootloader, the Pedal Box is pulled and another Pedal Box
  // plugged in; it takes the node the listed one had.
  const std::uint32_t listedNode = *hid.node(kPedalBox);
  std::optional<sim::SimulatedHidSystem::UnitId> newcomer;
  hid.onReport = [&](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
    if (unit != kButtonBoard || number != 2) return;
    hid.unplug(kPedalBox);
    sim::Identity identity = rig.units[kPedalBox].identity;
    identity.serial = "A1009";
    newcomer = hid.add(sim::FirmwareModel(identity, rig.units[kPedalBox].offer, rig.signature), true);
  };
  // With the listed Pedal Box gone, the framed Demo Unit is the last transfer that finished, and
  // after a framed transfer there is no final wait: the Button Board, restarting, is listed again
  // when it comes back.
  settleTime = std::chrono::seconds(1);
  runUpdate();
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(hid.node(*newcomer), listedNode);
  EXPECT_TRUE(received(static_cast<Unit>(*newcomer)).empty());
  EXPECT_TRUE(received(kPedalBox).empty());
  EXPECT_EQ(after.back(), "[x] Pedal Box, A1009, v1.04, update to v1.05");
  EXPECT_EQ(after.front(), "[ ] Button Board, B2002, v2.02");
}

TEST_F(UpdateTest, ACloseRequestDuringATransferStopsEverything) {
  hid.onReport = [this](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
    if (unit == kDemoUnit && number == 20) {
      QMetaObject::invokeMethod(dialog.get(), [this] { dialog->close(); }, Qt::QueuedConnection);
    }
  };
  EXPECT_EQ(runUpdate(), ui::IDCANCEL);
  EXPECT_TRUE(state.flags.abortRequested);
  EXPECT_EQ(received(kDemoUnit).size(), 20U) << "no end command after the close";
  EXPECT_EQ(hid.model(kDemoUnit).identity().bcdDevice, 0x0104);
  EXPECT_TRUE(received(kPedalBox).empty());
  EXPECT_EQ(hid.model(kButtonBoard).identity().bcdDevice, 0x0202) << "the entry before was done";
}

TEST_F(UpdateTest, ABootloaderThatNeverArrivesIsGivenUpAfterSixtySeconds) {
  // A program with another signature: the device ignores the entry report and stays as it is.
  signature = transfer::BootloaderSignature{0x00, 0x11, 0x22};
  runUpdate();
  EXPECT_EQ(received(kButtonBoard).size(), 1U);
  EXPECT_EQ(hid.model(kButtonBoard).role(), Role::Application);
  EXPECT_GE(clock.sleeps(), 6000) << "the whole wait, on the virtual clock";
  EXPECT_EQ(after, (std::vector<std::string>{
                       "[x] Button Board, B2002, v2.01, update to v2.02",
                       "[ ] Demo Unit, 000123, v1.10",
                       "[ ] Encoder Hub, C3003, v3.00",
                       "[ ] Legacy Panel, D4004, v1.00, no online firmware",
                       "[ ] Pedal Box, A1001, v1.05",
                   }));
}

TEST_F(UpdateTest, WithTheServiceDownNothingIsOffered) {
  service.reset();  // its port now refuses connections
  runWindow([](CUpdaterDlg& dlg) {
    EXPECT_EQ(listed(dlg), (std::vector<std::string>{
                               "[ ] Button Board, B2002, v2.01, no online firmware",
                               "[ ] Demo Unit, 000123, v1.04, no online firmware",
                               "[ ] Encoder Hub, C3003, v3.00, no online firmware",
                               "[ ] Legacy Panel, D4004, v1.00, no online firmware",
                               "[ ] Pedal Box, A1001, v1.04, no online firmware",
                           }));
    EXPECT_FALSE(dlg.updateButton()->isEnabled());
    dlg.EndDialog(ui::IDOK);
  });
}

TEST_F(UpdateTest, ACorruptedImageLeavesItsDeviceAtItsVersion) {
  Bytes corrupted = image(kPedalBox);
  corrupted[1234] ^= 0x40;
  service->serveImage(0x1DD2, 0x0010, corrupted);
  runUpdate();
  EXPECT_EQ(hid.model(kPedalBox).transfersEnded(), 1);
  EXPECT_EQ(hid.model(kPedalBox).transfersAccepted(), 0);
  EXPECT_EQ(after.back(), "[x] Pedal Box, A1001, v1.04, update to v1.05");
  EXPECT_EQ(after.front(), "[ ] Button Board, B2002, v2.02");
}

TEST_F(UpdateTest, TheServicePublishesTheDigestOfEveryImage) {
  int images = 0;
  for (const sim::CatalogEntry& entry : rig.catalog()) {
    if (entry.release.image.empty()) continue;
    ++images;
    char query[40];
    std::snprintf(query, sizeof query, "?vid=%04x&pid=%04x&req=2", static_cast<unsigned>(entry.vendorId),
                  static_cast<unsigned>(entry.productId));
    SCOPED_TRACE(query);
    const auto stream = fetch.open(baseUrl + query, service::kQueryLimits);
    ASSERT_NE(stream, nullptr);
    const std::string reply = stream->read(999);
    const std::string bytes(entry.release.image.begin(), entry.release.image.end());
    EXPECT_TRUE(reply.ends_with(service->imageUrl(entry.vendorId, entry.productId) + ",sha256=" +
                                testsupport::sha256Hex(bytes)))
        << reply;
  }
  EXPECT_EQ(images, 3);
}

// Through the demo's rig: a Pedal Box image that is not the one its digest names never reaches
// the device, whatever is wrong, and the other two devices are updated as usual.
enum class Mislead {
  WrongDigest,  // the reply names a digest one digit off
  OtherBytes,   // the service serves other bytes than those it published the digest of
};

class MisledUpdateTest : public E2eTest, public testing::WithParamInterface<Mislead> {};

TEST_P(MisledUpdateTest, AnImageThatIsNotTheOnePublishedLeavesItsDeviceUntouched) {
  const std::string published = service->digestField(0x1DD2, 0x0010);
  if (GetParam() == Mislead::WrongDigest) {
    std::string wrong = published;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    service->publishDigestField(0x1DD2, 0x0010, wrong);
  } else {
    Bytes corrupted = image(kPedalBox);
    corrupted[1234] ^= 0x40;
    service->serveImage(0x1DD2, 0x0010, corrupted);
    service->publishDigestField(0x1DD2, 0x0010, published);
  }
  // Without the Pedal Box's transfer the framed Demo Unit is the last that finished, so there is
  // no final wait: the Button Board, restarting, is listed again when it comes back.
  settleTime = std::chrono::seconds(1);
  runUpdate();
  EXPECT_TRUE(received(kPedalBox).empty()) << "not one report";
  EXPECT_EQ(hid.model(kPedalBox).identity().bcdDevice, 0x0104);
  EXPECT_EQ(after, (std::vector<std::string>{
                       "[ ] Button Board, B2002, v2.02",
                       "[ ] Demo Unit, 000123, v1.10",
                       "[ ] Encoder Hub, C3003, v3.00",
                       "[ ] Legacy Panel, D4004, v1.00, no online firmware",
                       "[x] Pedal Box, A1001, v1.04, update to v1.05",
                   }));
}

INSTANTIATE_TEST_SUITE_P(Ways, MisledUpdateTest, testing::Values(Mislead::WrongDigest, Mislead::OtherBytes),
                         [](const testing::TestParamInfo<Mislead>& param) {
                           return param.param == Mislead::WrongDigest ? "WrongDigest" : "OtherBytes";
                         });

}  // namespace
}  // namespace e2e
