#pragma once

// Other programs run from a test program in the VM.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Sysfs.h"

namespace systemtest {

struct CommandOutput {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string output;  // what it wrote to stdout
};

// Runs `args` (the program looked up in PATH) to its end; nullopt when it cannot be started.
std::optional<CommandOutput> runCommand(const std::vector<std::string>& args);

// A program that runs beside the test until it is ended.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills it if it still runs.
  ~ChildProcess();

  // `environment` entries (NAME=VALUE) are added to this process's environment.
  Result start(const std::vector<std::string>& args, const std::vector<std::string>& environment);
  bool running();
  // Sends `signal` and waits up to `timeout` for the end; the wait status, or nullopt when it
  // did not end (it is then killed).
  std::optional<int> end(int signal, std::chrono::seconds timeout);

 private:
  pid_t m_pid = -1;
  std::optional<int> m_waitStatus;
};

}  // namespace systemtest
