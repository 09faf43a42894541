#include "hid/win32/WinHidSystem.h"

// windows.h first: the HID and SetupAPI headers build on its types.
#include <windows.h>

// MinGW-w64's HID headers declare the class driver's functions without C linkage.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "diag/win32/Win32Error.h"
#include "hid/win32/GuidConversion.h"
#include "hid/win32/WinDeviceNotification.h"

namespace hid {

namespace {

// SetupAPI's device information set, destroyed with its owner.
class DeviceInfoSet {
 public:
  explicit DeviceInfoSet(HDEVINFO set) : m_set(set) {}
  ~DeviceInfoSet() {
    if (valid()) SetupDiDestroyDeviceInfoList(m_set);
  }
  DeviceInfoSet(const DeviceInfoSet&) = delete;
  DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
  bool valid() const { return m_set != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return m_set; }

 private:
  HDEVINFO m_set;
};

// The device path of one enumerated interface: the detail is asked for twice, first for its
// size, then into a buffer of that size.
std::string interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData) {
  DWORD required = 0;
  SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &required, nullptr);
  if (required <= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) - sizeof(CHAR)) return {};
  // Storage aligned for the structure that SetupAPI writes at its start.
  std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
  // cbSize is the size of the fixed part, not of the buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, required, nullptr, nullptr)) return {};
  const std::size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  return std::string(detail->DevicePath, strnlen(detail->DevicePath, room));
}

class WinHidDevice final : public Device {
 public:
  explicit WinHidDevice(HANDLE handle) : m_handle(handle) {}
  ~WinHidDevice() override { CloseHandle(m_handle); }
  WinHidDevice(const WinHidDevice&) = delete;
  WinHidDevice& operator=(const WinHidDevice&) = delete;

  bool getAttributes(Attributes& out) override {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(m_handle, &attributes)) return false;
    out = {attributes.VendorID, attributes.ProductID, attributes.VersionNumber};
    return true;
  }

  bool getProductString(std::uint8_t* buffer, std::size_t length) override {
    return getString(&HidD_GetProductString, buffer, length);
  }

  bool getSerialNumberString(std::uint8_t* buffer, std::size_t length) override {
    return getString(&HidD_GetSerialNumberString, buffer, length);
  }

  bool getFeatureReportByteLength(std::uint16_t& out) override {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(m_handle, &preparsed)) return false;
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) return false;
    out = caps.FeatureReportByteLength;
    return true;
  }

  SendStatus setFeature(const std::uint8_t* report, std::size_t length) override {
    if (report == nullptr || length == 0 || length > kMaxFeatureReportLength) return {false};
    // HidD_SetFeature takes a writable buffer; never hand it the caller's const one. The copy's
    // storage is kept, so a transfer allocates once, not once per chunk.
    m_sendCopy.assign(report, report + length);
    if (HidD_SetFeature(m_handle, m_sendCopy.data(), static_cast<ULONG>(m_sendCopy.size()))) return {true};
    return {false, diag::win32Error(GetLastError())};
  }

 private:
  using StringCall = BOOLEAN(__stdcall*)(HANDLE, PVOID, ULONG);

  // The driver's string calls write a zero-terminated UTF-16LE string within `length` bytes when
  // it fits; the last whole code unit is zeroed all the same, so that the result always ends
  // within the buffer, whatever the device sent.
  bool getString(StringCall call, std::uint8_t* buffer, std::size_t length) const {
    if (buffer == nullptr || length < 2) return false;
    const auto bounded = static_cast<ULONG>(std::min<std::size_t>(length, MAXDWORD));
    if (!call(m_handle, buffer, bounded)) return false;
    const std::size_t last = (bounded / 2) * 2 - 2;
    buffer[last] = 0;
    buffer[last + 1] = 0;
    return true;
  }

  HANDLE m_handle;
  std::vector<std::uint8_t> m_sendCopy;
};

}  // namespace

HidClassGuid GetHidGuid() {
  GUID guid{};
  HidD_GetHidGuid(&guid);
  HidClassGuid hidClass;
  hidClass.guid = fromWindowsGuid(guid);
  return hidClass;
}

std::vector<std::string> WinHidSystem::enumerateInterfaces(const HidClassGuid& classGuid) {
  const GUID guid = toWindowsGuid(classGuid.guid);
  const DeviceInfoSet set(SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set.valid()) return {};
  std::vector<std::string> paths;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &guid, index, &interfaceData)) break;
    std::string path = interfacePath(set.get(), interfaceData);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

OpenResult WinHidSystem::open(const std::string& devicePath) {
  // A path with a zero byte inside would open something other than what it names: refused as
  // the system refuses a name it cannot use.
  if (devicePath.empty() || devicePath.find('\0') != std::string::npos) return diag::win32Error(ERROR_INVALID_NAME);
  const HANDLE handle = CreateFileA(devicePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return diag::win32Error(GetLastError());
  return std::make_unique<WinHidDevice>(handle);
}

std::unique_ptr<HotplugMonitor> WinHidSystem::registerNotification(const HidClassGuid& classGuid) {
  return createDeviceNotification(classGuid);
}

}  // namespace hid
