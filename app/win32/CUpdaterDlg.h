#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "app/WindowChrome.h"
#include "controller/MainWindowRules.h"
#include "hid/HotplugMonitor.h"
#include "transfer/ProcessState.h"
#include "ui/win32/CControls.h"
#include "ui/win32/CDialog.h"
#include "ui/win32/MessageLoop.h"

// The main window on Windows: the dialog IDD_MAIN_DIALOG with the device list, the progress bar
// and the "Update Firmware" button, its window menu's About entry and its icon.
class CUpdaterDlg : public ui::CDialog {
 public:
  CUpdaterDlg(UpdaterEnvironment environment, transfer::ProcessState& state);
  ~CUpdaterDlg() override;

  int ScanDevices();
  // Keeps the registration that OnInitDialog made and delivers its events to OnDeviceChange
  // whenever the thread dispatches messages and finds its signal raised.
  void RegisterHidNotification(std::unique_ptr<hid::HotplugMonitor> registration);

  // The handlers of the event table.
  void OnSysCommand(WPARAM id, LPARAM parameter);
  void OnUpdateFirmware();
  void OnPaint();
  HICON OnQueryDragIcon() const { return m_appIcon; }
  void OnClose();
  void OnSelchangeDeviceList();
  bool OnDeviceChange(std::uint32_t eventType, const hid::DeviceChangeRecord* eventData);

  ui::CListBox& deviceList() { return m_deviceList; }
  ui::CProgressCtrl& progressBar() { return m_progressBar; }
  ui::CButton& updateButton() { return m_updateButton; }
  bool registered() const { return m_hidNotifyHandle != nullptr; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void DeliverPendingDeviceChanges();
  void ReleaseHidNotification();

  ui::CListBox m_deviceList;
  ui::CProgressCtrl m_progressBar;
  ui::CButton m_updateButton;
  // A shared resource icon, never freed.
  HICON m_appIcon;

  // The handlers' bodies, shared with the Qt window.
  MainWindowRules m_rules;
  // The registration for device-change notifications, made in OnInitDialog and released by the
  // close request, and the watch that delivers its events.
  std::unique_ptr<hid::HotplugMonitor> m_hidNotifyHandle;
  std::unique_ptr<ui::WaitableWatch> m_hidNotifyWatch;
};
