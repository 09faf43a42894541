// Any bytes as a report descriptor: the parser must stay inside them, and a length it gives must
// be a real report (at least one byte and the report-ID byte) or 0. The length then sizes every
// report to the device: the report buffer hands a device exactly that many bytes, and only when
// the length holds the report's layout and lies within the buffer's capacity; otherwise it
// refuses and the device gets nothing.
//
// A descriptor without a Feature main item declares no feature report: its length is 0. Each
// input is checked as it is, and once more with every Feature item turned into an Input item of
// the same size, which must leave a descriptor that the parser accepts whenever it accepted the
// original, and whose length is then 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// The offsets of the Feature main items' prefixes, walking the items as the HID format lays
// them out (short items: size in bits 0-1, 3 meaning 4 bytes; type in bits 2-3; tag in bits 4-7;
// 0xFE: a long item with a data size byte, a tag byte and its data); nullopt when an item runs
// past the end, where the parser gives no length at all.
std::optional<std::vector<std::size_t>> featureItems(std::span<const std::uint8_t> descriptor) {
  std::vector<std::size_t> found;
  std::size_t pos = 0;
  while (pos < descriptor.size()) {
    const std::uint8_t prefix = descriptor[pos];
    std::size_t itemSize = 0;
    if (prefix == 0xFE) {
      if (descriptor.size() - pos < 3) return std::nullopt;
      itemSize = 3 + std::size_t{descriptor[pos + 1]};
    } else {
      itemSize = 1 + ((prefix & 0x3u) == 3 ? 4 : (prefix & 0x3u));
      if ((prefix & 0xFCu) == 0xB0u) found.push_back(pos);  // tag 0xB, type Main
    }
    if (descriptor.size() - pos < itemSize) return std::nullopt;
    pos += itemSize;
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> descriptor(data, size);
  const auto length = hid::featureReportByteLength(descriptor);
  const auto features = featureItems(descriptor);
  if (length && !features) std::abort();  // a length from a descriptor whose items do not fit it
  if (features) {
    if (length && features->empty() && *length != 0) std::abort();
    // Input (tag 0x8) and Feature items differ in their tag alone; Input bits size no feature report.
    std::vector<std::uint8_t> withoutFeatures(data, data + size);
    for (const std::size_t at : *features) withoutFeatures[at] = static_cast<std::uint8_t>(0x80u | (data[at] & 0x3u));
    const auto lengthWithout = hid::featureReportByteLength(withoutFeatures);
    if (length && !lengthWithout) std::abort();
    if (lengthWithout && *lengthWithout != 0) std::abort();
  }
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
