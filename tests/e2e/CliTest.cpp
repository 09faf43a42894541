// quorvel-cli's commands in the test's own process, over the demo's simulated rig and its local
// firmware service: the list in both forms, an update of each transfer mode, the choice of devices
// by serial number, and that the command sends what the window sends.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Capture.h"
#include "CliWorld.h"
#include "DemoLists.h"
#include "E2eFixture.h"
#include "ReportStream.h"
#include "diag/OsError.h"
#include "hid/HidSystem.h"

namespace e2e {
namespace {

using testsupport::Capture;

// Each test drives cli::runCommandLine in this process against a CliWorld, with stdout and stderr
// going to captures. A test that replaces `world` gets a fresh rig, service and virtual clock,
// while the captures stay the same.
class CliTest : public testing::Test {
 protected:
  // `terminal` picks the progress form: false gives plain lines, one per phase. True gives the
  // redrawn bar checked in OnATerminalEachDeviceHasABarRedrawnInPlace. The captures' files stand
  // in for the command's stdout and stderr.
  int run(const std::vector<std::string>& words, bool terminal = false) {
    return cli::runCommandLine(words, world->environment({out.file(), err.file(), terminal}));
  }
  // Matches a whole line exactly, not a substring, against what the capture holds at the time of
  // the call.
  bool printed(const Capture& capture, const std::string& line) const {
    const std::vector<std::string> lines = capture.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Every report the unit's firmware model has taken so far, in order. An empty vector means
  // nothing reached that unit.
  const std::vector<sim::FirmwareModel::ReceivedReport>& received(Unit unit) const {
    return world->hid.model(unit).received();
  }
  // "Nothing sent" has two parts: no unit's model holds a report, and every request the service
  // saw carries req=1. The list test counts those as the status queries, one per device. Any other
  // request, such as a req=2 firmware query or an image fetch, makes this false.
  bool nothingSent() const {
    for (const sim::SimulatedHidSystem::UnitId unit : world->units) {
      if (!world->hid.model(unit).received().empty()) return false;
    }
    for (const std::string& target : world->service.requests()) {
      if (target.find("req=1") == std::string::npos) return false;
    }
    return true;
  }

  // Held through a pointer so that a test can swap in another rig, for example `upToDateRig()`, or
  // a fresh one per case. Each test starts from the demo rig.
  std::unique_ptr<CliWorld> world = std::make_unique<CliWorld>();
  Capture out;
  Capture err;
};

// Five status queries for the five devices of the family. Listing sends no report and fetches
// nothing beyond them.
TEST_F(CliTest, ListPrintsTheWindowsEntriesInItsOrder) {
  EXPECT_EQ(run({"list"}), cli::kExitOk);
  EXPECT_EQ(out.lines(), kListBefore);
  EXPECT_EQ(world->service.requests().size(), 5U) << "one status query per device of the family";
  EXPECT_TRUE(nothingSent());
}

TEST_F(CliTest, ListAsJsonHasTheDocumentedFieldsOfEachEntry) {
  // The Pedal Box's service names no digest for its image.
  world->service.publishDigestField(0x1DD2, 0x0010, "");
  // Further down, the Pedal Box row's image_sha256 must be null because of this blank digest
  // field, even though it offers an update.
  ASSERT_EQ(run({"list", "--json"}), cli::kExitOk);
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(out.text()), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << out.text();
  const QJsonArray entries = document.array();
  ASSERT_EQ(entries.size(), static_cast<qsizetype>(kListBefore.size()));

  // QJsonObject::keys() returns the keys sorted, so this list is in alphabetical order. The
  // comparison demands exactly these twelve keys, no more and no fewer.
  const QStringList fields = {"image_sha256", "installed_version", "latest_version", "path",
                              "preselected",  "product",           "product_id",     "selectable",
                              "serial",       "status",            "text",           "vendor_id"};
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const QJsonObject entry = entries[i].toObject();
    SCOPED_TRACE(kListBefore[static_cast<std::size_t>(i)]);
    EXPECT_EQ(entry.keys(), fields);
    // Rebuilds the plain list's line from the two fields: "[x] " when preselected, otherwise "[ ]
    // ", then the text. The JSON thus says the same thing as `list`, row for row.
    EXPECT_EQ((entry["preselected"].toBool() ? "[x] " : "[ ] ") + entry["text"].toString().toStdString(),
              kListBefore[static_cast<std::size_t>(i)]);
  }

  // Row 0 is the Button Board, the only row whose every field is checked here.
  const QJsonObject board = entries[0].toObject();
  EXPECT_EQ(board["path"].toString().toStdString(), world->hid.path(kButtonBoard));
  EXPECT_EQ(board["vendor_id"].toString(), "1dd2");
  EXPECT_EQ(board["product_id"].toString(), "0020");
  EXPECT_EQ(board["product"].toString(), "Button Board");
  EXPECT_EQ(board["serial"].toString(), "B2002");
  EXPECT_EQ(board["installed_version"].toString(), "2.01");
  EXPECT_EQ(board["latest_version"].toString(), "2.02");
  EXPECT_EQ(board["status"].toString(), "update-available");
  EXPECT_TRUE(board["selectable"].toBool());
  // The service's digest field has the form ",sha256=<hex>". That prefix is 8 characters (comma,
  // "sha256", "="), so substr(8) leaves just the hex digest the JSON must carry.
  const std::string digestField = world->service.digestField(0x1DD2, 0x0020);
  ASSERT_TRUE(digestField.starts_with(",sha256=")) << digestField;
  EXPECT_EQ(board["image_sha256"].toString().toStdString(), digestField.substr(8));

  // Rows 2 to 4 cover the other statuses. All three have a null image_sha256: nothing newer is
  // offered for two of them, and the Pedal Box's reply names no digest.
  const struct {
    qsizetype index;
    const char* status;
    bool selectable;
    QJsonValue latest;
  } rows[] = {
      {2, "up-to-date", true, QJsonValue("3.00")},                // Encoder Hub
      {3, "no-online-firmware", false, QJsonValue(QJsonValue::Null)},  // Legacy Panel
      {4, "update-available", true, QJsonValue("1.05")},          // Pedal Box, whose digest is not named
  };
  for (const auto& row : rows) {
    const QJsonObject entry = entries[row.index].toObject();
    SCOPED_TRACE(entry["text"].toString().toStdString());
    EXPECT_EQ(entry["status"].toString(), row.status);
    EXPECT_EQ(entry["selectable"].toBool(), row.selectable);
    EXPECT_EQ(entry["latest_version"], row.latest);
    EXPECT_EQ(entry["image_sha256"], QJsonValue(QJsonValue::Null));
  }

  // A firmware query for each entry that offers an update (the digest is in its reply), and
  // nothing else beyond the window's status queries: no image is fetched, no report sent.
  const std::vector<std::string> requests = world->service.requests();
  // One req=2 firmware query per entry offering an update: Button Board, Demo Unit and Pedal Box
  // make 3.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& target) { return target.find("req=2") != std::string::npos; }),
            3);
  // 8 requests = the 5 status queries + the 3 firmware queries, so no image download took place.
  EXPECT_EQ(requests.size(), 8U);
  for (const sim::SimulatedHidSystem::UnitId unit : world->units) EXPECT_TRUE(world->hid.model(unit).received().empty());
}

TEST_F(CliTest, UpdateWritesEachTransferModeByteForByte) {
  EXPECT_EQ(run({"update"}), cli::kExitOk) << out.text() << err.text();

  // Checks, report by report, that each unit got the bytes of its own transfer mode.
  expectRigUpdateReceived(world->hid, world->rig);

  // stdout carries the plan first, then one result line per device, then the count. Progress goes
  // to stderr only.
  EXPECT_EQ(out.lines(), (std::vector<std::string>{
                             "Updating 3 devices:",
                             "  Button Board, B2002, v2.01, update to v2.02",
                             "  Demo Unit, 000123, v1.04, update to v1.10",
                             "  Pedal Box, A1001, v1.04, update to v1.05",
                             "Updated: Button Board, B2002, v2.02",
                             "Updated: Demo Unit, 000123, v1.10",
                             "Updated: Pedal Box, A1001, v1.05",
                             "3 of 3 devices updated.",
                         }));
  // Off a terminal, progress is plain lines: each phase as it begins, transfers in quarters.
  EXPECT_EQ(err.lines(), (std::vector<std::string>{
                             "Button Board, B2002: query",
                             "Button Board, B2002: download",
                             "Button Board, B2002: waiting for the bootloader",
                             "Button Board, B2002: flashing",
                             "Button Board, B2002: flashing 25%",
                             "Button Board, B2002: flashing 50%",
                             "Button Board, B2002: flashing 75%",
                             "Button Board, B2002: flashing 100%",
                             "Button Board, B2002: written",
                             "Demo Unit, 000123: query",
                             "Demo Unit, 000123: download",
                             "Demo Unit, 000123: flashing",
                             "Demo Unit, 000123: flashing 25%",
                             "Demo Unit, 000123: flashing 50%",
                             "Demo Unit, 000123: flashing 75%",
                             "Demo Unit, 000123: flashing 100%",
                             "Demo Unit, 000123: written",
                             "Pedal Box, A1001: query",
                             "Pedal Box, A1001: download",
                             "Pedal Box, A1001: flashing",
                             "Pedal Box, A1001: flashing 25%",
                             "Pedal Box, A1001: flashing 50%",
                             "Pedal Box, A1001: flashing 75%",
                             "Pedal Box, A1001: flashing 100%",
                             "Pedal Box, A1001: written",
                             "All devices: waiting for the devices to come back",
                             "All devices: listed again",
                         }));
}

// On a terminal, "\r\033[K" returns to the start of the line and clears it, so each redraw
// overwrites the previous bar. The bar is 24 characters wide, all '#' at 100%.
TEST_F(CliTest, OnATerminalEachDeviceHasABarRedrawnInPlace) {
  ASSERT_EQ(run({"update", "--serial", "A1001"}, true), cli::kExitOk);
  const std::string progress = err.text();
  EXPECT_NE(progress.find("\r\033[KPedal Box, A1001  flashing"), std::string::npos);
  EXPECT_NE(progress.find("[########################] 100%"), std::string::npos);
  EXPECT_NE(progress.find("\r\033[KPedal Box, A1001: written\n"), std::string::npos);
}

// Both "--serial X" and "--serial=X" are accepted, and a serial named twice counts once. That
// gives 2 of 2 even though A1001 appears twice.
TEST_F(CliTest, SerialNumbersLimitTheUpdateToThoseDevices) {
  EXPECT_EQ(run({"update", "--serial", "A1001", "--serial=000123", "--serial", "A1001"}), cli::kExitOk)
      << err.text();
  EXPECT_FALSE(received(kPedalBox).empty());
  EXPECT_FALSE(received(kDemoUnit).empty());
  EXPECT_TRUE(received(kButtonBoard).empty()) << "pre-selected, but not named";
  EXPECT_TRUE(printed(out, "2 of 2 devices updated."));
}

// Validation runs over all named serials before anything is sent. One bad serial (Z9999 after a
// valid A1001) fails the whole command, and stderr ends with "Nothing was sent.".
TEST_F(CliTest, ANamedDeviceThatCannotBeUpdatedIsAnErrorBeforeAnythingIsSent) {
  const struct {
    std::vector<std::string> serials;
    const char* error;
  } cases[] = {
      {{"D4004"}, "quorvel-cli: Legacy Panel, D4004 cannot be selected: the list says \"Legacy Panel, D4004, v1.00, "
                  "no online firmware\""},
      {{"A1001", "Z9999"}, "quorvel-cli: no listed device has the serial number \"Z9999\""},
      {{"E5005"}, "quorvel-cli: no listed device has the serial number \"E5005\""},  // outside the family
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A fresh world per case, so that nothingSent() reflects only this case's run.
    world = std::make_unique<CliWorld>();
    std::vector<std::string> words = {"update"};
    for (const std::string& serial : c.serials) words.insert(words.end(), {"--serial", serial});
    const Capture errors;
    EXPECT_EQ(cli::runCommandLine(words, world->environment({out.file(), errors.file(), false})), cli::kExitFailed);
    EXPECT_EQ(errors.lines(), (std::vector<std::string>{c.error, "Nothing was sent."}));
    EXPECT_TRUE(nothingSent());
  }
}

TEST_F(CliTest, NothingToUpdateSaysSoAndSucceeds) {
  world = std::make_unique<CliWorld>(upToDateRig());
  EXPECT_EQ(run({"update"}), cli::kExitOk);
  EXPECT_EQ(out.lines(), std::vector<std::string>{"Nothing to update: no device needs an update."});
  EXPECT_TRUE(nothingSent());
}

// A named device that offers no newer firmware can still be selected in the window, and flashed
// again with the version it has (the usual repair): the command flashes it as a click would, and
// says "Updated" only when the image was written and the device shows its version afterwards.
TEST_F(CliTest, ANamedUpToDateDeviceIsFlashedAgainAsAClickWouldSelectIt) {
  world = std::make_unique<CliWorld>(upToDateRig());
  EXPECT_EQ(run({"update", "--serial", "A1001"}), cli::kExitOk);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"Updating 1 device:", "  Pedal Box, A1001, v1.05",
                                                   "Updated: Pedal Box, A1001, v1.05", "1 of 1 device updated."}));
  const Bytes& image = world->rig.units[kPedalBox].offer->image;
  ReportStream stream;
  std::vector<Bytes> expected;
  // A repeat flash sends the same Application-role data reports as an update. They are built chunk
  // by chunk by ReportStream, each 65 bytes long.
  for (std::size_t k = 0; k < chunks(image); ++k) expected.push_back(stream.raw(image, k, 65));
  EXPECT_EQ(bytesOf(received(kPedalBox), sim::FirmwareModel::Role::Application), expected);
  for (const Unit other : {kButtonBoard, kDemoUnit, kEncoderHub, kLegacyPanel}) EXPECT_TRUE(received(other).empty()) << other;

  // The Encoder Hub's service knows it but has no image for it: selected, nothing written, and
  // not called updated although its version is the one offered.
  world = std::make_unique<CliWorld>();
  const Capture named;
  EXPECT_EQ(cli::runCommandLine({"update", "--serial", "C3003"}, world->environment({named.file(), err.file(), false})),
            cli::kExitFailed);
  EXPECT_EQ(named.lines(), (std::vector<std::string>{
                               "Updating 1 device:",
                               "  Encoder Hub, C3003, v3.00",
                               "Not updated: Encoder Hub, C3003 (the service offered no image: nothing was sent); "
                               "the list now says \"Encoder Hub, C3003, v3.00\"",
                               "0 of 1 device updated.",
                           }));
  for (const sim::SimulatedHidSystem::UnitId unit : world->units) EXPECT_TRUE(world->hid.model(unit).received().empty()) << unit;
}

// Without the bootloader, the Button Board fails, but the command goes on to the other devices and
// still exits with kExitFailed.
TEST_F(CliTest, ADeviceNotUpdatedIsNamedWithWhatTheListSays) {
  // Another signature: the Button Board ignores the entry report and its bootloader never comes.
  world->signature = transfer::BootloaderSignature{0x00, 0x11, 0x22};
  EXPECT_EQ(run({"update"}), cli::kExitFailed);
  EXPECT_TRUE(printed(out, "Not updated: Button Board, B2002 (the device was sent into its bootloader, which did not "
                           "arrive within 60 seconds: nothing more was sent; replug the device if it stays in its "
                           "bootloader); the list now says \"Button Board, B2002, v2.01, update to v2.02\""))
      << out.text();
  EXPECT_TRUE(printed(out, "Updated: Pedal Box, A1001, v1.05"));
  EXPECT_TRUE(printed(out, "2 of 3 devices updated."));
  // The 60-second wait really elapses, but on the virtual clock, as counted sleeps, so the test
  // takes no real time.
  EXPECT_GE(world->clock.sleeps(), 6000) << "the whole bootloader wait, on the virtual clock";
}

// The rig's HID system, but for one device whose every open after the first (the first scan's)
// fails with the error given: the device cannot be opened when the update comes to it.
class OpenFailsAfterTheScan final : public hid::HidSystem {
 public:
  // Wraps the simulated system. Only opens of `path` are counted: the first one, made by the scan,
  // passes through, and every later one returns `error` unchanged. Enumeration and hotplug
  // registration go straight to `inner`, so arrivals and removals still come from the simulation.
  OpenFailsAfterTheScan(sim::SimulatedHidSystem& inner, std::string path, diag::OsError error)
      : m_inner(inner), m_path(std::move(path)), m_error(std::move(error)) {}
  std::vector<std::string> enumerateInterfaces(const hid::HidClassGuid& classGuid) override {
    return m_inner.enumerateInterfaces(classGuid);
  }
  hid::OpenResult open(const std::string& devicePath) override {
    // Short-circuit: m_opens advances only for the wrapped path, so opens of other devices never
    // use up the allowance.
    if (devicePath == m_path && ++m_opens > 1) return m_error;
    return m_inner.open(devicePath);
  }
  std::unique_ptr<hid::HotplugMonitor> registerNotification(const hid::HidClassGuid& classGuid) override {
    return m_inner.registerNotification(classGuid);
  }

 private:
  sim::SimulatedHidSystem& m_inner;
  std::string m_path;
  diag::OsError m_error;
  int m_opens = 0;
};

TEST_F(CliTest, ADeviceNotUpdatedIsNamedWithTheReason) {
  // Each fault hits only the Pedal Box, A1001, the single device named in every case below.
  enum Fault { kOpenDenied, kOpenGone, kUnpluggedAtReport6, kImage404, kDigestMismatch };
  const struct {
    const char* name;
    Fault fault;
    std::string why;    // what the summary says in its parentheses, the image's URL written as IMAGE
    std::string after;  // and after them
  } cases[] = {
      {"the user may not open it", kOpenDenied,
       "the device could not be opened: Permission denied (errno 13); nothing was sent; 'quorvel-cli diagnose' says "
       "how to give this user access",
       "not listed after the update"},
      {"it has gone", kOpenGone, "the device could not be opened: No such file or directory (errno 2); nothing was sent",
       "not listed after the update"},
      {"it is pulled during its transfer", kUnpluggedAtReport6,
       "a report did not reach the device: data report 6 of 75 failed: No such device (errno 19) (length 65); the "
       "transfer stopped there",
       "not listed after the update"},
      {"its image is not there", kImage404,
       "the image did not download: request failed: HTTP status 404; URL \"IMAGE\"; nothing was sent",
       "the list now says \"Pedal Box, A1001, v1.04, update to v1.05\""},
      {"its image is not the one the service names", kDigestMismatch,
       "the image did not download: digest mismatch: the image's SHA-256 differs from the one the reply names; image "
       "\"IMAGE\"; nothing was sent",
       "the list now says \"Pedal Box, A1001, v1.04, update to v1.05\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world = std::make_unique<CliWorld>();
    // The actual URL is substituted for the IMAGE placeholder in `why`, since it depends on the
    // service's address.
    const std::string image = world->service.http().url("/images/1DD2-0010.bin");
    const std::string pedalBox = *world->hid.path(kPedalBox);
    // Both wrappers are built in every case. Only the one matching the fault is passed to the
    // command; otherwise the world's own HID system is used.
    OpenFailsAfterTheScan denied(world->hid, pedalBox, diag::OsError::fromErrno(EACCES));
    OpenFailsAfterTheScan gone(world->hid, pedalBox, diag::OsError::fromErrno(ENOENT));
    cli::CliEnvironment environment = world->environment({out.file(), err.file(), false});
    hid::HidSystem* hid = &world->hid;
    if (c.fault == kOpenDenied) hid = &denied;
    if (c.fault == kOpenGone) hid = &gone;
    if (c.fault == kUnpluggedAtReport6) {
      // The unplug comes right after the 5th report has been taken, so the next send, data report
      // 6, meets a device that has gone and fails with ENODEV. notify=false posts no removal, so
      // only the failed write shows it.
      world->hid.onReport = [this](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
        if (unit == kPedalBox && number == 5) world->hid.unplug(kPedalBox, false);
      };
    }
    if (c.fault == kImage404)
      world->service.http().injectFault(sim::HttpService::Fault::ErrorStatus, "/images/1DD2-0010", 404);
    // The reply names a digest that differs from the image's, so the download's SHA-256 check
    // rejects the image before any report.
    if (c.fault == kDigestMismatch) world->service.publishDigestField(0x1DD2, 0x0010, ",sha256=" + std::string(64, '0'));
    const Capture summary;
    // Every part of the world's environment is kept except the HID system, which can be one of the
    // wrappers, and stdout, which goes to `summary`.
    EXPECT_EQ(cli::runCommandLine({"update", "--serial", "A1001"},
                                  {*hid, environment.fetch, environment.clock, environment.serviceBaseUrl,
                                   environment.bootloaderSignature, {summary.file(), err.file(), false}}),
              cli::kExitFailed);
    std::string why = c.why;
    // "IMAGE" is 5 characters, replaced by the full URL at its first occurrence.
    if (const auto at = why.find("IMAGE"); at != std::string::npos) why.replace(at, 5, image);
    EXPECT_EQ(summary.lines(), (std::vector<std::string>{
                                   "Updating 1 device:",
                                   "  Pedal Box, A1001, v1.04, update to v1.05",
                                   "Not updated: Pedal Box, A1001 (" + why + "); " + c.after,
                                   "0 of 1 device updated.",
                               }));
  }
}

// The window and the command, each over a fresh copy of the same rig: the same requests reach the
// service, and every device receives the same reports, byte for byte.
class SameAsTheWindow : public E2eTest {};

// The window's run comes first. After it, the command runs on its own fresh CliWorld, so neither
// run sees the other's reports or requests.
TEST_F(SameAsTheWindow, TheCommandSendsWhatTheWindowSends) {
  runUpdate();
  ASSERT_EQ(after, kListAfter);

  CliWorld command;
  const Capture out;
  const Capture err;
  ASSERT_EQ(cli::runCommandLine({"update"}, command.environment({out.file(), err.file(), false})), cli::kExitOk);

  // The same requests, in the same order, not merely the same set.
  EXPECT_EQ(command.service.requests(), service->requests());
  for (const sim::SimulatedHidSystem::UnitId unit : units) {
    SCOPED_TRACE(rig.units[unit].identity.product);
    const auto& byWindow = hid.model(unit).received();
    const auto& byCommand = command.hid.model(unit).received();
    ASSERT_EQ(byCommand.size(), byWindow.size());
    for (std::size_t i = 0; i < byWindow.size(); ++i) {
      // Role is compared as well as bytes, so an identical payload sent to the wrong role
      // (application or bootloader) would also fail.
      EXPECT_EQ(byCommand[i].role, byWindow[i].role) << i;
      EXPECT_EQ(byCommand[i].bytes, byWindow[i].bytes) << i;
    }
  }
  // Equal sleep counts on the two virtual clocks mean both waited the same way between reports and
  // for arrivals.
  EXPECT_EQ(command.clock.sleeps(), clock.sleeps()) << "the same waits, tick for tick";
}

}  // namespace
}  // namespace e2e
