#pragma once

#include <windows.h>

#include <dbt.h>

#include <deque>
#include <memory>
#include <optional>

#include "hid/HidSystem.h"
#include "hid/HotplugMonitor.h"
#include "hid/Wakeup.h"

namespace hid {

// One WM_DEVICECHANGE as the seam carries it: the event type (wParam) and, when the message has
// a record (lParam), its device type and, for a device interface, the interface's path in the
// form the open takes (8-bit, in the process's ANSI code page). The record is read only within
// the size its header declares, so a short or unterminated record is cut, never overrun.
// nullopt for a record too short to hold its own header.
std::optional<DeviceChangeEvent> translateDeviceChange(WPARAM eventType, LPARAM eventData);

// The registration for the HID class's device-interface notifications. Windows delivers them as
// WM_DEVICECHANGE to a window: this one is a message-only window of its own, made on the thread
// that registers, so its messages are handled only while that thread dispatches messages (in a
// modal loop or the update procedure's pump), as the program's design wants. Each one is queued
// and raises the wakeup behind fd(); receive() hands them over. Destroying it unregisters.
class WinDeviceNotification final : public HotplugMonitor {
 public:
  explicit WinDeviceNotification(const HidClassGuid& classGuid);
  ~WinDeviceNotification() override;
  WinDeviceNotification(const WinDeviceNotification&) = delete;
  WinDeviceNotification& operator=(const WinDeviceNotification&) = delete;

  bool registered() const { return m_notify != nullptr; }
  HWND window() const { return m_window; }

  int fd() const override { return m_wakeup.fd(); }
  std::vector<DeviceChangeEvent> receive() override;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  Wakeup m_wakeup;
  HWND m_window = nullptr;
  HDEVNOTIFY m_notify = nullptr;
  std::deque<DeviceChangeEvent> m_pending;
};

// Null when the window or the registration cannot be made.
std::unique_ptr<WinDeviceNotification> createDeviceNotification(const HidClassGuid& classGuid);

}  // namespace hid
