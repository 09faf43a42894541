/*
 * Derives a firmware service catalog and simulated devices from one list of units, and builds the
 * demo's fixed rig.
 */
#include "sim/Rig.h"

#include <set>
#include <utility>

namespace sim {

std::vector<CatalogEntry> Rig::catalog() const {
  std::vector<CatalogEntry> entries;
  std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
  for (const RigUnit& unit : units) {
    // Units without an offer are skipped, and a model seen before adds nothing: the first unit's
    // offer stands.
    if (!unit.offer || !seen.insert({unit.identity.vendorId, unit.identity.productId}).second) continue;
    entries.push_back({unit.identity.vendorId, unit.identity.productId, *unit.offer});
  }
  return entries;
}

std::vector<FirmwareModel> Rig::models() const {
  std::vector<FirmwareModel> result;
  // Units without an offer get nullopt, and every model shares the rig's signature.
  for (const RigUnit& unit : units) result.emplace_back(unit.identity, unit.offer, signature);
  return result;
}

std::vector<SimulatedHidSystem::UnitId> Rig::plugInto(SimulatedHidSystem& hid) const {
  std::vector<SimulatedHidSystem::UnitId> ids;
  // IDs come back in unit order, since add() appends each model in turn.
  for (FirmwareModel& model : models()) ids.push_back(hid.add(std::move(model)));
  return ids;
}

Rig demoRig() {
  Rig rig;
  // The fourth unit's offer has no image: the service answers its status query but gives an empty
  // firmware reply.
  rig.units = {
      {{0x1DD2, 0x0010, 0x0104, "Pedal Box", "A1001"}, Release{105, 0, 0, 0, makeImage(3000, 1)}},
      {{0x1DD2, 0x0020, 0x0201, "Button Board", "B2002"}, Release{202, 1, 0x1DD2, 0x0001, makeImage(10240, 2)}},
      {{0x16C0, 0x05B4, 0x0104, "Demo Unit", "000123"}, Release{110, 2, 0, 0, makeImage(4097, 3)}},
      {{0x16C0, 0x2774, 0x0300, "Encoder Hub", "C3003"}, Release{300, 0, 0, 0, {}}},
      {{0x1DD2, 0x0030, 0x0100, "Legacy Panel", "D4004"}, std::nullopt},
      {{0x16C0, 0x27D8, 0x0100, "Wrong Range", "E5005"}, std::nullopt},
      {{0x1DD3, 0x0001, 0x0100, "Other Maker", "F6006"}, std::nullopt},
  };
  return rig;
}

}  // namespace sim
