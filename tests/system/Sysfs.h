#pragma once

// Reading and writing the kernel's sysfs and configfs attributes, and the kernel's view of the
// emulated USB devices, for the device program and the test programs alike. Nothing here uses
// the hid/ layer under test: the tests judge it against what these read.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace systemtest {

// The outcome of a step that can fail: empty when it succeeded, otherwise what went wrong, to be
// printed as it stands.
struct Result {
  std::string error;
  bool ok() const { return error.empty(); }
  static Result failure(std::string text) { return Result{text.empty() ? std::string("failed") : std::move(text)}; }
};

// `what` followed by the text of errno.
std::string errnoText(std::string_view what);

// sysfs and configfs attributes take their value in one write.
Result writeAttribute(const std::filesystem::path& file, std::string_view text);
// A whole file; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file);
// An attribute's value without its trailing newline; nullopt when it cannot be read.
std::optional<std::string> readAttribute(const std::filesystem::path& file);

// Polls `condition` every 20 ms until it holds (true) or `timeout` has passed (false).
bool waitUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout);

// "1DD2": four upper-case hex digits, as device paths and configfs values spell IDs.
std::string hex4(std::uint16_t value);

// A hidraw node as sysfs shows it: its number and the kernel name of its hid device
// (BBBB:VVVV:PPPP.NNNN).
struct HidrawNode {
  std::uint32_t number = 0;
  std::string kernelName;
  friend bool operator==(const HidrawNode&, const HidrawNode&) = default;
};

// Every hidraw node whose /dev node exists, in ascending number.
std::vector<HidrawNode> hidrawNodes();

// dummy_hcd pairs each device controller dummy_udc.N with a host controller dummy_hcd.N, whose
// one root-hub port the gadget bound to dummy_udc.N is plugged into.
//
// The USB device that host controller sees now; nullopt while nothing is plugged in.
std::optional<std::filesystem::path> usbDeviceOnUdc(std::string_view udc);
// The hidraw nodes of that device (one per HID interface; the family has one).
std::vector<HidrawNode> hidrawNodesOnUdc(std::string_view udc);

// The device controllers of the VM (dummy_udc.0, dummy_udc.1, ...), in ascending number.
std::vector<std::string> deviceControllers();

}  // namespace systemtest
