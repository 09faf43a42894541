#include "service/FirmwareQuery.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <span>

#include "diag/Diag.h"
#include "service/Diagnostics.h"
#include "service/ReplyScan.h"

namespace service {

namespace {

std::string_view upToZeroByte(std::string_view text) {
  const auto zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

}  // namespace

std::optional<TransferMode> toTransferMode(std::uint32_t value) {
  switch (value) {
    case 0:
      return TransferMode::Direct;
    case 1:
      return TransferMode::Bootloader;
    case 2:
      return TransferMode::Framed;
    default:
      return std::nullopt;
  }
}

FirmwareDescriptor ParseFirmwareDescriptor(std::string_view reply) {
  FirmwareDescriptor descriptor;
  const std::string_view text = upToZeroByte(reply);
  std::size_t pos = 0;

  std::uint32_t* const numbers[] = {&descriptor.transferMode, &descriptor.bootVendorId,
                                    &descriptor.bootProductId, &descriptor.imageSize};
  for (std::uint32_t* field : numbers) {
    const auto value = scanUnsigned(text, pos);
    if (!value) return descriptor;
    *field = *value;
    if (!scanComma(text, pos)) return descriptor;
  }

  // No white space is skipped before the URL: it is part of the field.
  const auto url = scanField(text, pos, kMaxImageUrlLength);
  if (!url) return descriptor;
  descriptor.imageUrl.assign(*url);
  // A URL cut after 499 characters goes on to the comma; its tail belongs to no field.
  if (const std::size_t comma = text.find(',', pos); comma != std::string_view::npos)
    descriptor.imageDigest = parseImageDigest(text.substr(comma + 1));
  return descriptor;
}

FirmwareQueryResult QueryFirmwareDescriptor(ServiceFetch& fetch, std::string_view baseUrl, std::uint16_t vendorId,
                                            std::uint16_t productId, const FetchLimits& limits) {
  char query[32];
  std::snprintf(query, sizeof query, "?vid=%04x&pid=%04x&req=2", static_cast<unsigned>(vendorId),
                static_cast<unsigned>(productId));
  std::string url(baseUrl);
  url += query;

  FirmwareQueryResult result;
  std::string reply;
  if (OpenResult opened = fetch.tryOpen(url, limits); opened.stream) {
    reply = opened.stream->read(kFirmwareReplyLimit);
    if (reply.size() > kFirmwareReplyLimit) reply.resize(kFirmwareReplyLimit);
  } else {
    result.failure = std::move(opened.reason);
  }
  FirmwareDescriptor& descriptor = result.descriptor;
  descriptor = ParseFirmwareDescriptor(reply);
  if (descriptor.imageDigest.field == ImageDigest::Field::Malformed)
    reportServiceFailure(ServiceFailure::DigestMalformed, diag::quoted(upToZeroByte(reply)));
  // An empty reply is the service's "no image"; one that says something yet names no image URL
  // did not parse as far as it should.
  if (!upToZeroByte(reply).empty() && descriptor.imageUrl.empty())
    result.failure = reportedFailure(ServiceFailure::ReplyUnusable,
                                     "the firmware reply stops before its image URL and offers no image: " +
                                         diag::quoted(upToZeroByte(reply)));
  diag::debug(diag::Category::Service, [&] {
    return "firmware reply for " + std::string(query) + ": mode " + std::to_string(descriptor.transferMode) +
           ", image " + std::to_string(descriptor.imageSize) + " bytes at " + diag::quoted(descriptor.imageUrl);
  });
  return result;
}

namespace {

// Reads `size` bytes of the body straight into the image's storage; fewer when the body is
// shorter. A server that declared a length of at least `size` is taken at its word and the
// storage is taken at once (the size is bounded by kMaxImageSize), so the image is never held
// twice. Without a declared length the storage grows with what arrives, doubling, so that a
// server that sends little costs little (a growth step holds the old and the new storage at
// once: up to about 1.7 times the image).
FirmwareImage readImage(ResponseStream& stream, std::size_t size) {
  constexpr std::size_t kFirstStep = 64 * 1024;
  FirmwareImage image;
  std::size_t filled = 0;
  std::size_t step = stream.contentLength() ? size : std::min(size, kFirstStep);
  while (filled < size) {
    // Exactly as large as asked, so that the image ends with no room beyond it.
    image.reserve(filled + step);
    image.resize(filled + step);
    const std::size_t got = stream.readInto(std::span(image).subspan(filled));
    filled += got;
    if (got < step) break;
    step = std::min(size - filled, image.size());
  }
  image.resize(filled);
  return image;
}

}  // namespace

FirmwareDownload DownloadFirmwareImage(ServiceFetch& fetch, const FirmwareDescriptor& descriptor, SchemeRule schemes,
                                       const FetchLimits& limits, DigestRule digestRule) {
  FirmwareDownload result;
  const std::uint32_t size = descriptor.imageSize;
  const auto incomplete = [&](const std::string& why) {
    result.failure =
        reportedFailure(ServiceFailure::ImageIncomplete, why + "; image " + diag::quoted(descriptor.imageUrl));
  };
  if (size == 0) return result;
  // An image that could never be checked is not fetched at all.
  if (digestRule == DigestRule::Required && descriptor.imageDigest.field != ImageDigest::Field::Present) {
    result.failure = reportedFailure(ServiceFailure::DigestMissing, diag::quoted(descriptor.imageUrl));
    return result;
  }
  // The size comes from the service unchecked; one above any image of the family is not fetched.
  if (size > kMaxImageSize) {
    incomplete("imageSize " + std::to_string(size) + " is above the largest image fetched (" +
               std::to_string(kMaxImageSize) + ")");
    return result;
  }

  OpenResult opened = fetch.tryOpen(descriptor.imageUrl, limits, schemes);
  result.stream = std::move(opened.stream);
  if (!result.stream) {
    result.failure = std::move(opened.reason);
    return result;
  }

  // The server says the body is short: it cannot become an image, so nothing is read.
  if (const auto declared = result.stream->contentLength(); declared && *declared < size) {
    incomplete("the server declared " + std::to_string(*declared) + " bytes, below imageSize " + std::to_string(size));
    return result;
  }

  try {
    FirmwareImage image = readImage(*result.stream, size);
    if (image.size() < size) {
      std::string why = "the body ended after " + std::to_string(image.size()) + " of " + std::to_string(size) + " bytes";
      if (const std::string broken = result.stream->brokenOff(); !broken.empty()) {
        why += " (" + broken + ")";
      } else if (result.stream->endedByTimeLimit()) {
        why += " (a time limit ran out)";
      }
      incomplete(why);
      return result;
    }
    // The bytes that would be written are the bytes checked, before any of them leaves here.
    if (imageMatches(image, descriptor.imageDigest)) {
      result.image = std::move(image);
    } else {
      result.failure = reportedFailure(ServiceFailure::DigestMismatch, diag::quoted(descriptor.imageUrl));
    }
  } catch (const std::bad_alloc&) {
    result.image.reset();
    incomplete("storage for " + std::to_string(size) + " bytes could not be had");
  }
  return result;
}

}  // namespace service
