#pragma once

// What passes between the test programs and the device program that emulates one device of the
// family on a USB gadget: the command line that says which device it is, and the files in which
// it tells what it received.
//
// The device program keeps, in its state folder:
// - reports.log: one line per feature report, appended as it arrives (reportLogLine);
// - status: its current identity and counts (DeviceStatus), replaced whole on every change that
//   a test may wait for: a bind, the first report after it, the end of a transfer;
// - image-N.bin: the image bytes of the N-th transfer that ended (padding included).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/FirmwareModel.h"

namespace systemtest {

// SET_REPORT's wValue for an unnumbered feature report: report type 3 in the high byte, ID 0.
inline constexpr std::uint16_t kFeatureSetReportValue = 0x0300;

// configfs takes only BCD digits in bcdDevice: 0x0A05, which the family's version 10.05 gives, is
// refused, so such versions can be emulated only in the in-process tests.
constexpr bool isBcd(std::uint16_t value) {
  for (int shift = 0; shift < 16; shift += 4)
    if (((value >> shift) & 0xF) > 9) return false;
  return true;
}

struct DeviceProgramOptions {
  std::filesystem::path ep0;        // the ep0 file of the function's mounted FunctionFS instance
  std::filesystem::path gadgetDir;  // /sys/kernel/config/usb_gadget/<name>
  std::string udc;                  // the device controller it binds to
  std::filesystem::path stateDir;
  int readyFd = -1;                 // signalled (one byte, then closed) once the descriptors are written
  sim::Identity identity;
  sim::Signature signature{};
  // What the service offers for the model; the image travels in a file of the state folder.
  std::optional<sim::Release> offer;
};

std::vector<std::string> toArguments(const DeviceProgramOptions& options);
// The image of an offer is read from the file the arguments name. nullopt, with `error` set, on
// anything malformed.
std::optional<DeviceProgramOptions> parseArguments(std::span<char* const> args, std::string& error);
// Where toArguments expects the offer's image: written by the caller before the program starts.
std::filesystem::path offerImageFile(const std::filesystem::path& stateDir);

// One line of reports.log: the role that took the report, the SET_REPORT request and the bytes of
// its data stage (usbhid sends an unnumbered report without its report-ID byte), then, when the
// device refused the report, " refused: " and why.
std::string reportLogLine(sim::FirmwareModel::Role role, std::uint16_t wValue, std::uint16_t wIndex,
                          std::span<const std::uint8_t> data, std::string_view refusal = {});
// The data bytes of such a line; empty for a line of another form.
std::vector<std::uint8_t> payloadOf(std::string_view line);
// Why the device refused the report of such a line; empty when it took it.
std::string refusalOf(std::string_view line);
// The line without its refusal: what came over the bus.
std::string withoutRefusal(std::string_view line);

// When the reports of one transfer arrived, on CLOCK_MONOTONIC, which the test programs of the
// same VM share.
struct TransferTiming {
  std::uint32_t reports = 0;
  std::int64_t firstNs = 0;
  std::int64_t lastNs = 0;
  std::int64_t medianGapNs = 0;  // between two consecutive reports
};

struct DeviceStatus {
  sim::FirmwareModel::Role role = sim::FirmwareModel::Role::Application;
  sim::Identity identity;  // as enumerated now
  std::uint32_t binds = 0;  // to a device controller, by the device itself or by a test
  // Every report received, across restarts, as of the last rewrite: exact after the first report
  // that followed a bind and at the end of a transfer. reports.log has every one.
  std::uint32_t reports = 0;
  // Of them, how many the device refused (reports.log says why), as of the same rewrite.
  std::uint32_t refused = 0;
  std::uint32_t transfersEnded = 0;
  std::uint32_t transfersAccepted = 0;
  std::vector<TransferTiming> transfers;  // one per transfer that ended, in order
};

std::string formatStatus(const DeviceStatus& status);
std::optional<DeviceStatus> parseStatus(std::string_view text);

}  // namespace systemtest
