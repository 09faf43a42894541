#pragma once

#include <cstdint>
#include <functional>

#include "discovery/Arrival.h"
#include "hid/HotplugMonitor.h"
#include "ui/Controls.h"

namespace discovery {

// Handles one device-change notification: an arrival is offered to the awaited arrival, and
// while rescanning is on, every arrival and completed removal rescans and sets the button from
// the updatable count that `rescan` returns. Any other event type does nothing. Returns true for
// every event.
bool handleDeviceChange(AwaitedArrival& arrival, bool rescanEnabled, std::uint32_t eventType,
                        const hid::DeviceChangeRecord* eventData, const std::function<int()>& rescan,
                        ui::Button& updateButton);

}  // namespace discovery
