// The whole program through its real window over the demo's simulated rig: the first list, one
// press that updates a device of each transfer mode, a deselected device, a close request during
// a transfer, and images that are not the ones published. The faults of the service and of the
// devices are the fault table's rows (FaultTableTest.cpp). The service is real HTTP; time is
// virtual.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>

#include "E2eFixture.h"
#include "ReportStream.h"

namespace e2e {
namespace {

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

  expectRigUpdateReceived(hid, rig);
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

// The demo's service publishes the digest of every image, so a build that requires one updates
// exactly as one that does not.
TEST_F(UpdateTest, ABuildThatRequiresDigestsUpdatesAsUsualWhenEveryImageHasOne) {
  requireDigest = true;
  runUpdate();
  EXPECT_EQ(after, kListAfter);
  for (const Unit updated : {kPedalBox, kButtonBoard, kDemoUnit}) {
    EXPECT_EQ(hid.model(updated).transfersAccepted(), 1) << updated;
  }
}

// Through the demo's rig: a Pedal Box image that is not the one its digest names, or one that no
// digest names in a build that requires one, never reaches the device, whatever is wrong, and the
// other two devices are updated as usual.
enum class Mislead {
  WrongDigest,     // the reply names a digest one digit off
  OtherBytes,      // the service serves other bytes than those it published the digest of
  DigestWithheld,  // the build requires a digest, and the reply names none
};

class MisledUpdateTest : public E2eTest, public testing::WithParamInterface<Mislead> {};

TEST_P(MisledUpdateTest, AnImageThatIsNotTheOnePublishedLeavesItsDeviceUntouched) {
  const std::string published = service->digestField(0x1DD2, 0x0010);
  if (GetParam() == Mislead::WrongDigest) {
    std::string wrong = published;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    service->publishDigestField(0x1DD2, 0x0010, wrong);
  } else if (GetParam() == Mislead::DigestWithheld) {
    requireDigest = true;
    service->publishDigestField(0x1DD2, 0x0010, "");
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

INSTANTIATE_TEST_SUITE_P(Ways, MisledUpdateTest,
                         testing::Values(Mislead::WrongDigest, Mislead::OtherBytes, Mislead::DigestWithheld),
                         [](const testing::TestParamInfo<Mislead>& param) {
                           switch (param.param) {
                             case Mislead::WrongDigest:
                               return "WrongDigest";
                             case Mislead::OtherBytes:
                               return "OtherBytes";
                             case Mislead::DigestWithheld:
                               return "DigestWithheldWhileRequired";
                           }
                           return "";
                         });

}  // namespace
}  // namespace e2e
