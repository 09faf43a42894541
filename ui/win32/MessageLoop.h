#pragma once

#include <windows.h>

#include <functional>

#include "ui/Controls.h"

namespace ui {

// The application's idle processing: called with the counts 0, 1, 2, ... while the queue is
// empty, until it returns false. The default has nothing to do.
class IdleHandler {
 public:
  virtual ~IdleHandler() = default;
  virtual bool OnIdle(long count) = 0;
};
// Installs the thread's idle handler (null: none); the caller keeps it alive while installed.
void setIdleHandler(IdleHandler* handler);

// Retrieves one message and handles it: a dialog's keyboard handling (IsDialogMessage for the
// running dialog it belongs to) first, and unless that consumed it, translation and dispatch.
// false when the message was WM_QUIT.
bool PumpMessage();

// A waitable object whose signal is handled like a message: `onSignal` runs whenever the thread
// dispatches messages (a modal loop or the pump) and finds the object signalled. Stops when
// destroyed. The device-change registration's signal comes this way (hid::HotplugMonitor::fd).
class WaitableWatch {
 public:
  WaitableWatch(HANDLE object, std::function<void()> onSignal);
  ~WaitableWatch();
  WaitableWatch(const WaitableWatch&) = delete;
  WaitableWatch& operator=(const WaitableWatch&) = delete;

 private:
  friend void deliverSignalledWaitables();
  friend void waitForMessageOrSignal();
  HANDLE m_object;
  std::function<void()> m_onSignal;
};

// Runs the handler of every watched object that is signalled now.
void deliverSignalledWaitables();
// Blocks until a message (sent or posted) or a watched object's signal is there.
void waitForMessageOrSignal();

// The modal loop of a dialog: until `ended()` holds, handles every message and signal as it
// comes, running the idle processing whenever the queue has run empty. A WM_QUIT ends the loop
// and is posted again, so that the loops around this one end too; returns false then.
bool RunModalLoop(const std::function<bool()>& ended);

// The update procedure's pump: while a message is waiting (PeekMessage, not removing it) let
// PumpMessage handle one; on WM_QUIT post a new quit request and stop. Then the signals of the
// watched objects, then the idle processing with the counts 0, 1, 2, ... until it returns false.
class Win32MessagePump final : public MessagePump {
 public:
  void PumpPendingMessages() override;
};

// Keeps the dialogs that are running modally, innermost last, so that PumpMessage can give each
// its keyboard handling.
void enterModal(HWND dialog);
void leaveModal(HWND dialog);

}  // namespace ui
