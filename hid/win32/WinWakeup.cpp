#include <windows.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "hid/Wakeup.h"

namespace hid {

// A manual-reset event is the signal: raise() sets it at once, clear() resets it. A time of
// raiseAfter() is a timer-queue timer whose callback sets the event from the thread pool (a
// waitable timer cannot be set signalled at once, so it could not serve raise()).
struct Wakeup::State {
  HANDLE event = nullptr;
  HANDLE timer = nullptr;

  static void CALLBACK fire(PVOID event, BOOLEAN) { SetEvent(static_cast<HANDLE>(event)); }

  void cancelTimer() {
    // INVALID_HANDLE_VALUE: waits for a callback that is running, so none comes after this.
    if (timer != nullptr) DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
    timer = nullptr;
  }
};

Wakeup::Wakeup() : m_state(std::make_unique<State>()) {
  m_state->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_state->event == nullptr) throw std::runtime_error("wakeup: cannot create an event");
}

Wakeup::~Wakeup() {
  m_state->cancelTimer();
  CloseHandle(m_state->event);
}

int Wakeup::fd() const { return static_cast<int>(HandleToLong(m_state->event)); }

void Wakeup::raise() { SetEvent(m_state->event); }

void Wakeup::raiseAfter(std::optional<std::chrono::nanoseconds> delay) {
  m_state->cancelTimer();
  if (!delay) return;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*delay).count();
  if (ms <= 0) {
    SetEvent(m_state->event);
    return;
  }
  const DWORD due = ms > 0x7FFFFFFF ? DWORD{0x7FFFFFFF} : static_cast<DWORD>(ms);
  if (!CreateTimerQueueTimer(&m_state->timer, nullptr, &State::fire, m_state->event, due, 0, WT_EXECUTEONLYONCE))
    m_state->timer = nullptr;
}

void Wakeup::clear() { ResetEvent(m_state->event); }

}  // namespace hid
