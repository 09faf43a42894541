/*
 * Drives the window's events over the shared process state. OnInitDialog runs the first scan and
 * registers for device changes. The front end's watch then feeds pending changes through
 * DeliverPendingDeviceChanges into OnDeviceChange, which rescans, and OnClose sets abortRequested
 * and drops the registration. Scans from every path go through ScanDevices, so onListed and
 * afterScan run for each one. The registration and its watch are owned here, and both OnClose and
 * the destructor release them watch first, then handle.
 */
#include "controller/UpdaterController.h"

#include "discovery/SelectionRule.h"

UpdaterController::UpdaterController(UpdaterEnvironment environment, transfer::ProcessState& state,
                                     FrontEndHooks hooks)
    : m_environment(std::move(environment)), m_state(state), m_hooks(std::move(hooks)) {}

// Releasing again after OnClose is harmless, since both resets then act on pointers that are
// already null.
UpdaterController::~UpdaterController() { ReleaseHidNotification(); }

void UpdaterController::bindControls(ui::ListBox& list, ui::ProgressBar& progress, ui::Button& button) {
  m_list = &list;
  m_progress = &progress;
  m_button = &button;
}

void UpdaterController::OnInitDialog() {
  m_state.hidClassGuid = hid::GetHidGuid();
  m_button->EnableWindow(ScanDevices() != 0);
  m_state.flags.rescanEnabled = true;
  RegisterHidNotification();
}

int UpdaterController::ScanDevices() {
  const int count = discovery::ScanDevices(m_environment, m_state.hidClassGuid, m_state.deviceTable, *m_list,
                                           m_hooks.onListed);
  if (m_hooks.afterScan) m_hooks.afterScan();
  return count;
}

void UpdaterController::OnSelchangeDeviceList() {
  m_button->EnableWindow(discovery::applySelectionRule(m_state.deviceTable, *m_list) != 0);
}

bool UpdaterController::OnDeviceChange(std::uint32_t eventType, const hid::DeviceChangeRecord* eventData) {
  if (eventType == hid::kDbtDeviceArrival) {
    // The arrival is recorded before the rescanning check, so it is recorded even while rescanning
    // is off.
    m_state.arrival.record(eventData);
  } else if (eventType != hid::kDbtDeviceRemoveComplete) {
    return true;
  }
  if (m_state.flags.rescanEnabled) m_button->EnableWindow(ScanDevices() != 0);
  return true;
}

void UpdaterController::OnUpdateFirmware(transfer::UpdateObserver* observer) {
  transfer::runUpdateProcedure(m_environment, {*m_list, *m_progress, *m_button}, m_state,
                               [this] { return ScanDevices(); }, observer);
}

void UpdaterController::OnClose() {
  m_state.flags.abortRequested = true;
  ReleaseHidNotification();
}

void UpdaterController::RegisterHidNotification() {
  // A registration that could not be made is kept as none: a bootloader wait then ends by its
  // time limit alone.
  m_hidNotifyHandle = m_environment.hid.registerNotification(m_state.hidClassGuid);
  // Without a registration, with a -1 descriptor or with no watch hook, any handle is kept but
  // nothing watches it, and events wait for an explicit DeliverPendingDeviceChanges call.
  if (!m_hidNotifyHandle || m_hidNotifyHandle->fd() == -1 || !m_hooks.watchNotifications) return;
  m_hidNotifyWatch = m_hooks.watchNotifications(m_hidNotifyHandle->fd(), [this] { DeliverPendingDeviceChanges(); });
}

void UpdaterController::DeliverPendingDeviceChanges() {
  if (!m_hidNotifyHandle) return;
  for (const hid::DeviceChangeEvent& event : m_hidNotifyHandle->receive()) OnDeviceChange(event.eventType, &event.record);
}

void UpdaterController::ReleaseHidNotification() {
  // The watch goes first: its loop must not wait on what the registration is about to close.
  m_hidNotifyWatch.reset();
  m_hidNotifyHandle.reset();
}
