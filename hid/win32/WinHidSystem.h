#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hid/HidSystem.h"

namespace hid {

// The HID system over the HID class driver and SetupAPI.
//
// - enumerateInterfaces lists the present device interfaces of the class GUID with SetupAPI;
//   a device path is the interface's path as SetupAPI gives it ("\\?\hid#vid_1dd2&pid_0010#..."),
//   which carries the IDs as "VID_xxxx&PID_xxxx" in some letter case and names exactly one
//   interface of one device instance.
// - open is CreateFileA with access 0 and shared reading and writing: enough for the HID class
//   driver's calls, feature reports included, and it never locks another program out. A failed
//   open gives GetLastError with the system's message; so does a failed feature report.
// - Attributes, strings, the feature report length (the preparsed data's capabilities) and
//   feature reports are the HidD_ and HidP_ calls on that handle.
// - registerNotification registers a window of its own for the class's arrival and removal
//   notifications (see createDeviceNotification).
//
// None of this has met a real device in this project's tests: they run under Wine, which has no
// devices of the family. It is kept to the documented calls and nothing more.
class WinHidSystem final : public HidSystem {
 public:
  std::vector<std::string> enumerateInterfaces(const HidClassGuid& classGuid) override;
  OpenResult open(const std::string& devicePath) override;
  std::unique_ptr<HotplugMonitor> registerNotification(const HidClassGuid& classGuid) override;
};

}  // namespace hid
