/*
 * Starts other programs from a test. runCommand runs one to its end through posix_spawnp, with its
 * stdout read back over a pipe. ChildProcess starts one with posix_spawn beside the test and keeps
 * its pid until it is reaped. The wait status is stored the first time waitpid reaps the child, in
 * running() or end(), so later calls answer from it without waiting again, and the destructor
 * kills only a child not yet reaped.
 */
#include "Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "hid/linux/UniqueFd.h"

extern char** environ;

namespace systemtest {

using hid::UniqueFd;
namespace {

// The pointers point into `texts` and stay valid only while it lives unchanged; the trailing null
// ends the list as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

std::optional<CommandOutput> runCommand(const std::vector<std::string>& args) {
  int ends[2];
  // O_CLOEXEC keeps both pipe ends out of the spawned program; only the dup2 copy on its stdout
  // stays open there.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  std::vector<std::string> argsCopy = args;
  std::vector<char*> argv = pointers(argsCopy);
  pid_t pid = -1;
  const int spawnError = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close before reading, or read never sees end of file.
  writeEnd.reset();
  if (spawnError != 0) return std::nullopt;
  CommandOutput result;
  char buffer[4096];
  // Reads until end of file; a read error other than EINTR stops with the output gathered so far.
  for (ssize_t got; (got = ::read(readEnd.get(), buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  // Retries only when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ChildProcess::~ChildProcess() {
  // A child that end() or running() already reaped is left alone.
  if (m_pid > 0 && !m_waitStatus) end(SIGKILL, std::chrono::seconds(10));
}

Result ChildProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  std::vector<std::string> argsCopy = args;
  std::vector<char*> argv = pointers(argsCopy);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp = pointers(env);
  // Unlike runCommand, no PATH lookup: argv[0] must be a path.
  const int spawnError = ::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
  if (spawnError != 0) {
    // With no pid, running() and end() report nothing.
    m_pid = -1;
    return Result::failure("cannot start " + args.front() + ": " + std::strerror(spawnError));
  }
  return {};
}

bool ChildProcess::running() {
  if (m_pid <= 0 || m_waitStatus) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs; once reaped, its status is kept because the pid cannot
  // be waited for again.
  if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
    m_waitStatus = status;
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::end(int signal, std::chrono::seconds timeout) {
  if (m_pid <= 0) return std::nullopt;
  if (m_waitStatus) return m_waitStatus;
  ::kill(m_pid, signal);
  // running() reaps the child and fills m_waitStatus once it has ended.
  if (waitUntil([&] { return !running(); }, timeout)) return m_waitStatus;
  ::kill(m_pid, SIGKILL);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_waitStatus = status;
  return std::nullopt;
}

}  // namespace systemtest
