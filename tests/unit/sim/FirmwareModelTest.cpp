// The family's firmware model: what a device does with the reports of each transfer mode, and
// that it refuses every report that is not exactly what the protocol lays out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hid/ReportDescriptor.h"
#include "sim/FirmwareModel.h"

namespace sim {
namespace {

using ::testing::HasSubstr;
using Effect = FirmwareModel::Effect;
using Role = FirmwareModel::Role;
using Bytes = std::vector<std::uint8_t>;
using Reports = std::vector<Bytes>;

// The bootloader-entry signature every model here is built with; entry reports carry it in bytes 1
// to 3, right after the report ID in byte 0.
constexpr Signature kSignature = {0xA1, 0xB2, 0xC3};
// Application feature report length: the report ID byte plus room for a 40-byte chunk at offset 1
// (raw) or at offset 9 (framed, ending at byte 48).
constexpr std::size_t kLength = 65;
// Bootloader feature report length: the report ID byte and exactly one 40-byte chunk, 1 + 40 = 41.
constexpr std::size_t kBootLength = 41;
// Transfer modes as stored in a Release and matched by Wire::transfer; any other value, such as
// the 7 used further down, gets every report refused.
constexpr std::uint32_t kDirect = 0;
constexpr std::uint32_t kBootloader = 1;
constexpr std::uint32_t kFramed = 2;

// Vendor, product, bcdDevice, product string and serial; an accepted transfer of a version-105
// release turns bcdDevice 0x0104 into 0x0105, as the tests check.
const Identity kIdentity{0x1DD2, 0x0010, 0x0104, "Pedal Box", "A1001"};
// The identity the model takes in its bootloader: its product ID equals the fourth field of every
// Release built here, and its serial is the application's.
const Identity kBootIdentity{0x1DD2, 0x0001, 0x0100, "Pedal Box Bootloader", "A1001"};

// The image depends only on size and seed, and the tests rely on that, building the model and the
// reports from separate calls with equal arguments.
Release release(std::uint32_t mode, std::size_t size, std::uint32_t seed = 7) {
  return Release{105, mode, 0x1DD2, 0x0001, makeImage(size, seed)};
}

// Number of 40-byte chunks, rounded up: 81 bytes give (81 + 39) / 40 = 3, 40 give 1, 41 give 2,
// and an empty image gives 0.
std::size_t chunks(const Bytes& image) { return (image.size() + 39) / 40; }

// The wire as a program of the family sends it, stated here apart from the program: one buffer
// shared by every report to every device, each report writing only the bytes of its layout, so
// that the others keep what earlier reports left; the last chunk padded with 0xFF.
class Wire {
 public:
  // Only byte 0 and the signature are written; bytes 4 onward keep whatever the previous report
  // left in the buffer.
  Bytes entry(std::size_t length = kLength) {
    m_buffer[0] = 0x00;
    std::copy(kSignature.begin(), kSignature.end(), m_buffer.begin() + 1);
    return take(length);
  }
  // The chunk goes to bytes 1 to 40; at the 65-byte length bytes 41 to 64 are leftovers, while at
  // the bootloader's 41 there are none.
  Bytes raw(const Bytes& image, std::size_t k, std::size_t length = kLength) {
    m_buffer[0] = 0x00;
    chunk(image, k, 1);
    return take(length);
  }
  // Writes byte 0, the command in byte 1, zeros in bytes 2 and 3 and, for a data report, the chunk
  // in bytes 9 to 48; bytes 4 to 8 and 49 to 64 are never written, and a begin or end report keeps
  // the previous chunk in 9 to 48.
  Bytes framed(std::uint8_t command, const Bytes* image = nullptr, std::size_t k = 0) {
    m_buffer[0] = 0x00;
    m_buffer[1] = command;
    m_buffer[2] = m_buffer[3] = 0x00;
    if (image) chunk(*image, k, 9);
    return take(kLength);
  }

  // Every report of a transfer of `image` in `mode`, from the first to the last.
  Reports transfer(std::uint32_t mode, const Bytes& image) {
    // Framed: begin (0x01), one data report (0x02) per chunk, then end (0x03), so an 81-byte image
    // gives 5 reports. Bootloader: the 65-byte entry report, then 41-byte raw chunks. Direct:
    // 65-byte raw chunks only.
    Reports reports;
    if (mode == kFramed) reports.push_back(framed(0x01));
    if (mode == kBootloader) reports.push_back(entry());
    for (std::size_t k = 0; k < chunks(image); ++k) {
      if (mode == kFramed) {
        reports.push_back(framed(0x02, &image, k));
      } else {
        reports.push_back(raw(image, k, mode == kBootloader ? kBootLength : kLength));
      }
    }
    if (mode == kFramed) reports.push_back(framed(0x03));
    return reports;
  }

 private:
  // Chunk k holds image bytes 40k to 40k + 39, and positions past the image's end get 0xFF: the
  // 81-byte image's chunk 2 is byte 80 followed by 39 bytes of 0xFF.
  void chunk(const Bytes& image, std::size_t k, std::size_t offset) {
    for (std::size_t j = 0; j < 40; ++j) {
      const std::size_t at = 40 * k + j;
      m_buffer[offset + j] = at < image.size() ? image[at] : 0xFF;
    }
  }
  // Copies the first `length` bytes out of the buffer, so later writes leave returned reports as
  // they are; `length` must not exceed kLength.
  Bytes take(std::size_t length) const {
    return Bytes(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(length));
  }

  // Starts all zero, so the unwritten bytes of a fresh Wire's reports are zero; only a Wire that
  // has already sent carries leftovers.
  std::array<std::uint8_t, kLength> m_buffer{};
};

// Sends the reports in order and keeps one effect per report, so effects[i] answers reports[i].
std::vector<Effect> sendAll(FirmwareModel& model, const Reports& reports) {
  std::vector<Effect> effects;
  for (const Bytes& report : reports) effects.push_back(model.onFeatureReport(report));
  return effects;
}

// A fresh Wire, so there are no leftovers; with no entry report, only a direct-mode device takes
// these as a transfer.
Reports directTransfer(const Bytes& image, std::size_t length = kLength) {
  Wire wire;
  Reports reports;
  for (std::size_t k = 0; k < chunks(image); ++k) reports.push_back(wire.raw(image, k, length));
  return reports;
}

TEST(FirmwareModel, DirectModeRestartsWithTheNewVersionOnceTheWholeImageHasCome) {
  // Sizes: one byte (a single padded chunk), exactly one chunk, one byte into a second chunk, and
  // 75 chunks.
  for (const std::size_t size : {1U, 40U, 41U, 3000U}) {
    SCOPED_TRACE(size);
    FirmwareModel model(kIdentity, release(kDirect, size), kSignature);
    const std::vector<Effect> effects = sendAll(model, directTransfer(release(kDirect, size).image));
    ASSERT_EQ(effects.size(), chunks(release(kDirect, size).image));
    // Every report before the last does nothing; with a single chunk the range is empty and this
    // holds trivially.
    EXPECT_TRUE(std::all_of(effects.begin(), effects.end() - 1, [](Effect e) { return e == Effect::None; }));
    EXPECT_EQ(effects.back(), Effect::Restart);
    EXPECT_EQ(model.identity().bcdDevice, 0x0105);
    EXPECT_EQ(model.transfersAccepted(), 1);
    EXPECT_EQ(model.refusedCount(), 0U);
  }
}

TEST(FirmwareModel, KeepsItsVersionWhenTheBytesAreNotExactlyTheImage) {
  // 100 bytes make three chunks: chunk 2 holds image bytes 80 to 99 in report bytes 1 to 20, and
  // the rest is 0xFF padding.
  const Bytes image = release(kDirect, 100).image;
  struct Case {
    const char* name;
    std::size_t chunk;
    std::size_t byte;
  };
  // Report byte b of chunk k is image byte 40k + b - 1, so the cases flip image bytes 0, 99 and
  // 56.
  for (const Case c : {Case{"first byte", 0, 1}, Case{"last image byte", 2, 20}, Case{"middle", 1, 17}}) {
    SCOPED_TRACE(c.name);
    FirmwareModel model(kIdentity, release(kDirect, 100), kSignature);
    Reports reports = directTransfer(image);
    // Flipping the low bit keeps the length and the report ID, so only the image comparison can
    // catch it.
    reports[c.chunk][c.byte] ^= 0x01;
    // The device cannot tell: it takes every chunk where its order puts it, and restarts.
    EXPECT_EQ(sendAll(model, reports).back(), Effect::Restart);
    EXPECT_EQ(model.identity().bcdDevice, 0x0104);
    EXPECT_EQ(model.transfersEnded(), 1);
    EXPECT_EQ(model.transfersAccepted(), 0);
    // The bad chunk is recorded against its own report, with a reason that names the report byte
    // that differs.
    EXPECT_EQ(model.received()[c.chunk].refusal, Refusal::ImageBytes);
    EXPECT_THAT(model.received()[c.chunk].reason, HasSubstr("(report byte " + std::to_string(c.byte) + ")"));
  }
}

TEST(FirmwareModel, EntersItsBootloaderOnlyOnTheSignatureInAReportOfItsLength) {
  // Builds a report of `length` bytes: report ID 0, the given signature in bytes 1 to 3, and
  // `rest` in every byte after.
  const auto entry = [](std::size_t length, std::array<std::uint8_t, 3> signature, std::uint8_t rest = 0x00) {
    Bytes report(length, rest);
    report[0] = 0x00;
    std::copy(signature.begin(), signature.end(), report.begin() + 1);
    return report;
  };
  struct Case {
    const char* name;
    Bytes report;
    Refusal refusal;
  };
  // The signature followed by 0x77 is still taken, so bytes past the signature are not checked.
  // Four bytes hold the whole signature but are refused for not being 65 long, and a raw chunk is
  // not an entry report at all.
  const Case cases[] = {
      {"the signature", entry(kLength, kSignature), Refusal::None},
      {"the signature, what earlier reports left after it", entry(kLength, kSignature, 0x77), Refusal::None},
      {"another signature", entry(kLength, {0xA1, 0xB2, 0xC4}), Refusal::Unexpected},
      {"the signature alone, cut to its layout", entry(4, kSignature), Refusal::Length},
      {"a raw chunk", Wire().raw(release(kBootloader, 100).image, 0), Refusal::Unexpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareModel model(kIdentity, release(kBootloader, 100), kSignature);
    // Only an accepted report enters the bootloader; a refused one leaves the application, its
    // role and its IDs as they were.
    const bool boot = c.refusal == Refusal::None;
    EXPECT_EQ(model.onFeatureReport(c.report), boot ? Effect::EnterBootloader : Effect::None);
    EXPECT_EQ(model.lastRefusal(), c.refusal);
    EXPECT_EQ(model.role(), boot ? Role::Bootloader : Role::Application);
    EXPECT_EQ(model.identity().productId, boot ? 0x0001 : 0x0010);
  }
}

TEST(FirmwareModel, TheBootloaderTakesTheImageAndStartsTheNewFirmware) {
  // 100 bytes give the entry report and three 41-byte chunks, four reports in all.
  const Bytes image = release(kBootloader, 100).image;
  FirmwareModel model(kIdentity, release(kBootloader, 100), kSignature);
  const Reports reports = Wire().transfer(kBootloader, image);
  ASSERT_EQ(model.onFeatureReport(reports[0]), Effect::EnterBootloader);
  EXPECT_EQ(model.identity(), kBootIdentity);
  // Entering the bootloader swaps the report descriptor too, so the length a host reads from it is
  // now the bootloader's 41.
  EXPECT_EQ(hid::featureReportByteLength(model.reportDescriptor()), 41);
  EXPECT_EQ(model.featureReportLength(), 41U);

  const std::vector<Effect> effects = sendAll(model, Reports(reports.begin() + 1, reports.end()));
  // Only the last chunk restarts the device; it then runs the application again, at product 0x0010
  // with the release's version.
  EXPECT_EQ(effects, (std::vector<Effect>{Effect::None, Effect::None, Effect::Restart}));
  EXPECT_EQ(model.identity(), (Identity{0x1DD2, 0x0010, 0x0105, "Pedal Box", "A1001"}));
  EXPECT_EQ(hid::featureReportByteLength(model.reportDescriptor()), 65);
  // The record keeps each report with the role that received it: the entry report under the
  // application and the chunks under the bootloader.
  ASSERT_EQ(model.received().size(), 4U);
  EXPECT_EQ(model.received()[0].role, Role::Application);
  EXPECT_EQ(model.received()[3].role, Role::Bootloader);
  EXPECT_EQ(model.refusedCount(), 0U);
}

TEST(FirmwareModel, FramedModeTakesTheNewVersionInPlaceOnTheEndCommand) {
  // 81 bytes make three chunks; begin, three data reports and end give the five effects below.
  const Bytes image = release(kFramed, 81).image;
  FirmwareModel model(kIdentity, release(kFramed, 81), kSignature);
  const std::vector<Effect> effects = sendAll(model, Wire().transfer(kFramed, image));
  EXPECT_EQ(effects, (std::vector<Effect>{Effect::None, Effect::None, Effect::None, Effect::None,
                                          Effect::VersionChangedInPlace}));
  EXPECT_EQ(model.identity().bcdDevice, 0x0105);
  EXPECT_EQ(model.role(), Role::Application);
  EXPECT_EQ(model.refusedCount(), 0U);
}

// One report of the program's transfer changed, left out, repeated or added: the device refuses
// it (or is corrupted by it), records why, and the version never changes.
struct RefusedRow {
  const char* name;
  std::uint32_t mode;  // the device's, and the transfer's unless `send` says otherwise
  // Turns the program's reports of an 81-byte image (three chunks, the last with one image byte)
  // in the device's mode into the ones sent.
  std::function<void(Reports&)> spoil;
  // An index into the model's record after `spoil` has run, so reports that `spoil` inserts or
  // removes shift it.
  std::size_t refusedAt;  // the first refused report
  Refusal refusal;
  const char* reason;  // in the recorded reason
  // The role expected after all reports; rows in which the bootloader was entered set
  // Role::Bootloader.
  Role roleAfter = Role::Application;
  // The reports sent instead of the spoiled transfer, when another mode's.
  std::optional<std::uint32_t> send = std::nullopt;
};

// Lets gtest print a row by its name instead of by its fields.
void PrintTo(const RefusedRow& row, std::ostream* out) { *out << row.name; }

// Sets bytes [from, to) of every report to `value`.
std::function<void(Reports&)> everyReport(std::size_t from, std::size_t to, std::uint8_t value) {
  // `to` must not pass the end of the shortest report; the rows apply this to framed reports only,
  // all of them 65 bytes long.
  return [=](Reports& reports) {
    for (Bytes& r : reports) {
      std::fill(r.begin() + static_cast<std::ptrdiff_t>(from), r.begin() + static_cast<std::ptrdiff_t>(to), value);
    }
  };
}

// The padding of the last chunk (its bytes 1-39: the 81-byte image leaves one byte in it), in the
// report of that index whose chunk starts at `chunkOffset`, set to `value`.
std::function<void(Reports&)> padding(std::size_t lastChunkReport, std::size_t chunkOffset, std::uint8_t value) {
  // Fills report bytes chunkOffset + 1 to chunkOffset + 39: 10 to 48 for a framed data report, 2
  // to 40 for a raw chunk; chunk byte 0, the image's byte 80, is left alone.
  return [=](Reports& reports) {
    Bytes& last = reports[lastChunkReport];
    std::fill(last.begin() + static_cast<std::ptrdiff_t>(chunkOffset + 1),
              last.begin() + static_cast<std::ptrdiff_t>(chunkOffset + 40), value);
  };
}

// Each row starts from an 81-byte image: the framed transfer is [begin, data 1, data 2, data 3,
// end], the direct one three raw chunks, and the bootloader one the entry report followed by three
// 41-byte chunks; the indices in the lambdas count in these lists.
const RefusedRow kRefused[] = {
    {"FramedWithReportId0x55", kFramed, everyReport(0, 1, 0x55), 0, Refusal::ReportId, "0x55"},
    {"FramedWithHeaderBytes2To8Set0xEE", kFramed, everyReport(2, 9, 0xEE), 0, Refusal::HeaderByte,
     "byte 2 is 0xEE"},
    {"FramedDataWithByte3Set", kFramed, [](Reports& r) { r[2][3] = 0x01; }, 2, Refusal::HeaderByte, "byte 3 is 0x01"},
    {"FramedPaddedWith0x00", kFramed, padding(3, 9, 0x00), 3, Refusal::Padding, "chunk 3 byte 1 (report byte 10)"},
    {"FramedWithAnUnknownCommandAfterEveryChunk", kFramed,
     [](Reports& r) {
       // Each pass copies the data report just before `at`, turns it into command 0x04 and inserts
       // it at `at`, stepping past the previous insert: [begin, d1, x, d2, x, d3, x, end], so the
       // first unknown report is at index 2.
       for (std::size_t at = 2; at <= 6; at += 2) {
         Bytes unknown = r[at - 1];
         unknown[1] = 0x04;
         r.insert(r.begin() + static_cast<std::ptrdiff_t>(at), unknown);
       }
     },
     2, Refusal::UnknownCommand, "0x04 in byte 1"},
    {"FramedWithTwoDataReportsAfterTheImage", kFramed,
     [](Reports& r) { r.insert(r.end() - 1, {r[3], r[3]}); }, 4, Refusal::AfterImage, "after all 3 chunks"},
    {"FramedWithoutBegin", kFramed, [](Reports& r) { r.erase(r.begin()); }, 0, Refusal::OutOfOrder,
     "a data report with no begin"},
    {"FramedEndBeforeTheLastChunk", kFramed, [](Reports& r) { r.erase(r.end() - 2); }, 3, Refusal::IncompleteImage,
     "after 2 of 3 chunks"},
    {"FramedReportsOfTheBootloadersLength", kFramed, [](Reports& r) { for (Bytes& b : r) b.resize(41); }, 0,
     Refusal::Length, "41 bytes, where the device's feature report has 65"},
    {"DirectPaddedWith0x00", kDirect, padding(2, 1, 0x00), 2, Refusal::Padding, "past the image's end"},
    {"DirectPaddedWith0x5A", kDirect, padding(2, 1, 0x5A), 2, Refusal::Padding, "is 0x5A"},
    {"DirectWithReportId0x01", kDirect, [](Reports& r) { r[1][0] = 0x01; }, 1, Refusal::ReportId, "0x01"},
    {"DirectReportsOneByteLong", kDirect, [](Reports& r) { r[0].push_back(0x00); }, 0, Refusal::Length,
     "66 bytes"},
    {"DirectChunkSentTwice", kDirect, [](Reports& r) { r[1] = r[0]; }, 1, Refusal::ImageBytes, "chunk 2 byte 0"},
    // The device cannot tell a framed report from a raw chunk: it takes the begin report as the
    // first chunk, which is not the image.
    {"DirectDeviceSentTheFramedSequence", kDirect, {}, 0, Refusal::ImageBytes, "chunk 1 byte 0 (report byte 1) is 0x01",
     Role::Application, kFramed},
    {"BootloaderModeDeviceSentAnotherSignature", kBootloader, [](Reports& r) { r[0][3] ^= 0xFF; }, 0,
     Refusal::Unexpected, "not the bootloader-entry signature"},
    // From here on the bootloader, once entered, stays: its image is not the release's.
    {"BootloaderSent65ByteReportsWithByte0x99", kBootloader,
     [](Reports& r) {
       // Every chunk grows to 65 bytes with report ID 0x99; the row expects Length at index 1, so
       // a report of the wrong length is refused for that before its report ID counts.
       for (std::size_t i = 1; i < r.size(); ++i) {
         r[i].resize(65, 0x00);
         r[i][0] = 0x99;
       }
     },
     1, Refusal::Length, "65 bytes, where the device's feature report has 41", Role::Bootloader},
    {"BootloaderSentByte0x99", kBootloader, [](Reports& r) { r[2][0] = 0x99; }, 2, Refusal::ReportId, "0x99",
     Role::Bootloader},
    {"BootloaderPaddedWith0x00", kBootloader, padding(3, 1, 0x00), 3, Refusal::Padding, "chunk 3 byte 1",
     Role::Bootloader},
    {"BootloaderSentAChunkOutOfOrder", kBootloader, [](Reports& r) { std::swap(r[1], r[2]); }, 1,
     Refusal::ImageBytes, "chunk 1 byte 0", Role::Bootloader},
    {"BootloaderSentTheEntryReportAgain", kBootloader, [](Reports& r) { r.insert(r.begin() + 1, r[0]); }, 1,
     Refusal::Length, "65 bytes", Role::Bootloader},
    {"BootloaderSentTheEntryReportCutToItsLength", kBootloader,
     [](Reports& r) {
       // Cut to the bootloader's 41 bytes, the entry report passes the length check and is taken
       // as chunk 1, whose first image byte is then the signature's first byte.
       Bytes again = r[0];
       again.resize(41);
       r.insert(r.begin() + 1, again);
     },
     1, Refusal::ImageBytes, "chunk 1 byte 0 (report byte 1) is 0xA1", Role::Bootloader},
};

class RefusedReport : public testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedReport, IsRecordedWithItsReasonAndTheVersionNeverChanges) {
  const RefusedRow& row = GetParam();
  const Release offer = release(row.mode, 81);
  FirmwareModel model(kIdentity, offer, kSignature);
  // The transfer is built in the row's `send` mode when one is given, else in the device's mode; a
  // row with no `spoil` sends it unchanged.
  Reports reports = Wire().transfer(row.send.value_or(row.mode), offer.image);
  if (row.spoil) row.spoil(reports);
  sendAll(model, reports);

  EXPECT_EQ(model.transfersAccepted(), 0);
  EXPECT_EQ(model.role(), row.roleAfter);
  if (row.roleAfter == Role::Bootloader) {
    EXPECT_EQ(model.identity(), kBootIdentity) << "a bootloader without the release's image stays the bootloader";
  } else {
    EXPECT_EQ(model.identity(), kIdentity) << "the version never changes";
  }
  const auto& received = model.received();
  // Every report is recorded, refused or not, and the model keeps receiving after a refusal.
  ASSERT_EQ(received.size(), reports.size());
  // All reports before the first refused one must have been taken.
  for (std::size_t i = 0; i < row.refusedAt; ++i) EXPECT_EQ(received[i].refusal, Refusal::None) << "report " << i;
  EXPECT_EQ(received[row.refusedAt].refusal, row.refusal) << received[row.refusedAt].reason;
  // The reason names its kind of refusal as well as the row's detail.
  EXPECT_THAT(received[row.refusedAt].reason, HasSubstr(refusalName(row.refusal)));
  EXPECT_THAT(received[row.refusedAt].reason, HasSubstr(row.reason));
}

// Test names come from the rows, so each name must be unique and made only of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Rows, RefusedReport, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedRow>& row) { return std::string(row.param.name); });

// What a program's shared report buffer leaves in the bytes that a report's layout does not
// write: the devices ignore them, so the program's real reports are taken whatever came before.
struct LeftoverRow {
  const char* name;
  std::uint32_t mode;
  // Reports the program sent before, to other devices, from the same buffer.
  std::function<void(Wire&)> before;
  // The bytes of the report (by its index in the transfer) that hold something else than zero.
  std::size_t report;
  // `from` and `to` bound the half-open range [from, to) within that report.
  std::size_t from;
  std::size_t to;
};

void PrintTo(const LeftoverRow& row, std::ostream* out) { *out << row.name; }

// 120 bytes fill three chunks exactly, so the last chunk has no 0xFF padding; seed 99 sets it
// apart from the release images.
const Bytes kOtherImage = makeImage(120, 99);

// Each range follows from what a layout leaves unwritten. A begin after a direct transfer keeps
// bytes 4 to 8 of the last raw chunk (its chunk bytes 3 to 7). A raw chunk after a framed transfer
// keeps bytes 41 to 48 (chunk bytes 32 to 39). Begin, end and entry reports after a framed
// transfer keep the last chunk in bytes 9 to 48.
const LeftoverRow kLeftovers[] = {
    {"FramedReportsAfterADirectTransferCarryItsChunkBytes3To7", kFramed,
     [](Wire& w) { w.transfer(kDirect, kOtherImage); }, 0, 4, 9},
    {"FramedBeginAfterAFramedTransferCarriesItsLastChunk", kFramed,
     [](Wire& w) { w.transfer(kFramed, kOtherImage); }, 0, 9, 49},
    {"FramedEndRepeatsTheLastChunk", kFramed, {}, 4, 9, 49},
    {"RawChunksAfterAFramedTransferCarryItsChunkBytes32To39", kDirect,
     [](Wire& w) { w.transfer(kFramed, kOtherImage); }, 0, 41, 49},
    {"TheEntryReportAfterAFramedTransferCarriesItsLastChunk", kBootloader,
     [](Wire& w) { w.transfer(kFramed, kOtherImage); }, 0, 9, 49},
    {"TheEntryReportAfterADirectTransferCarriesItsLastChunk", kBootloader,
     [](Wire& w) { w.transfer(kDirect, kOtherImage); }, 0, 4, 41},
};

class LeftoverBytes : public testing::TestWithParam<LeftoverRow> {};

TEST_P(LeftoverBytes, AreIgnoredAndTheImageIsTaken) {
  const LeftoverRow& row = GetParam();
  const Release offer = release(row.mode, 81);
  Wire wire;
  // The earlier transfers only fill the shared buffer; no model receives them.
  if (row.before) row.before(wire);
  const Reports reports = wire.transfer(row.mode, offer.image);
  const auto leftover = reports[row.report].begin();
  // Guards the row itself: if those bytes were zero, the model would take the transfer without any
  // leftovers having been tested.
  ASSERT_TRUE(std::any_of(leftover + static_cast<std::ptrdiff_t>(row.from),
                          leftover + static_cast<std::ptrdiff_t>(row.to), [](std::uint8_t b) { return b != 0x00; }))
      << "the row would prove nothing: those bytes are all zero";

  FirmwareModel model(kIdentity, offer, kSignature);
  const std::vector<Effect> effects = sendAll(model, reports);
  // Framed mode changes the version in place; direct and bootloader modes restart.
  EXPECT_EQ(effects.back(), row.mode == kFramed ? Effect::VersionChangedInPlace : Effect::Restart);
  EXPECT_EQ(model.refusedCount(), 0U) << model.lastReason();
  EXPECT_EQ(model.transfersAccepted(), 1);
  EXPECT_EQ(model.identity(), (Identity{0x1DD2, 0x0010, 0x0105, "Pedal Box", "A1001"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, LeftoverBytes, testing::ValuesIn(kLeftovers),
                         [](const testing::TestParamInfo<LeftoverRow>& row) { return std::string(row.param.name); });

// A bootloader that restarts without the whole of the release's image starts its bootloader
// again, under the same IDs, and takes the whole image from its first chunk after that.
TEST(FirmwareModel, ABootloaderWithoutTheWholeImageComesBackAsTheBootloader) {
  // 120 bytes give the entry report and three full chunks.
  const Release offer = release(kBootloader, 120);
  struct Case {
    const char* name;
    std::function<void(FirmwareModel&, const Reports&)> cut;
  };
  const Case cases[] = {
      {"the whole image, one byte wrong",
       [](FirmwareModel& m, const Reports& r) {
         for (std::size_t i = 1; i < r.size(); ++i) {
           Bytes chunk = r[i];
           // Report 2 is the second chunk; flipping one bit in its report byte 7 makes a full
           // transfer with one image byte wrong.
           if (i == 2) chunk[7] ^= 0x10;
           // The last chunk restarts the device even though one byte was wrong.
           EXPECT_EQ(m.onFeatureReport(chunk), i + 1 == r.size() ? Effect::Restart : Effect::None);
         }
       }},
      {"power lost after two of three chunks",
       [](FirmwareModel& m, const Reports& r) {
         m.onFeatureReport(r[1]);
         m.onFeatureReport(r[2]);
         // Power is lost with one chunk still owed, and the bootloader must not keep the two
         // chunks it already has.
         m.powerCycle();
       }},
      {"a report refused, then power lost",
       [](FirmwareModel& m, const Reports& r) {
         m.onFeatureReport(r[1]);
         // 65 bytes is the application's length, not the bootloader's, so this report is refused.
         m.onFeatureReport(Bytes(65, 0x00));
         m.powerCycle();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareModel model(kIdentity, offer, kSignature);
    const Reports reports = Wire().transfer(kBootloader, offer.image);
    ASSERT_EQ(model.onFeatureReport(reports[0]), Effect::EnterBootloader);
    c.cut(model, reports);
    EXPECT_EQ(model.role(), Role::Bootloader);
    EXPECT_EQ(model.identity(), kBootIdentity);
    EXPECT_EQ(model.transfersAccepted(), 0);

    // Starting at index 1 skips the entry report: the device is already the bootloader, so the
    // three chunks alone are the whole image.
    EXPECT_EQ(sendAll(model, Reports(reports.begin() + 1, reports.end())).back(), Effect::Restart);
    EXPECT_EQ(model.role(), Role::Application);
    EXPECT_EQ(model.identity().bcdDevice, 0x0105) << "the whole image, from its first chunk";
  }
}

TEST(FirmwareModel, ATransferCutOffByPowerLossLeavesTheApplicationAtItsVersion) {
  for (const std::uint32_t mode : {kDirect, kFramed}) {
    SCOPED_TRACE(mode);
    const Release offer = release(mode, 120);
    FirmwareModel model(kIdentity, offer, kSignature);
    const Reports reports = Wire().transfer(mode, offer.image);
    // The first two reports: chunks 1 and 2 in direct mode, or begin and chunk 1 in framed mode.
    sendAll(model, Reports(reports.begin(), reports.begin() + 2));
    model.powerCycle();
    EXPECT_EQ(model.identity().bcdDevice, 0x0104);
    if (mode == kFramed) {
      // The begin is lost with the power: the rest of the transfer is out of order.
      sendAll(model, Reports(reports.begin() + 2, reports.end()));
      // received() keeps the reports from before the power cycle, so index 2 is the third report
      // sent overall and the first one after the power cycle.
      EXPECT_EQ(model.received()[2].refusal, Refusal::OutOfOrder);
      EXPECT_EQ(model.identity().bcdDevice, 0x0104);
    }
    // The whole transfer again from its first report; a direct device takes chunk 1 anew, so the
    // power cycle left it waiting for the start.
    sendAll(model, reports);
    EXPECT_EQ(model.identity().bcdDevice, 0x0105) << "the next whole transfer is taken";
  }
}

TEST(FirmwareModel, ADeviceTakesOnlyItsOwnModesReports) {
  // A framed device sent raw chunks and a device with nothing offered sent anything: neither
  // takes a version, neither re-enumerates, and each refuses every report.
  const Bytes image = release(kDirect, 80).image;
  // 80 bytes make two raw chunks; the framed device refuses both yet answers None to each, so
  // nothing restarts.
  FirmwareModel framedDevice(kIdentity, release(kFramed, 80), kSignature);
  EXPECT_EQ(sendAll(framedDevice, directTransfer(image)), (std::vector<Effect>{Effect::None, Effect::None}));
  EXPECT_EQ(framedDevice.identity().bcdDevice, 0x0104);
  EXPECT_EQ(framedDevice.refusedCount(), 2U);

  // Three offers the device cannot use: none at all, an image of zero bytes, and mode 7.
  for (const std::optional<Release>& offer : {std::optional<Release>(), std::optional<Release>(release(kDirect, 0)),
                                              std::optional<Release>(release(7, 80))}) {
    FirmwareModel withoutOffer(kIdentity, offer, kSignature);
    // Even the signature is refused, so the device never enters a bootloader.
    EXPECT_EQ(withoutOffer.onFeatureReport(Wire().entry()), Effect::None);
    EXPECT_EQ(sendAll(withoutOffer, directTransfer(image)), (std::vector<Effect>{Effect::None, Effect::None}));
    ASSERT_EQ(withoutOffer.received().size(), 3U) << "every report stays on record";
    for (const auto& report : withoutOffer.received()) EXPECT_EQ(report.refusal, Refusal::Unexpected);
    EXPECT_EQ(withoutOffer.role(), Role::Application);
  }
}

TEST(FirmwareModel, AnOddDescriptorBringsTheFeatureReportLengthItGives) {
  FirmwareModel model(kIdentity, release(kDirect, 40), kSignature);
  EXPECT_EQ(model.featureReportLength(), 65U);
  // After the replacement the model takes its feature report length from the given descriptor.
  model.setApplicationReportDescriptor({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x20, 0x09, 0x01,
                                        0xB1, 0x02, 0xC0},
                                       33);
  EXPECT_EQ(model.featureReportLength(), 33U);
  // A 65-byte raw chunk no longer matches the length.
  model.onFeatureReport(directTransfer(release(kDirect, 40).image).front());
  EXPECT_EQ(model.lastRefusal(), Refusal::Length);
  // A report of the expected 33 bytes is refused for its length anyway, because a raw chunk needs
  // the report ID plus 40 bytes, 41 in all.
  model.onFeatureReport(Bytes(33, 0x00));
  EXPECT_EQ(model.lastRefusal(), Refusal::Length) << "33 bytes cannot hold a raw chunk";
  EXPECT_THAT(model.lastReason(), HasSubstr("cannot hold a chunk"));
  EXPECT_EQ(model.identity().bcdDevice, 0x0104);
}

TEST(FirmwareModel, ReportDescriptorsGiveTheFamilysFeatureReportLengths) {
  // Both descriptors the model serves must give the lengths named by the exposed constants.
  EXPECT_EQ(hid::featureReportByteLength(applicationReportDescriptor()), kApplicationFeatureReportLength);
  EXPECT_EQ(hid::featureReportByteLength(bootloaderReportDescriptor()), kBootloaderFeatureReportLength);
}

}  // namespace
}  // namespace sim
