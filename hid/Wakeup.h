#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace hid {

// The signal behind a hot-plug monitor's fd(), for monitors that queue events of their own (the
// simulation, test fakes, the Windows notification window): raised while events are pending or
// once a set time has come, so that the window's event loop wakes and asks for them.
//
// - Linux: a descriptor (an epoll set of an eventfd and a timerfd) that is readable while raised.
// - Windows: a manual-reset event, signalled while raised. fd() carries its HANDLE as an int, as
//   HandleToLong does: 64-bit Windows keeps handles within 32 bits, so that they can cross
//   between 32- and 64-bit processes.
//
// Used on one thread. Throws std::runtime_error when the platform cannot make one.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  int fd() const;
  // Raised from now until clear().
  void raise();
  // Also raised once `delay` has passed (replacing an earlier time); nullopt: no such time.
  void raiseAfter(std::optional<std::chrono::nanoseconds> delay);
  // Lowered: a raise and a time that has passed are both forgotten; a time still to come stays.
  void clear();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace hid
