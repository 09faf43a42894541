/*
 * Runs one headless update of the Qt window using only the window's own controls.
 * scheduleOnceTheWindowRuns waits for the main window's modal run; run then records the
 * pre-selection in an UpdateCheck, clicks "Update Firmware" while a timer samples the list and
 * bar, prints the list before and after, and ends the dialog with the verdict kept for exitStatus.
 * m_lastLine and m_lineOpen link showProgress to endProgress, so repeated samples print nothing
 * and an unfinished terminal line is closed before later output.
 */
#include "demo/qt/AutoRun.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>

#include <cstdio>

#include "ui/qt/CDialog.h"
#include "ui/qt/CListBox.h"
#include "ui/qt/CProgressCtrl.h"

namespace demo {

namespace {

constexpr int kProgressIntervalMs = 50;
constexpr int kPlainLineStepPercent = 25;
constexpr int kBarWidth = 30;

// Gives the position as a whole percent of the bar's range, rounded down: a range of 0..200 at 50
// gives 25. An empty or inverted range gives 0 instead of dividing by zero.
int percentOf(const ui::CProgressCtrl& bar) {
  const int span = bar.maximum() - bar.minimum();
  return span <= 0 ? 0 : (bar.GetPos() - bar.minimum()) * 100 / span;
}

}  // namespace

AutoRun::AutoRun(CUpdaterApp& app, sim::SimulatedHidSystem& hid, const sim::Rig& rig,
                 std::vector<sim::SimulatedHidSystem::UnitId> units, std::string screenshotPrefix, bool terminal)
    : m_app(app),
      m_hid(hid),
      m_rig(rig),
      m_units(std::move(units)),
      m_screenshotPrefix(std::move(screenshotPrefix)),
      m_terminal(terminal) {
  m_progressTimer.setInterval(kProgressIntervalMs);
}

void AutoRun::scheduleOnceTheWindowRuns() {
  // A zero-delay timer fires on the next event loop pass. It re-arms itself until the main window
  // exists and reports running, so run always gets a live dialog.
  QTimer::singleShot(0, this, [this] {
    CUpdaterDlg* dlg = m_app.mainWindow();
    if (!dlg || !dlg->isRunning()) {
      scheduleOnceTheWindowRuns();
      return;
    }
    run(*dlg);
  });
}

void AutoRun::run(CUpdaterDlg& dlg) {
  printList(dlg, "Devices after the first scan:");
  screenshot(dlg, "before");
  // Built before the click, so it holds the pre-selection and the offers as they were before the
  // update changes them.
  const UpdateCheck check(m_rig, m_units, m_hid, m_app.state().deviceTable, entriesOf(*dlg.deviceList()));

  const bool buttonEnabled = dlg.updateButton()->isEnabled();
  if (buttonEnabled) {
    std::printf("\nPressing \"Update Firmware\"\n");
    std::fflush(stdout);
    // The lambda holds dlg by reference, so the timer is stopped before run ends the dialog. Ticks
    // arrive only while the click lets the event loop run.
    QObject::connect(&m_progressTimer, &QTimer::timeout, this, [this, &dlg] { showProgress(dlg); });
    m_progressTimer.start();
    dlg.updateButton()->click();  // returns when the update procedure has returned
    m_progressTimer.stop();
    endProgress();
  } else {
    std::printf("\nNothing to update: \"Update Firmware\" is disabled.\n");
  }

  std::printf("\n");
  printList(dlg, "Devices after the update:");
  screenshot(dlg, "after");

  const std::vector<std::string> failures = check.failures(m_hid, buttonEnabled, entriesOf(*dlg.deviceList()));
  if (failures.empty()) std::printf("\nEvery pre-selected device (%zu) shows its new version.\n", check.preselectedCount());
  // Set before EndDialog, so the value is in place when the modal run returns to main.
  m_exitStatus = reportFailures(failures);
  std::fflush(stdout);
  dlg.EndDialog(ui::IDOK);
}

void AutoRun::printList(CUpdaterDlg& dlg, const char* heading) {
  std::printf("%s\n", heading);
  const ui::CListBox& list = *dlg.deviceList();
  for (int i = 0; i < list.GetCount(); ++i) {
    std::printf("%s%s\n", list.GetSel(i) > 0 ? "[x] " : "[ ] ", list.GetText(i).c_str());
  }
  std::fflush(stdout);
}

void AutoRun::screenshot(CUpdaterDlg& dlg, const char* suffix) {
  if (m_screenshotPrefix.empty()) return;
  const QString file = QString::fromStdString(m_screenshotPrefix) + QLatin1Char('-') + QLatin1String(suffix) +
                       QLatin1String(".png");
  QDir().mkpath(QFileInfo(file).absolutePath());
  if (dlg.grab().save(file)) {
    std::printf("Screenshot: %s\n", QFileInfo(file).absoluteFilePath().toLocal8Bit().constData());
  } else {
    std::printf("Screenshot could not be written: %s\n", file.toLocal8Bit().constData());
  }
  std::fflush(stdout);
}

void AutoRun::showProgress(CUpdaterDlg& dlg) {
  // The entry being worked on is the first one still selected: each is deselected when done.
  const ui::CListBox& list = *dlg.deviceList();
  std::string subject = "Waiting for the devices to come back";
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.GetSel(i) > 0) {
      subject = "Updating " + list.GetText(i);
      break;
    }
  }
  const int percent = percentOf(*dlg.progressBar());
  std::string line;
  if (m_terminal) {
    // At 40%, 40*30/100 = 12 of the 30 cells are filled, followed by 18 dashes.
    const int filled = percent * kBarWidth / 100;
    line = subject + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + std::to_string(percent) + "%";
  } else {
    // A log gets a line per device and per quarter of the bar, not one per tick.
    line = subject + ": " + std::to_string(percent / kPlainLineStepPercent * kPlainLineStepPercent) + "%";
  }
  // The line is rebuilt on every 50 ms tick; printing only changes keeps a log from repeating the
  // same line.
  if (line == m_lastLine) return;
  m_lastLine = line;
  if (m_terminal) {
    // A carriage return followed by the ANSI erase-to-end-of-line sequence redraws the one
    // updating line in place. m_lineOpen records that this line still lacks its newline.
    std::printf("\r\033[K%s", line.c_str());
    m_lineOpen = true;
  } else {
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

void AutoRun::endProgress() {
  if (m_lineOpen) std::printf("\n");
  m_lineOpen = false;
  std::fflush(stdout);
}

}  // namespace demo
