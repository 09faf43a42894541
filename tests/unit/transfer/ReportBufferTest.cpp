// Byte-exact report sequences: what each device receives when reports of the five kinds are
// written into one buffer and sent with the device's feature report length.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/FakeHidSystem.h"
#include "transfer/ReportBuffer.h"

namespace {

using transfer::ReportBuffer;
using transfer::SendResult;
using Bytes = std::vector<std::uint8_t>;

// Image bytes that are never 0x00 or 0xFF, so that zeros and padding cannot pass for them, and
// that differ between images, so that a byte from the wrong image shows.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes image(size);
  // Each byte is 1 + (seed + 7i) mod 250, so it lies in 1..250; for seed 3 the first byte is 4,
  // and for seed 11 it is 12.
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(1 + (seed + i * 7) % 250);
  return image;
}

// The sizes sit around the 40-byte chunk: 1 byte gives one padded chunk, 40 exactly one chunk, 80
// exactly two, and 81 two full chunks and one of a single byte.
const Bytes kImage1 = pattern(1, 3);
const Bytes kImage40 = pattern(40, 11);
const Bytes kImage80 = pattern(80, 23);
const Bytes kImage81 = pattern(81, 37);
// Same size as kImage40 but another seed, so its bytes at each position differ from kImage40's and
// a leftover byte of one image cannot match the other.
const Bytes kOther40 = pattern(40, 101);
// chunkCount(0) is 0, so this image has no chunk and every offset lies outside it.
const Bytes kEmpty;
// The three bytes BootloaderEntryReport writes at bytes 1-3, as the expected entry frames show.
const transfer::BootloaderSignature kSignature = {0x4A, 0x5B, 0x6C};

// An expected report as the device receives it: `length` bytes, zero unless a row says otherwise.
struct Frame {
  // bytes.at throws std::out_of_range rather than writing past `length` when a row names a byte
  // the frame does not have.
  explicit Frame(std::size_t length) : bytes(length, 0) {}
  // Writes `values` one after another from `at`; returning *this lets a row chain put, copy and
  // fill on one frame.
  Frame& put(std::size_t at, std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t v : values) bytes.at(at++) = v;
    return *this;
  }
  // Copies image[from, from + count) into bytes[at, at + count).
  Frame& copy(std::size_t at, const Bytes& image, std::size_t from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes.at(at + i) = image.at(from + i);
    return *this;
  }
  Frame& fill(std::size_t at, std::size_t count, std::uint8_t value) {
    for (std::size_t i = 0; i < count; ++i) bytes.at(at + i) = value;
    return *this;
  }
  Bytes bytes;
};

// Which ReportBuffer method a step calls before sending; Nothing calls none, so the send sees a
// buffer nothing was written into.
enum class Kind { Nothing, BootloaderEntry, RawChunk, FramedBegin, FramedData, FramedEnd };

// One write followed by one send: `device` indexes the devices opened for the case, `length` is
// the feature report length given to send, and `image` and `offset` are read only for RawChunk and
// FramedData.
struct Step {
  Kind kind;
  int device;
  std::size_t length;
  const Bytes* image = nullptr;
  std::size_t offset = 0;
  SendResult expected = SendResult::Sent;
};

using Steps = std::vector<Step>;

// The kinds that carry no image leave the pointer null and the offset 0.
Step entryReport(int device, std::size_t length, SendResult expected = SendResult::Sent) {
  return {Kind::BootloaderEntry, device, length, nullptr, 0, expected};
}
Step rawReport(int device, std::size_t length, const Bytes& image, std::size_t offset,
         SendResult expected = SendResult::Sent) {
  return {Kind::RawChunk, device, length, &image, offset, expected};
}
Step beginReport(int device, std::size_t length, SendResult expected = SendResult::Sent) {
  return {Kind::FramedBegin, device, length, nullptr, 0, expected};
}
Step dataReport(int device, std::size_t length, const Bytes& image, std::size_t offset,
          SendResult expected = SendResult::Sent) {
  return {Kind::FramedData, device, length, &image, offset, expected};
}
Step endReport(int device, std::size_t length, SendResult expected = SendResult::Sent) {
  return {Kind::FramedEnd, device, length, nullptr, 0, expected};
}

// A whole direct or framed transfer, chunked the way the update procedure chunks it.
Steps directTransfer(int device, std::size_t length, const Bytes& image) {
  // Chunks are numbered from 1, so an 81-byte image gives offsets chunkOffset(1..3) = 0, 40 and
  // 80.
  Steps steps;
  for (std::size_t k = 1; k <= transfer::chunkCount(image.size()); ++k)
    steps.push_back(rawReport(device, length, image, transfer::chunkOffset(k)));
  return steps;
}
Steps framedTransfer(int device, std::size_t length, const Bytes& image) {
  // A begin report, one data report per chunk, then an end report, all to the same device.
  Steps steps{beginReport(device, length)};
  for (std::size_t k = 1; k <= transfer::chunkCount(image.size()); ++k)
    steps.push_back(dataReport(device, length, image, transfer::chunkOffset(k)));
  steps.push_back(endReport(device, length));
  return steps;
}
Steps joined(std::initializer_list<Steps> parts) {
  // Parts are sent in order into the same buffer, which is what the cases checking bytes carried
  // over from an earlier transfer rely on.
  Steps all;
  for (const Steps& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Case {
  std::string name;
  Steps steps;
  // Its size also decides how many fake devices the test opens, so a case with refused sends still
  // lists one empty device.
  std::vector<std::vector<Frame>> received;  // per device, in order
};

std::vector<Case> allCases() {
  // The erased-flash value that pads a short last chunk up to 40 bytes.
  const std::uint8_t FF = 0xFF;
  // As the rows show, byte 0 stays 0 everywhere. A raw chunk puts its 40 bytes at 1-40 (41 bytes).
  // Begin, data and end put 1, 2 or 3 at byte 1, the entry report puts the signature at 1-3, and a
  // data chunk fills bytes 9-48 (49 bytes). A byte a report does not write keeps whatever the
  // previous report left there.
  return {
      {"FirstBeginOfRunIsZeroBeyondLayout",
       {beginReport(0, 64)},
       {{Frame(64).put(0, {0x00, 0x01, 0x00, 0x00})}}},
      {"FirstBootloaderEntryCarriesSignatureThenZeros",
       {entryReport(0, 65)},
       {{Frame(65).put(0, {0x00, 0x4A, 0x5B, 0x6C})}}},
      {"DirectImageOf1ByteIsOnePaddedChunk",
       directTransfer(0, 41, kImage1),
       {{Frame(41).copy(1, kImage1, 0, 1).fill(2, 39, FF)}}},
      {"DirectImageOf40BytesIsOneChunk",
       directTransfer(0, 41, kImage40),
       {{Frame(41).copy(1, kImage40, 0, 40)}}},
      {"DirectImageOf80BytesIsTwoChunks",
       directTransfer(0, 41, kImage80),
       {{Frame(41).copy(1, kImage80, 0, 40), Frame(41).copy(1, kImage80, 40, 40)}}},
      {"DirectImageOf81BytesEndsWithOneByteAndErasedFlash",
       directTransfer(0, 41, kImage81),
       {{Frame(41).copy(1, kImage81, 0, 40), Frame(41).copy(1, kImage81, 40, 40),
         Frame(41).copy(1, kImage81, 80, 1).fill(2, 39, FF)}}},
      {"FramedEndRepeatsLastChunk",
       framedTransfer(0, 49, kImage81),
       {{Frame(49).put(0, {0x00, 0x01, 0x00, 0x00}),
         Frame(49).put(0, {0x00, 0x02, 0x00, 0x00}).copy(9, kImage81, 0, 40),
         Frame(49).put(0, {0x00, 0x02, 0x00, 0x00}).copy(9, kImage81, 40, 40),
         Frame(49).put(0, {0x00, 0x02, 0x00, 0x00}).copy(9, kImage81, 80, 1).fill(10, 39, FF),
         Frame(49).put(0, {0x00, 0x03, 0x00, 0x00}).copy(9, kImage81, 80, 1).fill(10, 39, FF)}}},
      // Bytes 4-8 of the framed reports keep chunk bytes 3-7 of the last raw chunk (image bytes
      // 43-47); the begin report also keeps the raw chunk's bytes 8-39 in bytes 9-40.
      {"FramedAfterDirectCarriesLastRawChunkBytes",
       joined({directTransfer(0, 41, kImage80), framedTransfer(1, 49, kOther40)}),
       {{Frame(41).copy(1, kImage80, 0, 40), Frame(41).copy(1, kImage80, 40, 40)},
        {Frame(49).put(0, {0x00, 0x01, 0x00, 0x00}).copy(4, kImage80, 43, 37),
         Frame(49).put(0, {0x00, 0x02, 0x00, 0x00}).copy(4, kImage80, 43, 5).copy(9, kOther40, 0, 40),
         Frame(49).put(0, {0x00, 0x03, 0x00, 0x00}).copy(4, kImage80, 43, 5).copy(9, kOther40, 0, 40)}}},
      // Beyond a layout the device gets what earlier reports left (framed chunk bytes 32-39 in
      // bytes 41-48 of the raw chunk) and zeros from byte 49 on.
      {"LengthsLongerThanLayoutsCarryEarlierBytes",
       joined({framedTransfer(0, 64, kOther40), {rawReport(1, 64, kImage40, 0), entryReport(1, 64)}}),
       {{Frame(64).put(0, {0x00, 0x01, 0x00, 0x00}),
         Frame(64).put(0, {0x00, 0x02, 0x00, 0x00}).copy(9, kOther40, 0, 40),
         Frame(64).put(0, {0x00, 0x03, 0x00, 0x00}).copy(9, kOther40, 0, 40)},
        {Frame(64).copy(1, kImage40, 0, 40).copy(41, kOther40, 32, 8),
         Frame(64).put(0, {0x00, 0x4A, 0x5B, 0x6C}).copy(4, kImage40, 3, 37).copy(41, kOther40, 32, 8)}}},
      {"LengthsEqualToLayoutsAreSent",
       {entryReport(0, 4), rawReport(0, 41, kImage40, 0), beginReport(0, 4), dataReport(0, 49, kOther40, 0), endReport(0, 4)},
       {{Frame(4).put(0, {0x00, 0x4A, 0x5B, 0x6C}), Frame(41).copy(1, kImage40, 0, 40),
         Frame(4).put(0, {0x00, 0x01, 0x00, 0x00}),
         Frame(49).put(0, {0x00, 0x02, 0x00, 0x00}).copy(4, kImage40, 3, 5).copy(9, kOther40, 0, 40),
         Frame(4).put(0, {0x00, 0x03, 0x00, 0x00})}}},
      {"LengthsShorterThanLayoutsAreNotSent",
       {entryReport(0, 3, SendResult::Refused), rawReport(0, 40, kImage40, 0, SendResult::Refused),
        beginReport(0, 3, SendResult::Refused), dataReport(0, 48, kImage40, 0, SendResult::Refused),
        endReport(0, 3, SendResult::Refused)},
       {{}}},
      {"LengthsZeroAndOneAreNotSent",
       {beginReport(0, 0, SendResult::Refused), beginReport(0, 1, SendResult::Refused),
        rawReport(0, 0, kImage40, 0, SendResult::Refused), rawReport(0, 1, kImage40, 0, SendResult::Refused)},
       {{}}},
      {"LongestSendableLengthIsSentAndLongerIsNot",
       {beginReport(0, transfer::kReportBufferCapacity), beginReport(0, transfer::kReportBufferCapacity + 1, SendResult::Refused),
        beginReport(0, 16384 + 1, SendResult::Refused),  // above the kernel's HID_MAX_BUFFER_SIZE too
        beginReport(0, std::numeric_limits<std::size_t>::max(), SendResult::Refused)},
       {{Frame(transfer::kReportBufferCapacity).put(0, {0x00, 0x01, 0x00, 0x00})}}},
      {"NothingWrittenIsNotSent", {{Kind::Nothing, 0, 49, nullptr, 0, SendResult::Refused}}, {{}}},
      // A chunk offset outside the image writes nothing: no chunk of erased flash is sent, and the
      // bytes of the previous chunk stay for the reports that follow.
      {"ChunkOffsetOutsideImageIsNotSent",
       {rawReport(0, 41, kImage80, 40), rawReport(0, 41, kImage80, 80, SendResult::Refused),
        dataReport(0, 49, kImage80, 120, SendResult::Refused), rawReport(0, 41, kEmpty, 0, SendResult::Refused), beginReport(0, 49)},
       {{Frame(41).copy(1, kImage80, 40, 40), Frame(49).put(0, {0x00, 0x01, 0x00, 0x00}).copy(4, kImage80, 43, 37)}}},
  };
}

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReportSequence : public testing::TestWithParam<Case> {};

TEST_P(ReportSequence, DevicesReceiveExactBytes) {
  const Case& c = GetParam();
  fakes::FakeHidSystem system;
  std::vector<std::unique_ptr<hid::Device>> devices;
  // One fake device per entry of `received`, at paths dev0, dev1 and so on, plugged before it is
  // opened; takeDevice hands ownership to `devices`.
  for (std::size_t d = 0; d < c.received.size(); ++d) {
    const std::string path = "dev" + std::to_string(d);
    system.plug({.path = path});
    devices.push_back(system.open(path).takeDevice());
    ASSERT_NE(devices.back(), nullptr);
  }
  // One buffer for the whole case, so every write lands on top of what earlier steps left.
  auto buffer = std::make_unique<ReportBuffer>();

  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& s = c.steps[i];
    switch (s.kind) {
      case Kind::Nothing: break;
      case Kind::BootloaderEntry: buffer->BootloaderEntryReport(kSignature); break;
      case Kind::RawChunk: buffer->RawChunkReport(*s.image, s.offset); break;
      case Kind::FramedBegin: buffer->FramedBeginReport(); break;
      case Kind::FramedData: buffer->FramedDataReport(*s.image, s.offset); break;
      case Kind::FramedEnd: buffer->FramedEndReport(); break;
    }
    // A refused send must not reach the device; the report counts checked below confirm that
    // nothing was logged for it.
    EXPECT_EQ(buffer->send(*devices.at(static_cast<std::size_t>(s.device)), s.length), s.expected);
  }

  for (std::size_t d = 0; d < c.received.size(); ++d) {
    SCOPED_TRACE("device " + std::to_string(d));
    const auto& reports = system.log("dev" + std::to_string(d)).reports;
    // Checking the count first keeps the indexing below within both vectors.
    ASSERT_EQ(reports.size(), c.received[d].size());
    for (std::size_t r = 0; r < reports.size(); ++r) {
      SCOPED_TRACE("report " + std::to_string(r));
      EXPECT_EQ(reports[r], c.received[d][r].bytes);
    }
  }
}

// Row names become test names, so each must be unique and contain only letters and digits.
INSTANTIATE_TEST_SUITE_P(ReportBuffer, ReportSequence, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

// A device that refuses a report is told apart from one that took it, and the buffer goes on
// serving the next report unchanged.
TEST(ReportBufferSend, DeviceFailureIsReportedAndNextReportStillGoesOut) {
  fakes::FakeHidSystem system;
  // The fake fails the second set-feature call it receives, which matches the expected Sent,
  // Failed, Sent.
  system.plug({.path = "dev", .failSetFeatureAt = 2});
  const hid::OpenResult device = system.open("dev");
  ASSERT_TRUE(device);
  auto buffer = std::make_unique<ReportBuffer>();

  std::vector<SendResult> results;
  for (std::size_t k = 1; k <= transfer::chunkCount(kImage81.size()); ++k) {
    buffer->RawChunkReport(kImage81, transfer::chunkOffset(k));
    // 41 is the raw-chunk layout length.
    results.push_back(buffer->send(*device, 41).result);
  }

  EXPECT_EQ(results, (std::vector<SendResult>{SendResult::Sent, SendResult::Failed, SendResult::Sent}));
  const auto& reports = system.log("dev").reports;
  // The failed report is still logged, so three reports arrive for three sends.
  ASSERT_EQ(reports.size(), 3u);
  // The third report is the padded 1-byte last chunk, byte for byte what it would be with no
  // failure before it.
  EXPECT_EQ(reports[2], Frame(41).copy(1, kImage81, 80, 1).fill(2, 39, 0xFF).bytes);
}

TEST(Chunking, CountsCeilingOfFortyByteChunks) {
  struct Row {
    std::size_t imageSize;
    std::size_t chunks;
  };
  // Each row is the ceiling of size / 40, and an empty image has no chunk.
  for (const Row& row : {Row{0, 0}, Row{1, 1}, Row{39, 1}, Row{40, 1}, Row{41, 2}, Row{80, 2}, Row{81, 3}}) {
    SCOPED_TRACE(row.imageSize);
    EXPECT_EQ(transfer::chunkCount(row.imageSize), row.chunks);
  }
  // Chunk k starts at 40 * (k - 1).
  EXPECT_EQ(transfer::chunkOffset(1), 0u);
  EXPECT_EQ(transfer::chunkOffset(3), 80u);
}

}  // namespace
