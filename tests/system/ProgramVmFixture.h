#pragma once

// The whole program on a real kernel: the real main window (CUpdaterDlg) under Qt's offscreen
// platform, composed as main() composes it (the hidraw layer with its udev monitor, libcurl, the
// system clock, Qt's event dispatch), over emulated devices of the family on USB gadgets, and
// the local firmware service. Run inside the VM that run-vm.sh boots; see program-vm.sh.
//
// The environment names what the tests need:
//   QUORVEL_VM_DEVICE_PROGRAM  the device program (quorvel_gadget_device)
//   QUORVEL_VM_PROGRAM         the real program, built with its service URL on kVmServicePort
//   QUORVEL_VM_MONITOR         "udev" while udevd runs, "kernel" when it does not

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Gadget.h"
#include "app/qt/CUpdaterDlg.h"
#include "hid/linux/HidrawSystem.h"
#include "hid/linux/UdevMonitor.h"
#include "service/curl/CurlFetch.h"
#include "sim/FirmwareService.h"
#include "sim/Rig.h"
#include "transfer/ProcessState.h"
#include "ui/qt/QtMessagePump.h"

namespace systemtest {

// Generous: a rescan after a plug-in under TCG takes about a second.
inline constexpr std::chrono::seconds kSettleTimeout{60};

struct VmProgramOptions {
  std::filesystem::path deviceProgram;
  std::filesystem::path program;
  hid::MonitorSource monitor = hid::MonitorSource::Udev;
};
// nullopt, with the reason in `error`, when the environment lacks something.
std::optional<VmProgramOptions> vmProgramOptions(std::string& error);

::testing::AssertionResult succeeded(const Result& result);

// Every unit of a rig as a gadget.
class GadgetRig {
 public:
  explicit GadgetRig(const sim::Rig& rig, const std::filesystem::path& deviceProgram);

  // Creates and plugs in every unit: the first alone, so that it gets the lowest free hidraw
  // node, then all the others at once.
  Result plugAll();
  // A further unit of the rig's family, created and not plugged in.
  Result add(const sim::RigUnit& unit);

  Gadget& operator[](std::size_t unit) { return *m_gadgets.at(unit); }
  std::size_t size() const { return m_gadgets.size(); }

 private:
  sim::Signature m_signature;
  std::filesystem::path m_deviceProgram;
  std::vector<sim::RigUnit> m_units;
  std::vector<std::unique_ptr<Gadget>> m_gadgets;
};

// The program's clock on real time, counting the sleeps of each wait by the arrival pattern the
// wait was armed with: the bootloader's IDs, or "VID" for the final wait.
class CountingClock final : public ui::Clock {
 public:
  explicit CountingClock(const transfer::ProcessState& state) : m_state(state) {}
  void Sleep(unsigned milliseconds) override;
  int sleepsFor(const std::string& pattern) const;

 private:
  const transfer::ProcessState& m_state;
  ui::SystemClock m_clock;
  std::map<std::string, int> m_sleeps;
};

// Qt's pump, noting the path that the device-change handler recorded for the first awaited
// arrival it saw after each arming of a bootloader wait.
class ObservingPump final : public ui::MessagePump {
 public:
  explicit ObservingPump(const transfer::ProcessState& state) : m_state(state) {}
  void PumpPendingMessages() override;
  // By arrival pattern.
  const std::map<std::string, std::string>& arrivals() const { return m_arrivals; }

 private:
  const transfer::ProcessState& m_state;
  ui::QtMessagePump m_pump;
  std::map<std::string, std::string> m_arrivals;
};

// The demo's rig as gadgets (so the lists are those of the demo), the local firmware service
// answering for it, and the real main window on the real platform.
class ProgramVmTest : public ::testing::Test {
 protected:
  // Plugs in the rig; every test starts with the rig's devices at their first versions.
  void SetUp() override;

  int runWindow(const std::function<void(CUpdaterDlg&)>& whileOpen);

  // The list as the demo prints it: "[x] " before selected entries, "[ ] " before the others.
  static std::vector<std::string> listed(const CUpdaterDlg& dlg);
  // Lets the idle window handle events until its list is `expected`; false when it never is.
  static ::testing::AssertionResult awaitList(const CUpdaterDlg& dlg, const std::vector<std::string>& expected);

  // The status query that the program sends for a unit, as the service records it.
  std::string statusQueryOf(const sim::Identity& identity) const;
  std::vector<std::string> statusQueries() const;

  static const VmProgramOptions& options();

  sim::Rig rig = sim::demoRig();
  std::unique_ptr<GadgetRig> gadgets;
  std::unique_ptr<sim::FirmwareService> service = std::make_unique<sim::FirmwareService>(rig.catalog());
  hid::HidrawSystem hid;
  service::CurlFetch fetch;
  transfer::ProcessState state;
  CountingClock clock{state};
  ObservingPump pump{state};
  std::unique_ptr<CUpdaterDlg> dialog;
};

}  // namespace systemtest
