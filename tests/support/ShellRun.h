#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct ShellRun {
  int status = -1;  // the exit status; -1 when the process did not exit by itself
  std::string out;
};

// Runs `command` through the shell and waits for it: its exit status and what it wrote to stdout.
inline ShellRun runShell(const std::string& command) {
  ShellRun run;
  FILE* out = popen(command.c_str(), "r");
  if (!out) return run;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) run.out.append(buffer, n);
  const int status = pclose(out);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace testsupport
