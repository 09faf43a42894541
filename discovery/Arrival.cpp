/*
 * Matches device-interface arrival records against a path pattern, ignoring letter case, and keeps
 * the first matching arrival after each arming.
 */
#include "discovery/Arrival.h"

namespace discovery {

std::string upperCaseAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool MatchesArrivalPattern(const hid::DeviceChangeRecord* eventData, std::string pattern) {
  if (!eventData || eventData->deviceType != hid::kDbtDevtypDeviceInterface) return false;
  const std::string name = upperCaseAscii(eventData->name);
  pattern = upperCaseAscii(std::move(pattern));
  return name.find(pattern) != std::string::npos;
}

bool AwaitedArrival::record(const hid::DeviceChangeRecord* eventData) {
  // Once an arrival is kept, later ones are dropped until arm clears the flag, so the first
  // matching path stays.
  if (arrivalSeen || !MatchesArrivalPattern(eventData, arrivalPattern)) return false;
  arrivedPath = eventData->name;
  arrivalSeen = true;
  return true;
}

}  // namespace discovery
