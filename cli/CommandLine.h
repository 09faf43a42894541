#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hid/HidSystem.h"
#include "service/ServiceFetch.h"
#include "transfer/ReportFormat.h"
#include "ui/Clock.h"

namespace cli {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a device was not updated, or diagnose found a fault
inline constexpr int kExitUsage = 2;

// Where a command writes: results to `out`, progress, hints and errors to `err`.
struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Progress is drawn as a bar on a terminal and written as plain lines otherwise.
  bool errIsTerminal = false;
};

// Everything the commands talk to, chosen where the command line is composed: the real system in
// main(), the simulated family in tests. The service URL and the bootloader signature are the
// window's build settings in the program.
struct CliEnvironment {
  hid::HidSystem& hid;
  service::ServiceFetch& fetch;
  ui::Clock& clock;
  std::string serviceBaseUrl;
  std::optional<transfer::BootloaderSignature> bootloaderSignature;
  Console console;
  // The root under which diagnose looks for udev's rule folders.
  std::filesystem::path systemRoot = "/";
  // The build's QUORVEL_REQUIRE_DIGEST, as in the window's update environment.
  bool requireDigest = false;
};

// Runs the command that `arguments` (the words after the program's name) name, and returns the
// process's exit status.
int runCommandLine(const std::vector<std::string>& arguments, const CliEnvironment& environment);

}  // namespace cli
