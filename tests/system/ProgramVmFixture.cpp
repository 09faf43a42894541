/*
 * Supplies the system fixture: options read from the environment, a rig of gadgets for the demo's
 * units, a clock and a pump that record what the shared transfer::ProcessState shows while the
 * window runs, and helpers that read the window's list and the service's recorded requests. SetUp
 * parses the options once, checks that the monitor source the hidraw layer would choose matches
 * this run, plugs in every gadget and, under udev, waits for udevd to settle; a test then opens
 * the window through runWindow.
 */
#include "ProgramVmFixture.h"

#include <QCoreApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>

#include "ModalRun.h"
#include "Process.h"

namespace systemtest {

// QUORVEL_VM_MONITOR accepts only "udev" or "kernel"; any other text fails rather than falling
// back to a default.
std::optional<VmProgramOptions> vmProgramOptions(std::string& error) {
  const char* deviceProgram = std::getenv("QUORVEL_VM_DEVICE_PROGRAM");
  const char* program = std::getenv("QUORVEL_VM_PROGRAM");
  const char* monitor = std::getenv("QUORVEL_VM_MONITOR");
  if (!deviceProgram || !program || !monitor) {
    error = "QUORVEL_VM_DEVICE_PROGRAM, QUORVEL_VM_PROGRAM and QUORVEL_VM_MONITOR must be set (see program-vm.sh)";
    return std::nullopt;
  }
  VmProgramOptions options{deviceProgram, program, hid::MonitorSource::Udev};
  if (std::string(monitor) == "kernel") {
    options.monitor = hid::MonitorSource::Kernel;
  } else if (std::string(monitor) != "udev") {
    error = std::string("QUORVEL_VM_MONITOR is neither udev nor kernel: ") + monitor;
    return std::nullopt;
  }
  return options;
}

::testing::AssertionResult succeeded(const Result& result) {
  return result.ok() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << result.error;
}

GadgetRig::GadgetRig(const sim::Rig& rig, const std::filesystem::path& deviceProgram)
    : m_signature(rig.signature), m_deviceProgram(deviceProgram), m_units(rig.units) {}

Result GadgetRig::add(const sim::RigUnit& unit) {
  // The gadget is kept even when create fails, so indices into m_gadgets follow the order units
  // were added.
  m_gadgets.push_back(std::make_unique<Gadget>(unit.identity, unit.offer, m_signature));
  return m_gadgets.back()->create(m_deviceProgram);
}

// All units are created before any is plugged; the first is plugged alone, the rest bound
// afterwards, and nodes are awaited only once all are bound. The first failure stops the sequence
// and is returned.
Result GadgetRig::plugAll() {
  for (const sim::RigUnit& unit : m_units)
    if (Result created = add(unit); !created.ok()) return created;
  if (m_gadgets.empty()) return {};
  if (Result plugged = m_gadgets.front()->plug(); !plugged.ok()) return plugged;
  for (std::size_t i = 1; i < m_gadgets.size(); ++i)
    if (Result bound = m_gadgets[i]->bind(); !bound.ok()) return bound;
  for (const std::unique_ptr<Gadget>& gadget : m_gadgets)
    if (Result enumerated = gadget->awaitNode(); !enumerated.ok()) return enumerated;
  return {};
}

void CountingClock::Sleep(unsigned milliseconds) {
  // Each sleep counts under the pattern armed at that moment: three sleeps while the pattern is
  // "VID" make sleepsFor("VID") return 3.
  ++m_sleeps[m_state.arrival.pattern()];
  m_clock.Sleep(milliseconds);
}

int CountingClock::sleepsFor(const std::string& pattern) const {
  const auto it = m_sleeps.find(pattern);
  // A pattern never slept under gives 0.
  return it == m_sleeps.end() ? 0 : it->second;
}

void ObservingPump::PumpPendingMessages() {
  m_pump.PumpPendingMessages();
  // Checked after pumping, so an arrival the handler records during this pump is caught; only the
  // first path per pattern is kept.
  if (m_state.arrival.seen() && !m_arrivals.contains(m_state.arrival.pattern()))
    m_arrivals.emplace(m_state.arrival.pattern(), m_state.arrival.path());
}

const VmProgramOptions& ProgramVmTest::options() {
  // Parsed once per test binary; a missing or wrong variable aborts it, since no test could run
  // without them.
  static const VmProgramOptions parsed = [] {
    std::string error;
    std::optional<VmProgramOptions> found = vmProgramOptions(error);
    if (!found) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return *found;
  }();
  return parsed;
}

void ProgramVmTest::SetUp() {
  // Checked before any gadget is plugged, so a run for the wrong monitor stops early.
  ASSERT_EQ(hid::chooseMonitorSource("/run"), options().monitor)
      << "the program's monitor would listen to the other source than this run is for";
  gadgets = std::make_unique<GadgetRig>(rig, options().deviceProgram);
  ASSERT_TRUE(succeeded(gadgets->plugAll()));
  if (options().monitor == hid::MonitorSource::Udev) {
    // udevd passes events on once it has handled them, which under TCG can be a second or more
    // later: events of the test before (a bootloader's arrival among them) would reach the window.
    const std::optional<CommandOutput> settled = runCommand({"udevadm", "settle", "--timeout=120"});
    ASSERT_TRUE(settled && settled->status == 0) << "udevadm settle";
  }
}

int ProgramVmTest::runWindow(const std::function<void(CUpdaterDlg&)>& whileOpen) {
  // The dialog gets the fixture's own hid, fetch, clock, pump and state, so a test can inspect
  // them once the window closes.
  dialog = std::make_unique<CUpdaterDlg>(
      UpdaterEnvironment{{hid, fetch, clock, service->baseUrl()}, pump, rig.signature}, state);
  return testsupport::runModally(*dialog, whileOpen, std::chrono::minutes(5));
}

std::vector<std::string> ProgramVmTest::listed(const CUpdaterDlg& dlg) {
  std::vector<std::string> lines;
  for (int i = 0; i < dlg.deviceList()->GetCount(); ++i)
    lines.push_back((dlg.deviceList()->GetSel(i) > 0 ? "[x] " : "[ ] ") + dlg.deviceList()->GetText(i));
  return lines;
}

::testing::AssertionResult ProgramVmTest::awaitList(const CUpdaterDlg& dlg, const std::vector<std::string>& expected) {
  const auto deadline = std::chrono::steady_clock::now() + kSettleTimeout;
  // QTest::qWait handles events while waiting, so the window can rescan; at the deadline the
  // failure lists the lines as they stand.
  while (listed(dlg) != expected) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::testing::AssertionResult failure = ::testing::AssertionFailure();
      failure << "the list never became what was expected; it is:";
      for (const std::string& line : listed(dlg)) failure << "\n  " << line;
      return failure;
    }
    QTest::qWait(50);
  }
  return ::testing::AssertionSuccess();
}

std::string ProgramVmTest::statusQueryOf(const sim::Identity& identity) const {
  // The texts go as they are but for what a URL cannot carry; the rig's have spaces alone.
  const auto escaped = [](const std::string& text) {
    std::string out;
    // "Pedal Box" becomes "Pedal%20Box".
    for (const char c : text) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  };
  char query[512];
  // Vendor and product IDs go as four lower-case hex digits; the version is the high byte of
  // bcdDevice unpadded, then the low byte padded to two: 0x0102 gives "102", 0x0A05 gives "a05".
  std::snprintf(query, sizeof query, "%s?vid=%04x&pid=%04x&sn=%s&ver=%x%02x&name=%s&req=1", sim::HttpService::kFirmwarePath,
                static_cast<unsigned>(identity.vendorId), static_cast<unsigned>(identity.productId),
                escaped(identity.serial).c_str(), static_cast<unsigned>(identity.bcdDevice >> 8),
                static_cast<unsigned>(identity.bcdDevice & 0xFF), escaped(identity.product).c_str());
  return query;
}

std::vector<std::string> ProgramVmTest::statusQueries() const {
  std::vector<std::string> queries;
  for (const std::string& target : service->requests())
    if (target.ends_with("&req=1")) queries.push_back(target);
  return queries;
}

}  // namespace systemtest
