#pragma once

#include <string>
#include <vector>

namespace e2e {

// The lists of the demo's rig, before and after an update of every pre-selected device.
inline const std::vector<std::string> kListBefore = {
    "[x] Button Board, B2002, v2.01, update to v2.02",
    "[x] Demo Unit, 000123, v1.04, update to v1.10",
    "[ ] Encoder Hub, C3003, v3.00",
    "[ ] Legacy Panel, D4004, v1.00, no online firmware",
    "[x] Pedal Box, A1001, v1.04, update to v1.05",
};
inline const std::vector<std::string> kListAfter = {
    "[ ] Button Board, B2002, v2.02",
    "[ ] Demo Unit, 000123, v1.10",
    "[ ] Encoder Hub, C3003, v3.00",
    "[ ] Legacy Panel, D4004, v1.00, no online firmware",
    "[ ] Pedal Box, A1001, v1.05",
};

}  // namespace e2e
