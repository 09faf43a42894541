#pragma once

#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

#include "app/qt/CUpdaterApp.h"
#include "demo/UpdateCheck.h"
#include "sim/Rig.h"
#include "sim/SimulatedHidSystem.h"

namespace demo {

// Drives the demo's window headless, as a person at the window would: reads the list, presses
// "Update Firmware", watches the list and the bar while the update runs, and reads the list
// again. Everything it prints comes from the window's own controls.
class AutoRun : public QObject {
  Q_OBJECT

 public:
  AutoRun(CUpdaterApp& app, sim::SimulatedHidSystem& hid, const sim::Rig& rig,
          std::vector<sim::SimulatedHidSystem::UnitId> units, std::string screenshotPrefix, bool terminal);

  // Starts once the main window's modal run has begun, and ends the window when done.
  void scheduleOnceTheWindowRuns();
  // 0 when something was pre-selected and every pre-selected device came back with exactly the
  // version it was offered, shown so in the list; 1 otherwise (see UpdateCheck).
  int exitStatus() const { return m_exitStatus; }

 private:
  void run(CUpdaterDlg& dlg);
  void printList(CUpdaterDlg& dlg, const char* heading);
  void screenshot(CUpdaterDlg& dlg, const char* suffix);
  void showProgress(CUpdaterDlg& dlg);
  void endProgress();

  CUpdaterApp& m_app;
  sim::SimulatedHidSystem& m_hid;
  const sim::Rig& m_rig;
  std::vector<sim::SimulatedHidSystem::UnitId> m_units;
  std::string m_screenshotPrefix;
  bool m_terminal;
  QTimer m_progressTimer;
  std::string m_lastLine;
  bool m_lineOpen = false;
  int m_exitStatus = 1;
};

}  // namespace demo
