// A device of the family on a USB gadget: the family's firmware model (sim/FirmwareModel.h)
// behind a HID interface served over FunctionFS.
//
//   quorvel_gadget_device --ep0=... --gadget=... --udc=... --state=... (see GadgetUnit.h)
//
// Before it signals that it is ready it writes its identity to the gadget's configfs attributes;
// the test then binds the gadget. Every feature report goes to the model, which may refuse it;
// the report log says why. When the model restarts (into its bootloader, back to the application
// after an image, or into its bootloader again after an image it could not take), the device
// does what a USB device does: it leaves the bus (unbinds the gadget), waits until the host has
// seen it go, takes the IDs, bcdDevice and product string the model now has, and comes back
// (binds again). A version taken in place by the framed end command is the same on USB: the host
// reads bcdDevice only when the device enumerates, so the device restarts under its own IDs to
// show it. Every bind is a power-up: a test that unplugs and plugs the gadget in again cuts off
// the transfer under way, and a device in its bootloader comes back as its bootloader. Runs until
// SIGTERM or SIGINT.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FfsHidFunction.h"
#include "GadgetUnit.h"
#include "Sysfs.h"
#include "hid/linux/UniqueFd.h"
#include "sim/FirmwareModel.h"

namespace fs = std::filesystem;
using namespace systemtest;
using Role = sim::FirmwareModel::Role;
using Effect = sim::FirmwareModel::Effect;

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void requestStop(int) { g_stopRequested = 1; }

// A generous bound for the host to notice that a device left; it takes milliseconds.
constexpr auto kDisconnectTimeout = std::chrono::seconds(20);

std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

class GadgetDevice final : public FfsHidFunction::Handler {
 public:
  explicit GadgetDevice(DeviceProgramOptions options)
      : m_options(std::move(options)),
        m_model(m_options.identity, m_options.offer, m_options.signature),
        m_name(m_options.identity.product + " " + m_options.identity.serial) {}

  Result start() {
    // One configuration descriptor serves both roles; see FfsHidFunction::open.
    if (sim::applicationReportDescriptor().size() != sim::bootloaderReportDescriptor().size())
      return Result::failure("the application's and the bootloader's report descriptors differ in length");
    m_reportLog.reset(::open((m_options.stateDir / "reports.log").c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
    if (!m_reportLog.valid()) return Result::failure(errnoText("open the report log"));
    if (Result written = writeIdentity(); !written.ok()) return written;
    writeStatus();
    const auto length = static_cast<std::uint16_t>(m_model.reportDescriptor().size());
    if (Result opened = m_function.open(m_options.ep0, length, m_name); !opened.ok()) return opened;
    if (m_options.readyFd >= 0) {
      const UniqueFd ready(m_options.readyFd);
      const char byte = 1;
      if (::write(ready.get(), &byte, 1) != 1) return Result::failure(errnoText("signal ready"));
    }
    std::printf("%s: ready on %s, %s\n", m_name.c_str(), m_options.udc.c_str(), m_options.ep0.c_str());
    std::fflush(stdout);
    return {};
  }

  Result serve() {
    Result served = m_function.serve(*this, g_stopRequested);
    std::printf("%s: stopped after %u SET_REPORT requests (%u lost to EIDRM, %u stalled requests)\n", m_name.c_str(),
                m_function.setReports(), m_function.overtaken(), m_function.stalled());
    return served;
  }

  std::span<const std::uint8_t> reportDescriptor() const override { return m_model.reportDescriptor(); }

  void bound() override {
    m_model.powerCycle();
    ++m_status.binds;
    m_firstSinceBind = true;
    m_arrivals.clear();
    writeStatus();
  }

  void setReport(std::uint16_t value, std::uint16_t index, std::span<const std::uint8_t> data) override {
    m_arrivals.push_back(monotonicNs());
    const Role role = m_model.role();

    // The model takes the report as the program laid it out, its report ID first. usbhid sends
    // an unnumbered report (ID 0 in wValue's low byte) without that byte, and a numbered one
    // with it, the ID repeated as the first data byte.
    m_report.clear();
    if ((value & 0xFF) == 0) m_report.push_back(0x00);
    m_report.insert(m_report.end(), data.begin(), data.end());
    const int endedBefore = m_model.transfersEnded();
    const Effect effect = m_model.onFeatureReport(m_report);
    ++m_status.reports;
    if (m_model.lastRefusal() != sim::Refusal::None) ++m_status.refused;

    const std::string line = reportLogLine(role, value, index, data, m_model.lastReason());
    if (::write(m_reportLog.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      std::perror("report log");

    const bool ended = m_model.transfersEnded() != endedBefore;
    if (ended) {
      recordTransfer();
    } else if (m_firstSinceBind) {
      writeStatus();
    }
    m_firstSinceBind = false;
    if (effect != Effect::None) restart();
  }

 private:
  Result writeIdentity() {
    const sim::Identity identity = m_model.identity();
    const fs::path& g = m_options.gadgetDir;
    const std::pair<fs::path, std::string> attributes[] = {
        {g / "idVendor", "0x" + hex4(identity.vendorId)},
        {g / "idProduct", "0x" + hex4(identity.productId)},
        {g / "bcdDevice", "0x" + hex4(identity.bcdDevice)},
        {g / "strings/0x409/product", identity.product},
        {g / "strings/0x409/serialnumber", identity.serial},
    };
    for (const auto& [file, value] : attributes)
      if (Result written = writeAttribute(file, value); !written.ok()) return written;
    return {};
  }

  // The transfer that just ended: its image and when its reports came.
  void recordTransfer() {
    TransferTiming timing;
    timing.reports = static_cast<std::uint32_t>(m_arrivals.size());
    if (!m_arrivals.empty()) {
      timing.firstNs = m_arrivals.front();
      timing.lastNs = m_arrivals.back();
      std::vector<std::int64_t> gaps;
      for (std::size_t i = 1; i < m_arrivals.size(); ++i) gaps.push_back(m_arrivals[i] - m_arrivals[i - 1]);
      if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
        timing.medianGapNs = gaps[gaps.size() / 2];
      }
    }
    m_arrivals.clear();
    m_status.transfers.push_back(timing);
    const fs::path image = m_options.stateDir / ("image-" + std::to_string(m_model.transfersEnded()) + ".bin");
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_model.lastImage().data()),
              static_cast<std::streamsize>(m_model.lastImage().size()));
    if (!out) std::fprintf(stderr, "%s: cannot write %s\n", m_name.c_str(), image.c_str());
    writeStatus();
  }

  // Leaves the bus and comes back as the model now is.
  void restart() {
    std::printf("%s: restarts as %s %s:%s bcdDevice %s\n", m_name.c_str(),
                m_model.role() == Role::Application ? "application" : "bootloader",
                hex4(m_model.identity().vendorId).c_str(), hex4(m_model.identity().productId).c_str(),
                hex4(m_model.identity().bcdDevice).c_str());
    std::fflush(stdout);
    const fs::path udcFile = m_options.gadgetDir / "UDC";
    if (Result unbound = writeAttribute(udcFile, "\n"); !unbound.ok()) {
      std::fprintf(stderr, "%s: %s\n", m_name.c_str(), unbound.error.c_str());
      return;
    }
    // Back only once the host has seen the device go, so that its removal comes before the
    // arrival, as with a real device.
    if (!waitUntil([&] { return !usbDeviceOnUdc(m_options.udc); }, kDisconnectTimeout))
      std::fprintf(stderr, "%s: the host still sees the device after unbinding\n", m_name.c_str());
    if (Result written = writeIdentity(); !written.ok()) std::fprintf(stderr, "%s: %s\n", m_name.c_str(), written.error.c_str());
    writeStatus();
    if (Result bound = writeAttribute(udcFile, m_options.udc); !bound.ok())
      std::fprintf(stderr, "%s: %s\n", m_name.c_str(), bound.error.c_str());
  }

  // Replaced whole (written aside, then renamed), so that a reader never sees half of it.
  void writeStatus() {
    m_status.role = m_model.role();
    m_status.identity = m_model.identity();
    m_status.transfersEnded = static_cast<std::uint32_t>(m_model.transfersEnded());
    m_status.transfersAccepted = static_cast<std::uint32_t>(m_model.transfersAccepted());
    const fs::path file = m_options.stateDir / "status";
    const fs::path aside = m_options.stateDir / "status.new";
    {
      std::ofstream out(aside, std::ios::trunc);
      out << formatStatus(m_status);
    }
    std::error_code error;
    fs::rename(aside, file, error);
    if (error) std::fprintf(stderr, "%s: cannot write its status: %s\n", m_name.c_str(), error.message().c_str());
  }

  DeviceProgramOptions m_options;
  sim::FirmwareModel m_model;
  std::string m_name;
  FfsHidFunction m_function;
  UniqueFd m_reportLog;
  DeviceStatus m_status;
  bool m_firstSinceBind = false;
  std::vector<std::int64_t> m_arrivals;  // of the reports since the last bind or transfer end
  std::vector<std::uint8_t> m_report;
};

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<DeviceProgramOptions> options = parseArguments(std::span(argv + 1, static_cast<std::size_t>(argc - 1)), error);
  if (!options) {
    std::fprintf(stderr, "%s: %s\nusage: %s --ep0=FILE --gadget=DIR --udc=NAME --state=DIR ... (see GadgetUnit.h)\n",
                 argv[0], error.c_str(), argv[0]);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = requestStop;  // no SA_RESTART: the poll returns and the loop ends
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  GadgetDevice device(std::move(*options));
  if (Result started = device.start(); !started.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], started.error.c_str());
    return 1;
  }
  if (Result served = device.serve(); !served.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], served.error.c_str());
    return 1;
  }
  return 0;
}
