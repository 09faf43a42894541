// Faults of the service and of the devices through the whole program: the real window over the
// demo's rig, the local service on 127.0.0.1 and virtual time, one row a fault. Every row presses
// "Update Firmware" (a press on a disabled button does nothing) and holds the program to the
// same rules: it does not crash and leaks nothing (the asan preset runs this table too), no
// device receives a report that was not meant for it and every report is one the devices'
// firmware takes, the procedure ends within its waits, and the list afterwards tells the truth.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "DiagCapture.h"
#include "DemoLists.h"
#include "E2eFixture.h"
#include "transfer/UpdateProcedure.h"

namespace e2e {
namespace {

using Fault = sim::HttpService::Fault;
using Lines = std::vector<std::string>;

// The first list with a service that gives nothing, and what an update leaves of it.
const Lines kNothingOffered = {
    "[ ] Button Board, B2002, v2.01, no online firmware",
    "[ ] Demo Unit, 000123, v1.04, no online firmware",
    "[ ] Encoder Hub, C3003, v3.00, no online firmware",
    "[ ] Legacy Panel, D4004, v1.00, no online firmware",
    "[ ] Pedal Box, A1001, v1.04, no online firmware",
};
// Every update but the Pedal Box's went through, and the Pedal Box is still offered its update.
const Lines kPedalBoxLeftAlone = {
    "[ ] Button Board, B2002, v2.02",
    "[ ] Demo Unit, 000123, v1.10",
    "[ ] Encoder Hub, C3003, v3.00",
    "[ ] Legacy Panel, D4004, v1.00, no online firmware",
    "[x] Pedal Box, A1001, v1.04, update to v1.05",
};
// Every update but the Button Board's went through, and the Button Board is back in its
// bootloader: a bootloader without the whole of the image it was given cannot start it.
const Lines kButtonBoardLeftInItsBootloader = {
    "[ ] Button Board Bootloader, B2002, v1.00, no online firmware",
    "[ ] Demo Unit, 000123, v1.10",
    "[ ] Encoder Hub, C3003, v3.00",
    "[ ] Legacy Panel, D4004, v1.00, no online firmware",
    "[ ] Pedal Box, A1001, v1.05",
};
// Every update but the Pedal Box's went through, and the Pedal Box is gone.
const Lines kPedalBoxGone = {
    "[ ] Button Board, B2002, v2.02",
    "[ ] Demo Unit, 000123, v1.10",
    "[ ] Encoder Hub, C3003, v3.00",
    "[ ] Legacy Panel, D4004, v1.00, no online firmware",
};

const std::set<Unit> kUpdatable = {kPedalBox, kButtonBoard, kDemoUnit};

// Report descriptors of the family's shape (a vendor collection, 8-bit fields) that give the
// Pedal Box other feature report lengths.
const std::vector<std::uint8_t> kNoFeatureReport = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,
                                                    0x95, 0x20, 0x09, 0x01, 0x81, 0x02, 0xC0};
// A feature report of 20000 bytes: a length of 20001, beyond the report buffer.
const std::vector<std::uint8_t> kHugeFeatureReport = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,
                                                      0x96, 0x20, 0x4E, 0x09, 0x01, 0xB1, 0x02, 0xC0};
// The collection is never closed: the parser refuses it. The firmware behind it still takes the
// family's 65-byte reports.
const std::vector<std::uint8_t> kMalformed = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75,
                                              0x08, 0x95, 0x40, 0x09, 0x01, 0xB1, 0x02};

class FaultTableTest;

struct FaultRow {
  const char* name;
  // Sets the fault up before the window opens, so that the first scan meets it.
  std::function<void(FaultTableTest&)> before;
  // Sets it up at the open window, right before the press.
  std::function<void(FaultTableTest&)> beforeUpdate;
  // The list once the update has returned and the window has stood idle for a second.
  Lines listAfter;
  // The only units that may receive reports.
  std::set<Unit> receivers;
  // What the diagnostics say about it (all of them on), when it is a failure: for a failure of an
  // entry of the update, the entry's outcome with its reason, as the command line says it too.
  const char* diagnosis;
  // What else the row must show.
  std::function<void(FaultTableTest&)> check;
  // The one thing a device may refuse in the row: nothing, unless the service corrupts an image.
  sim::Refusal refusal = sim::Refusal::None;
};

// A row shows as its name in the test's output.
void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class FaultTableTest : public E2eTest, public testing::WithParamInterface<FaultRow> {
 public:
  FaultTableTest() {
    // Short limits, so that a service that does not answer costs a second, not a quarter minute.
    queryLimits = {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000), std::chrono::milliseconds(0)};
    downloadLimits = {std::chrono::milliseconds(1000), std::chrono::milliseconds(0), std::chrono::milliseconds(1000)};
    // A device restarting after the last transfer comes back while the window stands idle.
    settleTime = std::chrono::seconds(1);
  }

  using E2eTest::after;
  using E2eTest::clock;
  using E2eTest::hid;
  using E2eTest::rig;
  using E2eTest::service;

  sim::HttpService& http() { return service->http(); }
  std::size_t reportsOf(sim::SimulatedHidSystem::UnitId unit) const { return hid.model(unit).received().size(); }
  // Another unit of a model of the rig, with a serial of its own.
  sim::SimulatedHidSystem::UnitId addUnit(Unit like, const std::string& serial, bool notify) {
    sim::Identity identity = rig.units[like].identity;
    identity.serial = serial;
    return hid.add(sim::FirmwareModel(identity, rig.units[like].offer, rig.signature), notify);
  }
  std::size_t statusQueries() const {
    std::size_t count = 0;
    for (const std::string& request : service->requests()) count += request.ends_with("&req=1") ? 1 : 0;
    return count;
  }
};

// A fault of the whole service: nothing is offered, so the button stays disabled and nobody
// receives anything.
FaultRow serviceFault(const char* name, Fault fault, int status, const char* diagnosis) {
  return {name, [fault, status](FaultTableTest& t) { t.http().injectFault(fault, "/", status); }, {},
          kNothingOffered, {}, diagnosis, {}};
}

// A fault of the image downloads alone: nothing is sent, and every update is still offered.
FaultRow imageFault(const char* name, Fault fault, int status, const char* diagnosis) {
  return {name, [fault, status](FaultTableTest& t) { t.http().injectFault(fault, "/images/", status); }, {},
          kListBefore, {}, diagnosis, {}};
}

// The Pedal Box's reports cannot be sized for it: each is refused before it is sent.
FaultRow pedalBoxLength(const char* name, std::function<void(FaultTableTest&)> before, const char* diagnosis) {
  return {name, std::move(before), {}, kPedalBoxLeftAlone, {kButtonBoard, kDemoUnit}, diagnosis, {}};
}

const FaultRow kRows[] = {
    {"ServiceRefusesConnections", [](FaultTableTest& t) { t.http().refuseConnections(); }, {}, kNothingOffered, {},
     "libcurl error 7 (Couldn't connect to server)", {}},
    {"ServiceAcceptsAndNeverAnswers", [](FaultTableTest& t) { t.http().injectFault(Fault::NeverAnswer); }, {},
     kNothingOffered, {}, "the rest of this scan's status queries are not sent",
     [](FaultTableTest& t) {
       EXPECT_EQ(t.service->requests().size(), 1U) << "one status query ran out of time; the rest were not sent";
     }},
    serviceFault("ServiceAnswers404WithALongPage", Fault::ErrorStatus, 404, "HTTP status 404"),
    serviceFault("ServiceAnswers500WithALongPage", Fault::ErrorStatus, 500, "HTTP status 500"),
    serviceFault("ServiceRedirectsInALoop", Fault::RedirectLoop, 0, "Number of redirects hit maximum amount"),
    serviceFault("ServiceRedirectsToAFileUrl", Fault::RedirectToFile, 0, "scheme refused"),
    {"ServiceStopsAnsweringBeforeTheUpdate", {},
     [](FaultTableTest& t) {
       t.service->http().clearRequests();
       t.http().injectFault(Fault::NeverAnswer);
     },
     kNothingOffered, {}, "the rest of this scan's status queries are not sent",
     [](FaultTableTest& t) {
       EXPECT_EQ(t.service->requests().size(), 3U + 1U) << "three firmware queries, then one status query";
     }},
    imageFault("ImageClosesInTheMiddleOfItsBody", Fault::CloseMidBody, 0,
               "the image did not download: image incomplete: the body ended after"),
    {"ImageDeclaresALengthFarAboveImageSize",
     [](FaultTableTest& t) { t.http().injectFault(Fault::LyingLength, "/images/"); }, {}, kListAfter, kUpdatable,
     nullptr, {}},
    imageFault("ImageAnswers404", Fault::ErrorStatus, 404,
               "the image did not download: request failed: HTTP status 404; URL \"http://127.0.0.1:"),
    imageFault("ImageRedirectsInALoop", Fault::RedirectLoop, 0,
               "the image did not download: request failed: libcurl error 47 (Number of redirects hit maximum amount)"),
    imageFault("ImageRedirectsToAFileUrl", Fault::RedirectToFile, 0, "the image did not download: scheme refused"),
    {"ImageIsNotTheOneTheServiceNames",
     [](FaultTableTest& t) { t.service->publishDigestField(0x1DD2, 0x0010, ",sha256=" + std::string(64, '0')); }, {},
     kPedalBoxLeftAlone, {kButtonBoard, kDemoUnit},
     "the image did not download: digest mismatch: the image's SHA-256 differs from the one the reply names; image "
     "\"http://127.0.0.1:",
     {}},
    {"DeviceDisappearsBetweenTheScanAndItsTransfer", {},
     [](FaultTableTest& t) { t.hid.unplug(kPedalBox, false); }, kPedalBoxGone, {kButtonBoard, kDemoUnit},
     "the device could not be opened: No such file or directory (errno 2); nothing was sent", {}},
    {"DeviceDisappearsInTheMiddleOfItsTransfer",
     [](FaultTableTest& t) {
       t.hid.onReport = [&t](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
         if (unit == kPedalBox && number == 5) t.hid.unplug(kPedalBox);
       };
     },
     {}, kPedalBoxGone, kUpdatable,
     "a report did not reach the device: data report 6 of 75 failed: No such device (errno 19) (length 65); the "
     "transfer stopped there",
     [](FaultTableTest& t) { EXPECT_EQ(t.reportsOf(kPedalBox), 5U); }},
    {"DeviceDisappearsDuringTheBootloaderWait",
     [](FaultTableTest& t) {
       // Pulled right after the entry report, while it starts its bootloader: it never arrives.
       t.hid.onReport = [&t](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
         if (unit == kButtonBoard && number == 1) t.hid.unplug(kButtonBoard);
       };
     },
     {},
     {"[ ] Demo Unit, 000123, v1.10", "[ ] Encoder Hub, C3003, v3.00",
      "[ ] Legacy Panel, D4004, v1.00, no online firmware", "[ ] Pedal Box, A1001, v1.05"},
     kUpdatable, "gave up after 6000 ticks",
     [](FaultTableTest& t) {
       EXPECT_EQ(t.reportsOf(kButtonBoard), 1U);
       EXPECT_GE(t.clock.sleeps(), transfer::kWaitTicks) << "the whole bootloader wait";
     }},
    {"BootloaderTakesAnImageCorruptedOnTheWay",
     [](FaultTableTest& t) {
       // Served with the digest of what is served, so that only the device can tell.
       std::vector<std::uint8_t> corrupted = t.rig.units[kButtonBoard].offer->image;
       corrupted[5000] ^= 0x20;
       t.service->serveImage(0x1DD2, 0x0020, corrupted);
     },
     {}, kButtonBoardLeftInItsBootloader, kUpdatable, nullptr,
     [](FaultTableTest& t) {
       const sim::FirmwareModel& board = t.hid.model(kButtonBoard);
       EXPECT_EQ(board.role(), sim::FirmwareModel::Role::Bootloader);
       EXPECT_EQ(board.transfersEnded(), 1);
       EXPECT_EQ(board.transfersAccepted(), 0);
       // The entry report, then chunk 126 (image bytes 5000-5039) as report 127.
       ASSERT_EQ(t.reportsOf(kButtonBoard), 1U + 256U);
       EXPECT_EQ(board.received()[126].refusal, sim::Refusal::ImageBytes) << board.received()[126].reason;
     },
     sim::Refusal::ImageBytes},
    {"BootloaderLosesPowerInTheMiddleOfItsTransfer",
     [](FaultTableTest& t) {
       t.hid.onReport = [&t](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
         if (unit != kButtonBoard || number != 1 + 100) return;
         t.hid.unplug(kButtonBoard);
         t.hid.plug(kButtonBoard);
       };
     },
     {}, kButtonBoardLeftInItsBootloader, kUpdatable, "data report 101 of 256 failed",
     [](FaultTableTest& t) {
       EXPECT_EQ(t.hid.model(kButtonBoard).role(), sim::FirmwareModel::Role::Bootloader);
       EXPECT_EQ(t.reportsOf(kButtonBoard), 1U + 100U);
       EXPECT_EQ(t.hid.model(kButtonBoard).transfersEnded(), 0);
     }},
    {"NodeMeanwhileBelongsToAnotherDevice", {},
     [](FaultTableTest& t) {
       // The Pedal Box is pulled and another Demo Unit takes its node, both unannounced.
       const std::uint32_t node = *t.hid.node(kPedalBox);
       t.hid.unplug(kPedalBox, false);
       const auto newcomer = t.addUnit(kDemoUnit, "000999", false);
       EXPECT_EQ(t.hid.node(newcomer), node);
     },
     {"[ ] Button Board, B2002, v2.02", "[ ] Demo Unit, 000123, v1.10",
      "[x] Demo Unit, 000999, v1.04, update to v1.10", "[ ] Encoder Hub, C3003, v3.00",
      "[ ] Legacy Panel, D4004, v1.00, no online firmware"},
     {kButtonBoard, kDemoUnit}, "the device could not be opened: No such device (errno 19); nothing was sent", {}},
    pedalBoxLength("FeatureReportLength0",
                   [](FaultTableTest& t) {
                     t.hid.model(kPedalBox).setApplicationReportDescriptor(kNoFeatureReport, 0);
                   },
                   "a report did not reach the device: data report 1 of 75 refused before sending: the device's "
                   "feature report length 0"),
    pedalBoxLength("FeatureReportLength1", [](FaultTableTest& t) { t.hid.setFeatureReportLength(kPedalBox, 1); },
                   "a report did not reach the device: data report 1 of 75 refused before sending: the device's "
                   "feature report length 1"),
    pedalBoxLength("FeatureReportLengthBeyondTheReportBuffer",
                   [](FaultTableTest& t) {
                     t.hid.model(kPedalBox).setApplicationReportDescriptor(kHugeFeatureReport, 20001);
                   },
                   "a report did not reach the device: data report 1 of 75 refused before sending: the device's "
                   "feature report length 20001"),
    pedalBoxLength("ReportDescriptorTheParserRefuses",
                   [](FaultTableTest& t) { t.hid.model(kPedalBox).setApplicationReportDescriptor(kMalformed, 65); },
                   "no feature report can be sized for it"),
    {"ThirtyEightMoreDevicesThanTheListHolds",
     [](FaultTableTest& t) {
       for (int i = 0; i < 38; ++i) t.addUnit(kEncoderHub, "C4" + std::to_string(100 + i), false);
     },
     {}, {}, kUpdatable, "the list is full at 32 devices",
     [](FaultTableTest& t) {
       ASSERT_EQ(t.after.size(), static_cast<std::size_t>(discovery::kMaxDevices));
       for (const char* line : {"[ ] Button Board, B2002, v2.02", "[ ] Demo Unit, 000123, v1.10",
                                       "[ ] Pedal Box, A1001, v1.05"}) {
         EXPECT_NE(std::find(t.after.begin(), t.after.end(), line), t.after.end()) << line;
       }
       for (const std::string& line : t.after) EXPECT_TRUE(line.starts_with("[ ] ")) << line;
     }},
    {"DeviceChangeFloodDuringTheUpdate",
     [](FaultTableTest& t) {
       // Six hundred arrivals and removals of a listed device in the middle of a transfer.
       t.hid.onReport = [&t](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
         if (unit != kDemoUnit || number != 5) return;
         for (int i = 0; i < 300; ++i) {
           t.hid.unplug(kLegacyPanel);
           t.hid.plug(kLegacyPanel);
         }
       };
     },
     {}, kListAfter, kUpdatable, nullptr, {}},
};

TEST_P(FaultTableTest, NoCrashNoStrayReportTheWaitsEndAndTheListTellsTheTruth) {
  const FaultRow& row = GetParam();
  // With every diagnostic on: making the messages must be as safe as not making them.
  const testsupport::DiagCapture diagnostics;
  if (row.before) row.before(*this);
  EXPECT_EQ(runUpdate([&](CUpdaterDlg&) {
              if (row.beforeUpdate) row.beforeUpdate(*this);
            }),
            ui::IDOK);

  if (!row.listAfter.empty()) {
    EXPECT_EQ(after, row.listAfter);
  }
  for (sim::SimulatedHidSystem::UnitId unit = 0; unit < hid.unitCount(); ++unit) {
    if (!row.receivers.count(static_cast<Unit>(unit))) {
      EXPECT_EQ(reportsOf(unit), 0U) << "unit " << unit;
    }
    // Whatever goes wrong, every report the program sends is one the protocol lays out.
    for (const sim::FirmwareModel::ReceivedReport& report : hid.model(unit).received()) {
      if (report.refusal != row.refusal) {
        EXPECT_EQ(report.refusal, sim::Refusal::None) << "unit " << unit << ": " << report.reason;
      }
    }
  }
  // At most one bootloader wait (the rig's one bootloader device) and the final wait.
  EXPECT_LE(clock.sleeps(), 2 * transfer::kWaitTicks);
  EXPECT_TRUE(state.flags.rescanEnabled) << "the procedure came to its end";
  if (row.diagnosis) {
    EXPECT_TRUE(diagnostics.has(row.diagnosis)) << diagnostics.text();
  }
  if (row.check) row.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTableTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<FaultRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
