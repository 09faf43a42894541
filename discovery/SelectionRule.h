#pragma once

#include "discovery/DeviceTable.h"
#include "ui/Controls.h"

namespace discovery {

// The selection rule, applied when the user changes the selection: every entry whose device the
// service offers no firmware for (its slot is not selectable) is deselected, whether or not it
// was selected. Returns how many entries stay selected; the window enables its button exactly
// when that is not 0.
int applySelectionRule(const DeviceTable& table, ui::ListBox& list);

// Whether the entry at `index` names a listed device that may stay selected.
bool isSelectableEntry(const DeviceTable& table, const ui::ListBox& list, int index);

}  // namespace discovery
