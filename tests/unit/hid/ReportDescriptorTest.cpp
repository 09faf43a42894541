// The descriptor parser against the golden cases of tests/data/report-descriptors: each case is
// a descriptor (<name>.bin) and the feature report length the parser must give for it, or that
// it must refuse it (<name>.expected).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaseFiles.h"
#include "hid/ReportDescriptor.h"

namespace {

// A real device's descriptor with nested collections, whose every cut is tried below.
constexpr const char* kTruncatedCase = "mouse-resolution-multiplier";

hidtest::DescriptorCase readOrFail(const std::string& name) {
  try {
    return hidtest::readDescriptorCase(name);
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << e.what();
    return {};
  }
}

TEST(ReportDescriptorCases, TheFolderHoldsCompleteCases) {
  hidtest::expectCompleteCaseFolder(hidtest::testDataFolder("report-descriptors"), ".bin");
}

class ReportDescriptorGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ReportDescriptorGolden, GivesTheLongestFeatureReportPlusTheReportIdByte) {
  SCOPED_TRACE(GetParam());
  const hidtest::DescriptorCase c = readOrFail(GetParam());
  ASSERT_FALSE(c.description.empty());
  SCOPED_TRACE(c.description);
  // A copy of exactly the descriptor's size, so that AddressSanitizer sees any read past it.
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.descriptor.size() + (c.descriptor.empty() ? 1 : 0)]);
  std::copy(c.descriptor.begin(), c.descriptor.end(), exact.get());
  EXPECT_EQ(hid::featureReportByteLength({exact.get(), c.descriptor.size()}), c.featureReportLength);
}

INSTANTIATE_TEST_SUITE_P(Files, ReportDescriptorGolden,
                         ::testing::ValuesIn(hidtest::caseNames(hidtest::testDataFolder("report-descriptors"))),
                         hidtest::CaseTestName());

TEST(ReportDescriptor, EveryTruncationOfARealDescriptorIsSafe) {
  const std::vector<std::uint8_t> full = readOrFail(kTruncatedCase).descriptor;
  ASSERT_GT(full.size(), 6u);
  // Cut anywhere after its first collection opens, a collection is left open or an item is
  // cut off: never a made-up length.
  for (std::size_t n = 6; n < full.size(); ++n) {
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n]);
    std::copy_n(full.begin(), n, exact.get());
    EXPECT_EQ(hid::featureReportByteLength({exact.get(), n}), std::nullopt) << n;
  }
}

}  // namespace
