#include "sim/FirmwareModel.h"

#include <algorithm>
#include <array>

namespace sim {

namespace {

// The report layouts as the family's firmware reads them. They are the device's own statement of
// the wire format, kept apart from the program's on purpose: a test that flashes a simulated
// device then checks the program against an independent reading, not against itself.
constexpr std::size_t kChunkSize = 40;
constexpr std::size_t kRawChunkOffset = 1;
constexpr std::size_t kSignatureOffset = 1;
constexpr std::size_t kCommandOffset = 1;
constexpr std::size_t kFramedDataOffset = 9;
constexpr std::uint8_t kBegin = 0x01;
constexpr std::uint8_t kData = 0x02;
constexpr std::uint8_t kEnd = 0x03;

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

constexpr auto kApplicationDescriptor = vendorDescriptor(0x00, 32, 64);
constexpr auto kBootloaderDescriptor = vendorDescriptor(0x01, 8, 40);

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

bool FirmwareModel::transfersInMode(std::uint32_t mode) const {
  return m_release && !m_release->image.empty() && m_release->transferMode == mode;
}

bool FirmwareModel::takeChunk(std::span<const std::uint8_t> report, std::size_t offset) {
  const std::vector<std::uint8_t>& image = m_release->image;
  if (report.size() > offset) {
    const auto data = report.subspan(offset, std::min(kChunkSize, report.size() - offset));
    if (m_taken < image.size()) {
      const std::size_t inImage = std::min(data.size(), image.size() - m_taken);
      const auto expected = image.begin() + static_cast<std::ptrdiff_t>(m_taken);
      m_intact = m_intact && std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(inImage), expected);
    }
    m_taken += data.size();
    if (m_recording) m_imageBytes.insert(m_imageBytes.end(), data.begin(), data.end());
  }
  return m_taken >= image.size();
}

void FirmwareModel::startImage() {
  m_taken = 0;
  m_intact = true;
  m_imageBytes.clear();
}

void FirmwareModel::finishImage() {
  ++m_transfersEnded;
  if (m_taken >= m_release->image.size() && m_intact) {
    ++m_transfersAccepted;
    m_identity.bcdDevice = bcdFromHundredths(m_release->version);
  }
  m_lastImage = std::move(m_imageBytes);
  startImage();
}

FirmwareModel::Effect FirmwareModel::onFeatureReport(std::span<const std::uint8_t> report) {
  ++m_reportCount;
  if (m_recording) m_received.push_back({m_role, std::vector<std::uint8_t>(report.begin(), report.end())});

  if (m_role == Role::Bootloader) {
    // The bootloader takes raw chunks until the image is whole, then starts the application.
    if (!takeChunk(report, kRawChunkOffset)) return Effect::None;
    finishImage();
    m_role = Role::Application;
    return Effect::Restart;
  }

  if (transfersInMode(kModeDirect)) {
    if (!takeChunk(report, kRawChunkOffset)) return Effect::None;
    finishImage();
    return Effect::Restart;
  }

  if (transfersInMode(kModeBootloader)) {
    const bool signed_ = report.size() >= kSignatureOffset + m_signature.size() &&
                         std::equal(m_signature.begin(), m_signature.end(), report.begin() + kSignatureOffset);
    if (!signed_) return Effect::None;
    m_role = Role::Bootloader;
    startImage();
    return Effect::EnterBootloader;
  }

  if (transfersInMode(kModeFramed) && report.size() > kCommandOffset) {
    switch (report[kCommandOffset]) {
      case kBegin:
        m_framing = true;
        startImage();
        return Effect::None;
      case kData:
        if (m_framing) takeChunk(report, kFramedDataOffset);
        return Effect::None;
      case kEnd: {
        if (!m_framing) return Effect::None;
        m_framing = false;
        const std::uint16_t before = m_identity.bcdDevice;
        finishImage();
        return m_identity.bcdDevice != before ? Effect::VersionChangedInPlace : Effect::None;
      }
      default:
        return Effect::None;
    }
  }
  return Effect::None;
}

}  // namespace sim
