#pragma once

// The demo's one fault, for the test of its failure path: with QUORVEL_DEMO_CORRUPT_IMAGE set to
// a model's IDs ("1DD2:0020"), the demo's firmware service serves that model's image with one
// byte changed, and the digest of the bytes it serves, as a service publishes the digest of the
// file it holds. The program then writes the image, the device's own check refuses it, and the
// device comes back with the version it had. Unset, the service is the rig's as it is.

#include "sim/FirmwareService.h"
#include "sim/Rig.h"

namespace demo {

inline constexpr const char* kCorruptImageVariable = "QUORVEL_DEMO_CORRUPT_IMAGE";

// Applies the fault the environment asks for to `service`, which serves `rig`'s catalog. False,
// with a message on stderr, when the variable names no model the catalog has an image for.
bool applyFaultFromEnvironment(const sim::Rig& rig, sim::FirmwareService& service);

}  // namespace demo
