#include "discovery/SelectionRule.h"

namespace discovery {

bool isSelectableEntry(const DeviceTable& table, const ui::ListBox& list, int index) {
  const std::uint32_t slot = list.GetItemData(index);
  // Every entry carries a slot below kMaxDevices; anything else cannot be a listed device.
  return slot < static_cast<std::uint32_t>(kMaxDevices) && table[slot].selectable;
}

int applySelectionRule(const DeviceTable& table, ui::ListBox& list) {
  for (int i = 0; i < list.GetCount(); ++i) {
    if (!isSelectableEntry(table, list, i)) list.SetSel(false, i);
  }
  return list.GetSelCount();
}

}  // namespace discovery
