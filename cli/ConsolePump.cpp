#include "cli/ConsolePump.h"

#include <poll.h>

namespace cli {

void ConsolePump::watchDevices(int fd, std::function<void()> deliver) {
  m_devicesFd = fd;
  m_deliverDevices = std::move(deliver);
}

void ConsolePump::watchInterrupts(InterruptRequests* interrupts, std::function<void()> onInterrupt) {
  m_interrupts = interrupts;
  m_onInterrupt = std::move(onInterrupt);
}

void ConsolePump::PumpPendingMessages() {
  // poll() ignores a negative descriptor: what is not watched is never ready.
  pollfd ready[2] = {{m_devicesFd, POLLIN, 0}, {m_interrupts ? m_interrupts->fd() : -1, POLLIN, 0}};
  if (::poll(ready, 2, 0) <= 0) return;
  if (m_devicesFd >= 0 && (ready[0].revents & POLLIN) != 0) m_deliverDevices();
  // The close request is handled after the device changes of the same pump, as a window handles
  // the events of one pass in the order they are taken; the handler may stop the watching.
  if (m_interrupts && (ready[1].revents & POLLIN) != 0 && m_interrupts->take()) m_onInterrupt();
}

}  // namespace cli
