#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hid/HotplugMonitor.h"
#include "transfer/ProcessState.h"
#include "transfer/UpdateProcedure.h"
#include "ui/Controls.h"

// Everything the program talks to (see transfer::UpdateEnvironment).
using UpdaterEnvironment = transfer::UpdateEnvironment;

// The main window's rules, written once for both front ends (the Qt window of app/ and the
// Win32 window of app/win32/): each window binds its events to its own handlers, and these are
// their bodies, over ui/'s interfaces. What stays with each window is what is its platform's:
// the window menu, the icon, painting, and how the registration's events reach it.
class MainWindowRules {
 public:
  // `afterScan` runs after every scan: the window's data exchange.
  MainWindowRules(UpdaterEnvironment environment, transfer::ProcessState& state, std::function<void()> afterScan);

  // The controls, once the window's data exchange has bound them.
  void bindControls(ui::ListBox& list, ui::ProgressBar& progress, ui::Button& button);

  // OnInitDialog after the menu and the icon: fetch the HID class, run the first scan and set
  // the button from it, switch rescanning on, and register for device changes. Returns the
  // registration (hidNotifyHandle), which the window keeps until the close request; null when
  // watching is not possible.
  std::unique_ptr<hid::HotplugMonitor> startDevices();

  // Rebuilds the list and returns the updatable count.
  int ScanDevices();
  // The selection rule: an entry of a device the service has no firmware for cannot stay
  // selected, and the button is enabled exactly when something stays selected.
  void OnSelchangeDeviceList();
  bool OnDeviceChange(std::uint32_t eventType, const hid::DeviceChangeRecord* eventData);
  void OnUpdateFirmware();
  // Who OnUpdateFirmware tells of each entry's phases and outcome. The windows show none of it
  // beyond their controls, so only tests give one; not owned, null for none.
  void setUpdateObserver(transfer::UpdateObserver* observer) { m_observer = observer; }
  // The close request's first step; never undone.
  void requestAbort() { m_state.flags.abortRequested = true; }

 private:
  UpdaterEnvironment m_environment;
  transfer::ProcessState& m_state;
  std::function<void()> m_afterScan;
  ui::ListBox* m_list = nullptr;
  ui::ProgressBar* m_progress = nullptr;
  ui::Button* m_button = nullptr;
  transfer::UpdateObserver* m_observer = nullptr;
};
