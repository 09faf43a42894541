#include "cli/InterruptRequests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

namespace {

// The pipe's write end for the handler; -1 while no instance lives.
volatile std::sig_atomic_t g_requestFd = -1;

extern "C" void onInterruptSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  // A full pipe already says that a request came.
  [[maybe_unused]] const ssize_t n = ::write(g_requestFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

InterruptRequests::InterruptRequests() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_read = hid::UniqueFd(fds[0]);
  m_write = hid::UniqueFd(fds[1]);
  g_requestFd = m_write.get();

  struct sigaction action {};
  action.sa_handler = onInterruptSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Neither call can fail for these two signals.
  ::sigaction(SIGINT, &action, &m_previousInt);
  ::sigaction(SIGTERM, &action, &m_previousTerm);
  m_installed = true;
}

InterruptRequests::~InterruptRequests() {
  if (m_installed) {
    ::sigaction(SIGINT, &m_previousInt, nullptr);
    ::sigaction(SIGTERM, &m_previousTerm, nullptr);
  }
  g_requestFd = -1;
}

bool InterruptRequests::take() {
  bool requested = false;
  char buffer[64];
  while (m_read.valid() && ::read(m_read.get(), buffer, sizeof buffer) > 0) requested = true;
  return requested;
}

BrokenPipeIgnored::BrokenPipeIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &m_previous);
}

BrokenPipeIgnored::~BrokenPipeIgnored() { ::sigaction(SIGPIPE, &m_previous, nullptr); }

}  // namespace cli
