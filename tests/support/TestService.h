#pragma once

#include "sim/HttpService.h"

namespace testsupport {

// The tests' firmware service is the simulation's local HTTP service.
using TestService = sim::HttpService;

}  // namespace testsupport
