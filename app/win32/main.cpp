// Composes the Windows program from the real system: the HID class driver and SetupAPI, the
// firmware service over WinHTTP, the system clock and the thread's message loop.
#include <windows.h>

#include "app/win32/CUpdaterApp.h"
#include "diag/win32/DebugOutputSink.h"
#include "hid/win32/WinHidSystem.h"
#include "quorvel/BuildSettings.h"
#include "service/win32/WinHttpFetch.h"
#include "ui/Clock.h"
#include "ui/win32/MessageLoop.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Silent unless QT_LOGGING_RULES turns the quorvel.* categories on, as for the Qt program.
  const diag::DebugOutputSink diagnostics;
  hid::WinHidSystem hid;
  service::WinHttpFetch fetch;
  ui::SystemClock clock;
  ui::Win32MessagePump pump;
  CUpdaterApp theApp(
      UpdaterEnvironment{{hid, fetch, clock, quorvel::build::kServiceBaseUrl}, pump, quorvel::build::bootloaderSignature(),
                         service::kDownloadLimits, quorvel::build::kRequireDigest});
  theApp.InitInstance();
  return 0;
}
