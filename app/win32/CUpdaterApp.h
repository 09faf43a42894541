#pragma once

#include "app/win32/CUpdaterDlg.h"
#include "controller/UpdaterController.h"
#include "transfer/ProcessState.h"
#include "ui/win32/MessageLoop.h"

// The application on Windows: runs the main window modally; when the window ends, the program
// ends. It is the thread's idle handler while it runs, with no idle work of its own.
class CUpdaterApp : public ui::IdleHandler {
 public:
  explicit CUpdaterApp(UpdaterEnvironment environment) : m_environment(std::move(environment)) {}

  // Returns false: there is no message loop of the application's own after the window.
  bool InitInstance();
  bool OnIdle(long count) override;

  // The Help command (F1, which reaches the window as WM_HELP): what the window does.
  static void OnHelp(HWND owner);
  static const char* HelpText();

  CUpdaterDlg* mainWindow() const { return m_pMainWnd; }
  const transfer::ProcessState& state() const { return m_state; }

 private:
  UpdaterEnvironment m_environment;
  transfer::ProcessState m_state;
  CUpdaterDlg* m_pMainWnd = nullptr;
};
