/*
 * Checks a demo update run. The constructor records, before the update, which selected list
 * entries map to a rig unit with an image on offer, along with the version and list text each
 * should show afterwards. failures then compares that record with the simulated devices and the
 * list after the update. units and rig.units are parallel, so a unit's position in units picks its
 * rig entry. reportFailures turns the collected messages into an exit status.
 */
#include "demo/UpdateCheck.h"

#include <algorithm>
#include <cstdio>

namespace demo {

std::string versionText(std::uint16_t bcd) {
  char text[16];
  // The high byte prints in hex without padding and the low byte as two hex digits: 0x0123 gives
  // "1.23" and 0x1005 gives "10.05".
  std::snprintf(text, sizeof text, "%X.%02X", static_cast<unsigned>(bcd >> 8), static_cast<unsigned>(bcd & 0xFF));
  return text;
}

std::string deviceName(const sim::Identity& identity) { return identity.product + ", " + identity.serial; }

UpdateCheck::UpdateCheck(const sim::Rig& rig, const std::vector<sim::SimulatedHidSystem::UnitId>& units,
                         const sim::SimulatedHidSystem& hid, const discovery::DeviceTable& table,
                         const std::vector<ListEntry>& entries) {
  for (const ListEntry& entry : entries) {
    if (!entry.selected) continue;
    std::optional<sim::SimulatedHidSystem::UnitId> unit;
    // A slot outside the table leaves unit empty, and the entry then counts as pre-selected
    // without an offer.
    if (entry.slot < table.size()) unit = hid.unitAt(table[entry.slot].devicePath);
    const auto at = unit ? std::find(units.begin(), units.end(), *unit) : units.end();
    const sim::RigUnit* rigUnit = at == units.end() ? nullptr : &rig.units[static_cast<std::size_t>(at - units.begin())];
    // The window pre-selects a device only when the service has an image for it.
    if (!rigUnit || !rigUnit->offer || rigUnit->offer->image.empty()) {
      m_unknown.push_back(entry.text);
      continue;
    }
    const std::uint16_t bcd = sim::bcdFromHundredths(rigUnit->offer->version);
    const std::string name = deviceName(rigUnit->identity);
    // entryAfter is the exact text the list should show once the device runs the offered version.
    m_offered.push_back({*unit, name, bcd, name + ", v" + versionText(bcd)});
  }
}

std::vector<std::string> UpdateCheck::failures(const sim::SimulatedHidSystem& hid, bool buttonWasEnabled,
                                               const std::vector<ListEntry>& entriesAfter) const {
  std::vector<std::string> found;
  if (preselectedCount() == 0) found.emplace_back("nothing was pre-selected");
  if (!buttonWasEnabled) found.emplace_back("\"Update Firmware\" was disabled");
  for (const std::string& text : m_unknown) found.push_back("\"" + text + "\" was pre-selected without an offer");
  for (const Offered& offered : m_offered) {
    if (auto failure = failureOf(offered, hid, entriesAfter)) found.push_back(std::move(*failure));
  }
  return found;
}

std::optional<std::string> UpdateCheck::failureOf(const Offered& offered, const sim::SimulatedHidSystem& hid,
                                                  const std::vector<ListEntry>& entriesAfter) const {
  const std::string what = offered.name + ": offered v" + versionText(offered.bcd);
  // The checks run from the coarsest fault down, so each device yields at most one message: gone,
  // then still in its bootloader, then the wrong version, then the missing list entry.
  if (!hid.present(offered.unit)) return what + ", did not come back";
  // A bootloader that did not get the whole image restarts as the bootloader again.
  if (hid.model(offered.unit).role() != sim::FirmwareModel::Role::Application)
    return what + ", still in its bootloader";
  const std::uint16_t now = hid.model(offered.unit).identity().bcdDevice;
  if (now != offered.bcd) return what + ", came back with v" + versionText(now);
  const bool shown = std::any_of(entriesAfter.begin(), entriesAfter.end(),
                                 [&](const ListEntry& entry) { return entry.text == offered.entryAfter; });
  if (!shown) return what + ", updated, but the list has no entry \"" + offered.entryAfter + "\"";
  return std::nullopt;
}

int reportFailures(const std::vector<std::string>& failures) {
  // Returns 0 with nothing printed when there are no failures, and 1 otherwise.
  if (failures.empty()) return 0;
  // After what the run printed so far, not in the middle of it.
  std::fflush(stdout);
  std::fprintf(stderr, "quorvel-demo: not every pre-selected device was updated:\n");
  for (const std::string& failure : failures) std::fprintf(stderr, "  %s\n", failure.c_str());
  return 1;
}

}  // namespace demo
