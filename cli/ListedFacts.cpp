/*
 * Derives three things for a listed device from the scan's strings and listing flags: its display
 * name, whether it offers an update, and a status word. statusName builds on offersUpdate.
 */
#include "cli/ListedFacts.h"

namespace cli {

std::string deviceName(const discovery::ListedDevice& device) {
  return device.strings.product + ", " + device.strings.serial;
}

bool offersUpdate(const discovery::ListedDevice& device) {
  return device.listing.selectable && device.listing.counted;
}

const char* statusName(const discovery::ListedDevice& device) {
  if (!device.listing.selectable) return "no-online-firmware";
  return offersUpdate(device) ? "update-available" : "up-to-date";
}

}  // namespace cli
