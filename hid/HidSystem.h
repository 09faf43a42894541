#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/OsError.h"
#include "hid/HotplugMonitor.h"

namespace hid {

// A GUID, laid out field by field as Windows lays out its own.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
};

// Identity of the device class that is enumerated and watched, in each platform's terms; each
// backend reads its own field. Linux gives every HID device exactly one hidraw node, so the
// class is the hidraw subsystem; Windows names it by the HID interface class GUID.
struct HidClassGuid {
  const char* subsystem = nullptr;
  Guid guid;
};
// The platform's HID class: fetched once, when the main window initialises.
HidClassGuid GetHidGuid();

struct Attributes {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t versionNumber = 0;
};

// The device strings are read into a caller's buffer of this size, passing this length.
inline constexpr std::size_t kDeviceStringBufferSize = 4096;
inline constexpr std::size_t kDeviceStringLength = 4093;

// The longest feature report a device can be sent. The kernel refuses reports longer than its
// HID_MAX_BUFFER_SIZE (16384, not exported to user space), and the size field of the
// HIDIOCSFEATURE request is 14 bits wide: the smaller of the two.
inline constexpr std::size_t kMaxFeatureReportLength = (std::size_t{1} << 14) - 1;

// How one feature report went: sent, or not, with the operating system's error when the
// platform's call gave one (a report refused before any call has none).
struct SendStatus {
  bool sent = false;
  std::optional<diag::OsError> error;

  explicit operator bool() const noexcept { return sent; }
};

// An open HID interface. Closing it is destroying it.
class Device {
 public:
  virtual ~Device() = default;

  // false leaves `out` as it was.
  virtual bool getAttributes(Attributes& out) = 0;

  // A zero-terminated UTF-16LE string at the start of `buffer`, written within `length` bytes.
  // false when the device has no such string or it cannot be read.
  virtual bool getProductString(std::uint8_t* buffer, std::size_t length) = 0;
  virtual bool getSerialNumberString(std::uint8_t* buffer, std::size_t length) = 0;

  // The longest feature report of the device in bytes plus one byte for the report ID, whether
  // or not the device numbers its reports; 0 when it has no feature report.
  virtual bool getFeatureReportByteLength(std::uint16_t& out) = 0;

  // Sends bytes 0 .. length-1 of `report` as one feature report; byte 0 is the report ID. A
  // length of 0 or above kMaxFeatureReportLength is refused without sending.
  virtual SendStatus setFeature(const std::uint8_t* report, std::size_t length) = 0;
};

// What an open gives: the device, or the operating system's reason why it could not be opened
// (errno on Linux, the Win32 error on Windows). The result owns the device; takeDevice() hands
// it over. Both constructors are implicit, so that an open returns the one or the other.
class OpenResult {
 public:
  // An open that succeeded; `device` is never null (a failed open gives its error instead).
  template <std::derived_from<Device> OpenedDevice>
  OpenResult(std::unique_ptr<OpenedDevice> device) : m_device(std::move(device)) {}
  // An open that failed.
  OpenResult(diag::OsError error) : m_error(std::move(error)) {}

  explicit operator bool() const noexcept { return m_device != nullptr; }
  Device& operator*() const { return *m_device; }
  Device* operator->() const noexcept { return m_device.get(); }
  Device* get() const noexcept { return m_device.get(); }
  std::unique_ptr<Device> takeDevice() noexcept { return std::move(m_device); }

  // Why the open failed; meaningful only when it did.
  const diag::OsError& error() const noexcept { return m_error; }

 private:
  std::unique_ptr<Device> m_device;
  diag::OsError m_error;
};

class HidSystem {
 public:
  virtual ~HidSystem() = default;

  // Device paths of the present interfaces of the class, in enumeration order. Nothing is opened.
  virtual std::vector<std::string> enumerateInterfaces(const HidClassGuid& classGuid) = 0;

  // Opens exactly the interface the path was made for, or says why it cannot.
  virtual OpenResult open(const std::string& devicePath) = 0;

  // Starts watching the class for arrivals and removals. The registration ends when the
  // returned monitor is destroyed; null when watching is not possible.
  virtual std::unique_ptr<HotplugMonitor> registerNotification(const HidClassGuid& classGuid) = 0;
};

}  // namespace hid
