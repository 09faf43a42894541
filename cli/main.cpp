// quorvel-cli composed from the real system, as the window's main() composes the window: hidraw
// devices, the firmware service over HTTP, the system clock, and the window's build settings.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "diag/qt/QtSink.h"
#include "hid/linux/HidrawSystem.h"
#include "quorvel/BuildSettings.h"
#include "service/curl/CurlFetch.h"
#include "ui/Clock.h"

int main(int argc, char** argv) {
  // Silent unless QT_LOGGING_RULES turns the quorvel.* categories on; messages go to stderr.
  diag::QtSink diagnostics;
  hid::HidrawSystem hid;
  service::CurlFetch fetch;
  ui::SystemClock clock;
  const cli::CliEnvironment environment{hid,
                                        fetch,
                                        clock,
                                        quorvel::build::kServiceBaseUrl,
                                        quorvel::build::bootloaderSignature(),
                                        {stdout, stderr, isatty(STDERR_FILENO) != 0},
                                        "/",
                                        quorvel::build::kRequireDigest};
  return cli::runCommandLine(std::vector<std::string>(argv + 1, argv + argc), environment);
}
