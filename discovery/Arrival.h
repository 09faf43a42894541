#pragma once

#include <string>

#include "hid/HotplugMonitor.h"

namespace discovery {

// Upper-cases a to z and leaves every other byte as it is: paths are bytes, and Linux has no
// double-byte code page whose characters would need mapping as units.
std::string upperCaseAscii(std::string text);

// True when the record names a device interface whose path contains `pattern`, letter case
// ignored. The empty pattern matches every interface; a record of another type never matches.
bool MatchesArrivalPattern(const hid::DeviceChangeRecord* eventData, std::string pattern);

// The arrival that a wait of the update procedure looks for. The procedure arms it with a
// pattern and pumps events; the device-change handler records arrivals into it; the procedure
// reads back whether one came and its path. The rule lives here alone: arming clears what was
// seen, the first matching arrival after that is kept, and later ones change nothing until the
// next arming. Before the first arming the pattern is empty, so any arrival is kept.
class AwaitedArrival {
 public:
  // Looks for devices whose path contains `pattern` (letter case ignored) from now on.
  void arm(std::string pattern) {
    arrivalPattern = std::move(pattern);
    arrivalSeen = false;
  }
  // An arrival notification's record: kept if nothing has been seen since arming and it
  // matches. Returns whether it was kept.
  bool record(const hid::DeviceChangeRecord* eventData);

  bool seen() const { return arrivalSeen; }
  // The path of the kept arrival, as the system delivered it.
  const std::string& path() const { return arrivedPath; }
  const std::string& pattern() const { return arrivalPattern; }

 private:
  std::string arrivalPattern;  // compared in upper case
  bool arrivalSeen = false;
  std::string arrivedPath;
};

}  // namespace discovery
