// Figures for the benchmarks: the time to flash a 64 KiB image in direct mode through each front
// end of the program, the window and quorvel-cli's update command, against a bare loop of
// HIDIOCSFEATURE calls that sends the same reports to the same gadget. All are timed where the
// reports arrive, by the device program's CLOCK_MONOTONIC stamps of the first and the last report
// of each transfer, in three pairs per front end (its flash, then the bare loop's); the best of
// each kind is the least disturbed by whatever else the machine does. The figures are printed;
// nothing is asserted about time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ModalRun.h"
#include "ProgramVmFixture.h"
#include "cli/Commands.h"
#include "hid/linux/UniqueFd.h"
#include "hid/DevicePath.h"
#include "transfer/ReportBuffer.h"
#include "ui/Clock.h"

namespace systemtest {

using hid::UniqueFd;
namespace {

constexpr std::size_t kImageSize = 64 * 1024;
constexpr std::size_t kReportLength = 65;
constexpr int kPairs = 3;
const sim::Identity kBenchUnit{0x1DD2, 0x0050, 0x0104, "Bench Unit", "H8008"};
// quorvel-cli updates a device only while the service offers it a newer version (it has no
// re-flash of a current device, as the window has): each of its pairs gets a fresh unit of the
// same model, at the version before the offer.
const sim::Identity kCliBenchUnit{0x1DD2, 0x0050, 0x0104, "Bench Unit", "H8009"};

class FlashTimeOnKernel : public ProgramVmTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "figures from a sanitizer build say nothing of the program";
#endif
    if (options().monitor != hid::MonitorSource::Udev) GTEST_SKIP() << "measured once, in the run with udevd";
    // One unit alone, with a 64 KiB image, instead of the demo's rig.
    rig.units = {{kBenchUnit, sim::Release{105, 0, 0, 0, sim::makeImage(kImageSize, 8)}}};
    service = std::make_unique<sim::FirmwareService>(rig.catalog());
    ProgramVmTest::SetUp();
  }

  // Composed as main() composes the program: the system clock and Qt's own pump.
  int runPlainWindow(const std::function<void(CUpdaterDlg&)>& whileOpen) {
    dialog = std::make_unique<CUpdaterDlg>(
        UpdaterEnvironment{{hid, fetch, systemClock, service->baseUrl()}, qtPump, rig.signature}, state);
    return testsupport::runModally(*dialog, whileOpen, std::chrono::minutes(10));
  }

  // Waits until the gadget, restarted after `flashedOn`, has a hidraw node again.
  static std::optional<HidrawNode> awaitBack(const Gadget& gadget, const HidrawNode& flashedOn) {
    std::optional<HidrawNode> node;
    const bool back = waitUntil(
        [&] {
          node = gadget.node();
          return node && node->kernelName != flashedOn.kernelName;
        },
        kEnumerationTimeout);
    return back ? node : std::nullopt;
  }

  // Lets the idle window run until the gadget, restarted after `flashedOn`, is listed again.
  ::testing::AssertionResult awaitListedAgain(const CUpdaterDlg& dlg, const Gadget& gadget, const HidrawNode& flashedOn) {
    const std::optional<HidrawNode> node = awaitBack(gadget, flashedOn);
    if (!node) return ::testing::AssertionFailure() << gadget.name() << " did not come back";
    const auto deadline = std::chrono::steady_clock::now() + kSettleTimeout;
    for (;;) {
      if (dlg.deviceList()->GetCount() == 1) {
        const std::string& path = state.deviceTable.at(dlg.deviceList()->GetItemData(0)).devicePath;
        const std::optional<hid::DevicePathParts> parts = hid::parseDevicePath(path);
        if (parts && parts->kernelName == node->kernelName) return ::testing::AssertionSuccess();
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return ::testing::AssertionFailure() << "the window never listed " << gadget.name() << " again";
      QTest::qWait(50);
    }
  }

  // quorvel-cli's update command for the unit, composed as its main() composes it (the hidraw
  // layer, libcurl, the system clock); what it prints goes to a file, shown when it fails.
  ::testing::AssertionResult runCliUpdate() {
    std::FILE* console = std::tmpfile();
    if (console == nullptr) return ::testing::AssertionFailure() << errnoText("tmpfile");
    const cli::CliEnvironment environment{
        hid, fetch, systemClock, service->baseUrl(), rig.signature, {console, console, false}};
    const int status = cli::runUpdate({{kCliBenchUnit.serial}}, environment);
    std::string printed;
    std::rewind(console);
    for (int c = std::fgetc(console); c != EOF; c = std::fgetc(console)) printed += static_cast<char>(c);
    std::fclose(console);
    if (status != 0) return ::testing::AssertionFailure() << "quorvel-cli update exited " << status << ":\n" << printed;
    return ::testing::AssertionSuccess();
  }

  ui::SystemClock systemClock;
  ui::QtMessagePump qtPump;
};

// The reports the program sends for the image, laid out beforehand from a fresh report buffer as
// the program's is at its first transfer.
std::vector<std::array<std::uint8_t, kReportLength>> rawChunkReports(const std::vector<std::uint8_t>& image) {
  std::vector<std::array<std::uint8_t, kReportLength>> reports;
  transfer::ReportBuffer buffer;
  for (std::size_t k = 1; k <= transfer::chunkCount(image.size()); ++k) {
    buffer.RawChunkReport(image, transfer::chunkOffset(k));
    std::array<std::uint8_t, kReportLength> report;
    std::copy_n(buffer.bytes().begin(), kReportLength, report.begin());
    reports.push_back(report);
  }
  return reports;
}

Result bareLoop(const HidrawNode& node, std::vector<std::array<std::uint8_t, kReportLength>>& reports) {
  const std::string path = "/dev/hidraw" + std::to_string(node.number);
  const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return Result::failure(errnoText("open " + path));
  for (auto& report : reports)
    if (::ioctl(fd.get(), HIDIOCSFEATURE(kReportLength), report.data()) < 0) return Result::failure(errnoText("HIDIOCSFEATURE"));
  return {};
}

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// One front end's transfers and the bare loop's, alternating, the front end's first: its pairs,
// and the best of each kind with their ratio.
std::string pairFigures(const char* frontEnd, const std::vector<TransferTiming>& transfers, double aim) {
  std::int64_t bestNs[2] = {INT64_MAX, INT64_MAX};
  std::string figures;
  char line[200];
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const TransferTiming& t = transfers[i];
    const std::int64_t span = t.lastNs - t.firstNs;
    const std::size_t kind = i % 2;
    bestNs[kind] = std::min(bestNs[kind], span);
    std::snprintf(line, sizeof line, "  %s pair %zu, %-10s %8.1f ms, %.3f ms per report, median gap %.3f ms\n", frontEnd,
                  i / 2 + 1, kind == 0 ? "program:" : "bare loop:", ms(span),
                  ms(span) / static_cast<double>(t.reports - 1), ms(t.medianGapNs));
    figures += line;
  }
  std::snprintf(line, sizeof line, "  %s, best of each: program %.1f ms, bare loop %.1f ms, ratio %.3f (aim: within %.2f)\n",
                frontEnd, ms(bestNs[0]), ms(bestNs[1]), static_cast<double>(bestNs[0]) / static_cast<double>(bestNs[1]),
                aim);
  figures += line;
  return figures;
}

TEST_F(FlashTimeOnKernel, ThroughEachFrontEndAgainstABareFeatureReportLoop) {
  Gadget& gadget = (*gadgets)[0];
  std::vector<std::array<std::uint8_t, kReportLength>> reports = rawChunkReports(rig.units[0].offer->image);

  runPlainWindow([&](CUpdaterDlg& dlg) {
    for (int pair = 1; pair <= kPairs; ++pair) {
      SCOPED_TRACE("window pair " + std::to_string(pair));
      // Up to date after the first pair, yet the user may select it for another flash.
      if (dlg.deviceList()->GetSel(0) <= 0) testsupport::clickEntry(*dlg.deviceList(), 0);
      ASSERT_EQ(listed(dlg).size(), 1u);
      ASSERT_TRUE(listed(dlg).front().starts_with("[x] Bench Unit")) << listed(dlg).front();
      std::optional<HidrawNode> node = gadget.node();
      ASSERT_TRUE(node);
      dlg.updateButton()->click();
      ASSERT_TRUE(awaitListedAgain(dlg, gadget, *node));
      node = gadget.node();
      ASSERT_TRUE(node);
      ASSERT_TRUE(succeeded(bareLoop(*node, reports)));
      ASSERT_TRUE(awaitListedAgain(dlg, gadget, *node));
    }
    dlg.EndDialog(ui::IDOK);
  });
  if (HasFatalFailure()) return;
  dialog.reset();

  const std::optional<DeviceStatus> status = gadget.status();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->transfers.size(), 2u * kPairs) << "the window's and a bare loop's transfer in each pair";
  EXPECT_EQ(status->transfersAccepted, 2u * kPairs) << "every flash brought exactly the image";
  EXPECT_THAT(gadget.refusedReportLines(), ::testing::IsEmpty()) << "every report was what the protocol lays out";
  for (const TransferTiming& t : status->transfers) EXPECT_EQ(t.reports, reports.size());
  // Each front end's figures as soon as they are known; in each pair the front end's transfer first.
  char line[200];
  std::snprintf(line, sizeof line,
                "flash time of a %zu-byte image in direct mode, %zu reports of %zu bytes to one gadget, from the\n"
                "device's first to its last report, for each front end against a bare HIDIOCSFEATURE loop:\n",
                kImageSize, reports.size(), kReportLength);
  std::printf("%s%s", line, pairFigures("window", status->transfers, 1.10).c_str());
  std::fflush(stdout);

  // The command line after the window has closed, so that nothing of the window runs meanwhile,
  // and with the window's unit unplugged, so that it lists one device as the window did.
  ASSERT_TRUE(succeeded(gadget.unplug()));
  std::vector<TransferTiming> cliTransfers;
  for (int pair = 1; pair <= kPairs; ++pair) {
    SCOPED_TRACE("quorvel-cli pair " + std::to_string(pair));
    Gadget unit(kCliBenchUnit, rig.units[0].offer, rig.signature);
    ASSERT_TRUE(succeeded(unit.create(options().deviceProgram)));
    ASSERT_TRUE(succeeded(unit.plug()));
    std::optional<HidrawNode> node = unit.node();
    ASSERT_TRUE(node);
    ASSERT_TRUE(runCliUpdate());
    node = awaitBack(unit, *node);
    ASSERT_TRUE(node) << unit.name() << " did not come back after quorvel-cli";
    ASSERT_TRUE(succeeded(bareLoop(*node, reports)));
    ASSERT_TRUE(awaitBack(unit, *node)) << unit.name() << " did not come back after the bare loop";
    const std::optional<DeviceStatus> unitStatus = unit.status();
    ASSERT_TRUE(unitStatus);
    ASSERT_EQ(unitStatus->transfers.size(), 2u) << "quorvel-cli's transfer and a bare loop's";
    EXPECT_EQ(unitStatus->transfersAccepted, 2u) << "every flash brought exactly the image";
    EXPECT_THAT(unit.refusedReportLines(), ::testing::IsEmpty()) << "every report was what the protocol lays out";
    for (const TransferTiming& t : unitStatus->transfers) EXPECT_EQ(t.reports, reports.size());
    cliTransfers.insert(cliTransfers.end(), unitStatus->transfers.begin(), unitStatus->transfers.end());
  }
  std::fputs(pairFigures("quorvel-cli", cliTransfers, 1.05).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace
}  // namespace systemtest
