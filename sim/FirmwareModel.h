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
// The feature report lengths those descriptors give: the report ID byte and the report's data.
inline constexpr std::size_t kApplicationFeatureReportLength = 65;
inline constexpr std::size_t kBootloaderFeatureReportLength = 41;

// What was wrong with a report the device received. A device refuses outright (takes nothing
// from it) a report of another length than its feature report, another report ID, a fixed byte
// of the layout that holds something else, an unknown command, a report out of order or after
// the image, and a report that its firmware has no use for. The chunk bytes of a well-formed data
// report it cannot judge: it writes them where their order puts them, and when they are not the
// image (or the padding past the image's end is not erased flash) its image is corrupted. Either
// way the transfer under way can no longer succeed: the version never changes through it.
enum class Refusal {
  None,
  Length,          // not the device's feature report length, or too short for the report's layout
  ReportId,        // byte 0 is not the family's report ID, 0
  HeaderByte,      // a byte that the report's layout fixes holds another value
  UnknownCommand,  // a framed report whose command is neither begin, data nor end
  OutOfOrder,      // a framed data or end report with no begin before it
  AfterImage,      // a data report once the whole image has come
  IncompleteImage, // the framed end command before the whole image has come
  ImageBytes,      // chunk bytes that are not the image's bytes at their place
  Padding,         // bytes of the last chunk past the image's end that are not 0xFF
  Unexpected,      // a report the device has no use for in its role and transfer mode
};

// "wrong length", "wrong report ID", ...: the refusal in a few words.
const char* refusalName(Refusal refusal);

class FirmwareModel {
 public:
  enum class Role { Application, Bootloader };

  // What the transport has to do once a report has been taken.
  enum class Effect {
    None,
    // Disappear now (a completed removal) and come back as the model now is: after a whole image
    // that was exactly the release's, the application with the new version; a direct device
    // whose image was not, the application with the version it had; a bootloader whose image
    // was not, the bootloader again, under the same IDs.
    Restart,
    // Disappear now and come back, after the bootloader's start-up time, as the bootloader.
    EnterBootloader,
    // The framed end command: the new version is taken in place, with no re-enumeration.
    VersionChangedInPlace,
  };

  // One report as the device received it: bytes 0 .. length-1, byte 0 the report ID; and
  // whether the device refused it, and why.
  struct ReceivedReport {
    Role role;
    std::vector<std::uint8_t> bytes;
    Refusal refusal = Refusal::None;
    // The refusal's name and the byte it concerns ("wrong header byte: byte 2 is 0xEE, where a
    // framed report has 0x00"); empty when the report was taken.
    std::string reason;
  };

  // `release` is what the service offers for this model (nullopt: nothing); the device takes an
  // image only in the release's transfer mode, and takes the new version only when every report of
  // the transfer was exactly what the protocol lays out: the release's image, chunk by chunk, the
  // last chunk padded with 0xFF, in reports of the device's feature report length.
  FirmwareModel(Identity identity, std::optional<Release> release, Signature signature);

  Role role() const { return m_role; }
  // What the device enumerates as now: the application with its installed version, or the
  // bootloader under the boot IDs.
  Identity identity() const;
  std::span<const std::uint8_t> reportDescriptor() const;
  // From now on the application enumerates with `descriptor` instead of the family's (a unit
  // whose descriptor is odd or malformed) and takes reports of `featureReportLength` bytes, the
  // length that descriptor gives (0 when it gives none); the bootloader keeps its own.
  void setApplicationReportDescriptor(std::vector<std::uint8_t> descriptor, std::size_t featureReportLength) {
    m_customDescriptor = std::move(descriptor);
    m_customFeatureReportLength = featureReportLength;
  }
  // The length of every report the device takes now, report ID byte included.
  std::size_t featureReportLength() const;

  Effect onFeatureReport(std::span<const std::uint8_t> report);
  // What the device made of the last report it received (kept whether recording is on or not).
  Refusal lastRefusal() const { return m_lastRefusal; }
  const std::string& lastReason() const { return m_lastReason; }
  // How many reports it refused, recorded or not.
  std::size_t refusedCount() const { return m_refusedCount; }

  // The device lost power and starts again (unplugged and plugged in, or reset): the transfer
  // under way is lost. A device in its bootloader, whose image is not whole, starts its
  // bootloader again; the application starts with the version it has.
  void powerCycle();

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
  // brought exactly the release's image with no report refused.
  int transfersEnded() const { return m_transfersEnded; }
  int transfersAccepted() const { return m_transfersAccepted; }

 private:
  // The report's refusal, if it has one: records it and spoils the transfer under way.
  void refuse(Refusal refusal, std::string reason);
  // Checks the layout's fixed bytes common to every report: its length and its report ID.
  bool wellFormed(std::span<const std::uint8_t> report);
  // Takes the chunk of a data report whose chunk starts at `offset`, checking it against the
  // release's image at its place and the padding past the image's end; true once the image is
  // whole.
  bool takeChunk(std::span<const std::uint8_t> report, std::size_t offset);
  Effect onRawChunk(std::span<const std::uint8_t> report);
  Effect onBootloaderEntry(std::span<const std::uint8_t> report);
  Effect onFramed(std::span<const std::uint8_t> report);
  // Starts a transfer: nothing taken yet.
  void startImage();
  // The image under way has ended: the new version is taken when it was exactly the release's.
  // Returns whether it was.
  bool finishImage();
  bool transfersInMode(std::uint32_t mode) const;

  Identity m_identity;
  std::optional<Release> m_release;
  std::optional<std::vector<std::uint8_t>> m_customDescriptor;
  std::size_t m_customFeatureReportLength = 0;
  Signature m_signature;
  Role m_role = Role::Application;
  bool m_framing = false;
  // The transfer under way: how many chunk bytes it has taken, padding included, and whether
  // every report of it was what the protocol lays out.
  std::size_t m_taken = 0;
  bool m_intact = true;
  std::vector<std::uint8_t> m_imageBytes;  // the transfer under way, while recording
  std::vector<std::uint8_t> m_lastImage;
  bool m_recording = true;
  std::size_t m_reportCount = 0;
  std::size_t m_refusedCount = 0;
  Refusal m_lastRefusal = Refusal::None;
  std::string m_lastReason;
  std::vector<ReceivedReport> m_received;
  int m_transfersEnded = 0;
  int m_transfersAccepted = 0;
};

}  // namespace sim
