#include "discovery/Scan.h"

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
                             const service::StatusReply& reply) {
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

// One scan's walk over the interfaces: the slots it has handed out, the entries it has counted,
// and whether the service still answers.
class ScanWalk {
 public:
  ScanWalk(const ScanEnvironment& environment, DeviceTable& table, ui::ListBox& list,
           const std::function<void(const ListedDevice&)>& onListed)
      : m_environment(environment), m_table(table), m_list(list), m_onListed(onListed) {}

  // Looks at the interface at `path` and either lists it (its entry added, the next slot filled)
  // or says in the diagnostics why not. The device is open for the visit alone.
  void visit(const std::string& path);

  // The number of devices listed so far, which is also the next slot to hand out.
  int listed() const { return m_slot; }
  // The entries with an update available.
  int updatable() const { return m_count; }

 private:
  service::StatusAnswer askStatus(const std::string& path, const hid::Attributes& attributes,
                                  const DeviceStrings& strings);
  void addEntry(hid::Device& device, const std::string& path, const hid::Attributes& attributes,
                const DeviceStrings& strings, const service::StatusReply& reply);

  const ScanEnvironment& m_environment;
  DeviceTable& m_table;
  ui::ListBox& m_list;
  const std::function<void(const ListedDevice&)>& m_onListed;
  int m_slot = 0;
  int m_count = 0;
  // Set once a status query ran out of time: the service is not answering.
  bool m_serviceSilent = false;
};

void ScanWalk::visit(const std::string& path) {
  const hid::OpenResult device = m_environment.hid.open(path);
  if (!device) {
    diag::debug(kLog, [&] { return diag::quoted(path) + ": not opened (" + device.error().describe() + "): not listed"; });
    return;
  }
  hid::Attributes attributes;
  if (!device->getAttributes(attributes)) {
    // Read as vendor 0, which the family check below turns away.
    attributes = hid::Attributes{};
    diag::warning(kLog, [&] { return diag::quoted(path) + ": its attributes could not be read: not listed"; });
  }
  if (!isSupportedDevice(attributes.vendorId, attributes.productId)) {
    diag::debug(kLog, [&] { return diag::quoted(path) + ": " + idsOf(attributes) + " is not of the family"; });
    return;
  }
  const DeviceStrings strings = retrieveDeviceStrings(*device, m_environment.clock);
  if (!strings.obtained) {
    diag::warning(kLog, [&] {
      return diag::quoted(path) + ": neither its product nor its serial string could be read within " +
             std::to_string(kStringRetryBudget + 1) + " attempts: not listed";
    });
    return;
  }
  const service::StatusReply reply = service::parseStatusReply(askStatus(path, attributes, strings).reply);
  addEntry(*device, path, attributes, strings, reply);
}

service::StatusAnswer ScanWalk::askStatus(const std::string& path, const hid::Attributes& attributes,
                                          const DeviceStrings& strings) {
  if (m_serviceSilent) {
    diag::debug(kLog, [&] { return diag::quoted(path) + ": status query not sent (the service is not answering)"; });
    return {};
  }
  service::StatusAnswer answer =
      service::QueryDeviceStatus(m_environment.fetch, m_environment.serviceBaseUrl, attributes.vendorId,
                                 attributes.productId, attributes.versionNumber, strings.product, strings.serial,
                                 m_environment.queryLimits);
  if (answer.timedOut) {
    m_serviceSilent = true;
    diag::warning(kLog, [&] {
      return "the status query for " + diag::quoted(path) +
             " ran out of time: the service is taken as not answering, and the rest of this scan's status "
             "queries are not sent";
    });
  }
  return answer;
}

void ScanWalk::addEntry(hid::Device& device, const std::string& path, const hid::Attributes& attributes,
                        const DeviceStrings& strings, const service::StatusReply& reply) {
  const DeviceListing listing = describeDevice(attributes.versionNumber, strings.product, strings.serial, reply);
  if (listing.counted) ++m_count;

  const int position = m_list.AddString(listing.text);
  m_list.SetSel(listing.preselect, position);
  m_list.SetItemData(position, static_cast<std::uint32_t>(m_slot));

  DeviceSlot& entry = m_table[static_cast<std::size_t>(m_slot)];
  entry.devicePath = path;
  entry.selectable = listing.selectable;
  entry.vendorId = attributes.vendorId;
  entry.productId = attributes.productId;
  std::uint16_t featureLength = 0;
  // Without capabilities no report can be sized for the device: 0 makes every report to it be
  // refused rather than cut short.
  entry.featureReportLength = device.getFeatureReportByteLength(featureLength) ? featureLength : 0U;
  if (entry.featureReportLength == 0) {
    diag::warning(kLog, [&] {
      return diag::quoted(path) + ": no feature report can be sized for it (length 0): every report to it will be refused";
    });
  }
  diag::debug(kLog, [&] {
    return diag::quoted(path) + ": slot " + std::to_string(m_slot) + ", feature report length " +
           std::to_string(entry.featureReportLength) + ", entry " + diag::quoted(listing.text);
  });
  if (m_onListed) m_onListed({m_slot, path, attributes, strings, reply, listing});
  ++m_slot;
}

}  // namespace

int ScanDevices(const ScanEnvironment& environment, const hid::HidClassGuid& classGuid, DeviceTable& table,
                ui::ListBox& list, const std::function<void(const ListedDevice&)>& onListed) {
  const std::vector<std::string> paths = environment.hid.enumerateInterfaces(classGuid);
  list.ResetContent();
  diag::debug(kLog, [&] { return "scan: " + std::to_string(paths.size()) + " HID interfaces"; });

  ScanWalk walk(environment, table, list, onListed);
  for (std::size_t index = 0; index < paths.size(); ++index) {
    walk.visit(paths[index]);
    if (walk.listed() < kMaxDevices) continue;
    if (index + 1 < paths.size()) {
      diag::warning(kLog, [&] {
        return "the list is full at " + std::to_string(kMaxDevices) + " devices: the " +
               std::to_string(paths.size() - index - 1) + " interfaces after it are not looked at";
      });
    }
    break;
  }
  return walk.updatable();
}

}  // namespace discovery
