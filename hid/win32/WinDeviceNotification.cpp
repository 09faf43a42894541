#include "hid/win32/WinDeviceNotification.h"

#include <cstddef>
#include <cwchar>
#include <string>

#include "hid/win32/GuidConversion.h"

namespace hid {

namespace {

constexpr wchar_t kWindowClass[] = L"QuorvelDeviceNotification";

// The interface's path out of the record's name: the record is wide, since the registration is
// RegisterDeviceNotificationW's (the system's records are wide in any case; the A form is a
// conversion). A name that is not representable in the ANSI code page cannot be opened by
// CreateFileA either, so it goes through as converted, and the open fails on it.
std::string narrowName(const wchar_t* name, std::size_t maxChars) {
  const std::size_t length = wcsnlen(name, maxChars);
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

ATOM registerWindowClass(WNDPROC procedure) {
  static const ATOM atom = [procedure] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass);
  }();
  return atom;
}

}  // namespace

std::optional<DeviceChangeEvent> translateDeviceChange(WPARAM eventType, LPARAM eventData) {
  DeviceChangeEvent event;
  event.eventType = static_cast<std::uint32_t>(eventType);
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(eventData);
  if (header == nullptr) return event;  // DBT_DEVNODES_CHANGED and its kind carry no record
  if (header->dbch_size < sizeof(DEV_BROADCAST_HDR)) return std::nullopt;
  event.record.deviceType = header->dbch_devicetype;
  constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && header->dbch_size > kNameOffset) {
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    event.record.name = narrowName(record->dbcc_name, (header->dbch_size - kNameOffset) / sizeof(wchar_t));
  }
  return event;
}

WinDeviceNotification::WinDeviceNotification(const HidClassGuid& classGuid) {
  if (registerWindowClass(&WinDeviceNotification::windowProc) == 0) return;
  m_window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                             nullptr);
  if (m_window == nullptr) return;
  SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = toWindowsGuid(classGuid.guid);
  m_notify = RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

WinDeviceNotification::~WinDeviceNotification() {
  if (m_notify != nullptr) UnregisterDeviceNotification(m_notify);
  if (m_window != nullptr) {
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
  }
}

std::vector<DeviceChangeEvent> WinDeviceNotification::receive() {
  m_wakeup.clear();
  std::vector<DeviceChangeEvent> events(m_pending.begin(), m_pending.end());
  m_pending.clear();
  return events;
}

LRESULT CALLBACK WinDeviceNotification::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    auto* self = reinterpret_cast<WinDeviceNotification*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (std::optional<DeviceChangeEvent> event = translateDeviceChange(wParam, lParam)) {
        self->m_pending.push_back(std::move(*event));
        self->m_wakeup.raise();
      }
    }
    // Every query to remove a device is granted.
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::unique_ptr<WinDeviceNotification> createDeviceNotification(const HidClassGuid& classGuid) {
  auto notification = std::make_unique<WinDeviceNotification>(classGuid);
  if (notification->window() == nullptr) return nullptr;
  return notification;
}

}  // namespace hid
