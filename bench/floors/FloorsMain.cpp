// quorvel-bench: the figures a user waits on, each beside its floor measured in the same run.
//
//   quorvel-bench [--no-idle]
//
// Every figure is taken in a child process of its own (this program run with "child ..."), so
// that peak memory, start-up time and CPU time belong to one run. Nothing fails on time: the
// table says where a figure misses its goal. The run fails (exit status 1) when the idle row
// could not be measured, or one of its waits did not last the 60 s that the row names. Run it
// under a display (scripts/bench.sh uses Xvfb) to get the transfer rows on a real X server too.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "floors/Measures.h"
#include "sim/FirmwareService.h"
#include "transfer/UpdateProcedure.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct ChildResult {
  bool ok = false;
  std::map<std::string, std::string> values;  // the child's "key=value" lines
  double readyMs = -1;                          // when its first line beginning "ready" came
  std::string errors;                           // its stderr, kept for a failure
};

// The bootloader wait that the idle row measures, and how much longer than it a run may last
// before its figure stops being the one the row names (a loaded machine stretches the ticks).
constexpr double kIdleWaitS = transfer::kWaitTicks * transfer::kWaitTickMs / 1000.0;
constexpr double kIdleWaitSlack = 1.1;
constexpr int kStartRepeats = 5;

// Runs this program as "child <args...>" with `platform` as Qt's platform, and collects its lines.
ChildResult runChild(const std::vector<std::string>& args, const std::string& platform) {
  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  const fs::path errFile = fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()) + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argStrings = {"/proc/self/exe", "child"};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = {"QT_QPA_PLATFORM=" + platform};
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) envStrings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const auto started = Clock::now();
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  std::string pending;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
      const std::string line = pending.substr(0, eol);
      if (line.rfind("ready", 0) == 0 && result.readyMs < 0)
        result.readyMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      if (const auto eq = line.find('='); eq != std::string::npos && line.find(' ') == std::string::npos)
        result.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (const int fd = open(errFile.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) result.errors.append(buffer, static_cast<std::size_t>(n));
    close(fd);
  }
  fs::remove(errFile);
  return result;
}

double number(const ChildResult& r, const std::string& key) {
  const auto it = r.values.find(key);
  return it == r.values.end() ? -1 : std::atof(it->second.c_str());
}

struct Row {
  std::string figure;
  std::string program;
  std::string floor;
  std::string ratio;
  std::string goal;
  std::string met;  // "yes", "NO", or empty where there is nothing to judge
};

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// With `digits` significant digits: for figures that span orders of magnitude.
std::string significant(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

void print(const std::vector<Row>& rows) {
  const Row head{"figure", "program", "floor", "ratio", "goal", "met"};
  std::size_t width[5] = {};
  std::vector<Row> all = {head};
  all.insert(all.end(), rows.begin(), rows.end());
  for (const Row& r : all) {
    const std::string* cells[] = {&r.figure, &r.program, &r.floor, &r.ratio, &r.goal};
    for (int i = 0; i < 5; ++i) width[i] = std::max(width[i], cells[i]->size());
  }
  for (const Row& r : all) {
    std::printf("%-*s  %*s  %*s  %*s  %-*s  %s\n", static_cast<int>(width[0]), r.figure.c_str(),
                static_cast<int>(width[1]), r.program.c_str(), static_cast<int>(width[2]), r.floor.c_str(),
                static_cast<int>(width[3]), r.ratio.c_str(), static_cast<int>(width[4]), r.goal.c_str(), r.met.c_str());
  }
}

Row failed(const std::string& figure, const ChildResult& r) {
  std::fprintf(stderr, "%s: the measurement failed\n%s\n", figure.c_str(), r.errors.c_str());
  return {figure, "failed", "", "", "", ""};
}

const char* const kModes[] = {"direct", "bootloader", "framed"};

void transferRows(std::vector<Row>& rows, const std::string& platform, const std::string& platformName) {
  for (unsigned mode = 0; mode < 3; ++mode) {
    const std::string figure = std::string("transfer, ") + kModes[mode] + ", " + platformName + " (us/chunk)";
    const ChildResult r = runChild({"transfer", std::to_string(mode)}, platform);
    const double program = number(r, "program_us");
    const double floor = number(r, "floor_us");
    if (!r.ok || program < 0 || floor < 0) {
      rows.push_back(failed(figure, r));
      continue;
    }
    const double overhead = program - floor;
    rows.push_back({figure, fixed(program, 2), fixed(floor, 2),
                    "+" + fixed(overhead, 2) + " us = " + fixed(overhead / 10.0, 2) + "% of 1 ms", "<= 5 us",
                    overhead <= 5.0 ? "yes" : "NO"});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "child") return floors::runChild(std::vector<std::string>(argv + 2, argv + argc));
  bool idle = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-idle") {
      idle = false;
    } else {
      std::fprintf(stderr, "usage: quorvel-bench [--no-idle]\n");
      return 2;
    }
  }

  // The service of the memory and start-up children runs here, so that its copies of the images
  // are not counted in theirs.
  const std::vector<std::pair<std::uint16_t, std::size_t>> memoryImages = {
      {0x0100, 40}, {0x0101, 1u << 20}, {0x0104, 4u << 20}, {0x0110, 16u << 20}};
  std::vector<sim::CatalogEntry> catalog = {{0x1DD2, 0x0010, {105, 0, 0, 0, {}}}};
  for (const auto& [product, size] : memoryImages)
    catalog.push_back({0x1DD2, product, {105, 0, 0, 0, sim::makeImage(size, product)}});
  sim::FirmwareService service(std::move(catalog));

  // The 60-second idle figures run beside everything else: they sleep nearly all the time.
  std::future<ChildResult> idleProgram;
  std::future<ChildResult> idleFloor;
  if (idle) {
    idleProgram = std::async(std::launch::async, [] { return runChild({"idle"}, "offscreen"); });
    idleFloor = std::async(std::launch::async, [] { return runChild({"idle-floor"}, "offscreen"); });
  }

  std::vector<Row> rows;
  transferRows(rows, "offscreen", "offscreen");
  if (std::getenv("DISPLAY")) {
    transferRows(rows, "xcb", "X server");
  } else {
    rows.push_back({"transfer on an X server", "skipped: no DISPLAY (scripts/bench.sh runs it under Xvfb)", "", "", "", ""});
  }

  if (const ChildResult r = runChild({"scan"}, "offscreen"); r.ok && number(r, "listed") == 32) {
    const double scan = number(r, "scan_us") / 1000;
    const double open = number(r, "open_us") / 1000;
    const double fresh = number(r, "fresh_us") / 1000;
    rows.push_back({"scan of 32 devices (ms; floor: 32 queries on an open connection)", fixed(scan, 2), fixed(open, 2),
                    fixed(scan / open, 2) + "x", "<= 1.2x", scan / open <= 1.2 ? "yes" : "NO"});
    rows.push_back({"32 queries on new connections each (ms)", fixed(fresh, 2), fixed(open, 2),
                    fixed(fresh / open, 2) + "x", "", ""});
  } else {
    rows.push_back(failed("scan of 32 devices", r));
  }

  // Memory: how far the resident size rises during one update above where it stood when the
  // button was pressed, beside the same rise of an update whose image is one chunk: the transfer's
  // own machinery (the bar's first paints, Qt's pixmap cache, the connection) costs the same
  // whatever the image, and is not the image's.
  double baselineRiseKiB = -1;
  for (const auto& [product, size] : memoryImages) {
    const bool floor = size < (1u << 20);
    const std::string figure = floor ? "memory rise of an update with a one-chunk image (MiB)"
                                     : "memory rise, " + std::to_string(size >> 20) + " MiB image (MiB)";
    const ChildResult r = runChild({"memory", service.baseUrl(), std::to_string(product)}, "offscreen");
    const double rise = number(r, "peak_kib") - number(r, "start_kib");
    const double expectedReports = static_cast<double>((size + 39) / 40);
    if (!r.ok || number(r, "start_kib") < 0 || number(r, "reports") != expectedReports) {
      rows.push_back(failed(figure, r));
      continue;
    }
    if (floor) {
      baselineRiseKiB = rise;
      rows.push_back({figure, fixed(rise / 1024, 2), "", "", "", ""});
      continue;
    }
    const double growth = (rise - baselineRiseKiB) * 1024 / static_cast<double>(size);
    rows.push_back({figure, fixed(rise / 1024, 2), fixed(baselineRiseKiB / 1024, 2), fixed(growth, 2) + "x image",
                    "<= 1.1x image", growth <= 1.1 ? "yes" : "NO"});
  }

  // A process start is at the mercy of the machine's other work: each side's best of a few.
  const auto bestStart = [](const std::vector<std::string>& args, int listed) {
    ChildResult best;
    for (int i = 0; i < kStartRepeats; ++i) {
      ChildResult r = runChild(args, "offscreen");
      if (r.readyMs < 0 || (listed >= 0 && number(r, "listed") != listed)) return r;
      if (best.readyMs < 0 || r.readyMs < best.readyMs) best = std::move(r);
    }
    return best;
  };
  const ChildResult qtAlone = bestStart({"startup-floor"}, -1);
  for (const int devices : {0, 32}) {
    // Both sides end on a painted window: the program's shows the list of its first scan.
    const std::string figure = "start-up to the window painted with its first scan, " + std::to_string(devices) +
                               " devices (ms)";
    const ChildResult r = bestStart({"startup", service.baseUrl(), std::to_string(devices)}, devices);
    if (r.readyMs < 0 || qtAlone.readyMs < 0 || number(r, "listed") != devices) {
      rows.push_back(failed(figure, qtAlone.readyMs < 0 ? qtAlone : r));
      continue;
    }
    const bool judged = devices == 0;
    rows.push_back({figure, fixed(r.readyMs, 1), fixed(qtAlone.readyMs, 1), fixed(r.readyMs / qtAlone.readyMs, 2) + "x",
                    judged ? "<= 300 ms" : "", judged ? (r.readyMs <= 300 ? "yes" : "NO") : ""});
  }

  int status = 0;
  std::string idleWalls;
  if (idle) {
    const std::string figure = "CPU during a 60 s bootloader wait (% of one core)";
    const ChildResult program = idleProgram.get();
    const ChildResult floor = idleFloor.get();
    const double programWall = number(program, "wall_s");
    const double floorWall = number(floor, "wall_s");
    const auto lastedItsWait = [](double wall) { return wall >= kIdleWaitS && wall <= kIdleWaitS * kIdleWaitSlack; };
    const double p = number(program, "cpu_s") / programWall * 100;
    const double f = number(floor, "cpu_s") / floorWall * 100;
    if (!program.ok || !floor.ok) {
      rows.push_back(failed(figure, program.ok ? floor : program));
      status = 1;
    } else if (!lastedItsWait(programWall) || !lastedItsWait(floorWall)) {
      // A wait that ended early (or dragged on) measured something else than the row says.
      std::fprintf(stderr,
                   "quorvel-bench: an idle run did not last its %.0f s (program %.3f s, floor %.3f s of wall time; "
                   "%.3g%% and %.3g%% of one core over them): the idle row is void\n",
                   kIdleWaitS, programWall, floorWall, p, f);
      rows.push_back({figure, "void", "", "", "", ""});
      status = 1;
    } else {
      const std::string ratio = f > 0 ? fixed(p / f, p / f >= 10 ? 0 : 2) + "x" : "floor 0";
      rows.push_back({figure, significant(p, 3), significant(f, 3), ratio, "< 1%", p < 1.0 ? "yes" : "NO"});
    }
    char walls[160];
    std::snprintf(walls, sizeof walls, "Idle wait, wall time: program %.3f s, floor %.3f s (each must last %.0f-%.0f s).",
                  programWall, floorWall, kIdleWaitS, kIdleWaitS * kIdleWaitSlack);
    idleWalls = walls;
  }

  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
  std::printf("Quorvel benchmarks, %s, %u cores\n\n", date, std::thread::hardware_concurrency());
  print(rows);
  if (!idleWalls.empty()) std::printf("\n%s\n", idleWalls.c_str());
  return status;
}
