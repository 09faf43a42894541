#include "cli/Session.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace cli {

namespace {

// The registration watched by the pump's poll().
class PumpWatch final : public NotificationWatch {
 public:
  PumpWatch(ConsolePump& pump, int fd, std::function<void()> deliver) : m_pump(pump) {
    m_pump.watchDevices(fd, std::move(deliver));
  }
  // Registering -1 with an empty callback stops the pump from watching once the controller drops
  // the watch.
  ~PumpWatch() override { m_pump.watchDevices(-1, {}); }
  PumpWatch(const PumpWatch&) = delete;
  PumpWatch& operator=(const PumpWatch&) = delete;

 private:
  ConsolePump& m_pump;
};

}  // namespace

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
  // With range 0 to 200, position 50 gives 25. A position past either bound is clamped first, so
  // the result stays within 0 to 100.
  return static_cast<int>(static_cast<long long>(shown - m_lower) * 100 / (m_upper - m_lower));
}

// m_controller is declared last, so m_state, the controls and both vectors already exist when it
// receives m_state and the callbacks that touch m_listing and m_listed.
Session::Session(const CliEnvironment& environment, ConsolePump& pump)
    : m_controller({{environment.hid, environment.fetch, environment.clock, environment.serviceBaseUrl},
                    pump,
                    environment.bootloaderSignature,
                    service::kDownloadLimits,
                    environment.requireDigest},
                   m_state,
                   {[&pump](int fd, std::function<void()> deliver) -> std::unique_ptr<NotificationWatch> {
                      return std::make_unique<PumpWatch>(pump, fd, std::move(deliver));
                    },
                    [this] { m_listed = std::exchange(m_listing, {}); },
                    [this](const discovery::ListedDevice& device) { m_listing.push_back(device); }}) {
  m_controller.bindControls(m_list, m_progress, m_button);
  // list scans without initialising a window, which is where the HID class is fetched.
  m_state.hidClassGuid = hid::GetHidGuid();
}

const discovery::ListedDevice* Session::listedAt(int index) const {
  // Entries are matched by the slot stored as item data, not by index, because the list is sorted.
  // The result is null when no device of the last finished scan has that slot.
  const std::uint32_t slot = m_list.GetItemData(index);
  const auto it = std::find_if(m_listed.begin(), m_listed.end(), [slot](const discovery::ListedDevice& device) {
    return static_cast<std::uint32_t>(device.slot) == slot;
  });
  return it == m_listed.end() ? nullptr : &*it;
}

}  // namespace cli
