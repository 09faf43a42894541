// The program as it is installed, on a real kernel: the real `quorvel` binary, and the udev rule
// that gives the user at the seat the family's hidraw nodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "ProgramVmFixture.h"
#include "Process.h"

namespace systemtest {
namespace {

using ::testing::UnorderedElementsAreArray;

// The units of the demo's rig, in the rig's order.
enum Unit : std::size_t { kPedalBox, kButtonBoard, kDemoUnit, kEncoderHub, kLegacyPanel, kWrongRange, kOtherMaker };
constexpr Unit kFamily[] = {kPedalBox, kButtonBoard, kDemoUnit, kEncoderHub, kLegacyPanel};

// The Qt program reads its libraries and fonts over 9p under TCG: seconds, on a busy machine more.
constexpr std::chrono::minutes kProgramStartTimeout{3};

class ProgramBinaryOnKernel : public ProgramVmTest {};

TEST_F(ProgramBinaryOnKernel, AsksTheServiceAboutEveryDeviceOfTheFamilyAtItsFirstScan) {
  // The program was built with its service URL on this port.
  sim::FirmwareService fixed(rig.catalog(), QUORVEL_VM_SERVICE_PORT);
  std::vector<std::string> expected;
  for (const Unit unit : kFamily) expected.push_back(statusQueryOf(rig.units[unit].identity));
  const auto queries = [&] {
    std::vector<std::string> found;
    for (const std::string& target : fixed.requests())
      if (target.ends_with("&req=1")) found.push_back(target);
    return found;
  };

  ChildProcess program;
  ASSERT_TRUE(succeeded(program.start({options().program.string()}, {"QT_QPA_PLATFORM=offscreen"})));
  const bool asked = waitUntil([&] { return queries().size() >= expected.size() || !program.running(); },
                               kProgramStartTimeout);
  const bool stillRunning = program.running();
  const std::optional<int> ended = program.end(SIGTERM, std::chrono::seconds(30));
  ASSERT_TRUE(asked) << "the program asked " << queries().size() << " of " << expected.size() << " status queries";
  EXPECT_TRUE(stillRunning) << "the program ended by itself after its first scan";
  ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGTERM) << "wait status " << *ended;
  EXPECT_THAT(queries(), UnorderedElementsAreArray(expected));
  std::printf("%s asked the service on 127.0.0.1:%d about the %zu devices of the family, then ended on SIGTERM\n",
              options().program.filename().c_str(), QUORVEL_VM_SERVICE_PORT, queries().size());
}

class UdevRuleOnKernel : public ProgramVmTest {
 protected:
  void SetUp() override {
    if (options().monitor != hid::MonitorSource::Udev) GTEST_SKIP() << "udevd does not run";
    ProgramVmTest::SetUp();
  }
};

// The tags udev gave a hidraw node, as `udevadm info` shows them (":uaccess:seat:").
std::optional<std::string> udevTags(std::uint32_t node) {
  const std::optional<CommandOutput> info =
      runCommand({"udevadm", "info", "--query=property", "--name=/dev/hidraw" + std::to_string(node)});
  if (!info || info->status != 0) return std::nullopt;
  std::string tags;
  std::size_t at = 0;
  while (at < info->output.size()) {
    const std::size_t end = std::min(info->output.find('\n', at), info->output.size());
    const std::string line = info->output.substr(at, end - at);
    if (line.starts_with("TAGS=")) tags = line.substr(5);
    at = end + 1;
  }
  return tags;
}

TEST_F(UdevRuleOnKernel, TagsTheFamilysHidrawNodesForTheUserAtTheSeatAndNoOthers) {
  const std::optional<CommandOutput> settled = runCommand({"udevadm", "settle", "--timeout=120"});
  ASSERT_TRUE(settled && settled->status == 0) << "udevadm settle";

  struct Case {
    Unit unit;
    bool uaccess;
  };
  const Case cases[] = {
      {kPedalBox, true},     // 1DD2: every product
      {kButtonBoard, true},
      {kLegacyPanel, true},
      {kDemoUnit, true},     // 16C0:05B4, the first of 05B4-05BD
      {kEncoderHub, true},   // 16C0:2774, the first of 2774-27D7
      {kWrongRange, false},  // 16C0:27D8, one past the range
      {kOtherMaker, false},  // 1DD3: another vendor
  };
  for (const Case& c : cases) {
    const Gadget& gadget = (*gadgets)[c.unit];
    SCOPED_TRACE(gadget.name());
    const std::optional<HidrawNode> node = gadget.node();
    ASSERT_TRUE(node);
    const std::optional<std::string> tags = udevTags(node->number);
    ASSERT_TRUE(tags) << "udevadm info failed for hidraw" << node->number;
    EXPECT_EQ(tags->find(":uaccess:") != std::string::npos, c.uaccess) << "TAGS=" << *tags;
    std::printf("%s %04X:%04X on hidraw%u: TAGS=%s\n", gadget.name().c_str(), gadget.identity().vendorId,
                gadget.identity().productId, node->number, tags->c_str());
  }
}

}  // namespace
}  // namespace systemtest
