#include "hid/Wakeup.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "hid/linux/UniqueFd.h"

namespace hid {

namespace {

int checked(int fd) {
  if (fd < 0) throw std::runtime_error("wakeup: cannot create a descriptor");
  return fd;
}

}  // namespace

// One descriptor for the event loop (the epoll set) over two sources: the eventfd that raise()
// writes and the timerfd of raiseAfter().
struct Wakeup::State {
  UniqueFd pending{checked(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))};
  UniqueFd timer{checked(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))};
  UniqueFd epoll{checked(epoll_create1(EPOLL_CLOEXEC))};
};

Wakeup::Wakeup() : m_state(std::make_unique<State>()) {
  for (const int fd : {m_state->pending.get(), m_state->timer.get()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(m_state->epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0)
      throw std::runtime_error("wakeup: epoll_ctl failed");
  }
}

Wakeup::~Wakeup() = default;

int Wakeup::fd() const { return m_state->epoll.get(); }

void Wakeup::raise() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_state->pending.get(), &one, sizeof one);
}

void Wakeup::raiseAfter(std::optional<std::chrono::nanoseconds> delay) {
  itimerspec timer{};
  if (delay) {
    // A zero it_value would disarm the timer: a time already past fires at once instead.
    const auto ns = std::max<std::chrono::nanoseconds::rep>(delay->count(), 1);
    timer.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    timer.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  }
  timerfd_settime(m_state->timer.get(), 0, &timer, nullptr);
}

void Wakeup::clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(m_state->pending.get(), &count, sizeof count);
  n = ::read(m_state->timer.get(), &count, sizeof count);
}

}  // namespace hid
