#pragma once

#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

#include "app/qt/CUpdaterApp.h"
#include "sim/Rig.h"
#include "sim/SimulatedHidSystem.h"

namespace demo {

// Drives the demo's window headless, as a person at the window would: reads the list, presses
// "Update Firmware", watches the list and the bar while the update runs, and reads the list
// again. Everything it prints comes from the window's own controls.
class AutoRun : public QObject {
  Q_OBJECT

 public:
  AutoRun(CUpdaterApp& app, sim::SimulatedHidSystem& hid, const sim::Rig& rig, std::string screenshotPrefix,
          bool terminal);

  // Starts once the main window's modal run has begun, and ends the window when done.
  void scheduleOnceTheWindowRuns();
  // 0 when every pre-selected device shows its new version, 1 otherwise.
  int exitStatus() const { return m_exitStatus; }

 private:
  // A device the window pre-selected, and the list entry it should show after the update.
  struct Expected {
    std::string entryAfter;
  };

  void run(CUpdaterDlg& dlg);
  void printList(CUpdaterDlg& dlg, const char* heading);
  void screenshot(CUpdaterDlg& dlg, const char* suffix);
  std::vector<Expected> preselected(CUpdaterDlg& dlg) const;
  void showProgress(CUpdaterDlg& dlg);
  void endProgress();

  CUpdaterApp& m_app;
  sim::SimulatedHidSystem& m_hid;
  const sim::Rig& m_rig;
  std::string m_screenshotPrefix;
  bool m_terminal;
  QTimer m_progressTimer;
  std::string m_lastLine;
  bool m_lineOpen = false;
  int m_exitStatus = 1;
};

}  // namespace demo
