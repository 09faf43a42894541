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

std::string versionText(std::uint16_t bcd) {
  char text[16];
  std::snprintf(text, sizeof text, "%X.%02X", static_cast<unsigned>(bcd >> 8), static_cast<unsigned>(bcd & 0xFF));
  return text;
}

int percentOf(const ui::CProgressCtrl& bar) {
  const int span = bar.maximum() - bar.minimum();
  return span <= 0 ? 0 : (bar.GetPos() - bar.minimum()) * 100 / span;
}

}  // namespace

AutoRun::AutoRun(CUpdaterApp& app, sim::SimulatedHidSystem& hid, const sim::Rig& rig, std::string screenshotPrefix,
                 bool terminal)
    : m_app(app), m_hid(hid), m_rig(rig), m_screenshotPrefix(std::move(screenshotPrefix)), m_terminal(terminal) {
  m_progressTimer.setInterval(kProgressIntervalMs);
}

void AutoRun::scheduleOnceTheWindowRuns() {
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
  const std::vector<Expected> expected = preselected(dlg);

  if (dlg.updateButton()->isEnabled()) {
    std::printf("\nPressing \"Update Firmware\"\n");
    std::fflush(stdout);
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

  std::vector<std::string> missing;
  for (const Expected& e : expected) {
    bool shown = false;
    for (int i = 0; i < dlg.deviceList()->GetCount(); ++i) shown = shown || dlg.deviceList()->GetText(i) == e.entryAfter;
    if (!shown) missing.push_back(e.entryAfter);
  }
  if (missing.empty()) {
    std::printf("\nEvery pre-selected device (%zu) shows its new version.\n", expected.size());
    m_exitStatus = 0;
  } else {
    std::printf("\nNot updated as expected:\n");
    for (const std::string& entry : missing) std::printf("  missing entry: %s\n", entry.c_str());
    m_exitStatus = 1;
  }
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

std::vector<AutoRun::Expected> AutoRun::preselected(CUpdaterDlg& dlg) const {
  std::vector<Expected> result;
  const ui::CListBox& list = *dlg.deviceList();
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.GetSel(i) <= 0) continue;
    const std::uint32_t slot = list.GetItemData(i);
    if (slot >= static_cast<std::uint32_t>(discovery::kMaxDevices)) continue;
    const auto unit = m_hid.unitAt(m_app.state().deviceTable[slot].devicePath);
    if (!unit || *unit >= m_rig.units.size() || !m_rig.units[*unit].offer) continue;
    const sim::RigUnit& rigUnit = m_rig.units[*unit];
    const std::uint16_t bcd = sim::bcdFromHundredths(rigUnit.offer->version);
    result.push_back({rigUnit.identity.product + ", " + rigUnit.identity.serial + ", v" + versionText(bcd)});
  }
  return result;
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
    const int filled = percent * kBarWidth / 100;
    line = subject + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + std::to_string(percent) + "%";
  } else {
    // A log gets a line per device and per quarter of the bar, not one per tick.
    line = subject + ": " + std::to_string(percent / kPlainLineStepPercent * kPlainLineStepPercent) + "%";
  }
  if (line == m_lastLine) return;
  m_lastLine = line;
  if (m_terminal) {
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
