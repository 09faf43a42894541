/*
 * Lays out each report kind into the first kLayoutSpan bytes of a report buffer. The two chunk
 * layouts share copyChunk, and the three framed layouts share layOutFramedHeader. The chunk
 * functions copy first and write the report ID only after the copy succeeds, so a rejected offset
 * leaves the buffer as it was.
 */
#include "transfer/ReportFormat.h"

#include <algorithm>

namespace transfer {

namespace {

// Copies chunk bytes from `offset` on into `chunk`; a short last chunk is padded with erased
// flash instead of reading past the image.
bool copyChunk(std::span<std::uint8_t, kChunkSize> chunk, std::span<const std::uint8_t> image,
               std::size_t offset) {
  if (offset >= image.size()) return false;
  // Takes a full chunk or whatever remains. For example, a 100-byte image at offset 80 gives 20
  // image bytes, and chunk bytes 20 to 39 become kErasedFlashByte.
  const std::size_t available = std::min(kChunkSize, image.size() - offset);
  const auto source = image.subspan(offset, available);
  const auto end = std::copy(source.begin(), source.end(), chunk.begin());
  std::fill(end, chunk.end(), kErasedFlashByte);
  return true;
}

void layOutFramedHeader(ReportLayoutBytes report, FramedCommand command) {
  report[kReportIdOffset] = kReportId;
  report[kFramedCommandOffset] = static_cast<std::uint8_t>(command);
  // Only bytes 2 and 3 are cleared, and bytes 4 to 8 keep whatever the buffer held.
  std::fill_n(report.begin() + kFramedReservedOffset, kFramedReservedLength, kFramedReservedByte);
}

}  // namespace

void layOutBootloaderEntry(ReportLayoutBytes report, const BootloaderSignature& signature) {
  report[kReportIdOffset] = kReportId;
  std::copy(signature.begin(), signature.end(), report.begin() + kSignatureOffset);
}

bool layOutRawChunk(ReportLayoutBytes report, std::span<const std::uint8_t> image, std::size_t offset) {
  // The ID goes in after the copy, so a false return has written nothing at all.
  if (!copyChunk(report.subspan<kRawChunkOffset, kChunkSize>(), image, offset)) return false;
  report[kReportIdOffset] = kReportId;
  return true;
}

void layOutFramedBegin(ReportLayoutBytes report) { layOutFramedHeader(report, FramedCommand::Begin); }

bool layOutFramedData(ReportLayoutBytes report, std::span<const std::uint8_t> image, std::size_t offset) {
  if (!copyChunk(report.subspan<kFramedDataOffset, kChunkSize>(), image, offset)) return false;
  // The header is written after the data check, for the same reason as in layOutRawChunk.
  layOutFramedHeader(report, FramedCommand::Data);
  return true;
}

void layOutFramedEnd(ReportLayoutBytes report) { layOutFramedHeader(report, FramedCommand::End); }

}  // namespace transfer
