// The awaited arrival: which arrivals are recorded, and how their paths are matched.
#include <gtest/gtest.h>

#include "discovery/Arrival.h"

namespace discovery {
namespace {

// The device type given to every record here; the only type an arrival is recorded for.
constexpr std::uint32_t kInterface = hid::kDbtDevtypDeviceInterface;

// A fresh arrival has the empty pattern, so first is kept. Arming sets the pattern and clears seen
// but leaves the path; first lacks the pattern, boot has it, and second, though matching after
// case folding, is refused while one is seen, until the next arming.
TEST(AwaitedArrival, ArmingClearsWhatWasSeenAndTheFirstMatchAfterItIsKept) {
  AwaitedArrival arrival;
  const hid::DeviceChangeRecord first{kInterface, "/dev/hidraw0#VID_1DD2&PID_0010#a"};
  const hid::DeviceChangeRecord boot{kInterface, "/dev/hidraw1#VID_1DD2&PID_0001#b"};
  const hid::DeviceChangeRecord second{kInterface, "/dev/hidraw2#vid_1dd2&pid_0001#c"};
  EXPECT_TRUE(arrival.record(&first)) << "before any arming the empty pattern keeps any arrival";
  arrival.arm("VID_1DD2&PID_0001");
  EXPECT_FALSE(arrival.seen());
  EXPECT_EQ(arrival.path(), first.name) << "arming clears the flag, not the path";
  EXPECT_FALSE(arrival.record(&first));
  EXPECT_TRUE(arrival.record(&boot));
  EXPECT_FALSE(arrival.record(&second)) << "the first match is kept until the next arming";
  EXPECT_EQ(arrival.path(), boot.name);
  arrival.arm("VID_1DD2&PID_0001");
  EXPECT_TRUE(arrival.record(&second));
  EXPECT_EQ(arrival.path(), second.name);
}

// The record's name is upper-cased before the pattern is looked for as a substring, so a
// lower-case name matches an upper-case pattern; a null record matches nothing, even the empty
// pattern.
TEST(MatchesArrivalPattern, UpperCasesOnlyAsciiLettersAndKeepsTheCallersPattern) {
  const hid::DeviceChangeRecord record{kInterface, "/dev/x#vid_16c0&pid_05b4\xe9#y"};
  EXPECT_TRUE(MatchesArrivalPattern(&record, "VID_16C0&PID_05B4\xe9"));
  // 0xE9 is a byte, not a letter to fold: 0xC9 does not match it.
  EXPECT_FALSE(MatchesArrivalPattern(&record, "PID_05B4\xc9"));
  EXPECT_FALSE(MatchesArrivalPattern(nullptr, ""));
  // Only a-z change: '{' and '`' sit next to the letters in ASCII and 0x80 lies above them, so all
  // three stay as they are.
  EXPECT_EQ(upperCaseAscii("az{AZ`\x80"), "AZ{AZ`\x80");
}

}  // namespace
}  // namespace discovery
