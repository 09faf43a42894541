/*
 * Implements the shared window rules by passing each handler to the discovery and transfer
 * functions, over the bound controls and the shared process state. bindControls must come first,
 * because every handler dereferences the stored control pointers. startDevices runs the first scan
 * and hands the device-change registration back to its caller. Every scan, whether from startup, a
 * device change or the update procedure, runs afterScan when one was given.
 */
#include "controller/MainWindowRules.h"

#include "discovery/DeviceChange.h"
#include "discovery/Scan.h"
#include "discovery/SelectionRule.h"

MainWindowRules::MainWindowRules(UpdaterEnvironment environment, transfer::ProcessState& state,
                                 std::function<void()> afterScan)
    : m_environment(std::move(environment)), m_state(state), m_afterScan(std::move(afterScan)) {}

void MainWindowRules::bindControls(ui::ListBox& list, ui::ProgressBar& progress, ui::Button& button) {
  m_list = &list;
  m_progress = &progress;
  m_button = &button;
}

std::unique_ptr<hid::HotplugMonitor> MainWindowRules::startDevices() {
  // The class GUID is stored before the first scan, because the scan reads it from the state.
  m_state.hidClassGuid = hid::GetHidGuid();
  m_button->EnableWindow(ScanDevices() != 0);
  m_state.flags.rescanEnabled = true;
  return m_environment.hid.registerNotification(m_state.hidClassGuid);
}

int MainWindowRules::ScanDevices() {
  const int count = discovery::ScanDevices(m_environment, m_state.hidClassGuid, m_state.deviceTable, *m_list);
  if (m_afterScan) m_afterScan();
  return count;
}

void MainWindowRules::OnSelchangeDeviceList() {
  m_button->EnableWindow(discovery::applySelectionRule(m_state.deviceTable, *m_list) != 0);
}

bool MainWindowRules::OnDeviceChange(std::uint32_t eventType, const hid::DeviceChangeRecord* eventData) {
  return discovery::handleDeviceChange(m_state.arrival, m_state.flags.rescanEnabled, eventType, eventData,
                                       [this] { return ScanDevices(); }, *m_button);
}

void MainWindowRules::OnUpdateFirmware() {
  transfer::runUpdateProcedure(m_environment, {*m_list, *m_progress, *m_button}, m_state,
                               [this] { return ScanDevices(); }, m_observer);
}
