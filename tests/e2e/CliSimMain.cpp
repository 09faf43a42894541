// quorvel-cli over the demo's simulated rig, for the tests that run the command as a process: the
// command functions of quorvel-cli, composed with the simulated family on virtual time instead of
// hidraw. Its own options come before the command's words:
//   --sim-rig=up-to-date          every device already at the version the service offers
//   --sim-signature=other         a bootloader signature the devices do not know: no bootloader comes
//   --sim-signal=SERIAL:N:INT|TERM  after the N-th report to the unit with serial SERIAL, the
//                                 process sends itself that signal, as Ctrl+C or a service
//                                 manager would, at a point of the transfer chosen exactly
//   --sim-record=FILE             when the command has returned, one line per unit: its serial,
//                                 the number of reports it received, its bcdDevice in hex
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CliWorld.h"

namespace {

struct SignalAt {
  std::string serial;
  std::size_t report = 0;
  int signal = 0;
};

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::optional<SignalAt> parseSignalAt(const std::string& value) {
  const auto first = value.find(':');
  const auto second = value.find(':', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  const std::string name = value.substr(second + 1);
  const int signal = name == "INT" ? SIGINT : name == "TERM" ? SIGTERM : 0;
  if (signal == 0) return std::nullopt;
  return SignalAt{value.substr(0, first), std::stoul(value.substr(first + 1, second - first - 1)), signal};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  bool upToDate = false;
  bool otherSignature = false;
  std::optional<SignalAt> signalAt;
  std::string recordFile;
  while (!words.empty() && startsWith(words.front(), "--sim-")) {
    const std::string option = words.front();
    words.erase(words.begin());
    if (option == "--sim-rig=up-to-date") {
      upToDate = true;
    } else if (option == "--sim-signature=other") {
      otherSignature = true;
    } else if (startsWith(option, "--sim-signal=") && (signalAt = parseSignalAt(option.substr(13)))) {
    } else if (startsWith(option, "--sim-record=")) {
      recordFile = option.substr(13);
    } else {
      std::fprintf(stderr, "cli-sim: unknown option %s\n", option.c_str());
      return 99;
    }
  }

  e2e::CliWorld world(upToDate ? e2e::upToDateRig() : sim::demoRig());
  // The local service's HTTP server ignores SIGPIPE for the whole process; quorvel-cli runs with
  // the default, which ends a process that writes to a pipe nobody reads, so this one does too.
  ::signal(SIGPIPE, SIG_DFL);
  if (otherSignature) world.signature = transfer::BootloaderSignature{0x00, 0x11, 0x22};
  if (signalAt) {
    world.hid.onReport = [&world, &signalAt](sim::SimulatedHidSystem::UnitId unit, std::size_t number) {
      if (world.rig.units[unit].identity.serial == signalAt->serial && number == signalAt->report)
        ::kill(::getpid(), signalAt->signal);
    };
  }
  const int status = cli::runCommandLine(words, world.environment({stdout, stderr, isatty(STDERR_FILENO) != 0}));

  if (!recordFile.empty()) {
    std::ofstream record(recordFile);
    for (const sim::SimulatedHidSystem::UnitId unit : world.units) {
      char bcd[8];
      std::snprintf(bcd, sizeof bcd, "%04x", world.hid.model(unit).identity().bcdDevice);
      record << world.rig.units[unit].identity.serial << ' ' << world.hid.model(unit).received().size() << ' ' << bcd
             << '\n';
    }
  }
  return status;
}
