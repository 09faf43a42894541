#include "floors/Measures.h"

#include <QApplication>
#include <QTimer>

#include <sys/resource.h>

#include <fstream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/CUpdaterApp.h"
#include "discovery/Scan.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeControls.h"
#include "service/StatusQuery.h"
#include "service/curl/CurlFetch.h"
#include "sim/Rig.h"
#include "transfer/ReportBuffer.h"
#include "ui/Clock.h"
#include "ui/qt/QtMessagePump.h"

namespace floors {

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr std::size_t kTransferImageSize = 256 * 1024;
constexpr int kRepeats = 5;
constexpr std::uint16_t kVendor = 0x1DD2;
constexpr std::uint16_t kBootProduct = 0x0001;

// The program's clock on the simulation's virtual time: waits cost pumps, not real time.
class VirtualClock final : public ui::Clock {
 public:
  explicit VirtualClock(sim::SimulatedHidSystem& hid) : m_hid(hid) {}
  void Sleep(unsigned milliseconds) override { m_hid.advance(std::chrono::milliseconds(milliseconds)); }

 private:
  sim::SimulatedHidSystem& m_hid;
};

std::string serialOf(int unit) {
  // Appended rather than "S" + to_string(): GCC 12 warns falsely about the latter at -O2.
  std::string serial = "S";
  serial += std::to_string(unit);
  return serial;
}

sim::Identity identity(std::uint16_t product, int serial) { return {kVendor, product, 0x0104, "Bench Unit", serialOf(serial)}; }

sim::Release release(std::uint32_t mode, std::size_t imageSize) {
  return {105, mode, kVendor, kBootProduct, sim::makeImage(imageSize, 9)};
}

// A unit that takes reports at no cost and keeps none of them.
sim::SimulatedHidSystem::UnitId addUnit(sim::SimulatedHidSystem& hid, std::uint16_t product, int serial,
                                       std::optional<sim::Release> offer) {
  sim::FirmwareModel model(identity(product, serial), std::move(offer), sim::kDemoSignature);
  model.setRecording(false);
  return hid.add(std::move(model));
}

// Runs the real main window until it has shown itself, lets `whileOpen` act on it, and ends it.
void runWindow(CUpdaterApp& app, const std::function<void(CUpdaterDlg&)>& whileOpen) {
  std::function<void()> once;
  once = [&] {
    CUpdaterDlg* dlg = app.mainWindow();
    if (!dlg || !dlg->isRunning()) {
      QTimer::singleShot(0, once);
      return;
    }
    whileOpen(*dlg);
    dlg->EndDialog(ui::IDOK);
  };
  QTimer::singleShot(0, once);
  app.InitInstance();
}

// Microseconds per data report between the first and the last, from their timestamps.
double perChunk(const std::vector<Clock::time_point>& at, std::size_t first, std::size_t chunks) {
  return Micros(at[first + chunks - 1] - at[first]).count() / static_cast<double>(chunks - 1);
}

// The whole update through the real window and Qt's event loop, into one zero-cost device.
double programPerChunk(std::uint32_t mode) {
  const sim::Release offer = release(mode, kTransferImageSize);
  sim::FirmwareService service({{kVendor, 0x0010, offer}});
  sim::SimulatedHidSystem hid;
  addUnit(hid, 0x0010, 1, offer);
  std::vector<Clock::time_point> at;
  at.reserve(transfer::chunkCount(kTransferImageSize) + 2);
  hid.onReport = [&](sim::SimulatedHidSystem::UnitId, std::size_t) { at.push_back(Clock::now()); };
  service::CurlFetch fetch;
  VirtualClock clock(hid);
  ui::QtMessagePump pump;
  CUpdaterApp app(UpdaterEnvironment{{hid, fetch, clock, service.baseUrl()}, pump, sim::kDemoSignature});
  runWindow(app, [](CUpdaterDlg& dlg) { dlg.updateButton()->click(); });
  // Mode 1 opens with the bootloader-entry report, mode 2 with the begin command.
  const std::size_t first = mode == 0 ? 0 : 1;
  const std::size_t chunks = transfer::chunkCount(kTransferImageSize);
  if (at.size() < first + chunks) return -1;
  return perChunk(at, first, chunks);
}

// The same reports to the same kind of device in a bare loop: no pump, no progress bar.
double floorPerChunk(std::uint32_t mode) {
  const sim::Release offer = release(mode, kTransferImageSize);
  sim::SimulatedHidSystem hid;
  const auto unit = addUnit(hid, 0x0010, 1, offer);
  transfer::ReportBuffer buffer;
  if (mode == 1) {
    // The bootloader, as the program's transfer meets it.
    buffer.BootloaderEntryReport(sim::kDemoSignature);
    buffer.send(*hid.open(*hid.path(unit)), 65);
    hid.advance(std::chrono::seconds(1));
  }
  const auto device = hid.open(*hid.path(unit));
  std::uint16_t length = 0;
  device->getFeatureReportByteLength(length);
  if (mode == 2) {
    buffer.FramedBeginReport();
    buffer.send(*device, length);
  }
  std::vector<Clock::time_point> at;
  at.reserve(transfer::chunkCount(kTransferImageSize));
  hid.onReport = [&](sim::SimulatedHidSystem::UnitId, std::size_t) { at.push_back(Clock::now()); };
  const auto report = mode == 2 ? &transfer::ReportBuffer::FramedDataReport : &transfer::ReportBuffer::RawChunkReport;
  const std::vector<std::uint8_t>& image = offer.image;
  for (std::size_t k = 1; k <= transfer::chunkCount(image.size()); ++k) {
    (buffer.*report)(image, transfer::chunkOffset(k));
    buffer.send(*device, length);
  }
  return perChunk(at, 0, at.size());
}

int transferChild(std::uint32_t mode) {
  double program = 1e300;
  double floor = 1e300;
  for (int i = 0; i < kRepeats; ++i) {
    program = std::min(program, programPerChunk(mode));
    floor = std::min(floor, floorPerChunk(mode));
  }
  std::printf("program_us=%.4f\nfloor_us=%.4f\n", program, floor);
  return 0;
}

int scanChild() {
  constexpr int kDevices = 32;
  sim::FirmwareService service({{kVendor, 0x0010, release(0, 40)}});
  sim::SimulatedHidSystem hid;
  for (int i = 0; i < kDevices; ++i) addUnit(hid, 0x0010, i, std::nullopt);
  fakes::FakeClock clock;
  fakes::FakeListBox list;
  discovery::DeviceTable table;
  const std::string base = service.baseUrl();
  const auto query = [&](service::ServiceFetch& fetch, int i) {
    return service::QueryDeviceStatus(fetch, base, kVendor, 0x0010, 0x0104, "Bench Unit", serialOf(i));
  };
  double scan = 1e300;
  double open = 1e300;
  double fresh = 1e300;
  service::CurlFetch fetch;
  query(fetch, 0);  // the connection is open before any figure is taken
  for (int r = 0; r < kRepeats; ++r) {
    auto t = Clock::now();
    if (discovery::ScanDevices({hid, fetch, clock, base}, hid::GetHidGuid(), table, list) < 0) return 1;
    scan = std::min(scan, Micros(Clock::now() - t).count());
    t = Clock::now();
    for (int i = 0; i < kDevices; ++i) query(fetch, i);
    open = std::min(open, Micros(Clock::now() - t).count());
    t = Clock::now();
    for (int i = 0; i < kDevices; ++i) {
      service::CurlFetch own;
      query(own, i);
    }
    fresh = std::min(fresh, Micros(Clock::now() - t).count());
  }
  std::printf("scan_us=%.1f\nopen_us=%.1f\nfresh_us=%.1f\nlisted=%d\n", scan, open, fresh, list.GetCount());
  return 0;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Starts the peak resident size (VmHWM) afresh from the present size, so that the peak read
// later belongs to what ran in between.
bool resetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// One update of a direct-mode device against the driver's service (which serves an image of
// the product's size, or none), through the real window; the device keeps nothing it is sent.
int memoryChild(const std::string& baseUrl, std::uint16_t product) {
  sim::SimulatedHidSystem hid;
  addUnit(hid, product, 1, sim::Release{105, 0, 0, 0, {}});
  service::CurlFetch fetch;
  VirtualClock clock(hid);
  ui::QtMessagePump pump;
  CUpdaterApp app(UpdaterEnvironment{{hid, fetch, clock, baseUrl}, pump, sim::kDemoSignature});
  std::size_t reports = 0;
  hid.onReport = [&](sim::SimulatedHidSystem::UnitId, std::size_t) { ++reports; };
  long before = -1;
  long peak = -1;
  runWindow(app, [&](CUpdaterDlg& dlg) {
    if (!resetPeakResident()) return;
    before = statusKiB("VmRSS");
    dlg.updateButton()->click();
    peak = statusKiB("VmHWM");
  });
  std::printf("start_kib=%ld\npeak_kib=%ld\nreports=%zu\n", before, peak, reports);
  return 0;
}

// The window's first scan against the driver's service, then out: the driver times the line.
int startupChild(const std::string& baseUrl, int devices) {
  sim::SimulatedHidSystem hid;
  for (int i = 0; i < devices; ++i) addUnit(hid, 0x0010, i, std::nullopt);
  service::CurlFetch fetch;
  ui::SystemClock clock;
  ui::QtMessagePump pump;
  CUpdaterApp app(UpdaterEnvironment{{hid, fetch, clock, baseUrl}, pump, sim::kDemoSignature});
  QTimer::singleShot(0, [&] {
    std::printf("ready listed=%d\n", app.mainWindow() ? app.mainWindow()->deviceList()->GetCount() : -1);
    std::fflush(stdout);
    std::_Exit(0);
  });
  app.InitInstance();
  return 1;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A bootloader that never comes: the update waits its 60 seconds on the real clock, pumping.
int idleChild() {
  const sim::Release offer = release(1, 40);
  sim::FirmwareService service({{kVendor, 0x0010, offer}});
  sim::SimulatedHidSystem hid({}, sim::TimeKind::Real);
  addUnit(hid, 0x0010, 1, offer);
  service::CurlFetch fetch;
  ui::SystemClock clock;
  ui::QtMessagePump pump;
  // Another signature than the device's: it ignores the entry report and stays as it is.
  CUpdaterApp app(UpdaterEnvironment{{hid, fetch, clock, service.baseUrl()}, pump, sim::Signature{0, 0, 0}});
  double cpu = 0;
  double wall = 0;
  runWindow(app, [&](CUpdaterDlg& dlg) {
    const double cpu0 = cpuSeconds();
    const auto t = Clock::now();
    dlg.updateButton()->click();
    cpu = cpuSeconds() - cpu0;
    wall = std::chrono::duration<double>(Clock::now() - t).count();
  });
  std::printf("cpu_s=%.4f\nwall_s=%.3f\n", cpu, wall);
  return 0;
}

// The waiting scheme alone: 6000 ticks of a 10 ms sleep and one pass of Qt's event loop.
int idleFloorChild() {
  ui::SystemClock clock;
  ui::QtMessagePump pump;
  const double cpu0 = cpuSeconds();
  const auto t = Clock::now();
  for (int tick = 0; tick < 6000; ++tick) {
    clock.Sleep(10);
    pump.PumpPendingMessages();
  }
  std::printf("cpu_s=%.4f\nwall_s=%.3f\n", cpuSeconds() - cpu0,
              std::chrono::duration<double>(Clock::now() - t).count());
  return 0;
}

}  // namespace

int runChild(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  int argc = 1;
  char name[] = "quorvel-bench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  const std::string& what = args[0];
  if (what == "transfer" && args.size() == 2) return transferChild(static_cast<std::uint32_t>(std::stoul(args[1])));
  if (what == "scan") return scanChild();
  if (what == "memory" && args.size() == 3) return memoryChild(args[1], static_cast<std::uint16_t>(std::stoul(args[2])));
  if (what == "startup" && args.size() == 3) return startupChild(args[1], std::stoi(args[2]));
  if (what == "startup-floor") {
    std::printf("ready\n");
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (what == "idle") return idleChild();
  if (what == "idle-floor") return idleFloorChild();
  return 2;
}

}  // namespace floors
