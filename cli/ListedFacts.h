#pragma once

#include <string>

#include "discovery/Scan.h"

namespace cli {

// A listed device as the command line names it: "Pedal Box, A1001".
std::string deviceName(const discovery::ListedDevice& device);

// Whether the entry offers an update: the window counts it as one and it can stay selected.
bool offersUpdate(const discovery::ListedDevice& device);

// The entry's status as a word: "update-available" when the window counts it as an update,
// "no-online-firmware" when the service offers nothing for it (the entry cannot stay selected),
// "up-to-date" otherwise. A labelled entry can be both of the first two; it reads as the second,
// as its text does.
const char* statusName(const discovery::ListedDevice& device);

}  // namespace cli
