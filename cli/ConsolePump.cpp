#include "cli/ConsolePump.h"

#include <poll.h>

namespace cli {

void ConsolePump::watchDevices(hid::HotplugMonitor* monitor, DeviceChangeHandler onDeviceChange) {
  m_monitor = monitor;
  m_onDeviceChange = std::move(onDeviceChange);
}

void ConsolePump::watchInterrupts(InterruptRequests* interrupts, std::function<void()> onInterrupt) {
  m_interrupts = interrupts;
  m_onInterrupt = std::move(onInterrupt);
}

void ConsolePump::PumpPendingMessages() {
  // poll() ignores a negative descriptor: what is not watched is never ready.
  pollfd ready[2] = {{m_monitor ? m_monitor->fd() : -1, POLLIN, 0}, {m_interrupts ? m_interrupts->fd() : -1, POLLIN, 0}};
  if (::poll(ready, 2, 0) <= 0) return;
  if (m_monitor && (ready[0].revents & POLLIN) != 0) {
    for (const hid::DeviceChangeEvent& event : m_monitor->receive()) m_onDeviceChange(event);
  }
  // The close request is handled after the device changes of the same pump, as a window handles
  // the events of one pass in the order they are taken; the handler may stop the watching.
  if (m_interrupts && (ready[1].revents & POLLIN) != 0 && m_interrupts->take()) m_onInterrupt();
}

}  // namespace cli
