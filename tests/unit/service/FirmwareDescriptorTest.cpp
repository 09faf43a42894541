// The firmware query's reply read into a descriptor, as the reply format's scan does.
#include <gtest/gtest.h>

#include <string>

#include "service/FirmwareQuery.h"

namespace service {
namespace {

// All 32 bits set: the parser leaves this in the mode, vendor and product fields it never reaches.
// A mode of -1 also reads as this, and magnitudes too large for 32 bits saturate to it.
constexpr std::uint32_t kAll = 0xFFFFFFFFu;

struct ReplyCase {
  const char* name;
  std::string reply;
  FirmwareDescriptor expected;
};

// The URL defaults to empty, which is what the parser yields when the URL field is missing or
// empty. Fields not named here keep their default values.
FirmwareDescriptor descriptorOf(std::uint32_t mode, std::uint32_t vid, std::uint32_t pid, std::uint32_t size,
                              std::string url = {}) {
  return FirmwareDescriptor{mode, vid, pid, size, std::move(url)};
}

// Replies read as mode,vid,pid,size,URL, with decimal numbers that may have leading white space
// and a sign. Reading stops at the first field that does not fit. The unread numbers then keep
// kAll, the size keeps 0 and the URL stays empty. The URL is taken verbatim up to the next comma
// or zero byte, at most 499 characters.
TEST(ParseFirmwareDescriptor, ReadsTheReplyFormat) {
  // 499 is the longest URL kept. The "longer" case adds "TAIL", which must be dropped, and the
  // comma after it must not matter.
  const std::string url499(499, 'u');
  // Worked cases: "2 ,0,…" reads mode 2, then finds a space where a comma must be and stops, so
  // vid and pid stay kAll and size stays 0. "-4294967295" wraps modulo 2^32 to 1. "0x10" reads 0,
  // then 'x' is not a comma, so pid and size are never read.
  const ReplyCase cases[] = {
      {"empty reply: the defaults", "", descriptorOf(kAll, kAll, kAll, 0)},
      {"an error page", "<html>404</html>", descriptorOf(kAll, kAll, kAll, 0)},
      {"plain reply", "2,0,0,4096,U", descriptorOf(2, 0, 0, 4096, "U")},
      {"CR LF belongs to the URL", "2,0,0,4096,U\r\n", descriptorOf(2, 0, 0, 4096, "U\r\n")},
      {"a line break inside the URL", "2,0,0,4096,U\nV", descriptorOf(2, 0, 0, 4096, "U\nV")},
      {"what follows the next comma is ignored", "2,0,0,4096,U,V", descriptorOf(2, 0, 0, 4096, "U")},
      {"space before the first comma stops after the mode", "2 ,0,0,4096,U", descriptorOf(2, kAll, kAll, 0)},
      {"space before the fourth comma", "2,0,0,4096 ,U", descriptorOf(2, 0, 0, 4096)},
      {"white space before every number is skipped", " \t\r\n2,\n 0,\v\f0,\r\n 4096,U",
       descriptorOf(2, 0, 0, 4096, "U")},
      {"a space after the fourth comma starts the URL", "2,0,0,4096, U", descriptorOf(2, 0, 0, 4096, " U")},
      {"boot IDs are decimal", "1,7634,4097,4096,U", descriptorOf(1, 0x1DD2, 0x1001, 4096, "U")},
      {"mode -1", "-1,0,0,4096,U", descriptorOf(kAll, 0, 0, 4096, "U")},
      {"mode 3", "3,0,0,4096,U", descriptorOf(3, 0, 0, 4096, "U")},
      {"plus sign and leading zeros", "+2,00,-0,0004096,U", descriptorOf(2, 0, 0, 4096, "U")},
      {"a negative size wraps", "0,0,0,-4294967295,U", descriptorOf(0, 0, 0, 1, "U")},
      {"sign without digits stops", "-,0,0,4096,U", descriptorOf(kAll, kAll, kAll, 0)},
      {"hex is not read", "2,0x10,0,4096,U", descriptorOf(2, 0, kAll, 0)},
      {"four numbers, no URL", "2,0,0,4096", descriptorOf(2, 0, 0, 4096)},
      {"empty URL at the end", "2,0,0,4096,", descriptorOf(2, 0, 0, 4096)},
      {"empty URL before a comma", "2,0,0,4096,,U", descriptorOf(2, 0, 0, 4096)},
      {"a URL of 499 characters is kept whole", "2,0,0,4096," + url499, descriptorOf(2, 0, 0, 4096, url499)},
      {"a longer URL is cut after 499", "2,0,0,4096," + url499 + "TAIL,x", descriptorOf(2, 0, 0, 4096, url499)},
      {"a zero byte ends the reply in the URL", std::string("2,0,0,4096,U\0V", 14), descriptorOf(2, 0, 0, 4096, "U")},
      {"a zero byte ends the reply in a number", std::string("2,0,0,40\0" "96,U", 13), descriptorOf(2, 0, 0, 40)},
      // A magnitude beyond 32 bits saturates whatever its sign; glibc's 64-bit %lu narrowed to
      // 32 bits would give 0 and 1 for the middle two, and 0 for -4294967296.
      {"32-bit bounds", "4294967295,4294967296,4294967297,18446744073709551617,U",
       descriptorOf(kAll, kAll, kAll, kAll, "U")},
      {"far beyond 64 bits and negative overflow", "99999999999999999999999999,-4294967296,-18446744073709551615,0,U",
       descriptorOf(kAll, kAll, kAll, 0, "U")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each field is compared on its own, so a failure names the field that differs. The digest
    // field is not checked here.
    const FirmwareDescriptor got = ParseFirmwareDescriptor(c.reply);
    EXPECT_EQ(got.transferMode, c.expected.transferMode);
    EXPECT_EQ(got.bootVendorId, c.expected.bootVendorId);
    EXPECT_EQ(got.bootProductId, c.expected.bootProductId);
    EXPECT_EQ(got.imageSize, c.expected.imageSize);
    EXPECT_EQ(got.imageUrl, c.expected.imageUrl);
  }
}

// Only 0, 1 and 2 name a mode. Any other value, including the kAll that a missing or -1 mode
// leaves, gives nullopt.
TEST(toTransferMode, NamesOnlyTheThreeModes) {
  EXPECT_EQ(toTransferMode(0), TransferMode::Direct);
  EXPECT_EQ(toTransferMode(1), TransferMode::Bootloader);
  EXPECT_EQ(toTransferMode(2), TransferMode::Framed);
  EXPECT_EQ(toTransferMode(3), std::nullopt);
  EXPECT_EQ(toTransferMode(kAll), std::nullopt);
}

}  // namespace
}  // namespace service
