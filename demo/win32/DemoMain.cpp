// quorvel-demo.exe: the Windows program (its window, its update procedure, WinHTTP) composed
// with the simulated device family, which runs inside this process, and the demo rig's firmware
// service at the URL it is given (quorvel-demo-service, beside Wine).
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/win32/CUpdaterApp.h"
#include "demo/UpdateCheck.h"
#include "diag/win32/DebugOutputSink.h"
#include "quorvel/Version.h"
#include "service/win32/WinHttpFetch.h"
#include "sim/Rig.h"
#include "ui/Clock.h"
#include "ui/win32/MessageLoop.h"

namespace {

constexpr const char* kHelp =
    "Usage: quorvel-demo.exe --service URL [--auto [--screenshot PREFIX]]\n"
    "\n"
    "Runs Quorvel for Windows against the demo's simulated family of devices and the demo rig's\n"
    "firmware service at URL (http://127.0.0.1:PORT/scripts/firmware.php, as quorvel-demo-service\n"
    "prints it). With no other option the window opens: press \"Update Firmware\".\n"
    "\n"
    "  --auto               Print the list after the first scan, press \"Update Firmware\", print\n"
    "                       the list again when the update has returned, and end. Exits 0\n"
    "                       exactly when something was pre-selected and every pre-selected\n"
    "                       device came back with the version it was offered, shown so in the\n"
    "                       list; otherwise 1, naming on stderr each device that was not updated.\n"
    "  --screenshot PREFIX  With --auto: write PREFIX-before.bmp and PREFIX-after.bmp, pictures of\n"
    "                       the window after each printed list.\n";

struct Options {
  std::string serviceUrl;
  bool autoRun = false;
  std::string screenshotPrefix;
};

// These are file-scope pointers because autoRun is a plain timer callback with no user data. main
// sets them before the timer is created, and they point at objects local to main that outlive the
// window's run.
CUpdaterApp* g_app = nullptr;
const sim::Rig* g_rig = nullptr;
sim::SimulatedHidSystem* g_hid = nullptr;
std::vector<sim::SimulatedHidSystem::UnitId> g_units;
Options g_options;
// Stays 1 if the automatic run never reaches its verdict.
int g_exitStatus = 1;

void printList(CUpdaterDlg& dlg, const char* heading) {
  std::printf("%s\n", heading);
  ui::CListBox& list = dlg.deviceList();
  for (int i = 0; i < list.GetCount(); ++i) {
    std::printf("  %s %s\n", list.GetSel(i) > 0 ? "[x]" : "[ ]", list.GetText(i).c_str());
  }
  std::fflush(stdout);
}

// The window as it is on the screen, as a 24-bit BMP.
void screenshot(HWND window, const std::string& path) {
  // Copies the screen area under the window's outer frame, so the picture includes the title bar
  // and anything drawn over the window.
  RECT frame{};
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  // The bitmap is deselected before GetDIBits reads it, because GetDIBits needs a bitmap that is
  // not selected into a device context.
  SelectObject(memory, previous);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  // A positive height makes the rows bottom-up, the order in which a BMP file stores them.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Each row is padded to a multiple of 4 bytes: a width of 101 gives 303 bytes, rounded up to
  // 304.
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<char> pixels(stride * static_cast<std::size_t>(height));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  // The pixels start right after the two headers, 14 + 40 = 54 bytes in.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

void takeScreenshot(CUpdaterDlg& dlg, const char* suffix) {
  if (g_options.screenshotPrefix.empty()) return;
  // Let the window finish painting what the last step changed.
  UpdateWindow(dlg.GetSafeHwnd());
  screenshot(dlg.GetSafeHwnd(), g_options.screenshotPrefix + "-" + suffix + ".bmp");
}

// Runs from the main window's modal loop, once it runs: what a person at the window would do.
void CALLBACK autoRun(HWND, UINT, UINT_PTR timer, DWORD) {
  // Called every 50 ms from message dispatch. Until the main window exists and its modal run has
  // begun, it returns and waits for the next tick.
  CUpdaterDlg* dlg = g_app->mainWindow();
  if (dlg == nullptr || !dlg->isRunning()) return;
  // Killed before any work is done, so ticks dispatched while the update runs cannot start the run
  // a second time.
  KillTimer(nullptr, timer);
  printList(*dlg, "Devices after the first scan:");
  takeScreenshot(*dlg, "before");
  // Built before the click from the table and list the window uses, so it records the
  // pre-selection before the update changes it.
  const demo::UpdateCheck check(*g_rig, g_units, *g_hid, g_app->state().deviceTable,
                                demo::entriesOf(dlg->deviceList()));
  // The run passes only if the button could be pressed, so its state is handed on to failures().
  const bool buttonEnabled = dlg->updateButton().IsWindowEnabled();
  if (buttonEnabled) {
    std::printf("\nPressing \"Update Firmware\"\n\n");
    std::fflush(stdout);
    // Returns when the update procedure has returned.
    SendMessageA(dlg->updateButton().GetSafeHwnd(), BM_CLICK, 0, 0);
  } else {
    std::printf("\nNothing to update: \"Update Firmware\" is disabled.\n\n");
  }
  printList(*dlg, "Devices after the update:");
  takeScreenshot(*dlg, "after");
  const std::vector<std::string> failures = check.failures(*g_hid, buttonEnabled, demo::entriesOf(dlg->deviceList()));
  g_exitStatus = demo::reportFailures(failures);
  // Ends the window's modal run, so main can return g_exitStatus.
  dlg->EndDialog(IDOK);
}

int parseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      return -1;
    }
    if (arg == "--version") {
      std::printf("quorvel-demo %s\n", quorvel::version::kVersionText);
      return -1;
    }
    // --service and --screenshot take the next argument; as the last argument with nothing after
    // it, either one falls through as unknown.
    if (arg == "--service" && i + 1 < argc) {
      g_options.serviceUrl = argv[++i];
    } else if (arg == "--auto") {
      g_options.autoRun = true;
    } else if (arg == "--screenshot" && i + 1 < argc) {
      g_options.screenshotPrefix = argv[++i];
    } else {
      std::fprintf(stderr, "quorvel-demo: unknown option '%s'\n\n%s", arg.c_str(), kHelp);
      return 2;
    }
  }
  // This program has no service of its own, so a run without a URL stops with 2 after printing the
  // help.
  if (g_options.serviceUrl.empty()) {
    std::fprintf(stderr, "quorvel-demo: --service URL is needed\n\n%s", kHelp);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // -1 means help or version was printed, so the program exits with 0.
  if (const int status = parseOptions(argc, argv); status != 0) return status < 0 ? 0 : status;

  const diag::DebugOutputSink diagnostics;
  const sim::Rig rig = sim::demoRig();
  sim::SimulatedHidSystem hid(sim::kDemoTiming, sim::TimeKind::Real);
  // The units are plugged in before the window starts, in the rig's order, which UpdateCheck
  // expects.
  g_units = rig.plugInto(hid);
  g_rig = &rig;
  g_hid = &hid;

  service::WinHttpFetch fetch;
  ui::SystemClock clock;
  ui::Win32MessagePump pump;
  // theApp is declared after hid, fetch, clock and pump, so it is destroyed before them.
  CUpdaterApp theApp(UpdaterEnvironment{{hid, fetch, clock, g_options.serviceUrl}, pump, rig.signature});
  g_app = &theApp;
  // A timer with no window: its callback runs from message dispatch on this thread, which the
  // window's modal loop provides.
  if (g_options.autoRun) SetTimer(nullptr, 0, 50, &autoRun);
  theApp.InitInstance();
  // Without --auto the exit status is 0 however the window ends.
  return g_options.autoRun ? g_exitStatus : 0;
}
