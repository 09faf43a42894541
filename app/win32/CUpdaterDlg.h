#pragma once

#include <windows.h>

#include "app/WindowChrome.h"
#include "controller/UpdaterController.h"
#include "transfer/ProcessState.h"
#include "ui/win32/CControls.h"
#include "ui/win32/CDialog.h"

// The main window on Windows: the dialog IDD_MAIN_DIALOG with the device list, the progress bar
// and the "Update Firmware" button, its window menu's About entry and its icon. Its event rules
// are the controller's; the window binds its messages to the controller's handlers.
class CUpdaterDlg : public ui::CDialog {
 public:
  CUpdaterDlg(UpdaterEnvironment environment, transfer::ProcessState& state);

  // The window's own handlers of the event table.
  void OnSysCommand(WPARAM id, LPARAM parameter);
  void OnPaint();
  HICON OnQueryDragIcon() const { return m_appIcon; }
  void OnClose();

  ui::CListBox& deviceList() { return m_deviceList; }
  ui::CProgressCtrl& progressBar() { return m_progressBar; }
  ui::CButton& updateButton() { return m_updateButton; }
  bool registered() const { return m_controller.registered(); }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  ui::CListBox m_deviceList;
  ui::CProgressCtrl m_progressBar;
  ui::CButton m_updateButton;
  // A shared resource icon, never freed.
  HICON m_appIcon;

  // The event rules and the device-change registration, whose signal the thread's message
  // loops deliver (ui::WaitableWatch).
  UpdaterController m_controller;
};
