// The simulated family against the program's own rules: what a simulated device reports is what
// the program reads back.
#include <gtest/gtest.h>

#include "discovery/Scan.h"
#include "sim/FirmwareModel.h"

namespace {

TEST(Rig, VersionsInHundredthsBecomeTheBcdDeviceThatTheProgramReadsBack) {
  EXPECT_EQ(sim::bcdFromHundredths(105), 0x0105);
  EXPECT_EQ(sim::bcdFromHundredths(110), 0x0110);
  EXPECT_EQ(sim::bcdFromHundredths(1005), 0x0A05);
  for (std::uint32_t version = 0; version <= 25599; ++version) {
    ASSERT_EQ(discovery::installedVersionOf(sim::bcdFromHundredths(version)), static_cast<int>(version)) << version;
  }
}

}  // namespace
