// quorvel-cli as a process: every exit status, and Ctrl+C (SIGINT) or SIGTERM in the middle of an
// update. cli-sim is the command composed with the demo's simulated rig on virtual time; the
// program itself, which talks to the real system, is run where no device or service is needed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ShellRun.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using testsupport::linesOf;

struct ProgramRun {
  int status = -1;  // the exit status; -1 when the process did not exit by itself
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// A file of this test program's own: ctest runs the tests of this file in processes side by side.
fs::path ownFile(const std::string& name) {
  return fs::path(testing::TempDir()) / ("quorvel-cli-" + std::to_string(::getpid()) + "-" + name);
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `program` with `arguments` (a shell word list) and stderr off a terminal.
ProgramRun runProgram(const std::string& program, const std::string& arguments) {
  const fs::path errFile = ownFile("stderr.txt");
  const testsupport::ShellRun run = testsupport::runShell(program + " " + arguments + " 2>" + errFile.string());
  ProgramRun result{run.status, linesOf(run.out), linesOf(readFile(errFile))};
  fs::remove(errFile);
  return result;
}

ProgramRun runSim(const std::string& arguments) { return runProgram(QUORVEL_CLI_SIM, arguments); }

TEST(CliProgram, ExitStatuses) {
  const struct {
    const char* arguments;
    int status;
  } cases[] = {
      {"update", 0},
      {"--sim-rig=up-to-date update", 0},
      {"list", 0},
      {"list --json", 0},
      {"update --help", 0},
      {"--sim-signature=other update", 1},  // the bootloader never comes: one device is not updated
      {"update --serial D4004", 1},         // a device that cannot be selected
      {"update --serial Z9999", 1},         // a device that is not listed
      {"", 2},
      {"frobnicate", 2},
      {"list --serial A1001", 2},
      {"update --serial", 2},
      {"update now", 2},
      {"--json list", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = runSim(c.arguments);
    EXPECT_EQ(run.status, c.status);
    if (c.status == 2) {
      ASSERT_FALSE(run.err.empty());
      EXPECT_EQ(run.err.back(), "Try 'quorvel-cli --help'.");
      EXPECT_TRUE(run.out.empty());
    }
  }
}

// What each unit received by the time the command returned: serial -> (reports, bcdDevice).
std::map<std::string, std::pair<std::size_t, std::string>> record(const fs::path& file) {
  std::map<std::string, std::pair<std::size_t, std::string>> units;
  for (const std::string& line : linesOf(readFile(file))) {
    std::istringstream words(line);
    std::string serial, bcd;
    std::size_t reports = 0;
    words >> serial >> reports >> bcd;
    units[serial] = {reports, bcd};
  }
  return units;
}

TEST(CliProgram, ASignalStopsTheUpdateAtItsNextCheckAndSaysHowEachDeviceWasLeft) {
  const fs::path recordFile = ownFile("record.txt");
  using Units = std::map<std::string, std::pair<std::size_t, std::string>>;
  // In the framed transfer of the Demo Unit, after the Button Board's: its begin and 19 data
  // reports, and then no end command.
  const std::vector<std::string> inTransfer = {
      "Interrupted: nothing more was sent.",
      "  Button Board, B2002: written before the interrupt; not confirmed, as no scan follows an interrupt",
      "  Demo Unit, 000123: interrupted while flashing at 18%: the device did not get its whole image, and nothing "
      "more was sent; update it again",
      "  Pedal Box, A1001: not started: nothing was sent to it"};
  const Units leftInTransfer = {{"B2002", {1 + 256, "0202"}}, {"000123", {20, "0104"}}, {"A1001", {0, "0104"}}};
  const struct {
    const char* signal;
    const char* at;  // serial:report, the report after which the signal comes
    std::vector<std::string> summary;
    Units units;  // serial: the reports received, and the bcdDevice it enumerates with
  } cases[] = {
      {"INT", "000123:20", inTransfer, leftInTransfer},
      {"TERM", "000123:20", inTransfer, leftInTransfer},
      // Right after the Button Board's entry report: the bootloader wait's first check. The
      // device has left to restart as its bootloader (version 1.00).
      {"INT",
       "B2002:1",
       {"Interrupted: nothing more was sent.",
        "  Button Board, B2002: interrupted while waiting for the bootloader: the device was sent into its bootloader "
        "and got no image; update it again, or replug it if it stays in its bootloader",
        "  Demo Unit, 000123: not started: nothing was sent to it",
        "  Pedal Box, A1001: not started: nothing was sent to it"},
       {{"B2002", {1, "0100"}}, {"000123", {0, "0104"}}, {"A1001", {0, "0104"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + " at " + c.at);
    fs::remove(recordFile);
    const ProgramRun run = runSim(std::string("--sim-signal=") + c.at + ":" + c.signal + " --sim-record=" +
                                  recordFile.string() + " update");
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.out.size(), c.summary.size());
    EXPECT_EQ(std::vector<std::string>(run.out.end() - static_cast<std::ptrdiff_t>(c.summary.size()), run.out.end()),
              c.summary);
    const Units units = record(recordFile);
    for (const auto& [serial, expected] : c.units) {
      SCOPED_TRACE(serial);
      ASSERT_TRUE(units.count(serial));
      EXPECT_EQ(units.at(serial), expected);
    }
  }
  fs::remove(recordFile);
}

TEST(CliProgram, AReaderThatGoesAwayDoesNotStopTheUpdate) {
  const fs::path recordFile = ownFile("record.txt");
  fs::remove(recordFile);
  // `true` reads nothing and exits at once, so every write of the command meets a closed pipe.
  const testsupport::ShellRun run = testsupport::runShell(
      "bash -c '" + std::string(QUORVEL_CLI_SIM) + " --sim-record=" + recordFile.string() +
      " update 2>&1 | true; exit ${PIPESTATUS[0]}'");
  EXPECT_EQ(run.status, 0);
  const auto units = record(recordFile);
  for (const auto& [serial, version] : {std::pair{"B2002", "0202"}, {"000123", "0110"}, {"A1001", "0105"}}) {
    ASSERT_TRUE(units.count(serial)) << serial;
    EXPECT_EQ(units.at(serial).second, version) << serial;
  }
  fs::remove(recordFile);
}

TEST(CliProgram, TheProgramSaysItsVersionAndHelpAndShipsItsUdevRule) {
  const ProgramRun version = runProgram(QUORVEL_CLI_PROGRAM, "--version");
  EXPECT_EQ(version.status, 0);
  ASSERT_FALSE(version.out.empty());
  EXPECT_EQ(version.out.front(), "quorvel-cli 1.2.0.0");

  const ProgramRun help = runProgram(QUORVEL_CLI_PROGRAM, "--help");
  EXPECT_EQ(help.status, 0);
  ASSERT_FALSE(help.out.empty());
  EXPECT_EQ(help.out.front(), "Usage: quorvel-cli COMMAND [OPTION]...");
  for (const char* command : {"list", "update", "diagnose"}) {
    const ProgramRun commandHelp = runProgram(QUORVEL_CLI_PROGRAM, std::string(command) + " -h");
    EXPECT_EQ(commandHelp.status, 0) << command;
    ASSERT_FALSE(commandHelp.out.empty());
    EXPECT_EQ(commandHelp.out.front().rfind(std::string("Usage: quorvel-cli ") + command, 0), 0U) << command;
  }

  EXPECT_EQ(runProgram(QUORVEL_CLI_PROGRAM, "diagnose --json").status, 2);
  const ProgramRun rule = runProgram(QUORVEL_CLI_PROGRAM, "diagnose --udev-rule");
  EXPECT_EQ(rule.status, 0);
  EXPECT_EQ(rule.out, linesOf(readFile(fs::path(QUORVEL_SOURCE_DIR) / "res" / "70-quorvel.rules")));
}

}  // namespace
}  // namespace e2e
