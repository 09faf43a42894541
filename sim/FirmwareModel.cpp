#include "sim/FirmwareModel.h"

#include <algorithm>
#include <array>
#include <string>

namespace sim {

namespace {

// The report layouts as the family's firmware reads them. They are the device's own statement of
// the wire format, kept apart from the program's on purpose: a test that flashes a simulated
// device then checks the program against an independent reading, not against itself.
constexpr std::size_t kChunkSize = 40;
constexpr std::uint8_t kReportId = 0x00;
constexpr std::size_t kRawChunkOffset = 1;
constexpr std::size_t kSignatureOffset = 1;
constexpr std::size_t kCommandOffset = 1;
// Bytes 2 and 3 of a framed report are zero; bytes 4-8 (and 9-48 of begin and end) are not
// part of its layout, and the devices do not read them.
constexpr std::size_t kFramedZeroOffset = 2;
constexpr std::size_t kFramedZeroEnd = 4;
constexpr std::size_t kFramedDataOffset = 9;
constexpr std::uint8_t kBegin = 0x01;
constexpr std::uint8_t kData = 0x02;
constexpr std::uint8_t kEnd = 0x03;
// What the last chunk carries past the image's end: erased flash, which writes nothing.
constexpr std::uint8_t kPadding = 0xFF;

constexpr std::uint32_t kModeDirect = 0;
constexpr std::uint32_t kModeBootloader = 1;
constexpr std::uint32_t kModeFramed = 2;

// A vendor-page collection with one input report (a HID interface needs its interrupt IN
// endpoint) and one feature report, no report IDs, sizes in bytes.
constexpr std::array<std::uint8_t, 27> vendorDescriptor(std::uint8_t usagePage, std::uint8_t inputBytes,
                                                        std::uint8_t featureBytes) {
  return {
      0x06, usagePage, 0xFF,  // Usage Page (vendor 0xFFxx)
      0x09, 0x01,             // Usage (1)
      0xA1, 0x01,             // Collection (Application)
      0x15, 0x00,             //   Logical Minimum (0)
      0x26, 0xFF, 0x00,       //   Logical Maximum (255)
      0x75, 0x08,             //   Report Size (8)
      0x09, 0x02,             //   Usage (2)
      0x95, inputBytes,       //   Report Count
      0x81, 0x02,             //   Input (Data, Variable, Absolute)
      0x09, 0x03,             //   Usage (3)
      0x95, featureBytes,     //   Report Count
      0xB1, 0x02,             //   Feature (Data, Variable, Absolute)
      0xC0,                   // End Collection
  };
}

constexpr auto kApplicationDescriptor =
    vendorDescriptor(0x00, 32, static_cast<std::uint8_t>(kApplicationFeatureReportLength - 1));
constexpr auto kBootloaderDescriptor =
    vendorDescriptor(0x01, 8, static_cast<std::uint8_t>(kBootloaderFeatureReportLength - 1));

std::string hexByte(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

std::string number(std::size_t value) { return std::to_string(value); }

}  // namespace

std::uint16_t bcdFromHundredths(std::uint32_t version) {
  const std::uint32_t high = (version / 100) & 0xFFu;
  const std::uint32_t tens = (version / 10) % 10;
  const std::uint32_t ones = version % 10;
  return static_cast<std::uint16_t>((high << 8) | (tens << 4) | ones);
}

std::vector<std::uint8_t> makeImage(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> image(size);
  // xorshift32: cheap, and no two chunks of an image alike, so a chunk sent twice or out of
  // order shows.
  std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  if (x == 0) x = 1;
  for (std::uint8_t& byte : image) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return image;
}

std::span<const std::uint8_t> applicationReportDescriptor() { return kApplicationDescriptor; }
std::span<const std::uint8_t> bootloaderReportDescriptor() { return kBootloaderDescriptor; }

const char* refusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::None: return "taken";
    case Refusal::Length: return "wrong length";
    case Refusal::ReportId: return "wrong report ID";
    case Refusal::HeaderByte: return "wrong header byte";
    case Refusal::UnknownCommand: return "unknown command";
    case Refusal::OutOfOrder: return "out of order";
    case Refusal::AfterImage: return "after the image";
    case Refusal::IncompleteImage: return "incomplete image";
    case Refusal::ImageBytes: return "not the image";
    case Refusal::Padding: return "wrong padding";
    case Refusal::Unexpected: return "unexpected report";
  }
  return "?";
}

FirmwareModel::FirmwareModel(Identity identity, std::optional<Release> release, Signature signature)
    : m_identity(std::move(identity)), m_release(std::move(release)), m_signature(signature) {}

Identity FirmwareModel::identity() const {
  if (m_role == Role::Application || !m_release) return m_identity;
  Identity boot = m_identity;
  boot.vendorId = m_release->bootVendorId;
  boot.productId = m_release->bootProductId;
  boot.bcdDevice = 0x0100;
  boot.product = m_identity.product + " Bootloader";
  return boot;
}

std::span<const std::uint8_t> FirmwareModel::reportDescriptor() const {
  if (m_role == Role::Bootloader) return bootloaderReportDescriptor();
  return m_customDescriptor ? std::span<const std::uint8_t>(*m_customDescriptor) : applicationReportDescriptor();
}

std::size_t FirmwareModel::featureReportLength() const {
  if (m_role == Role::Bootloader) return kBootloaderFeatureReportLength;
  return m_customDescriptor ? m_customFeatureReportLength : kApplicationFeatureReportLength;
}

bool FirmwareModel::transfersInMode(std::uint32_t mode) const {
  return m_release && !m_release->image.empty() && m_release->transferMode == mode;
}

void FirmwareModel::refuse(Refusal refusal, std::string reason) {
  ++m_refusedCount;
  m_intact = false;
  m_lastRefusal = refusal;
  reason = refusalName(refusal) + (": " + reason);
  m_lastReason = reason;
  if (m_recording && !m_received.empty()) {
    m_received.back().refusal = refusal;
    m_received.back().reason = std::move(reason);
  }
}

bool FirmwareModel::wellFormed(std::span<const std::uint8_t> report) {
  // A SET_REPORT of another length than the feature report is not one the device's HID stack
  // takes: a longer one would overrun the report, a shorter one leave part of it unwritten.
  if (report.size() != featureReportLength()) {
    refuse(Refusal::Length, number(report.size()) + " bytes, where the device's feature report has " +
                                number(featureReportLength()));
    return false;
  }
  if (report[0] != kReportId) {
    refuse(Refusal::ReportId,
           hexByte(report[0]) + ", where the device's reports are unnumbered (" + hexByte(kReportId) + ")");
    return false;
  }
  return true;
}

bool FirmwareModel::takeChunk(std::span<const std::uint8_t> report, std::size_t offset) {
  const std::vector<std::uint8_t>& image = m_release->image;
  if (report.size() < offset + kChunkSize) {
    refuse(Refusal::Length, number(report.size()) + " bytes cannot hold a chunk at byte " + number(offset));
    return false;
  }
  if (m_taken >= image.size()) {
    refuse(Refusal::AfterImage, "a data report after all " + number(m_taken / kChunkSize) + " chunks of the image");
    return false;
  }
  // The device cannot tell a wrong byte from a right one: the chunk is written where its order
  // puts it, and the transfer can no longer bring the release's image.
  const auto chunk = report.subspan(offset, kChunkSize);
  const std::size_t inImage = std::min(kChunkSize, image.size() - m_taken);
  const std::size_t chunkNumber = m_taken / kChunkSize + 1;
  const auto expected = image.begin() + static_cast<std::ptrdiff_t>(m_taken);
  const auto imageEnd = chunk.begin() + static_cast<std::ptrdiff_t>(inImage);
  const auto differs = std::mismatch(chunk.begin(), imageEnd, expected).first;
  const auto unerased = std::find_if(imageEnd, chunk.end(), [](std::uint8_t b) { return b != kPadding; });
  const auto at = [&](auto byte) {
    const auto j = static_cast<std::size_t>(byte - chunk.begin());
    return "chunk " + number(chunkNumber) + " byte " + number(j) + " (report byte " + number(offset + j) + ") is " +
           hexByte(*byte);
  };
  if (differs != imageEnd) {
    refuse(Refusal::ImageBytes,
           at(differs) + ", where the image has " + hexByte(*(expected + (differs - chunk.begin()))));
  } else if (unerased != chunk.end()) {
    refuse(Refusal::Padding, at(unerased) + ", past the image's end, where erased flash is " + hexByte(kPadding));
  }
  m_taken += kChunkSize;
  if (m_recording) m_imageBytes.insert(m_imageBytes.end(), chunk.begin(), chunk.end());
  return m_taken >= image.size();
}

void FirmwareModel::startImage() {
  m_taken = 0;
  m_intact = true;
  m_imageBytes.clear();
}

bool FirmwareModel::finishImage() {
  ++m_transfersEnded;
  const bool accepted = m_intact && m_taken >= m_release->image.size();
  if (accepted) {
    ++m_transfersAccepted;
    m_identity.bcdDevice = bcdFromHundredths(m_release->version);
  }
  m_lastImage = std::move(m_imageBytes);
  startImage();
  return accepted;
}

void FirmwareModel::powerCycle() {
  m_framing = false;
  startImage();
}

FirmwareModel::Effect FirmwareModel::onFeatureReport(std::span<const std::uint8_t> report) {
  ++m_reportCount;
  m_lastRefusal = Refusal::None;
  m_lastReason.clear();
  if (m_recording) m_received.push_back({m_role, std::vector<std::uint8_t>(report.begin(), report.end())});

  if (!wellFormed(report)) return Effect::None;
  // The bootloader takes raw chunks whatever the application's mode.
  if (m_role == Role::Bootloader || transfersInMode(kModeDirect)) return onRawChunk(report);
  if (transfersInMode(kModeBootloader)) return onBootloaderEntry(report);
  if (transfersInMode(kModeFramed)) return onFramed(report);
  refuse(Refusal::Unexpected,
         "the firmware takes no reports, as no image is offered for it in a transfer mode it knows");
  return Effect::None;
}

FirmwareModel::Effect FirmwareModel::onRawChunk(std::span<const std::uint8_t> report) {
  if (!takeChunk(report, kRawChunkOffset)) return Effect::None;
  // The image is whole: the device restarts. A bootloader starts the new firmware only when the
  // image is exactly the release's, and otherwise itself again, as its image cannot be run.
  if (finishImage() && m_role == Role::Bootloader) m_role = Role::Application;
  return Effect::Restart;
}

FirmwareModel::Effect FirmwareModel::onBootloaderEntry(std::span<const std::uint8_t> report) {
  if (report.size() < kSignatureOffset + m_signature.size()) {
    refuse(Refusal::Length, number(report.size()) + " bytes cannot hold the bootloader-entry signature");
    return Effect::None;
  }
  if (!std::equal(m_signature.begin(), m_signature.end(), report.begin() + kSignatureOffset)) {
    refuse(Refusal::Unexpected, "bytes 1-3 are " + hexByte(report[1]) + " " + hexByte(report[2]) + " " +
                                    hexByte(report[3]) + ", not the bootloader-entry signature");
    return Effect::None;
  }
  m_role = Role::Bootloader;
  startImage();
  return Effect::EnterBootloader;
}

FirmwareModel::Effect FirmwareModel::onFramed(std::span<const std::uint8_t> report) {
  if (report.size() < kFramedZeroEnd) {
    refuse(Refusal::Length, number(report.size()) + " bytes cannot hold a framed report's header");
    return Effect::None;
  }
  const std::uint8_t command = report[kCommandOffset];
  if (command != kBegin && command != kData && command != kEnd) {
    refuse(Refusal::UnknownCommand, hexByte(command) + " in byte " + number(kCommandOffset));
    return Effect::None;
  }
  for (std::size_t i = kFramedZeroOffset; i < kFramedZeroEnd; ++i) {
    if (report[i] != 0x00) {
      refuse(Refusal::HeaderByte,
             "byte " + number(i) + " is " + hexByte(report[i]) + ", where a framed report has 0x00");
      return Effect::None;
    }
  }
  if (command == kBegin) {
    // A begin starts the transfer afresh, also after one that was cut off.
    m_framing = true;
    startImage();
    return Effect::None;
  }
  if (!m_framing) {
    refuse(Refusal::OutOfOrder,
           std::string(command == kData ? "a data" : "an end") + " report with no begin before it");
    return Effect::None;
  }
  if (command == kData) {
    takeChunk(report, kFramedDataOffset);
    return Effect::None;
  }
  m_framing = false;
  const std::size_t chunks = (m_release->image.size() + kChunkSize - 1) / kChunkSize;
  if (m_taken < m_release->image.size()) {
    refuse(Refusal::IncompleteImage,
           "the end command after " + number(m_taken / kChunkSize) + " of " + number(chunks) + " chunks");
  }
  const std::uint16_t before = m_identity.bcdDevice;
  finishImage();
  return m_identity.bcdDevice != before ? Effect::VersionChangedInPlace : Effect::None;
}

}  // namespace sim
