#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace discovery {

inline constexpr int kMaxDevices = 32;

// One listed device. Slots are reached only through the item value of a list entry.
struct DeviceSlot {
  std::string devicePath;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // The length of every feature report sent to the device; 0 when its capabilities could not
  // be read, which makes every report to it be refused.
  std::uint32_t featureReportLength = 0;
  bool selectable = false;  // false: the service offers no firmware, so the entry cannot stay selected
};

// Written by the scan alone; each scan rewrites the slots of the devices it lists and leaves the
// rest as they were, unreachable through the list.
using DeviceTable = std::array<DeviceSlot, kMaxDevices>;

}  // namespace discovery
