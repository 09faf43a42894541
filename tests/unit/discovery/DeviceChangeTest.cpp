// The device-change handler: which arrivals are recorded, and when the list is rescanned.
#include <gtest/gtest.h>

#include "discovery/DeviceChange.h"
#include "fakes/FakeControls.h"

namespace discovery {
namespace {

constexpr std::uint32_t kInterface = hid::kDbtDevtypDeviceInterface;

// One row of the behaviour table: the arrival's state and the rescan switch before the event, the
// event itself, and what is expected after it.
struct Case {
  const char* name;
  // State before the event.
  std::string pattern;
  // Whether an earlier arrival is already recorded when the event comes.
  bool arrivalSeen;
  // Whether the handler may call the rescan callback at all.
  bool rescanEnabled;
  // The event.
  std::uint32_t eventType;
  std::uint32_t deviceType;
  std::string path;
  // What follows.
  bool recorded;  // arrivedPath becomes `path` and arrivalSeen true
  // Whether the rescan callback runs once and the button is set once.
  bool rescans;
};

// Only arrivals of the interface type whose path holds the pattern are recorded, and only while
// none is seen; arrivals and removals rescan when rescanning is on; node changes and other event
// types do nothing at all.
const Case kCases[] = {
    {"lower-case path matches the upper-case pattern", "VID_1DD2&PID_0001", false, true, hid::kDbtDeviceArrival,
     kInterface, "/dev/hidraw0#vid_1dd2&pid_0001#0003:1DD2:0001.0004", true, true},
    {"match while rescanning is off records without rescan", "VID_1DD2&PID_0001", false, false,
     hid::kDbtDeviceArrival, kInterface, "/dev/hidraw0#VID_1DD2&PID_0001#x", true, false},
    {"a second arrival while one is seen is not recorded", "VID_1DD2&PID_0001", true, true, hid::kDbtDeviceArrival,
     kInterface, "/dev/hidraw1#VID_1DD2&PID_0001#y", false, true},
    {"plain substring: PID_00012 contains PID_0001", "VID_1DD2&PID_0001", false, false, hid::kDbtDeviceArrival,
     kInterface, "/dev/hidraw2#VID_1DD2&PID_00012#z", true, false},
    {"no match", "VID_1DD2&PID_0001", false, true, hid::kDbtDeviceArrival, kInterface,
     "/dev/hidraw2#VID_1DD2&PID_0002#z", false, true},
    {"the empty pattern matches every interface", "", false, true, hid::kDbtDeviceArrival, kInterface,
     "/dev/hidraw3", true, true},
    {"another device type never matches, still rescans", "", false, true, hid::kDbtDeviceArrival, 3,
     "/dev/hidraw3#VID_1DD2&PID_0001#z", false, true},
    {"a removal is never recorded", "", false, true, hid::kDbtDeviceRemoveComplete, kInterface,
     "/dev/hidraw3#VID_1DD2&PID_0001#z", false, true},
    {"a removal while rescanning is off does nothing", "", false, false, hid::kDbtDeviceRemoveComplete, kInterface,
     "/dev/hidraw3", false, false},
    {"nodes changed does nothing", "", false, true, hid::kDbtDevNodesChanged, kInterface, "/dev/hidraw3", false,
     false},
    {"any other event type does nothing", "", false, true, 0x8001, kInterface, "/dev/hidraw3", false, false},
};

// Each row starts from a fresh arrival armed with its pattern, so rows share no state.
TEST(OnDeviceChange, BehaviourTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AwaitedArrival arrival;
    arrival.arm(c.pattern);
    // An arrival seen before, which matches whatever the pattern is.
    const std::string earlier = "earlier" + c.pattern;
    const hid::DeviceChangeRecord earlierRecord{kInterface, earlier};
    if (c.arrivalSeen) {
      ASSERT_TRUE(arrival.record(&earlierRecord));
    }
    fakes::FakeButton button;
    int rescans = 0;
    const hid::DeviceChangeRecord record{c.deviceType, c.path};

    // The rescan callback counts its calls and, through the comma, returns 0 as the updatable
    // count; the handler reports true for every row.
    EXPECT_TRUE(handleDeviceChange(arrival, c.rescanEnabled, c.eventType, &record, [&] { return ++rescans, 0; }, button));

    EXPECT_EQ(arrival.seen(), c.arrivalSeen || c.recorded);
    // The expected path is the event's if recorded, else the earlier one if seen, else empty,
    // since arming a fresh arrival leaves its path empty.
    EXPECT_EQ(arrival.path(), c.recorded ? c.path : (c.arrivalSeen ? earlier : ""));
    EXPECT_EQ(rescans, c.rescans ? 1 : 0);
    // The fake button keeps one history entry for each time it is set, which happens once per
    // rescan.
    EXPECT_EQ(button.history.size(), c.rescans ? 1U : 0U);
    EXPECT_EQ(arrival.pattern(), c.pattern) << "the pattern is never changed";
  }
}

// The button is enabled just when the rescan returns a non-zero count; 2, 0, 1 checks turning it
// on, off and on again.
TEST(OnDeviceChange, TheButtonFollowsTheUpdatableCountAlone) {
  AwaitedArrival arrival;
  fakes::FakeButton button;
  const hid::DeviceChangeRecord record{kInterface, "/dev/hidraw0"};
  for (const int count : {2, 0, 1}) {
    handleDeviceChange(arrival, true, hid::kDbtDeviceArrival, &record, [&] { return count; }, button);
    EXPECT_EQ(button.enabled, count != 0);
  }
}

// Same trace as the arrival test: arming resets seen but not the path, and one match is held until
// the next arming.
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

// Case folding touches only the record's ASCII letters; the byte 0xE9 must match as it stands.
TEST(MatchesArrivalPattern, UpperCasesOnlyAsciiLettersAndKeepsTheCallersPattern) {
  const hid::DeviceChangeRecord record{kInterface, "/dev/x#vid_16c0&pid_05b4\xe9#y"};
  EXPECT_TRUE(MatchesArrivalPattern(&record, "VID_16C0&PID_05B4\xe9"));
  // 0xE9 is a byte, not a letter to fold: 0xC9 does not match it.
  EXPECT_FALSE(MatchesArrivalPattern(&record, "PID_05B4\xc9"));
  EXPECT_FALSE(MatchesArrivalPattern(nullptr, ""));
  EXPECT_EQ(upperCaseAscii("az{AZ`\x80"), "AZ{AZ`\x80");
}

}  // namespace
}  // namespace discovery
