// What the list shows for a device: filter, version arithmetic, entry texts.
#include <gtest/gtest.h>

#include "discovery/Scan.h"
#include "service/StatusQuery.h"

namespace discovery {
namespace {

// One vendor is accepted for every product, the other only for products 0x2774-0x27D7 and
// 0x05B4-0x05BD; each row one past a range end is refused, as are neighbouring vendor numbers.
TEST(DeviceFilter, AcceptsExactlyTheFamilyRanges) {
  struct Case {
    std::uint16_t vendor, product;
    bool accepted;
  };
  const Case cases[] = {
      {0x1DD2, 0x0000, true},  {0x1DD2, 0xFFFF, true},  {0x16C0, 0x2773, false}, {0x16C0, 0x2774, true},
      {0x16C0, 0x27D7, true},  {0x16C0, 0x27D8, false}, {0x16C0, 0x05B3, false}, {0x16C0, 0x05B4, true},
      {0x16C0, 0x05BD, true},  {0x16C0, 0x05BE, false}, {0x0000, 0x2774, false}, {0x1DD3, 0x0001, false},
      {0x16C1, 0x2774, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product);
    EXPECT_EQ(isSupportedDevice(c.vendor, c.product), c.accepted);
  }
}

// The high byte counts whole times 100, then the low byte's high nibble times 10 and its low
// nibble, each nibble at its value even above 9: 0x0A05 gives 1000 + 0 + 5 = 1005, and 0x01A0
// gives 100 + 100 + 0 = 200.
TEST(installedVersionOf, TakesTheHighByteWholeAndTheNibblesAsTheyCome) {
  EXPECT_EQ(installedVersionOf(0x0104), 104);
  EXPECT_EQ(installedVersionOf(0x0123), 123);
  EXPECT_EQ(installedVersionOf(0x0A05), 1005);
  EXPECT_EQ(installedVersionOf(0x01A0), 200);
  EXPECT_EQ(installedVersionOf(0xFFFF), 25500 + 150 + 15);
}

// Each reply goes through the status parser as version, label flag and label. An online version
// above the installed one, as 105 over 104, adds "update to" and sets preselect and counted; an
// empty reply leaves the entry unselectable; flag 1 puts the label first and drops the installed
// version, while flag 2 ignores the label.
TEST(DeviceListing, WorkedExamples) {
  struct Case {
    std::uint16_t version;
    std::string reply;
    std::string text;
    bool preselect, selectable, counted;
  };
  const Case cases[] = {
      {0x0123, "105,0,", "Demo Unit, 000123, v1.23", false, true, false},
      {0x0104, "105", "Demo Unit, 000123, v1.04, update to v1.05", true, true, true},
      {0x0105, "105,0,", "Demo Unit, 000123, v1.05", false, true, false},
      {0x0104, "", "Demo Unit, 000123, v1.04, no online firmware", false, false, false},
      {0x0A05, "1004", "Demo Unit, 000123, vA.05", false, true, false},
      {0x0104, "210,1,Beta", "Beta Demo Unit, 000123, update to v2.10", true, true, true},
      {0x0104, "0,1,Beta", "Beta Demo Unit, 000123, no online firmware", true, false, true},
      // Label flag 1 wins over any installed version.
      {0xFFFF, "1,1,Beta", "Beta Demo Unit, 000123, update to v0.01", true, true, true},
      // Negative as a signed number: never an update.
      {0x0104, "2147483648,0,", "Demo Unit, 000123, v1.04", false, true, false},
      // Label flag 1 without label text: no prefix, not even a space.
      {0x0104, "210,1,", "Demo Unit, 000123, update to v2.10", true, true, true},
      {0x0104, "210,1,Beta\n", "Beta\n Demo Unit, 000123, update to v2.10", true, true, true},
      {0x0104, "210,2,Beta", "Demo Unit, 000123, v1.04, update to v2.10", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const DeviceListing listing = describeDevice(c.version, "Demo Unit", "000123", service::parseStatusReply(c.reply));
    EXPECT_EQ(listing.text, c.text);
    EXPECT_EQ(listing.preselect, c.preselect);
    EXPECT_EQ(listing.selectable, c.selectable);
    EXPECT_EQ(listing.counted, c.counted);
  }
}

}  // namespace
}  // namespace discovery
