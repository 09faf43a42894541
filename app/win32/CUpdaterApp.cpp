/*
 * Runs the Win32 main window modally. Before the window is created, it registers the progress
 * bar's window class. It installs itself as the thread's idle handler only while the dialog runs.
 * Help is a message box built from HelpText.
 */
#include "app/win32/CUpdaterApp.h"

#include <commctrl.h>

bool CUpdaterApp::InitInstance() {
  // The progress bar's window class lives in the common controls.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  // Without this registration, the template's progress bar has no window class to be created from.
  InitCommonControlsEx(&controls);
  // The idle handler is cleared again after DoModal, so the message loop stops calling into this
  // object before InitInstance returns.
  ui::setIdleHandler(this);
  CUpdaterDlg dlg(m_environment, m_state);
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  ui::setIdleHandler(nullptr);
  return false;
}

// Returns false on every call: there is no idle work to do.
bool CUpdaterApp::OnIdle(long /*count*/) { return false; }

// Unlike the Qt text, this one has no paragraph about device permissions.
const char* CUpdaterApp::HelpText() {
  return "Quorvel lists the attached devices of the family with their firmware version and asks the "
         "online firmware service whether a newer release exists. Devices with an update are selected; "
         "click an entry to select or deselect it, then press \"Update Firmware\". Keep the devices "
         "plugged in until the list shows them again.";
}

// MessageBoxA blocks, and its owner window is disabled until the box is closed.
void CUpdaterApp::OnHelp(HWND owner) { MessageBoxA(owner, HelpText(), "Quorvel Help", MB_OK | MB_ICONINFORMATION); }
