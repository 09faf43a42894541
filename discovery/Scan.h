#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "discovery/DeviceTable.h"
#include "hid/HidSystem.h"
#include "service/ServiceFetch.h"
#include "service/StatusQuery.h"
#include "ui/Clock.h"
#include "ui/Controls.h"

namespace discovery {

// One budget of attempts serves both device strings.
inline constexpr int kStringRetryBudget = 99;
inline constexpr unsigned kStringRetrySleepMs = 2;

// The device family: vendor 0x1DD2 with every product; vendor 0x16C0 with products 0x2774-0x27D7
// and 0x05B4-0x05BD.
bool isSupportedDevice(std::uint16_t vendorId, std::uint16_t productId);

// High byte x 100 + bits 4-7 x 10 + bits 0-3, each nibble taken as it comes.
int installedVersionOf(std::uint16_t versionNumber);

// A device's version as the list shows it: "%X.%02X" of the high and low byte (0x0104 is "1.04").
std::string versionNumberText(std::uint16_t versionNumber);
// A version the service states in hundredths, as the list shows it: "%i.%02i" (105 is "1.05").
std::string hundredthsText(std::int64_t version);

struct DeviceStrings {
  bool obtained = false;  // at least one of the two calls succeeded
  std::string product;
  std::string serial;
};

// Reads the product and then the serial string within kStringRetryBudget, sleeping 2 ms after
// each failed attempt.
DeviceStrings retrieveDeviceStrings(hid::Device& device, ui::Clock& clock);

// What the list shows for one device and how the entry behaves.
struct DeviceListing {
  std::string text;
  bool preselect = false;
  bool selectable = true;
  bool counted = false;
};

DeviceListing describeDevice(std::uint16_t versionNumber, const std::string& product, const std::string& serial,
                             const service::StatusReply& reply);

// What a scan needs of the world. The update procedure's environment extends it, so the program
// is composed once and the scan takes its part of it.
struct ScanEnvironment {
  hid::HidSystem& hid;
  service::ServiceFetch& fetch;
  ui::Clock& clock;
  std::string serviceBaseUrl;
  // The status and firmware queries' time limits.
  service::FetchLimits queryLimits = service::kQueryLimits;
};

// What the scan learnt of one device it listed, beyond the entry: for a front end that shows
// more than the list (the window shows the list alone).
struct ListedDevice {
  int slot = 0;
  std::string devicePath;
  hid::Attributes attributes;
  DeviceStrings strings;
  service::StatusReply reply;
  DeviceListing listing;
};

// Rebuilds the list and the device table from the attached devices of the family (the
// interfaces of `classGuid`), one status query per listed device, and returns the number of
// entries with an update available. Once a status query has failed because its time limit ran
// out, the service is taken as not answering for the rest of the scan: the later devices' status
// queries are not sent and their replies are empty, as after a time-out of their own, so that a
// service that accepts and never answers holds the window for one time limit, not one per device.
// `onListed`, when set, is told of each listed device right after its entry and slot are filled.
int ScanDevices(const ScanEnvironment& environment, const hid::HidClassGuid& classGuid, DeviceTable& table,
                ui::ListBox& list, const std::function<void(const ListedDevice&)>& onListed = {});

}  // namespace discovery
