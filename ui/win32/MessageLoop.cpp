#include "ui/win32/MessageLoop.h"

#include <algorithm>
#include <vector>

namespace ui {

namespace {

// The GUI thread's loop state. The program has one GUI thread; tests run on one thread too.
struct LoopState {
  IdleHandler* idle = nullptr;
  std::vector<WaitableWatch*> watches;
  std::vector<HWND> modalDialogs;
};

LoopState& loopState() {
  static LoopState state;
  return state;
}

void runIdle() {
  IdleHandler* idle = loopState().idle;
  for (long count = 0; idle != nullptr && idle->OnIdle(count); ++count) {
  }
}

// A message for a window of a running dialog goes through that dialog's keyboard handling
// (Tab, Enter, Escape, arrows, mnemonics).
bool preTranslate(MSG& message) {
  if (message.hwnd == nullptr) return false;
  const HWND root = GetAncestor(message.hwnd, GA_ROOT);
  const std::vector<HWND>& dialogs = loopState().modalDialogs;
  if (std::find(dialogs.begin(), dialogs.end(), root) == dialogs.end()) return false;
  return IsDialogMessageA(root, &message) != FALSE;
}

}  // namespace

void setIdleHandler(IdleHandler* handler) { loopState().idle = handler; }

bool PumpMessage() {
  MSG message{};
  const BOOL got = GetMessageA(&message, nullptr, 0, 0);
  if (got == 0) return false;  // WM_QUIT
  if (got < 0) return true;
  if (!preTranslate(message)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return true;
}

WaitableWatch::WaitableWatch(HANDLE object, std::function<void()> onSignal)
    : m_object(object), m_onSignal(std::move(onSignal)) {
  loopState().watches.push_back(this);
}

WaitableWatch::~WaitableWatch() { std::erase(loopState().watches, this); }

void deliverSignalledWaitables() {
  // A handler may end a watch (the close request releases the registration): take a copy and
  // check each entry is still watched before running it.
  const std::vector<WaitableWatch*> watches = loopState().watches;
  for (WaitableWatch* watch : watches) {
    const std::vector<WaitableWatch*>& current = loopState().watches;
    if (std::find(current.begin(), current.end(), watch) == current.end()) continue;
    if (WaitForSingleObject(watch->m_object, 0) == WAIT_OBJECT_0) watch->m_onSignal();
  }
}

void waitForMessageOrSignal() {
  std::vector<HANDLE> objects;
  for (const WaitableWatch* watch : loopState().watches) objects.push_back(watch->m_object);
  // MsgWaitForMultipleObjectsEx takes at most MAXIMUM_WAIT_OBJECTS - 1 objects besides the queue.
  if (objects.size() >= MAXIMUM_WAIT_OBJECTS) objects.resize(MAXIMUM_WAIT_OBJECTS - 1);
  MsgWaitForMultipleObjectsEx(static_cast<DWORD>(objects.size()), objects.data(), INFINITE, QS_ALLINPUT,
                              MWMO_INPUTAVAILABLE);
}

bool RunModalLoop(const std::function<bool()>& ended) {
  bool idle = true;
  while (!ended()) {
    deliverSignalledWaitables();
    if (ended()) break;
    MSG message{};
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
      if (idle) {
        runIdle();
        idle = false;
        continue;
      }
      waitForMessageOrSignal();
      continue;
    }
    if (!PumpMessage()) {
      PostQuitMessage(0);
      return false;
    }
    idle = true;
  }
  return true;
}

void Win32MessagePump::PumpPendingMessages() {
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
    if (!PumpMessage()) {
      PostQuitMessage(0);
      break;
    }
  }
  deliverSignalledWaitables();
  runIdle();
}

void enterModal(HWND dialog) { loopState().modalDialogs.push_back(dialog); }

void leaveModal(HWND dialog) {
  std::vector<HWND>& dialogs = loopState().modalDialogs;
  const auto it = std::find(dialogs.rbegin(), dialogs.rend(), dialog);
  if (it != dialogs.rend()) dialogs.erase(std::next(it).base());
}

}  // namespace ui
