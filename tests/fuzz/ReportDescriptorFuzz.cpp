// Any bytes as a report descriptor: the parser must stay inside them, and a length it gives must
// be a real report (at least one byte and the report-ID byte) or 0. The length then sizes every
// report to the device: the report buffer hands a device exactly that many bytes, and only when
// the length holds the report's layout and lies within the buffer's capacity; otherwise it
// refuses and the device gets nothing.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "hid/HidSystem.h"
#include "hid/ReportDescriptor.h"
#include "transfer/ReportBuffer.h"

namespace {

// A device that keeps the length of every report it is handed.
class LengthRecorder final : public hid::Device {
 public:
  bool getAttributes(hid::Attributes&) override { return false; }
  bool getProductString(std::uint8_t*, std::size_t) override { return false; }
  bool getSerialNumberString(std::uint8_t*, std::size_t) override { return false; }
  bool getFeatureReportByteLength(std::uint16_t&) override { return false; }
  hid::SendStatus setFeature(const std::uint8_t*, std::size_t length) override {
    lengths.push_back(length);
    return {true};
  }
  std::vector<std::size_t> lengths;
};

// The report buffer with `layoutLength` bytes of layout, sent with `length`.
void checkSend(transfer::ReportBuffer& buffer, std::size_t layoutLength, std::size_t length) {
  LengthRecorder device;
  const transfer::SendResult result = buffer.send(device, length).result;
  const bool fits = length >= layoutLength && length <= transfer::kReportBufferCapacity;
  if ((result == transfer::SendResult::Sent) != fits) std::abort();
  if (fits ? device.lengths != std::vector<std::size_t>{length} : !device.lengths.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto length = hid::featureReportByteLength(std::span<const std::uint8_t>(data, size));
  if (!length) return 0;
  if (*length == 1) std::abort();

  static transfer::ReportBuffer buffer;
  buffer.FramedBeginReport();
  checkSend(buffer, transfer::kFramedControlLength, *length);
  static const std::vector<std::uint8_t> image(transfer::kChunkSize, 0x5A);
  buffer.RawChunkReport(image, 0);
  checkSend(buffer, transfer::kRawChunkLength, *length);
  return 0;
}
