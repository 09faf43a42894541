#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "discovery/Scan.h"
#include "hid/HotplugMonitor.h"
#include "transfer/ProcessState.h"
#include "transfer/UpdateProcedure.h"
#include "ui/Controls.h"

// Everything the program talks to (see transfer::UpdateEnvironment).
using UpdaterEnvironment = transfer::UpdateEnvironment;

// A front end's event loop watching the device-change registration: while the watch exists, the
// loop calls the delivery it was given whenever the registration has events pending, and only
// while it dispatches events (its modal loop or the update's pump). Destroying it ends the watch.
class NotificationWatch {
 public:
  virtual ~NotificationWatch() = default;
};

// What a front end adds to the controller; every part may be left empty.
struct FrontEndHooks {
  // Starts the event loop's watch of `fd` (hid::HotplugMonitor::fd) with `deliver` as its
  // handler. Empty: nothing watches, and events wait until DeliverPendingDeviceChanges is called.
  std::function<std::unique_ptr<NotificationWatch>(int fd, std::function<void()> deliver)> watchNotifications;
  // Runs after every scan: the window's data exchange.
  std::function<void()> afterScan;
  // Told of each device a scan lists, right after its entry (discovery::ScanDevices's onListed):
  // for a front end that shows more than the list.
  std::function<void(const discovery::ListedDevice&)> onListed;
};

// The main window's event rules and its device-change registration, written once over ui/'s
// interfaces for every front end: the Qt window, the Win32 window and the command line. A front
// end binds its events to these handlers and makes its event loop call
// DeliverPendingDeviceChanges when the registration is ready; what stays with it is its
// platform's: the window menu, the icon, painting, the About box.
class UpdaterController {
 public:
  UpdaterController(UpdaterEnvironment environment, transfer::ProcessState& state, FrontEndHooks hooks = {});
  // Ends the registration, if it is still held.
  ~UpdaterController();
  UpdaterController(const UpdaterController&) = delete;
  UpdaterController& operator=(const UpdaterController&) = delete;

  // The controls, once the front end has bound them; before any other call but the destructor.
  void bindControls(ui::ListBox& list, ui::ProgressBar& progress, ui::Button& button);

  // The window's initialisation after its menu and icon: fetch the HID class, run the first scan
  // and enable the button exactly when it counts an update, switch rescanning on, and register
  // for device changes (hidNotifyHandle), watched by the front end's event loop.
  void OnInitDialog();
  // Rebuilds the list and the device table and returns the updatable count.
  int ScanDevices();
  // The selection rule: an entry of a device the service has no firmware for cannot stay
  // selected, and the button is enabled exactly when something stays selected.
  void OnSelchangeDeviceList();
  // One device-change notification: an arrival is offered to the awaited arrival, and while
  // rescanning is on, every arrival and completed removal rescans and sets the button from the
  // updatable count. Any other event type does nothing. Returns true for every event.
  bool OnDeviceChange(std::uint32_t eventType, const hid::DeviceChangeRecord* eventData);
  // The update procedure over the bound controls; `observer`, when given, is told of its phases
  // and outcomes and can change nothing of what it sends.
  void OnUpdateFirmware(transfer::UpdateObserver* observer = nullptr);
  // The close request's own steps: abortRequested, never undone, then the registration released,
  // so that no later event is delivered. The front end passes the request on to its platform.
  void OnClose();

  // Hands the registration's pending events to OnDeviceChange, oldest first. Without a
  // registration (none made, or released by the close request) it does nothing.
  void DeliverPendingDeviceChanges();
  bool registered() const { return m_hidNotifyHandle != nullptr; }

 private:
  void RegisterHidNotification();
  void ReleaseHidNotification();

  UpdaterEnvironment m_environment;
  transfer::ProcessState& m_state;
  FrontEndHooks m_hooks;
  ui::ListBox* m_list = nullptr;
  ui::ProgressBar* m_progress = nullptr;
  ui::Button* m_button = nullptr;
  // The registration for device-change notifications, from OnInitDialog to the close request,
  // and the front end's watch that delivers its events.
  std::unique_ptr<hid::HotplugMonitor> m_hidNotifyHandle;
  std::unique_ptr<NotificationWatch> m_hidNotifyWatch;
};
