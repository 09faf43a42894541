/*
 * Routes one device-change notification to the awaited arrival and, while rescanning is on, to a
 * rescan whose result sets the update button.
 */
#include "discovery/DeviceChange.h"

namespace discovery {

bool handleDeviceChange(AwaitedArrival& arrival, bool rescanEnabled, std::uint32_t eventType,
                        const hid::DeviceChangeRecord* eventData, const std::function<int()>& rescan,
                        ui::Button& updateButton) {
  if (eventType == hid::kDbtDeviceArrival) {
    arrival.record(eventData);
  } else if (eventType != hid::kDbtDeviceRemoveComplete) {
    return true;
  }
  // A rescan that counts 2 updatable entries enables the button; one that counts 0 disables it.
  if (rescanEnabled) updateButton.EnableWindow(rescan() != 0);
  return true;
}

}  // namespace discovery
