#include "app/win32/CUpdaterApp.h"

#include <commctrl.h>

bool CUpdaterApp::InitInstance() {
  // The progress bar's window class lives in the common controls.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  ui::setIdleHandler(this);
  CUpdaterDlg dlg(m_environment, m_state);
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  ui::setIdleHandler(nullptr);
  return false;
}

bool CUpdaterApp::OnIdle(long /*count*/) { return false; }
