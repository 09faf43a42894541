/*
 * Each report method writes its layout into the first kLayoutSpan bytes of the shared buffer and
 * records that layout's length. send then checks the device's report length against the buffer's
 * size and against that recorded length before handing the buffer's first bytes to the device.
 * When a chunk report's layOut call returns false, the recorded length becomes 0, so the next send
 * is refused.
 */
#include "transfer/ReportBuffer.h"

#include <utility>

namespace transfer {

void ReportBuffer::BootloaderEntryReport(const BootloaderSignature& signature) {
  layOutBootloaderEntry(layout(), signature);
  m_layoutLength = kBootloaderEntryLength;
}

void ReportBuffer::RawChunkReport(std::span<const std::uint8_t> image, std::size_t offset) {
  m_layoutLength = layOutRawChunk(layout(), image, offset) ? kRawChunkLength : 0;
}

void ReportBuffer::FramedBeginReport() {
  layOutFramedBegin(layout());
  m_layoutLength = kFramedControlLength;
}

void ReportBuffer::FramedDataReport(std::span<const std::uint8_t> image, std::size_t offset) {
  m_layoutLength = layOutFramedData(layout(), image, offset) ? kFramedDataLength : 0;
}

void ReportBuffer::FramedEndReport() {
  layOutFramedEnd(layout());
  m_layoutLength = kFramedControlLength;
}

SendOutcome ReportBuffer::send(hid::Device& device, std::size_t featureReportLength) const {
  if (featureReportLength > m_bytes.size()) return {SendResult::Refused};
  if (m_layoutLength == 0 || featureReportLength < m_layoutLength) return {SendResult::Refused};
  hid::SendStatus status = device.setFeature(m_bytes.data(), featureReportLength);
  // The status converts to true on success; otherwise its error, where the device layer set one,
  // is moved into the outcome.
  if (status) return {SendResult::Sent};
  return {SendResult::Failed, std::move(status.error)};
}

}  // namespace transfer
