#include "cli/ListedFacts.h"

namespace cli {

std::string deviceName(const discovery::ListedDevice& device) {
  return device.strings.product + ", " + device.strings.serial;
}

const char* statusName(const discovery::ListedDevice& device) {
  if (!device.listing.selectable) return "no-online-firmware";
  return device.listing.counted ? "update-available" : "up-to-date";
}

}  // namespace cli
