#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ConsolePump.h"
#include "controller/UpdaterController.h"
#include "discovery/Scan.h"
#include "transfer/ProcessState.h"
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

// The window's controller behind console controls: the process-wide state, the list (the
// window's sorted list, without a window), the bar and the button, with the pump as the event
// loop that delivers device changes. The commands drive the controller as the window's events
// do. The session also keeps what each scan learnt of the devices it listed, which the window
// has no place to show.
class Session {
 public:
  Session(const CliEnvironment& environment, ConsolePump& pump);

  // The window's handlers: OnInitDialog, ScanDevices, OnUpdateFirmware, OnClose.
  UpdaterController& controller() { return m_controller; }

  // What the last scan learnt of the device of list entry `index`; null when there is none.
  const discovery::ListedDevice* listedAt(int index) const;
  const std::vector<discovery::ListedDevice>& listed() const { return m_listed; }

  transfer::ProcessState& state() { return m_state; }
  ui::SortedListBox& list() { return m_list; }
  ConsoleProgressBar& progress() { return m_progress; }

 private:
  transfer::ProcessState m_state;
  ui::SortedListBox m_list;
  ConsoleProgressBar m_progress;
  ConsoleButton m_button;
  // The facts of the last finished scan, and those of the scan under way.
  std::vector<discovery::ListedDevice> m_listed;
  std::vector<discovery::ListedDevice> m_listing;
  UpdaterController m_controller;
};

}  // namespace cli
