/*
 * Support for data-driven HID tests, each case a pair of files in a test data folder sharing a
 * stem: an input with a caller-chosen extension and an expectation. expectCompleteCaseFolder
 * checks a folder holds only such pairs, caseNames lists the stems for parameterised tests and
 * CaseTestName turns them into test names. Expectation files are printable `key: value` lines read
 * by parseFields and parseUniqueFields, whose values the two unescape functions turn into bytes or
 * UTF-16 units. readDescriptorCase joins these for report descriptors: the raw .bin file plus a
 * description and a feature report length.
 */
#include "CaseFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace hidtest {
namespace {

// Returns -1 for any other character, which hexAt turns into an error.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the `digits` hex digits that start at text[at], which must all be there.
std::uint32_t hexAt(std::string_view text, std::size_t at, std::size_t digits) {
  // Callers have already checked there is room for at, so the subtraction cannot wrap: "\x4" with
  // at = 2 leaves 1 digit of 2 and throws.
  if (text.size() - at < digits) throw std::runtime_error("escape cut off: " + std::string(text));
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) throw std::runtime_error("not a hex digit in an escape: " + std::string(text));
    // Four bits per digit: "4A" gives 0x4, then 0x4A.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Case names: lower-case letters, digits and '-'.
bool isCaseNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Keys also allow upper-case letters and '/'.
bool isKeyCharacter(char c) { return isCaseNameCharacter(c) || (c >= 'A' && c <= 'Z') || c == '/'; }

}  // namespace

// Folder under the directory given by the QUORVEL_TEST_DATA_DIR macro.
fs::path testDataFolder(std::string_view name) { return fs::path(QUORVEL_TEST_DATA_DIR) / name; }

// The set sorts the stems and folds an input and its expectation into one name; the error_code
// form ends the loop quietly on a missing or unreadable folder, giving an empty list.
std::vector<std::string> caseNames(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.insert(it->path().stem().string());
  }
  return {names.begin(), names.end()};
}

// ASSERT_TRUE ends only this helper, so the rest is skipped when the folder is missing.
void expectCompleteCaseFolder(const fs::path& folder, std::string_view inputExtension) {
  ASSERT_TRUE(fs::is_directory(folder)) << folder << " is not a folder";
  const std::vector<std::string> names = caseNames(folder);
  EXPECT_FALSE(names.empty()) << folder << " holds no case";
  // Every entry must be a regular file with one of the two extensions, so a subfolder or a stray
  // file fails.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    EXPECT_TRUE(entry.is_regular_file() && (extension == inputExtension || extension == kExpectationExtension))
        << entry.path() << " is neither a case's input (" << inputExtension << ") nor its " << kExpectationExtension;
  }
  for (const std::string& name : names) {
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), isCaseNameCharacter))
        << '"' << name << "\" is not made of a-z, 0-9 and '-' alone";
    EXPECT_TRUE(fs::is_regular_file(folder / (name + std::string(inputExtension)))) << name << " has no input";
    EXPECT_TRUE(fs::is_regular_file(folder / (name + std::string(kExpectationExtension))))
        << name << " has no expectation";
  }
}

// Test names may hold only letters, digits and underscores, so "bad-length" becomes "bad_length".
std::string CaseTestName::operator()(const ::testing::TestParamInfo<std::string>& info) const {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Opened in binary mode so bytes come back as stored; both checks must pass, so a path that is not
// a regular file is refused even if the stream opens.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in || !fs::is_regular_file(path)) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  // Moving out of the stream hands over its string instead of copying it.
  return std::move(text).str();
}

// Splits on '\n', handling a last line without one; blank and '#' lines are skipped. The key runs
// to the first colon and the value follows one space, keeping later colons and trailing spaces:
// "a: b\nc:" gives a = "b" and c = "". Repeated keys are all kept, in order.
std::vector<Field> parseFields(std::string_view text) {
  std::vector<Field> fields;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    // find gives npos on the last line without a line end, which min turns into the text's size;
    // the second min keeps remove_prefix within the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // Printable ASCII only, so that what a reader sees is what the test gets: other bytes are
    // written as escapes (this also catches a carriage return or an editor's normalisation).
    if (!std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
      throw std::runtime_error(where + "a byte that is not printable ASCII; write it as an escape");
    if (line.empty() || line.front() == '#') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), isKeyCharacter))
      throw std::runtime_error(where + "not a `key: value` line");
    std::string_view value = line.substr(colon + 1);
    if (!value.empty()) {
      if (value.front() != ' ') throw std::runtime_error(where + "no space after the colon");
      value.remove_prefix(1);
    }
    fields.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return fields;
}

// Each key must be in known and appear at most once; the map keeps fields by key, not in file
// order.
std::map<std::string, std::string> parseUniqueFields(std::string_view text, const std::vector<std::string>& known) {
  std::map<std::string, std::string> fields;
  for (Field& field : parseFields(text)) {
    if (std::find(known.begin(), known.end(), field.key) == known.end())
      throw std::runtime_error("unknown key: " + field.key);
    if (!fields.emplace(field.key, std::move(field.value)).second)
      throw std::runtime_error(field.key + " given twice");
  }
  return fields;
}

// Decodes "\\" to a backslash and "\xHH" to one byte; any other escape or a trailing backslash
// throws, so "a\x41\\" gives "aA\".
std::string unescapeBytes(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes.push_back('\\');
      i += 1;
    } else if (i + 1 < text.size() && text[i + 1] == 'x') {
      bytes.push_back(static_cast<char>(hexAt(text, i + 2, 2)));
      // With the loop's own step this skips the backslash, the 'x' and both digits.
      i += 3;
    } else {
      throw std::runtime_error("unknown escape (\\xHH or \\\\): " + std::string(text));
    }
  }
  return bytes;
}

std::u16string unescapeUtf16(std::string_view text) {
  std::u16string units;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      units.push_back(static_cast<char16_t>(text[i]));
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      units.push_back(u'\\');
      i += 1;
    } else if (i + 1 < text.size() && text[i + 1] == 'u') {
      units.push_back(static_cast<char16_t>(hexAt(text, i + 2, 4)));
      i += 5;
    } else if (i + 1 < text.size() && text[i + 1] == 'U') {
      const std::uint32_t codePoint = hexAt(text, i + 2, 8);
      if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        throw std::runtime_error("not a code point: " + std::string(text));
      if (codePoint < 0x10000) {
        units.push_back(static_cast<char16_t>(codePoint));
      } else {
        // U+1F600 less 0x10000 is 0xF600: its top ten bits 0x3D give 0xD83D and its low ten bits
        // 0x200 give 0xDE00.
        units.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
      }
      // Skips the backslash, the 'U' and the eight digits, with the loop's step.
      i += 9;
    } else {
      throw std::runtime_error("unknown escape (\\uXXXX, \\UXXXXXXXX or \\\\): " + std::string(text));
    }
  }
  return units;
}

// Reads <name>.bin whole as the descriptor, then requires a non-empty description and a
// feature-report-length that is either "refused", leaving the field at its default, or a decimal
// number from 0 to 65535.
DescriptorCase readDescriptorCase(std::string_view name) {
  const fs::path folder = testDataFolder("report-descriptors");
  const std::string bytes = readFile(folder / (std::string(name) + ".bin"));
  DescriptorCase c;
  c.descriptor.assign(bytes.begin(), bytes.end());
  parseFile(folder / (std::string(name) + std::string(kExpectationExtension)), [&c](const std::string& text) {
    const auto fields = parseUniqueFields(text, {"description", "feature-report-length"});
    if (!fields.contains("description") || fields.at("description").empty())
      throw std::runtime_error("no description");
    c.description = fields.at("description");
    if (!fields.contains("feature-report-length")) throw std::runtime_error("no feature-report-length");
    const std::string& length = fields.at("feature-report-length");
    if (length != "refused") {
      // The digit and size checks run first so stoul never sees a sign, a space or a huge number:
      // "+1" fails the digits, and "65536" passes the size but not the range.
      if (length.empty() || length.size() > 5 || !std::all_of(length.begin(), length.end(), [](char d) { return d >= '0' && d <= '9'; }) ||
          std::stoul(length) > 0xFFFF)
        throw std::runtime_error("feature-report-length is neither 0-65535 nor refused: " + length);
      c.featureReportLength = static_cast<std::uint16_t>(std::stoul(length));
    }
  });
  return c;
}

}  // namespace hidtest
