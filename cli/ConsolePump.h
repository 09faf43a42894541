#pragma once

#include <functional>

#include "cli/InterruptRequests.h"
#include "ui/Controls.h"

namespace cli {

// The command line's event loop, a poll() over two descriptors: the device-change registration's
// and the interrupt pipe's. It runs only when the update procedure pumps, handling once what is
// pending then and never blocking, so device changes and the close request reach their handlers
// inside the procedure's pumps, on its thread, exactly where the window's handlers run; between
// pumps events wait in the kernel. A Qt event loop would add a dispatcher whose only work were
// these two descriptors.
class ConsolePump final : public ui::MessagePump {
 public:
  // Calls `deliver` for every pump that finds `fd` readable; -1 stops watching.
  void watchDevices(int fd, std::function<void()> deliver);
  // Calls `onInterrupt` for every pump that finds a request pending; null stops watching.
  void watchInterrupts(InterruptRequests* interrupts, std::function<void()> onInterrupt);

  void PumpPendingMessages() override;

 private:
  int m_devicesFd = -1;
  std::function<void()> m_deliverDevices;
  InterruptRequests* m_interrupts = nullptr;
  std::function<void()> m_onInterrupt;
};

}  // namespace cli
