// quorvel-demo --auto as a newcomer runs it: a process of its own, headless, in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DemoLists.h"
#include "ShellRun.h"

namespace e2e {
namespace {

struct DemoRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string errors;  // what it wrote to stderr
};

// Runs the demo with `arguments`, and `environment` ("NAME=value ...") before it.
DemoRun runDemo(const std::string& arguments, const std::string& environment = "") {
  // One file per test: CTest runs the tests of this program side by side.
  const std::filesystem::path errFile = std::filesystem::path(testing::TempDir()) /
                                        (std::string("quorvel-demo-") +
                                         testing::UnitTest::GetInstance()->current_test_info()->name() + ".err");
  const testsupport::ShellRun run = testsupport::runShell(environment + " " + std::string(QUORVEL_DEMO_PROGRAM) + " " +
                                                          arguments + " 2>" + errFile.string());
  std::ostringstream errors;
  errors << std::ifstream(errFile).rdbuf();
  return {run.status, testsupport::linesOf(run.out), errors.str()};
}

// The lines after `heading` up to the next empty line or the end.
std::vector<std::string> listAfter(const std::vector<std::string>& lines, const std::string& heading) {
  std::vector<std::string> list;
  auto it = std::find(lines.begin(), lines.end(), heading);
  if (it == lines.end()) return list;
  for (++it; it != lines.end() && !it->empty() && it->rfind("Screenshot", 0) != 0; ++it) list.push_back(*it);
  return list;
}

bool isPng(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[8] = {};
  in.read(magic, sizeof magic);
  return in && std::string(magic, 8) == "\x89PNG\r\n\x1a\n";
}

TEST(DemoProgram, AutoUpdatesTheRigAndPrintsBothLists) {
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "quorvel-demo-shots";
  std::filesystem::remove_all(folder);
  const DemoRun run = runDemo("--auto --screenshot " + (folder / "window").string());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(listAfter(run.lines, "Devices after the first scan:"), kListBefore);
  EXPECT_EQ(listAfter(run.lines, "Devices after the update:"), kListAfter);
  EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(),
                          [](const std::string& l) { return l.rfind("Updating Button Board, B2002", 0) == 0; }))
      << "it shows which device is being updated";
  EXPECT_TRUE(isPng(folder / "window-before.png"));
  EXPECT_TRUE(isPng(folder / "window-after.png"));
}

TEST(DemoProgram, AnImageCorruptedOnItsWayFailsTheRunAndNamesTheDevice) {
  // The service serves the Button Board's image with one byte changed (and that file's digest):
  // the program writes it through the bootloader, which does not start an image that is not
  // whole and correct and restarts as the bootloader again.
  const DemoRun run = runDemo("--auto", "QUORVEL_DEMO_CORRUPT_IMAGE=1DD2:0020");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(listAfter(run.lines, "Devices after the first scan:"), kListBefore) << "the fault is in the update alone";
  EXPECT_NE(run.errors.find("Button Board, B2002: offered v2.02, still in its bootloader"), std::string::npos)
      << run.errors;
  for (const char* updated : {"Pedal Box", "Demo Unit"}) EXPECT_EQ(run.errors.find(updated), std::string::npos) << run.errors;
}

TEST(DemoProgram, ABadOptionIsAUsageError) {
  EXPECT_EQ(runDemo("--no-such-option").status, 2);
  EXPECT_EQ(runDemo("--auto", "QUORVEL_DEMO_CORRUPT_IMAGE=1DD2:9999").status, 2) << "a fault that names no model";
  const DemoRun help = runDemo("--help");
  EXPECT_EQ(help.status, 0);
  ASSERT_FALSE(help.lines.empty());
  EXPECT_EQ(help.lines.front(), "Usage: quorvel-demo [--auto [--screenshot PREFIX]]");
}

}  // namespace
}  // namespace e2e
