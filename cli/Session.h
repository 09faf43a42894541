#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ConsolePump.h"
#include "discovery/Scan.h"
#include "transfer/ProcessState.h"
#include "transfer/UpdateProcedure.h"
#include "ui/SortedListBox.h"

namespace cli {

// A progress bar that keeps its range and position for a view to draw.
class ConsoleProgressBar final : public ui::ProgressBar {
 public:
  void SetRange(std::uint16_t lower, std::uint16_t upper) override;
  void SetPos(int position) override;

  // The position as a share of the range, 0 to 100; a position outside shows as the nearer bound.
  int percent() const;
  // Runs after every change.
  std::function<void()> onChange;

 private:
  int m_lower = 0;
  int m_upper = 100;
  int m_position = 0;
};

// A button that remembers whether it is enabled, as the window's does for its user.
class ConsoleButton final : public ui::Button {
 public:
  void EnableWindow(bool enable) override { m_enabled = enable; }
  bool enabled() const { return m_enabled; }

 private:
  bool m_enabled = false;
};

// The core as the window composes it, behind console controls: the process-wide state, the list
// (the window's sorted list, without a window), the bar and the button, the scan, and the
// device-change handling. It also keeps what each scan learnt of the devices it listed, which
// the window has no place to show.
class Session {
 public:
  Session(const CliEnvironment& environment, ConsolePump& pump);

  // The window's ScanDevices: rebuilds the list and the table and returns the updatable count.
  int ScanDevices();
  // What the last scan learnt of the device of list entry `index`; null when there is none.
  const discovery::ListedDevice* listedAt(int index) const;
  const std::vector<discovery::ListedDevice>& listed() const { return m_listed; }

  // The window's initialisation: the first scan with the button set from it, rescanning on, and
  // the registration for device changes. Returns the updatable count.
  int OnInitDialog();
  // Registers for device changes, which the pump delivers to the window's handler. False when no
  // registration could be made (then, as in the window, a bootloader wait can only end by its
  // time limit).
  bool RegisterHidNotification();
  // The close request: abortRequested, and the registration released.
  void OnClose();

  // The update procedure, as the button's handler runs it.
  void OnUpdateFirmware(transfer::UpdateObserver& observer);

  transfer::ProcessState& state() { return m_state; }
  ui::SortedListBox& list() { return m_list; }
  ConsoleProgressBar& progress() { return m_progress; }

 private:
  const CliEnvironment& m_cli;
  ConsolePump& m_pump;
  transfer::UpdateEnvironment m_environment;
  transfer::ProcessState m_state;
  ui::SortedListBox m_list;
  ConsoleProgressBar m_progress;
  ConsoleButton m_button;
  std::vector<discovery::ListedDevice> m_listed;
  std::unique_ptr<hid::HotplugMonitor> m_hidNotifyHandle;
};

}  // namespace cli
