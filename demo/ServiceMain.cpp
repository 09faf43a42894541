// quorvel-demo-service: the demo rig's firmware service on 127.0.0.1, on its own. The Windows
// demo under Wine asks it: Debian has no HTTP server library for MinGW-w64, and a Linux process
// beside Wine is as real a service as any.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "demo/Faults.h"
#include "sim/FirmwareService.h"
#include "sim/Rig.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::puts("Usage: quorvel-demo-service\n\n"
              "Serves the demo rig's firmware catalog on 127.0.0.1 at a free port, prints the service's\n"
              "base URL on one line and serves until it is ended. With QUORVEL_DEMO_CORRUPT_IMAGE=VVVV:PPPP\n"
              "set, it serves that model's image with one byte changed: the demo's failure path.");
    return 0;
  }
  const sim::Rig rig = sim::demoRig();
  sim::FirmwareService service(rig.catalog());
  if (!demo::applyFaultFromEnvironment(rig, service)) return 2;
  std::printf("%s\n", service.baseUrl().c_str());
  std::fflush(stdout);
  for (;;) pause();
}
