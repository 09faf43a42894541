#pragma once

#include <functional>

#include "cli/InterruptRequests.h"
#include "hid/HotplugMonitor.h"
#include "ui/Controls.h"

namespace cli {

// The command line's event loop, a poll() over two descriptors: the hot-plug monitor's and the
// interrupt pipe's. It runs only when the update procedure pumps, handling once what is pending
// then and never blocking, so device changes and the close request reach their handlers inside
// the procedure's pumps, on its thread, exactly where the window's handlers run; between pumps
// events wait in the kernel. A Qt event loop would add a dispatcher whose only work were these
// two descriptors.
class ConsolePump final : public ui::MessagePump {
 public:
  using DeviceChangeHandler = std::function<void(const hid::DeviceChangeEvent&)>;

  // Delivers the monitor's events to `onDeviceChange`; null stops watching.
  void watchDevices(hid::HotplugMonitor* monitor, DeviceChangeHandler onDeviceChange);
  // Calls `onInterrupt` for every pump that finds a request pending; null stops watching.
  void watchInterrupts(InterruptRequests* interrupts, std::function<void()> onInterrupt);

  void PumpPendingMessages() override;

 private:
  hid::HotplugMonitor* m_monitor = nullptr;
  DeviceChangeHandler m_onDeviceChange;
  InterruptRequests* m_interrupts = nullptr;
  std::function<void()> m_onInterrupt;
};

}  // namespace cli
