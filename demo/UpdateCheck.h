#pragma once

// What the demo's --auto run holds the program to, the same for the Qt and the Win32 window:
// something was pre-selected and "Update Firmware" could be pressed, and every pre-selected
// device came back with exactly the version the service offered for it, shown so in the list.
// The devices are asked themselves, so that a window that shows the right text for a device
// that never came back, or came back unchanged, does not pass.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/DeviceTable.h"
#include "sim/Rig.h"
#include "sim/SimulatedHidSystem.h"

namespace demo {

// One entry of the window's list as it stood when it was read.
struct ListEntry {
  std::string text;
  bool selected = false;
  std::uint32_t slot = 0;  // the entry's item data: its slot in the device table
};

// The entries of a window's list box (the Qt or the Win32 one: both have these operations).
template <class List>
std::vector<ListEntry> entriesOf(const List& list) {
  std::vector<ListEntry> entries;
  for (int i = 0; i < list.GetCount(); ++i) entries.push_back({list.GetText(i), list.GetSel(i) > 0, list.GetItemData(i)});
  return entries;
}

// "1.05" for 0x0105, as the list writes versions.
std::string versionText(std::uint16_t bcd);

// "Pedal Box, A1001": how the demo names a device on its messages.
std::string deviceName(const sim::Identity& identity);

class UpdateCheck {
 public:
  // Reads the pre-selection before the update: each selected entry tied, through the window's
  // device table, to the rig's unit behind it and the release the rig offers for it. `units` are
  // the rig's units as plugInto() added them, in the rig's order.
  UpdateCheck(const sim::Rig& rig, const std::vector<sim::SimulatedHidSystem::UnitId>& units,
              const sim::SimulatedHidSystem& hid, const discovery::DeviceTable& table,
              const std::vector<ListEntry>& entries);

  std::size_t preselectedCount() const { return m_offered.size() + m_unknown.size(); }

  // After the update: one line per reason the run fails, each naming the device; empty when
  // every pre-selected device is updated. `buttonWasEnabled`: whether "Update Firmware" could be
  // pressed; `entriesAfter`: the list once the update had returned.
  std::vector<std::string> failures(const sim::SimulatedHidSystem& hid, bool buttonWasEnabled,
                                    const std::vector<ListEntry>& entriesAfter) const;

 private:
  // A pre-selected device and what it should be afterwards.
  struct Offered {
    sim::SimulatedHidSystem::UnitId unit = 0;
    std::string name;
    std::uint16_t bcd = 0;    // the offered version, as the device reports it
    std::string entryAfter;  // the list's text for it afterwards
  };

  std::optional<std::string> failureOf(const Offered& offered, const sim::SimulatedHidSystem& hid,
                                       const std::vector<ListEntry>& entriesAfter) const;

  std::vector<Offered> m_offered;
  // Selected entries behind which there is no rig unit with an offer: the window pre-selected
  // something the service offered nothing for.
  std::vector<std::string> m_unknown;
};

// Names each failure on stderr; the --auto run's exit status: 0 when there is none, 1 otherwise.
int reportFailures(const std::vector<std::string>& failures);

}  // namespace demo
