// The family's firmware model: what a device does with the reports of each transfer mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hid/ReportDescriptor.h"
#include "sim/FirmwareModel.h"

namespace sim {
namespace {

using Effect = FirmwareModel::Effect;
using Bytes = std::vector<std::uint8_t>;

constexpr Signature kSignature = {0xA1, 0xB2, 0xC3};
constexpr std::size_t kLength = 65;

const Identity kIdentity{0x1DD2, 0x0010, 0x0104, "Pedal Box", "A1001"};

Release release(std::uint32_t mode, std::size_t size) {
  return Release{105, mode, 0x1DD2, 0x0001, makeImage(size, 7)};
}

// A raw chunk report as the program lays it out: chunk k at byte 1, `padding` past the image.
Bytes rawChunk(const Bytes& image, std::size_t k, std::size_t length = kLength, std::uint8_t padding = 0xFF) {
  Bytes report(length, 0);
  for (std::size_t j = 0; j < 40; ++j) {
    const std::size_t at = 40 * k + j;
    report[1 + j] = at < image.size() ? image[at] : padding;
  }
  return report;
}

Bytes framed(std::uint8_t command, const Bytes& image = {}, std::size_t k = 0) {
  Bytes report(kLength, 0);
  report[1] = command;
  for (std::size_t j = 0; j < 40 && !image.empty(); ++j) {
    const std::size_t at = 40 * k + j;
    report[9 + j] = at < image.size() ? image[at] : 0xFF;
  }
  return report;
}

std::size_t chunks(const Bytes& image) { return (image.size() + 39) / 40; }

// Sends every chunk; returns the effects of all reports in order.
std::vector<Effect> sendRaw(FirmwareModel& model, const Bytes& image, std::size_t length = kLength) {
  std::vector<Effect> effects;
  for (std::size_t k = 0; k < chunks(image); ++k) effects.push_back(model.onFeatureReport(rawChunk(image, k, length)));
  return effects;
}

TEST(FirmwareModel, DirectModeRestartsWithTheNewVersionOnceTheWholeImageHasCome) {
  for (const std::size_t size : {1U, 40U, 41U, 3000U}) {
    SCOPED_TRACE(size);
    FirmwareModel model(kIdentity, release(0, size), kSignature);
    const std::vector<Effect> effects = sendRaw(model, release(0, size).image);
    ASSERT_EQ(effects.size(), chunks(release(0, size).image));
    EXPECT_TRUE(std::all_of(effects.begin(), effects.end() - 1, [](Effect e) { return e == Effect::None; }));
    EXPECT_EQ(effects.back(), Effect::Restart);
    EXPECT_EQ(model.identity().bcdDevice, 0x0105);
    EXPECT_EQ(model.transfersAccepted(), 1);
  }
}

TEST(FirmwareModel, KeepsItsVersionWhenTheBytesAreNotExactlyTheImage) {
  const Bytes image = release(0, 100).image;
  struct Case {
    const char* name;
    std::size_t chunk;
    std::size_t byte;
  };
  for (const Case c : {Case{"first byte", 0, 1}, Case{"last image byte", 2, 20}, Case{"middle", 1, 17}}) {
    SCOPED_TRACE(c.name);
    FirmwareModel model(kIdentity, release(0, 100), kSignature);
    for (std::size_t k = 0; k < chunks(image); ++k) {
      Bytes report = rawChunk(image, k);
      if (k == c.chunk) report[c.byte] ^= 0x01;
      model.onFeatureReport(report);
    }
    EXPECT_EQ(model.identity().bcdDevice, 0x0104);
    EXPECT_EQ(model.transfersEnded(), 1);
    EXPECT_EQ(model.transfersAccepted(), 0);
  }
}

TEST(FirmwareModel, IgnoresThePaddingOfTheLastChunk) {
  const Bytes image = release(0, 41).image;
  for (const std::uint8_t padding : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
    FirmwareModel model(kIdentity, release(0, 41), kSignature);
    model.onFeatureReport(rawChunk(image, 0, kLength, padding));
    EXPECT_EQ(model.onFeatureReport(rawChunk(image, 1, kLength, padding)), Effect::Restart);
    EXPECT_EQ(model.identity().bcdDevice, 0x0105) << int(padding);
  }
}

TEST(FirmwareModel, EntersItsBootloaderOnlyOnTheSignature) {
  struct Case {
    const char* name;
    Bytes report;
    Effect effect;
  };
  const Case cases[] = {
      {"the signature", {0x00, 0xA1, 0xB2, 0xC3}, Effect::EnterBootloader},
      {"the signature in a longer report", [] { Bytes r(kLength, 0x77); r[0] = 0; r[1] = 0xA1; r[2] = 0xB2; r[3] = 0xC3; return r; }(), Effect::EnterBootloader},
      {"another signature", {0x00, 0xA1, 0xB2, 0xC4}, Effect::None},
      {"cut short", {0x00, 0xA1, 0xB2}, Effect::None},
      {"a raw chunk", rawChunk(release(1, 100).image, 0), Effect::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareModel model(kIdentity, release(1, 100), kSignature);
    EXPECT_EQ(model.onFeatureReport(c.report), c.effect);
    const bool boot = c.effect == Effect::EnterBootloader;
    EXPECT_EQ(model.role(), boot ? FirmwareModel::Role::Bootloader : FirmwareModel::Role::Application);
    EXPECT_EQ(model.identity().productId, boot ? 0x0001 : 0x0010);
  }
}

TEST(FirmwareModel, TheBootloaderTakesTheImageAndStartsTheNewFirmware) {
  const Bytes image = release(1, 100).image;
  FirmwareModel model(kIdentity, release(1, 100), kSignature);
  ASSERT_EQ(model.onFeatureReport(Bytes{0x00, 0xA1, 0xB2, 0xC3}), Effect::EnterBootloader);
  EXPECT_EQ(model.identity(), (Identity{0x1DD2, 0x0001, 0x0100, "Pedal Box Bootloader", "A1001"}));
  EXPECT_EQ(hid::featureReportByteLength(model.reportDescriptor()), 41);

  const std::vector<Effect> effects = sendRaw(model, image, 41);
  EXPECT_EQ(effects, (std::vector<Effect>{Effect::None, Effect::None, Effect::Restart}));
  EXPECT_EQ(model.identity(), (Identity{0x1DD2, 0x0010, 0x0105, "Pedal Box", "A1001"}));
  EXPECT_EQ(hid::featureReportByteLength(model.reportDescriptor()), 65);
  ASSERT_EQ(model.received().size(), 4U);
  EXPECT_EQ(model.received()[0].role, FirmwareModel::Role::Application);
  EXPECT_EQ(model.received()[3].role, FirmwareModel::Role::Bootloader);
}

TEST(FirmwareModel, FramedModeTakesTheNewVersionInPlaceOnTheEndCommand) {
  const Bytes image = release(2, 81).image;
  struct Case {
    const char* name;
    bool begin;
    std::size_t dataReports;
    Effect atEnd;
    std::uint16_t version;
  };
  const Case cases[] = {
      {"whole", true, 3, Effect::VersionChangedInPlace, 0x0105},
      {"a chunk missing", true, 2, Effect::None, 0x0104},
      {"no begin", false, 3, Effect::None, 0x0104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareModel model(kIdentity, release(2, 81), kSignature);
    if (c.begin) {
      EXPECT_EQ(model.onFeatureReport(framed(0x01)), Effect::None);
    }
    for (std::size_t k = 0; k < c.dataReports; ++k) EXPECT_EQ(model.onFeatureReport(framed(0x02, image, k)), Effect::None);
    EXPECT_EQ(model.onFeatureReport(framed(0x03, image, c.dataReports - 1)), c.atEnd);
    EXPECT_EQ(model.identity().bcdDevice, c.version);
    EXPECT_EQ(model.role(), FirmwareModel::Role::Application);
  }
}

TEST(FirmwareModel, ADeviceTakesOnlyItsOwnModesImage) {
  // A framed device sent raw chunks, a direct device sent the framed sequence: neither takes a
  // version, and neither re-enumerates on a report that is not its own.
  const Bytes image = release(0, 80).image;
  FirmwareModel framedDevice(kIdentity, release(2, 80), kSignature);
  EXPECT_EQ(sendRaw(framedDevice, image), (std::vector<Effect>{Effect::None, Effect::None}));
  EXPECT_EQ(framedDevice.identity().bcdDevice, 0x0104);

  FirmwareModel withoutOffer(kIdentity, std::nullopt, kSignature);
  EXPECT_EQ(withoutOffer.onFeatureReport(Bytes{0x00, 0xA1, 0xB2, 0xC3}), Effect::None);
  EXPECT_EQ(sendRaw(withoutOffer, image), (std::vector<Effect>{Effect::None, Effect::None}));
  EXPECT_EQ(withoutOffer.received().size(), 3U) << "every report stays on record";
}

TEST(FirmwareModel, ReportDescriptorsGiveTheFamilysFeatureReportLengths) {
  EXPECT_EQ(hid::featureReportByteLength(applicationReportDescriptor()), 65);
  EXPECT_EQ(hid::featureReportByteLength(bootloaderReportDescriptor()), 41);
}

}  // namespace
}  // namespace sim
