// Faults of the service and of the devices through the whole program: the real window over the
// demo's rig, the local service on 127.0.0.1 and virtual time, one row a fault. Every row presses
// "Update Firmware" (a press on a disabled button does nothing) and holds the program to the
// same rules: it does not crash and leaks nothing (the asan preset runs this table too), no
// device receives a report that was not meant for it and every report is one the devices'
// firmware takes, the procedure ends within its waits, and the list afterwards tells the truth.
// Each row also states the button at the press and after it, and how the procedure went: never
// started, or ran to its end with each selected entry's last phase and outcome, so that no row
// passes because nothing ran.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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
using Phase = transfer::UpdatePhase;
using Outcome = transfer::EntryResult;
using Role = sim::FirmwareModel::Role;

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

enum class Button { Disabled, Enabled };

// The button when "Update Firmware" is pressed, and once the update has returned and the window
// has stood idle.
struct ButtonStates {
  Button atPress;
  Button after;
};

// How the work on one selected entry ended: its device as the list names it, the last phase it
// reached (none when it ended before its query) and its outcome.
struct EntryEnd {
  std::string device;
  std::optional<Phase> phase;
  Outcome outcome;
  bool operator==(const EntryEnd&) const = default;
};

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::Query:
      return "query";
    case Phase::Download:
      return "download";
    case Phase::WaitingForBootloader:
      return "waiting for the bootloader";
    case Phase::Flashing:
      return "flashing";
    case Phase::WaitingForDevices:
      return "waiting for the devices";
  }
  return "?";
}

void PrintTo(const EntryEnd& end, std::ostream* out) {
  *out << end.device << " (" << (end.phase ? phaseName(*end.phase) : "no phase") << "): "
       << transfer::describeOutcome({end.outcome});
}

// How the procedure went. A press on a disabled button never starts it; otherwise it runs to
// its end: the entries it worked on, in walk order, and whether it waited for the updated
// devices to come back.
struct Procedure {
  enum class End { NeverStarted, RanToItsEnd } end;
  std::vector<EntryEnd> entries;
  bool finalWait;
};

const Procedure kNeverStarted{Procedure::End::NeverStarted, {}, false};
Procedure ranToItsEnd(std::vector<EntryEnd> entries, bool finalWait) {
  return {Procedure::End::RanToItsEnd, std::move(entries), finalWait};
}

// The rig's updates, each through to its end.
const EntryEnd kButtonBoardWritten{"Button Board, B2002", Phase::Flashing, Outcome::Finished};
const EntryEnd kDemoUnitWritten{"Demo Unit, 000123", Phase::Flashing, Outcome::Finished};
const EntryEnd kPedalBoxWritten{"Pedal Box, A1001", Phase::Flashing, Outcome::Finished};
const std::vector<EntryEnd> kAllWritten = {kButtonBoardWritten, kDemoUnitWritten, kPedalBoxWritten};

// What the procedure tells its observer, as the rows state it.
class ProcedureRecord final : public transfer::UpdateObserver {
 public:
  void phaseChanged(Phase phase, int entry) override {
    ++m_calls;
    if (entry < 0) {
      finalWait = finalWait || phase == Phase::WaitingForDevices;
    } else {
      m_phase = phase;
    }
  }
  void entryEnded(int entry, const transfer::EntryOutcome& outcome) override {
    ++m_calls;
    // "Pedal Box, A1001, v1.04, update to v1.05": the device is what comes before the version.
    std::string text = list ? list->GetText(entry) : "";
    text = text.substr(0, text.find(", v"));
    entries.push_back({text, m_phase, outcome.result});
    m_phase.reset();
  }
  int calls() const { return m_calls; }

  const ui::CListBox* list = nullptr;  // the window's, for the entries' texts
  std::vector<EntryEnd> entries;
  bool finalWait = false;

 private:
  std::optional<Phase> m_phase;
  int m_calls = 0;
};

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
  // The button at the press and after the update.
  ButtonStates button;
  // Whether the press started the procedure, and where each selected entry's work ended.
  Procedure procedure;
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
  using E2eTest::signature;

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

  Lines atPress;  // the list right before the press
  ProcedureRecord record;
  // A unit a row plugs in during the update, and the node it is to take.
  std::optional<sim::SimulatedHidSystem::UnitId> newcomer;
  std::uint32_t listedNode = 0;
};

// A fault of the whole service: nothing is offered, so the button stays disabled and nobody
// receives anything.
FaultRow serviceFault(const char* name, Fault fault, int status, const char* diagnosis) {
  return {name, [fault, status](FaultTableTest& t) { t.http().injectFault(fault, "/", status); }, {},
          kNothingOffered, {}, diagnosis, {}, {Button::Disabled, Button::Disabled}, kNeverStarted};
}

// A fault of the image downloads alone: nothing is sent, and every update is still offered.
FaultRow imageFault(const char* name, Fault fault, int status, const char* diagnosis) {
  return {name, [fault, status](FaultTableTest& t) { t.http().injectFault(fault, "/images/", status); }, {},
          kListBefore, {}, diagnosis, {}, {Button::Enabled, Button::Enabled},
          ranToItsEnd({{"Button Board, B2002", Phase::Download, Outcome::DownloadFailed},
                       {"Demo Unit, 000123", Phase::Download, Outcome::DownloadFailed},
                       {"Pedal Box, A1001", Phase::Download, Outcome::DownloadFailed}},
                      false)};
}

// The Pedal Box's reports cannot be sized for it: each is refused before it is sent. The framed
// Demo Unit's is then the last transfer that finished: the walk ends without the final wait.
FaultRow pedalBoxLength(const char* name, std::function<void(FaultTableTest&)> before, const char* diagnosis) {
  return {name, std::move(before), {}, kPedalBoxLeftAlone, {kButtonBoard, kDemoUnit}, diagnosis, {},
          {Button::Enabled, Button::Enabled},
          ranToItsEnd({kButtonBoardWritten, kDemoUnitWritten, {"Pedal Box, A1001", Phase::Flashing, Outcome::ReportFailed}},
                      false)};
}

const FaultRow kRows[] = {
    {"ServiceRefusesConnections", [](FaultTableTest& t) { t.http().refuseConnections(); }, {}, kNothingOffered, {},
     "libcurl error 7 (Couldn't connect to server)", {},
     {Button::Disabled, Button::Disabled}, kNeverStarted},
    {"ServiceAcceptsAndNeverAnswers", [](FaultTableTest& t) { t.http().injectFault(Fault::NeverAnswer); }, {},
     kNothingOffered, {}, "the rest of this scan's status queries are not sent",
     [](FaultTableTest& t) {
       EXPECT_EQ(t.service->requests().size(), 1U) << "one status query ran out of time; the rest were not sent";
     },
     {Button::Disabled, Button::Disabled}, kNeverStarted},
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
     },
     {Button::Enabled, Button::Disabled},
     ranToItsEnd({{"Button Board, B2002", Phase::Query, Outcome::NoImage},
                  {"Demo Unit, 000123", Phase::Query, Outcome::NoImage},
                  {"Pedal Box, A1001", Phase::Query, Outcome::NoImage}},
                 false)},
    imageFault("ImageClosesInTheMiddleOfItsBody", Fault::CloseMidBody, 0,
               "the image did not download: image incomplete: the body ended after"),
    {"ImageDeclaresALengthFarAboveImageSize",
     [](FaultTableTest& t) { t.http().injectFault(Fault::LyingLength, "/images/"); }, {}, kListAfter, kUpdatable,
     nullptr, {},
     {Button::Enabled, Button::Disabled}, ranToItsEnd(kAllWritten, true)},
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
     {},
     {Button::Enabled, Button::Enabled},
     ranToItsEnd({kButtonBoardWritten, kDemoUnitWritten, {"Pedal Box, A1001", Phase::Download, Outcome::DownloadFailed}},
                 false)},
    {"DeviceDisappearsBetweenTheScanAndItsTransfer", {},
     [](FaultTableTest& t) { t.hid.unplug(kPedalBox, false); }, kPedalBoxGone, {kButtonBoard, kDemoUnit},
     "the device could not be opened: No such file or directory (errno 2); nothing was sent", {},
     {Button::Enabled, Button::Disabled},
     ranToItsEnd({kButtonBoardWritten, kDemoUnitWritten, {"Pedal Box, A1001", Phase::Flashing, Outcome::DeviceNotOpened}},
                 false)},
    {"DeviceDisappearsInTheMiddleOfItsTransfer",
     [](FaultTableTest& t) {
       t.hid.onReport = [&t](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
         if (unit == kPedalBox && number == 5) t.hid.unplug(kPedalBox);
       };
     },
     {}, kPedalBoxGone, kUpdatable,
     "a report did not reach the device: data report 6 of 75 failed: No such device (errno 19) (length 65); the "
     "transfer stopped there",
     [](FaultTableTest& t) { EXPECT_EQ(t.reportsOf(kPedalBox), 5U); },
     {Button::Enabled, Button::Disabled},
     ranToItsEnd({kButtonBoardWritten, kDemoUnitWritten, {"Pedal Box, A1001", Phase::Flashing, Outcome::ReportFailed}},
                 false)},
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
     },
     {Button::Enabled, Button::Disabled},
     ranToItsEnd({{"Button Board, B2002", Phase::WaitingForBootloader, Outcome::BootloaderNeverCame}, kDemoUnitWritten,
                  kPedalBoxWritten},
                 true)},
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
     {Button::Enabled, Button::Disabled}, ranToItsEnd(kAllWritten, true), sim::Refusal::ImageBytes},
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
     },
     {Button::Enabled, Button::Disabled},
     ranToItsEnd({{"Button Board, B2002", Phase::Flashing, Outcome::ReportFailed}, kDemoUnitWritten, kPedalBoxWritten},
                 true)},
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
     {kButtonBoard, kDemoUnit}, "the device could not be opened: No such device (errno 19); nothing was sent", {},
     {Button::Enabled, Button::Enabled},
     ranToItsEnd({kButtonBoardWritten, kDemoUnitWritten, {"Pedal Box, A1001", Phase::Flashing, Outcome::DeviceNotOpened}},
                 false)},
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
     },
     {Button::Enabled, Button::Disabled}, ranToItsEnd(kAllWritten, true)},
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
     {}, kListAfter, kUpdatable, nullptr, {},
     {Button::Enabled, Button::Disabled}, ranToItsEnd(kAllWritten, true)},
    {"FramedDeviceDisappearsInTheMiddleOfItsTransfer",
     [](FaultTableTest& t) {
       t.hid.onReport = [&t](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
         if (unit == kDemoUnit && number == 10) t.hid.unplug(kDemoUnit);
       };
     },
     {},
     {"[ ] Button Board, B2002, v2.02", "[ ] Encoder Hub, C3003, v3.00",
      "[ ] Legacy Panel, D4004, v1.00, no online firmware", "[ ] Pedal Box, A1001, v1.05"},
     kUpdatable, "data report 10 of 103 failed",
     [](FaultTableTest& t) { EXPECT_EQ(t.reportsOf(kDemoUnit), 10U) << "nothing reaches a device that has gone"; },
     {Button::Enabled, Button::Disabled},
     ranToItsEnd({kButtonBoardWritten, {"Demo Unit, 000123", Phase::Flashing, Outcome::ReportFailed}, kPedalBoxWritten},
                 true)},
    {"AnotherUnitOfTheModelTakesTheNodeDuringTheBootloaderWait",
     [](FaultTableTest& t) {
       // While the Button Board is in its bootloader, the Pedal Box is pulled and another Pedal
       // Box plugged in; it takes the node the listed one had.
       t.listedNode = *t.hid.node(kPedalBox);
       t.hid.onReport = [&t](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
         if (unit != kButtonBoard || number != 2) return;
         t.hid.unplug(kPedalBox);
         t.newcomer = t.addUnit(kPedalBox, "A1009", true);
       };
     },
     {},
     // With the listed Pedal Box gone, the framed Demo Unit is the last transfer that finished,
     // and after a framed transfer there is no final wait: the Button Board, restarting, is
     // listed again when it comes back while the window stands idle.
     {"[ ] Button Board, B2002, v2.02", "[ ] Demo Unit, 000123, v1.10", "[ ] Encoder Hub, C3003, v3.00",
      "[ ] Legacy Panel, D4004, v1.00, no online firmware", "[x] Pedal Box, A1009, v1.04, update to v1.05"},
     {kButtonBoard, kDemoUnit}, "the device could not be opened",
     [](FaultTableTest& t) {
       ASSERT_TRUE(t.newcomer);
       EXPECT_EQ(t.hid.node(*t.newcomer), t.listedNode);
       EXPECT_EQ(t.reportsOf(*t.newcomer), 0U);
       EXPECT_EQ(t.reportsOf(kPedalBox), 0U);
       EXPECT_EQ(t.after.back(), "[x] Pedal Box, A1009, v1.04, update to v1.05");
       EXPECT_EQ(t.after.front(), "[ ] Button Board, B2002, v2.02");
     },
     {Button::Enabled, Button::Enabled},
     ranToItsEnd({kButtonBoardWritten, kDemoUnitWritten, {"Pedal Box, A1001", Phase::Flashing, Outcome::DeviceNotOpened}},
                 false)},
    {"TheDeviceIgnoresAnEntryReportOfAnotherSignature",
     // A program with another signature: the device ignores the entry report and stays as it is.
     [](FaultTableTest& t) { t.signature = transfer::BootloaderSignature{0x00, 0x11, 0x22}; }, {},
     {"[x] Button Board, B2002, v2.01, update to v2.02", "[ ] Demo Unit, 000123, v1.10", "[ ] Encoder Hub, C3003, v3.00",
      "[ ] Legacy Panel, D4004, v1.00, no online firmware", "[ ] Pedal Box, A1001, v1.05"},
     kUpdatable, "gave up after 6000 ticks",
     [](FaultTableTest& t) {
       EXPECT_EQ(t.reportsOf(kButtonBoard), 1U);
       EXPECT_EQ(t.hid.model(kButtonBoard).role(), Role::Application);
       EXPECT_GE(t.clock.sleeps(), transfer::kWaitTicks) << "the whole wait, on the virtual clock";
     },
     {Button::Enabled, Button::Enabled},
     ranToItsEnd({{"Button Board, B2002", Phase::WaitingForBootloader, Outcome::BootloaderNeverCame}, kDemoUnitWritten,
                  kPedalBoxWritten},
                 true),
     // The firmware has no use for an entry report with another signature.
     sim::Refusal::Unexpected},
};

TEST_P(FaultTableTest, NoCrashNoStrayReportTheWaitsEndAndTheListTellsTheTruth) {
  const FaultRow& row = GetParam();
  // With every diagnostic on: making the messages must be as safe as not making them.
  const testsupport::DiagCapture diagnostics;
  if (row.before) row.before(*this);
  std::optional<bool> enabledAtPress;
  EXPECT_EQ(runUpdate([&](CUpdaterDlg& dlg) {
              if (row.beforeUpdate) row.beforeUpdate(*this);
              atPress = listed(dlg);
              enabledAtPress = dlg.updateButton()->isEnabled();
              record.list = dlg.deviceList();
              dlg.controller().setUpdateObserver(&record);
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

  ASSERT_TRUE(enabledAtPress) << "the window never came to the press";
  EXPECT_EQ(*enabledAtPress, row.button.atPress == Button::Enabled) << "the button at the press";
  EXPECT_EQ(buttonEnabledAfter, row.button.after == Button::Enabled) << "the button after the update";
  EXPECT_EQ(record.entries, row.procedure.entries);
  EXPECT_EQ(record.finalWait, row.procedure.finalWait) << "the wait for the updated devices";
  EXPECT_FALSE(state.flags.abortRequested);
  EXPECT_TRUE(state.flags.rescanEnabled) << "switched off while the procedure runs, and on again at its end";
  EXPECT_TRUE(dialog->deviceList()->isEnabled()) << "greyed while the procedure runs, and enabled again at its end";
  if (row.procedure.end == Procedure::End::NeverStarted) {
    EXPECT_EQ(record.calls(), 0) << "a press on a disabled button starts nothing";
    EXPECT_EQ(after, atPress) << "and changes nothing";
  } else {
    // A row that says the procedure ran names what it worked on.
    EXPECT_FALSE(row.procedure.entries.empty());
  }
  if (row.diagnosis) {
    EXPECT_TRUE(diagnostics.has(row.diagnosis)) << diagnostics.text();
  }
  if (row.check) row.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTableTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<FaultRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
