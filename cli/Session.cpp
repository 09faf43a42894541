#include "cli/Session.h"

#include <algorithm>

#include "discovery/DeviceChange.h"

namespace cli {

void ConsoleProgressBar::SetRange(std::uint16_t lower, std::uint16_t upper) {
  m_lower = lower;
  m_upper = upper;
  if (onChange) onChange();
}

void ConsoleProgressBar::SetPos(int position) {
  m_position = position;
  if (onChange) onChange();
}

int ConsoleProgressBar::percent() const {
  if (m_upper <= m_lower) return 0;
  const int shown = std::clamp(m_position, m_lower, m_upper);
  return static_cast<int>(static_cast<long long>(shown - m_lower) * 100 / (m_upper - m_lower));
}

Session::Session(const CliEnvironment& environment, ConsolePump& pump)
    : m_cli(environment),
      m_pump(pump),
      m_environment{{environment.hid, environment.fetch, environment.clock, environment.serviceBaseUrl},
                    pump,
                    environment.bootloaderSignature} {
  m_state.hidClassGuid = hid::GetHidGuid();
}

int Session::ScanDevices() {
  m_listed.clear();
  const int count = discovery::ScanDevices(m_environment, m_state.hidClassGuid, m_state.deviceTable, m_list,
                                           [this](const discovery::ListedDevice& device) { m_listed.push_back(device); });
  return count;
}

const discovery::ListedDevice* Session::listedAt(int index) const {
  const std::uint32_t slot = m_list.GetItemData(index);
  const auto it = std::find_if(m_listed.begin(), m_listed.end(), [slot](const discovery::ListedDevice& device) {
    return static_cast<std::uint32_t>(device.slot) == slot;
  });
  return it == m_listed.end() ? nullptr : &*it;
}

bool Session::RegisterHidNotification() {
  m_hidNotifyHandle = m_cli.hid.registerNotification(m_state.hidClassGuid);
  if (!m_hidNotifyHandle || m_hidNotifyHandle->fd() < 0) return false;
  m_pump.watchDevices(m_hidNotifyHandle.get(), [this](const hid::DeviceChangeEvent& event) {
    discovery::handleDeviceChange(m_state.arrival, m_state.flags.rescanEnabled, event.eventType, &event.record,
                                  [this] { return ScanDevices(); }, m_button);
  });
  return true;
}

int Session::OnInitDialog() {
  const int count = ScanDevices();
  m_button.EnableWindow(count != 0);
  m_state.flags.rescanEnabled = true;
  RegisterHidNotification();
  return count;
}

void Session::OnClose() {
  m_state.flags.abortRequested = true;
  m_pump.watchDevices(nullptr, {});
  m_hidNotifyHandle.reset();
}

void Session::OnUpdateFirmware(transfer::UpdateObserver& observer) {
  transfer::runUpdateProcedure(m_environment, {m_list, m_progress, m_button}, m_state, [this] { return ScanDevices(); },
                               &observer);
}

}  // namespace cli
