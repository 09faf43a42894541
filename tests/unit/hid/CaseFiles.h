#pragma once

// The golden cases under tests/data (see tests/data/README.md): one input file a case and its
// expectation beside it in <name>.expected, so that a new case is a new pair of files. The
// readers throw std::runtime_error, naming the file, on anything they cannot read or parse,
// so that a broken case fails its test instead of being skipped.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hidtest {

// tests/data/<name> in the source tree (the build passes the folder in).
std::filesystem::path testDataFolder(std::string_view name);

// The names of the cases in `folder`: the distinct stems of its files, sorted. Empty when the
// folder is missing; never throws, since test suites are instantiated from it before main().
std::vector<std::string> caseNames(const std::filesystem::path& folder);

// Checks that `folder` holds at least one case, that every case has both its input file
// (<name><inputExtension>) and its <name>.expected, that no other file lies there, and that
// every name is made of a-z, 0-9 and '-' (so that it makes a valid, distinct test name).
void expectCompleteCaseFolder(const std::filesystem::path& folder, std::string_view inputExtension);

// Names a parameterised test after its case: '-' becomes '_'.
struct CaseTestName {
  std::string operator()(const ::testing::TestParamInfo<std::string>& info) const;
};

std::string readFile(const std::filesystem::path& path);

inline constexpr std::string_view kExpectationExtension = ".expected";

// Runs `parse` on the text of `path`, naming the file in any error it throws.
template <typename Parse>
auto parseFile(const std::filesystem::path& path, Parse parse) {
  const std::string text = readFile(path);
  try {
    return parse(text);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path.string() + ": " + e.what());
  }
}

// The `key: value` lines of a case file, in order; blank lines and lines starting with '#' are
// skipped. The value is the rest of the line after ": " (or nothing after a bare "key:"). A
// line that is not printable ASCII throws: other bytes are written as escapes.
struct Field {
  std::string key;
  std::string value;
};
std::vector<Field> parseFields(std::string_view text);

// Fields whose keys are all in `known` and appear at most once.
std::map<std::string, std::string> parseUniqueFields(std::string_view text, const std::vector<std::string>& known);

// Bytes written as text: printable ASCII stands for itself, \xHH for any byte, \\ for a
// backslash.
std::string unescapeBytes(std::string_view text);

// UTF-16 written as ASCII text: printable ASCII stands for itself, \uXXXX for a code unit or a
// code point of the basic plane, \UXXXXXXXX for any code point (a surrogate pair beyond the
// basic plane), \\ for a backslash. Decoded here, not by the code under test.
std::u16string unescapeUtf16(std::string_view text);

// tests/data/report-descriptors/<name>.bin and its expectation.
struct DescriptorCase {
  std::string description;
  std::vector<std::uint8_t> descriptor;
  std::optional<std::uint16_t> featureReportLength;  // nullopt: the parser refuses it
};
DescriptorCase readDescriptorCase(std::string_view name);

}  // namespace hidtest
