// Composes the program from the real system: hidraw devices, the firmware service over HTTP,
// the system clock and Qt's event dispatch.
#include <QApplication>

#include "app/qt/AppIcon.h"
#include "app/qt/CUpdaterApp.h"
#include "diag/qt/QtSink.h"
#include "hid/linux/HidrawSystem.h"
#include "quorvel/BuildSettings.h"
#include "quorvel/Version.h"
#include "service/curl/CurlFetch.h"
#include "ui/Clock.h"
#include "ui/qt/QtMessagePump.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvel"));
  QApplication::setApplicationVersion(QString::fromLatin1(quorvel::version::kVersionText));
  QApplication::setOrganizationName(QString::fromLatin1(quorvel::version::kCompanyName));
  QApplication::setDesktopFileName(QStringLiteral("org.quorvel.Quorvel"));
  QApplication::setWindowIcon(appIcon());
  // Silent unless QT_LOGGING_RULES turns the quorvel.* categories on.
  diag::QtSink diagnostics;

  hid::HidrawSystem hid;
  service::CurlFetch fetch;
  ui::SystemClock clock;
  ui::QtMessagePump pump;
  CUpdaterApp theApp(
      UpdaterEnvironment{{hid, fetch, clock, quorvel::build::kServiceBaseUrl}, pump, quorvel::build::bootloaderSignature(),
                         service::kDownloadLimits, quorvel::build::kRequireDigest});
  theApp.InitInstance();
  return 0;
}
