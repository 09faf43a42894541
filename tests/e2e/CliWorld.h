#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "SimRig.h"
#include "cli/CommandLine.h"
#include "service/curl/CurlFetch.h"
#include "sim/FirmwareService.h"
#include "sim/Rig.h"

namespace e2e {

// The demo's rig with every device already at the version the service offers: nothing to update.
inline sim::Rig upToDateRig() {
  sim::Rig rig = sim::demoRig();
  for (sim::RigUnit& unit : rig.units) {
    if (unit.offer) unit.identity.bcdDevice = sim::bcdFromHundredths(unit.offer->version);
  }
  return rig;
}

// quorvel-cli's commands composed with a simulated rig, as the demo composes the window: the
// simulated devices on virtual time (each report 1 ms, a bootloader and a restart half a second),
// the local firmware service over real HTTP, the program's own HTTP client.
struct CliWorld {
  explicit CliWorld(sim::Rig rigToPlug = sim::demoRig()) : rig(std::move(rigToPlug)), service(rig.catalog()) {
    units = rig.plugInto(hid);
  }

  cli::CliEnvironment environment(const cli::Console& console) {
    return {hid, fetch, clock, service.baseUrl(), signature, console};
  }

  sim::Rig rig;
  sim::FirmwareService service;
  sim::SimulatedHidSystem hid{sim::kDemoTiming, sim::TimeKind::Virtual};
  std::vector<sim::SimulatedHidSystem::UnitId> units;
  service::CurlFetch fetch;
  SimClock clock{hid};
  std::optional<transfer::BootloaderSignature> signature = rig.signature;
};

}  // namespace e2e
