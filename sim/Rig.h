#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "sim/FirmwareModel.h"
#include "sim/FirmwareService.h"
#include "sim/SimulatedHidSystem.h"

namespace sim {

// The bootloader-entry signature of the simulated family. The demo is built with it; the real
// program takes the family's own from its build settings.
inline constexpr Signature kDemoSignature = {0x51, 0x56, 0x42};

// Timing as a person would see it with real devices: a USB control transfer per report, and the
// half second a device takes to start its bootloader or to come back after a restart.
inline constexpr Timing kDemoTiming{std::chrono::milliseconds(1), std::chrono::milliseconds(500),
                                    std::chrono::milliseconds(500)};

// One device of a rig and what the service offers for its model.
struct RigUnit {
  Identity identity;
  std::optional<Release> offer;  // nullopt: the service knows nothing of the model
};

struct Rig {
  std::vector<RigUnit> units;
  Signature signature = kDemoSignature;

  // What the service answers from: one entry per model with an offer.
  std::vector<CatalogEntry> catalog() const;
  // A firmware model for each unit, in order, each knowing its model's offer.
  std::vector<FirmwareModel> models() const;
  // Adds every unit to `hid`, in order; returns their IDs.
  std::vector<SimulatedHidSystem::UnitId> plugInto(SimulatedHidSystem& hid) const;
};

// The demo's fixed rig: a direct, a bootloader and a framed device with an update each, one that
// is up to date, one the service does not know, and two outside the family.
Rig demoRig();

}  // namespace sim
