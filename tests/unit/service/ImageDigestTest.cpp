// The image digest field after the URL of the firmware query's reply, and the check of an image
// against it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "service/FirmwareQuery.h"
#include "service/ImageDigest.h"

namespace service {
namespace {

using Field = ImageDigest::Field;

// The SHA-256 of "abc" (FIPS 180-2), in hex and as bytes.
const std::string kAbcHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The same 32 bytes as kAbcHex, taken pair by pair, so a parsed digest field and sha256Of can both
// be compared against a Sha256 directly.
const Sha256 kAbc = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                     0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

// Each char goes through unsigned char first, because std::toupper is undefined for negative
// values other than EOF.
std::string upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Only the first field after the URL's ending comma is examined. It must be exactly "sha256=",
// lower-case with no space before it, followed by exactly 64 hex digits of either case. The digits
// must end at the end of the reply, a comma or white space. Any other ending, count or character
// makes the field Malformed. A different name there, or no such field, gives Absent.
TEST(ParseFirmwareDescriptor, ReadsTheDigestFieldAfterTheUrl) {
  const std::string url499(499, 'u');
  // The same digits as kAbcHex with the case varied letter by letter, so the parser must accept
  // case per digit, not per string.
  const std::string mixed = "Ba7816Bf8F01cFEA414140dE5DAE2223B00361A396177A9CB410FF61F20015aD";
  struct Case {
    const char* name;
    std::string reply;
    Field field;
    std::string url = "U";  // the URL field, which the digest never changes
  };
  // The digest is still found after a URL cut at 499 characters, because the field is located by
  // the comma after the URL, not by the length kept. An empty URL, or a reply that stops before
  // the URL, leaves nothing to read, so the field is Absent.
  const Case cases[] = {
      {"no field", "2,0,0,4096,U", Field::Absent},
      {"present", "2,0,0,4096,U,sha256=" + kAbcHex, Field::Present},
      {"upper-case hex", "2,0,0,4096,U,sha256=" + upper(kAbcHex), Field::Present},
      {"mixed-case hex", "2,0,0,4096,U,sha256=" + mixed, Field::Present},
      {"a trailing comma", "2,0,0,4096,U,sha256=" + kAbcHex + ",", Field::Present},
      {"a trailing CR LF", "2,0,0,4096,U,sha256=" + kAbcHex + "\r\n", Field::Present},
      {"a trailing space", "2,0,0,4096,U,sha256=" + kAbcHex + " ", Field::Present},
      {"a second, unknown field after it", "2,0,0,4096,U,sha256=" + kAbcHex + ",signed=no", Field::Present},
      {"a CR LF ending the URL", "2,0,0,4096,U\r\n,sha256=" + kAbcHex, Field::Present, "U\r\n"},
      {"after a URL cut at 499 characters", "2,0,0,4096," + url499 + "TAIL,sha256=" + kAbcHex, Field::Present,
       url499},
      {"63 digits", "2,0,0,4096,U,sha256=" + kAbcHex.substr(1), Field::Malformed},
      {"65 digits", "2,0,0,4096,U,sha256=" + kAbcHex + "0", Field::Malformed},
      {"63 digits and a comma", "2,0,0,4096,U,sha256=" + kAbcHex.substr(1) + ",", Field::Malformed},
      {"no digits", "2,0,0,4096,U,sha256=", Field::Malformed},
      {"a letter beyond f", "2,0,0,4096,U,sha256=g" + kAbcHex.substr(1), Field::Malformed},
      {"a 0x prefix", "2,0,0,4096,U,sha256=0x" + kAbcHex, Field::Malformed},
      {"colons between the bytes", "2,0,0,4096,U,sha256=ba:78:16:bf:8f:01:cf:ea:41:41:40:de:5d:ae:22:23:b0:03",
       Field::Malformed},
      {"a semicolon after the digits", "2,0,0,4096,U,sha256=" + kAbcHex + ";", Field::Malformed},
      {"a zero byte inside the digits", "2,0,0,4096,U,sha256=" + kAbcHex.substr(0, 32) + std::string(1, '\0') +
                                            kAbcHex.substr(32),
       Field::Malformed},
      {"another field first", "2,0,0,4096,U,signed=no,sha256=" + kAbcHex, Field::Absent},
      {"a space before the name", "2,0,0,4096,U, sha256=" + kAbcHex, Field::Absent},
      {"the name in capitals is another field", "2,0,0,4096,U,SHA256=" + kAbcHex, Field::Absent},
      {"a name without '='", "2,0,0,4096,U,sha256 " + kAbcHex, Field::Absent},
      {"an empty URL: nothing after it is read", "2,0,0,4096,,sha256=" + kAbcHex, Field::Absent, ""},
      {"a reply that stops before the URL", "2 ,0,0,4096,U,sha256=" + kAbcHex, Field::Absent, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FirmwareDescriptor got = ParseFirmwareDescriptor(c.reply);
    EXPECT_EQ(got.imageDigest.field, c.field);
    // The digest bytes stay Sha256{} unless the field is Present, so a Malformed field never
    // carries partly parsed bytes.
    EXPECT_EQ(got.imageDigest.sha256, c.field == Field::Present ? kAbc : Sha256{});
    EXPECT_EQ(got.imageUrl, c.url);
  }
}

// The first check hashes "abc" directly. The second ties the parser to the hasher by parsing a
// field and comparing it with sha256Of of empty input.
TEST(sha256Of, MatchesTheStandardsVectors) {
  const std::string abc = "abc";
  EXPECT_EQ(sha256Of({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}), kAbc);
  EXPECT_EQ(parseImageDigest("sha256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855").sha256,
            sha256Of({}));
}

// Only a Present digest is compared with the image. Absent and Malformed digests accept any image,
// so a malformed field is never turned into a guess that could refuse it.
TEST(imageMatches, OnlyAPresentDigestCanRefuseAnImage) {
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  const std::vector<std::uint8_t> abd = {'a', 'b', 'd'};
  const std::vector<std::uint8_t> ab = {'a', 'b'};
  const ImageDigest present{Field::Present, kAbc};
  struct Case {
    const char* name;
    ImageDigest digest;
    // A reference into the vectors declared above, which outlive the cases array.
    const std::vector<std::uint8_t>& image;
    bool matches;
  };
  const Case cases[] = {
      {"present and equal", present, abc, true},
      {"present, one byte off", present, abd, false},
      {"present, the image one byte short", present, ab, false},
      {"absent", ImageDigest{}, abd, true},
      {"malformed: never guessed at", ImageDigest{Field::Malformed, {}}, abd, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imageMatches(c.image, c.digest), c.matches);
  }
}

}  // namespace
}  // namespace service
