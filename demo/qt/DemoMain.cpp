// quorvel-demo: the real program (CUpdaterApp and CUpdaterDlg, libcurl over real HTTP) composed
// with a simulated device family and a local firmware service instead of hidraw and the
// vendor's service, so that the program's whole job can be seen on any machine.
#include <QApplication>
#include <QDir>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/qt/AppIcon.h"
#include "app/qt/CUpdaterApp.h"
#include "diag/qt/QtSink.h"
#include "quorvel/Version.h"
#include "service/curl/CurlFetch.h"
#include "sim/Rig.h"
#include "demo/Faults.h"
#include "demo/qt/AutoRun.h"
#include "ui/Clock.h"
#include "ui/qt/QtMessagePump.h"

namespace {

constexpr const char* kHelp =
    "Usage: quorvel-demo [--auto [--screenshot PREFIX]]\n"
    "\n"
    "Runs Quorvel, the firmware updater, against a simulated family of devices and a firmware\n"
    "service on 127.0.0.1, so that its whole job can be seen without hardware. The window, the\n"
    "update procedure and the HTTP client are the program's own; only the devices and the service\n"
    "are simulated:\n"
    "\n"
    "  Pedal Box     1DD2:0010  v1.04  update to v1.05, written directly (3000 bytes)\n"
    "  Button Board  1DD2:0020  v2.01  update to v2.02, through its bootloader 1DD2:0001 (10240 bytes)\n"
    "  Demo Unit     16C0:05B4  v1.04  update to v1.10, framed by begin and end commands (4097 bytes)\n"
    "  Encoder Hub   16C0:2774  v3.00  up to date\n"
    "  Legacy Panel  1DD2:0030  v1.00  the service has no firmware for it\n"
    "  Wrong Range   16C0:27D8  outside the family's IDs: not listed\n"
    "  Other Maker   1DD3:0001  another vendor: not listed\n"
    "\n"
    "Each report takes about 1 ms, as a USB control transfer does; a bootloader arrives and a\n"
    "restarted device comes back about half a second after the report that sent it away.\n"
    "\n"
    "With no option the window opens on the desktop: press \"Update Firmware\".\n"
    "\n"
    "Options:\n"
    "  --auto               Run the same window headless (Qt's offscreen platform): print the\n"
    "                       list after the first scan (\"[x] \" before selected entries, \"[ ] \"\n"
    "                       before the others), press \"Update Firmware\", print which device is\n"
    "                       being updated and the progress bar's position while the update runs\n"
    "                       (one updating line on a terminal, plain lines otherwise), and print\n"
    "                       the list again when the update has returned. Exits 0 exactly when\n"
    "                       something was pre-selected and every pre-selected device came back\n"
    "                       with the version it was offered, shown so in the list; otherwise 1,\n"
    "                       naming on stderr each device that was not updated.\n"
    "  --screenshot PREFIX  With --auto: write PREFIX-before.png and PREFIX-after.png, pictures\n"
    "                       of the window after each printed list.\n"
    "  -h, --help           Print this help and exit.\n"
    "  --version            Print the program's version and exit.\n";

struct Options {
  bool autoRun = false;
  std::string screenshotPrefix;
};

// 0 to go on, or an exit status: options are read before Qt starts, since --auto decides the
// platform the application is created on.
int parseOptions(int argc, char** argv, Options& options) {
  // Options are read left to right, and a later --screenshot replaces an earlier prefix. --help or
  // --version returns at once, so options after them are not checked.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      // -1 tells main to exit with 0 after printing; 2 is the status for a usage error.
      return -1;
    }
    if (arg == "--version") {
      std::printf("quorvel-demo %s\n", quorvel::version::kVersionText);
      return -1;
    }
    if (arg == "--auto") {
      options.autoRun = true;
    } else if (arg == "--screenshot" && i + 1 < argc) {
      options.screenshotPrefix = argv[++i];
    } else if (arg.rfind("--screenshot=", 0) == 0 && arg.size() > 13) {
      options.screenshotPrefix = arg.substr(13);
    } else {
      std::fprintf(stderr, "quorvel-demo: unknown option '%s'\n\n%s", arg.c_str(), kHelp);
      return 2;
    }
  }
  // Only the automatic run takes screenshots, so a prefix without --auto is refused rather than
  // ignored.
  if (!options.screenshotPrefix.empty() && !options.autoRun) {
    std::fprintf(stderr, "quorvel-demo: --screenshot goes with --auto\n");
    return 2;
  }
  return 0;
}

// Qt wants a private runtime folder and warns on every start without one, as root in a plain
// console session has none: give it a fresh one for this run.
class RuntimeDir {
 public:
  RuntimeDir() {
    // An XDG_RUNTIME_DIR that is already set and not empty is left alone, and nothing is made or
    // removed.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    char pattern[] = "/tmp/quorvel-demo-XXXXXX";
    // mkdtemp replaces the X's with a unique name and creates the folder for its owner only. If it
    // fails, the variable stays unset and Qt only warns.
    if (const char* dir = mkdtemp(pattern)) {
      m_dir = dir;
      qputenv("XDG_RUNTIME_DIR", m_dir.c_str());
    }
  }
  ~RuntimeDir() {
    // Removes only a folder this object made, together with whatever Qt put in it.
    if (!m_dir.empty()) QDir(QString::fromStdString(m_dir)).removeRecursively();
  }
  // Not copyable, so no two objects remove the same folder.
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;

 private:
  std::string m_dir;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // A negative status means help or version was printed, so the program exits with 0; a positive
  // one is the usage error.
  if (const int status = parseOptions(argc, argv, options); status != 0) return status < 0 ? 0 : status;
  // Set before QApplication is constructed, because Qt picks its platform plugin when the
  // application is built.
  if (options.autoRun) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Constructed before QApplication, so the folder is in the environment when Qt reads it, and
  // destroyed after the application at the end of main.
  const RuntimeDir runtimeDir;

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvel"));
  QApplication::setApplicationVersion(QString::fromLatin1(quorvel::version::kVersionText));
  QApplication::setDesktopFileName(QStringLiteral("org.quorvel.Quorvel"));
  QApplication::setWindowIcon(appIcon());
  diag::QtSink diagnostics;

  const sim::Rig rig = sim::demoRig();
  sim::FirmwareService service(rig.catalog());
  // When applyFaultFromEnvironment returns false, the demo exits with 2 without opening the
  // window.
  if (!demo::applyFaultFromEnvironment(rig, service)) return 2;
  sim::SimulatedHidSystem hid(sim::kDemoTiming, sim::TimeKind::Real);
  // UpdateCheck ties selected entries to these unit IDs, which come in the rig's order.
  const std::vector<sim::SimulatedHidSystem::UnitId> units = rig.plugInto(hid);

  service::CurlFetch fetch;
  ui::SystemClock clock;
  ui::QtMessagePump pump;
  // hid, fetch, clock and pump are declared before theApp, so they are destroyed after it.
  CUpdaterApp theApp(UpdaterEnvironment{{hid, fetch, clock, service.baseUrl()}, pump, rig.signature});

  if (!options.autoRun) {
    // Without --auto the window runs on the desktop, and the exit status is 0 however it ends.
    theApp.InitInstance();
    return 0;
  }

  // The progress display redraws a single line only when stdout is a terminal; redirected output
  // gets plain lines.
  demo::AutoRun run(theApp, hid, rig, units, options.screenshotPrefix, isatty(STDOUT_FILENO) != 0);
  // Scheduled before InitInstance, so the call is already queued when the window's run starts
  // processing events.
  run.scheduleOnceTheWindowRuns();
  theApp.InitInstance();
  // This is 1 unless the automatic run reached its verdict and reportFailures found no failure.
  return run.exitStatus();
}
