#include "discovery/Scan.h"

#include <array>
#include <cstdio>
#include <functional>

#include "diag/Diag.h"
#include "discovery/DeviceString.h"

namespace discovery {

bool isSupportedDevice(std::uint16_t vendorId, std::uint16_t productId) {
  switch (vendorId) {
    case 0x1DD2:
      return true;
    case 0x16C0:
      return (productId >= 0x2774 && productId <= 0x27D7) || (productId >= 0x05B4 && productId <= 0x05BD);
    default:
      return false;
  }
}

int installedVersionOf(std::uint16_t versionNumber) {
  return (versionNumber >> 8) * 100 + ((versionNumber >> 4) & 0x0F) * 10 + (versionNumber & 0x0F);
}

std::string versionNumberText(std::uint16_t versionNumber) {
  char text[16];
  std::snprintf(text, sizeof text, "%X.%02X", static_cast<unsigned>(versionNumber >> 8),
                static_cast<unsigned>(versionNumber & 0xFF));
  return text;
}

std::string hundredthsText(std::int64_t version) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(version / 100),
                static_cast<long long>(version % 100));
  return text;
}

namespace {

// Calls `attempt` within what is left of `budget`, sleeping 2 ms after each failure, until a call
// succeeds. A unit of the budget is taken with every call: with `budgetFirst` before it, and the
// call is made only while the unit taken was above 0; otherwise after it, so that the first call
// is always made and a success still spends its unit. The two phases of the string retrieval are
// these two shapes over one budget.
bool attemptWithinBudget(int& budget, bool budgetFirst, ui::Clock& clock, const std::function<bool()>& attempt) {
  for (;;) {
    if (budgetFirst && budget-- <= 0) return false;
    const bool ok = attempt();
    if (!ok) clock.Sleep(kStringRetrySleepMs);
    if (!budgetFirst && budget-- <= 0) return ok;
    if (ok) return true;
  }
}

}  // namespace

DeviceStrings retrieveDeviceStrings(hid::Device& device, ui::Clock& clock) {
  DeviceStrings strings;
  std::array<std::uint8_t, hid::kDeviceStringBufferSize> buffer{};
  int budget = kStringRetryBudget;
  const auto read = [&](bool (hid::Device::*call)(std::uint8_t*, std::size_t), std::string& text) {
    buffer.fill(0);
    if (!(device.*call)(buffer.data(), hid::kDeviceStringLength)) return false;
    text = ReduceDeviceString(buffer.data(), buffer.size());
    strings.obtained = true;
    return true;
  };
  attemptWithinBudget(budget, false, clock, [&] { return read(&hid::Device::getProductString, strings.product); });
  attemptWithinBudget(budget, true, clock, [&] { return read(&hid::Device::getSerialNumberString, strings.serial); });
  return strings;
}

DeviceListing describeDevice(std::uint16_t versionNumber, const std::string& product, const std::string& serial,
                             const StatusReply& reply) {
  DeviceListing listing;
  int installedVersion = installedVersionOf(versionNumber);
  const bool labelled = reply.labelFlag == 1;
  std::string prefix;
  if (labelled) {
    // A labelled reply without label text shows no prefix at all, rather than a stray space.
    if (!reply.label.empty()) prefix = reply.label + " ";
    installedVersion = -1;
  }

  const auto latestVersion = static_cast<std::int32_t>(reply.latestVersion);
  std::string status;
  if (installedVersion < latestVersion) {
    status = ", update to v" + hundredthsText(latestVersion);
    listing.counted = true;
    listing.preselect = true;
  }
  if (latestVersion == 0) {
    status = ", no online firmware";
    listing.selectable = false;
  }

  if (labelled) {
    listing.text = prefix + product + ", " + serial + status;
  } else {
    listing.text = product + ", " + serial + ", v" + versionNumberText(versionNumber) + status;
  }
  return listing;
}

namespace {

constexpr diag::Category kLog = diag::Category::Discovery;

std::string idsOf(const hid::Attributes& attributes) {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(attributes.vendorId),
                static_cast<unsigned>(attributes.productId));
  return text;
}

}  // namespace

int ScanDevices(const ScanEnvironment& environment, const hid::HidClassGuid& classGuid, DeviceTable& table,
                ui::ListBox& list, const std::function<void(const ListedDevice&)>& onListed) {
  const std::vector<std::string> paths = environment.hid.enumerateInterfaces(classGuid);
  list.ResetContent();
  int slot = 0;
  int count = 0;
  // Set once a status query ran out of time: the service is not answering.
  bool serviceSilent = false;
  diag::debug(kLog, [&] { return "scan: " + std::to_string(paths.size()) + " HID interfaces"; });

  for (std::size_t index = 0; index < paths.size(); ++index) {
    const std::string& path = paths[index];
    const hid::OpenResult device = environment.hid.open(path);
    hid::Attributes attributes;
    if (device && !device->getAttributes(attributes)) {
      attributes = hid::Attributes{};
      diag::warning(kLog, [&] { return diag::quoted(path) + ": its attributes could not be read: not listed"; });
    }
    if (!device) diag::debug(kLog, [&] { return diag::quoted(path) + ": not opened: not listed"; });

    if (device && !isSupportedDevice(attributes.vendorId, attributes.productId))
      diag::debug(kLog, [&] { return diag::quoted(path) + ": " + idsOf(attributes) + " is not of the family"; });
    if (device && isSupportedDevice(attributes.vendorId, attributes.productId)) {
      const DeviceStrings strings = retrieveDeviceStrings(*device, environment.clock);
      if (!strings.obtained) {
        diag::warning(kLog, [&] {
          return diag::quoted(path) + ": neither its product nor its serial string could be read within " +
                 std::to_string(kStringRetryBudget + 1) + " attempts: not listed";
        });
      }
      if (strings.obtained) {
        StatusAnswer answer;
        if (serviceSilent) {
          diag::debug(kLog, [&] { return diag::quoted(path) + ": status query not sent (the service is not answering)"; });
        } else {
          answer = askDeviceStatus(environment.fetch, environment.serviceBaseUrl, attributes.vendorId,
                                   attributes.productId, attributes.versionNumber, strings.product, strings.serial,
                                   environment.queryLimits);
          if (answer.timedOut) {
            serviceSilent = true;
            diag::warning(kLog, [&] {
              return "the status query for " + diag::quoted(path) +
                     " ran out of time: the service is taken as not answering, and the rest of this scan's status "
                     "queries are not sent";
            });
          }
        }
        const StatusReply reply = parseStatusReply(answer.reply);
        const DeviceListing listing = describeDevice(attributes.versionNumber, strings.product, strings.serial, reply);
        if (listing.counted) ++count;

        const int position = list.AddString(listing.text);
        list.SetSel(listing.preselect, position);
        list.SetItemData(position, static_cast<std::uint32_t>(slot));

        DeviceSlot& entry = table[static_cast<std::size_t>(slot)];
        entry.devicePath = path;
        entry.selectable = listing.selectable;
        entry.vendorId = attributes.vendorId;
        entry.productId = attributes.productId;
        std::uint16_t featureLength = 0;
        // Without capabilities no report can be sized for the device: 0 makes every report to it
        // be refused rather than cut short.
        entry.featureReportLength = device->getFeatureReportByteLength(featureLength) ? featureLength : 0U;
        if (entry.featureReportLength == 0) {
          diag::warning(kLog, [&] {
            return diag::quoted(path) + ": no feature report can be sized for it (length 0): every report to it will be refused";
          });
        }
        diag::debug(kLog, [&] {
          return diag::quoted(path) + ": slot " + std::to_string(slot) + ", feature report length " +
                 std::to_string(entry.featureReportLength) + ", entry " + diag::quoted(listing.text);
        });
        if (onListed) onListed({slot, path, attributes, strings, reply, listing});
        ++slot;
      }
    }
    if (slot >= kMaxDevices) {
      if (index + 1 < paths.size()) {
        diag::warning(kLog, [&] {
          return "the list is full at " + std::to_string(kMaxDevices) + " devices: the " +
                 std::to_string(paths.size() - index - 1) + " interfaces after it are not looked at";
        });
      }
      break;
    }
  }
  return count;
}

}  // namespace discovery
