#pragma once

// The firmware of the device family as a device sees it: what it enumerates as, and what it does
// with each feature report it receives. Plain C++ with no transport in it, so that the simulated
// devices of the demo and the tests and the USB gadget of the system tests behave alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// What a device enumerates as.
struct Identity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t bcdDevice = 0;
  std::string product;  // UTF-8
  std::string serial;

  friend bool operator==(const Identity&, const Identity&) = default;
};

// The firmware that the service offers for a model of the family, and how it is written.
struct Release {
  std::uint32_t version = 0;  // in hundredths, as the service states versions
  std::uint32_t transferMode = 0;  // 0 direct, 1 bootloader, 2 framed
  std::uint16_t bootVendorId = 0;  // mode 1: the IDs the bootloader enumerates under
  std::uint16_t bootProductId = 0;
  std::vector<std::uint8_t> image;  // empty: the service names no image
};

// The bcdDevice a firmware of `version` hundredths reports: the hundreds as the high byte, the
// tens and ones as its nibbles (105 gives 0x0105, 1005 gives 0x0A05), so that the program's
// reading of a version number gives `version` back.
std::uint16_t bcdFromHundredths(std::uint32_t version);

// An image of `size` bytes that differs from model to model (`seed`) and from chunk to chunk.
std::vector<std::uint8_t> makeImage(std::size_t size, std::uint32_t seed);

using Signature = std::array<std::uint8_t, 3>;

// Report descriptors of the family: a vendor-page collection with a 32-byte input report and a
// 64-byte feature report (so a feature report length of 65), and the bootloader's with an 8-byte
// input report and a 40-byte feature report (41), no report IDs.
std::span<const std::uint8_t> applicationReportDescriptor();
std::span<const std::uint8_t> bootloaderReportDescriptor();

class FirmwareModel {
 public:
  enum class Role { Application, Bootloader };

  // What the transport has to do once a report has been taken.
  enum class Effect {
    None,
    // Disappear now (a completed removal) and come back as the application with identity().
    Restart,
    // Disappear now and come back, after the bootloader's start-up time, as the bootloader.
    EnterBootloader,
    // The framed end command: the new version is taken in place, with no re-enumeration.
    VersionChangedInPlace,
  };

  // One report as the device received it: bytes 0 .. length-1, byte 0 the report ID.
  struct ReceivedReport {
    Role role;
    std::vector<std::uint8_t> bytes;
  };

  // `release` is what the service offers for this model (nullopt: nothing); the device takes an
  // image only in the release's transfer mode, and takes the new version only when the bytes it
  // received are exactly the release's image.
  FirmwareModel(Identity identity, std::optional<Release> release, Signature signature);

  Role role() const { return m_role; }
  // What the device enumerates as now: the application with its installed version, or the
  // bootloader under the boot IDs.
  Identity identity() const;
  std::span<const std::uint8_t> reportDescriptor() const;
  // From now on the application enumerates with `descriptor` instead of the family's (a unit
  // whose descriptor is odd or malformed); the bootloader keeps its own.
  void setApplicationReportDescriptor(std::vector<std::uint8_t> descriptor) {
    m_customDescriptor = std::move(descriptor);
  }

  Effect onFeatureReport(std::span<const std::uint8_t> report);

  // Every report received, across restarts, in order (unless recording is off).
  const std::vector<ReceivedReport>& received() const { return m_received; }
  // The image bytes of the last transfer that ended, padding included (while recording).
  const std::vector<std::uint8_t>& lastImage() const { return m_lastImage; }
  // How many reports were received, recorded or not.
  std::size_t reportCount() const { return m_reportCount; }
  // Off, reports are only counted and images not kept: a device for benchmarks, whose memory
  // stays flat however large the image. The image is checked as it arrives either way.
  void setRecording(bool on) { m_recording = on; }
  // How many transfers ended (the image whole, or a framed end command) and how many of them
  // brought exactly the release's image.
  int transfersEnded() const { return m_transfersEnded; }
  int transfersAccepted() const { return m_transfersAccepted; }

 private:
  // Checks the data bytes of a data report against the release's image at the place they take;
  // true once the image is whole.
  bool takeChunk(std::span<const std::uint8_t> report, std::size_t offset);
  // Starts a transfer: nothing taken yet.
  void startImage();
  // The image under way has ended: the new version is taken when it was exactly the release's.
  void finishImage();
  bool transfersInMode(std::uint32_t mode) const;

  Identity m_identity;
  std::optional<Release> m_release;
  std::optional<std::vector<std::uint8_t>> m_customDescriptor;
  Signature m_signature;
  Role m_role = Role::Application;
  bool m_framing = false;
  // The transfer under way: how many image bytes it has taken, and whether all of them were the
  // release's (bytes past the image's end, the last chunk's padding, are not looked at).
  std::size_t m_taken = 0;
  bool m_intact = true;
  std::vector<std::uint8_t> m_imageBytes;  // the transfer under way, while recording
  std::vector<std::uint8_t> m_lastImage;
  bool m_recording = true;
  std::size_t m_reportCount = 0;
  std::vector<ReceivedReport> m_received;
  int m_transfersEnded = 0;
  int m_transfersAccepted = 0;
};

}  // namespace sim
