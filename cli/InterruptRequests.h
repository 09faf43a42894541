#pragma once

#include <csignal>

#include "hid/linux/UniqueFd.h"

namespace cli {

// Ctrl+C (SIGINT) and SIGTERM as the window's close request. While an instance lives, either
// signal only writes a byte to a pipe (the self-pipe: nothing else is safe in a signal handler,
// and the update must not be cut off between two reports); the event loop reads the pipe when
// the update procedure pumps, which is where the window sees its close request. The handlers
// are process-wide, so a signal that lands on another thread (libcurl's resolver) is caught the
// same way. Destroying the instance puts the earlier handlers back. One instance at a time.
class InterruptRequests {
 public:
  InterruptRequests();
  ~InterruptRequests();
  InterruptRequests(const InterruptRequests&) = delete;
  InterruptRequests& operator=(const InterruptRequests&) = delete;

  // Readable once a request has come; -1 when the pipe could not be made (then nothing is caught).
  int fd() const { return m_read.get(); }
  // Whether a request has come since the last call; empties the pipe.
  bool take();

 private:
  hid::UniqueFd m_read;
  hid::UniqueFd m_write;
  struct sigaction m_previousInt {};
  struct sigaction m_previousTerm {};
  bool m_installed = false;
};

// While an instance lives, a reader that has gone away (a pipe closed by `| head`) does not end
// the program with SIGPIPE: what cannot be written is lost, and an update under way goes on to
// its end instead of stopping between two reports.
class BrokenPipeIgnored {
 public:
  BrokenPipeIgnored();
  ~BrokenPipeIgnored();
  BrokenPipeIgnored(const BrokenPipeIgnored&) = delete;
  BrokenPipeIgnored& operator=(const BrokenPipeIgnored&) = delete;

 private:
  struct sigaction m_previous {};
};

}  // namespace cli
