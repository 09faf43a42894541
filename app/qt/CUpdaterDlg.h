#pragma once

#include <QIcon>
#include <QPointer>
#include <QSocketNotifier>

#include <cstdint>
#include <memory>

#include "app/WindowChrome.h"
#include "controller/MainWindowRules.h"
#include "hid/HotplugMonitor.h"
#include "transfer/ProcessState.h"
#include "ui/qt/CButton.h"
#include "ui/qt/CDialog.h"
#include "ui/qt/CListBox.h"
#include "ui/qt/CProgressCtrl.h"

// Where the icon of a minimised window is drawn (minimisedIconOffset).
QPoint iconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

// The main window: the device list, the progress bar and the "Update Firmware" button.
class CUpdaterDlg : public ui::CDialog {
  Q_OBJECT

 public:
  CUpdaterDlg(UpdaterEnvironment environment, transfer::ProcessState& state, QWidget* parent = nullptr);
  ~CUpdaterDlg() override;

  int ScanDevices();
  // Keeps the registration that OnInitDialog made and delivers its events to OnDeviceChange
  // while the GUI thread dispatches events.
  void RegisterHidNotification(std::unique_ptr<hid::HotplugMonitor> registration);

  // The handlers of the event table.
  void OnSysCommand(std::uint32_t id, std::uint32_t parameter);
  void OnUpdateFirmware();
  void OnPaint();
  QIcon OnQueryDragIcon() const { return m_appIcon; }
  void OnClose();
  void OnSelchangeDeviceList();
  bool OnDeviceChange(std::uint32_t eventType, const hid::DeviceChangeRecord* eventData);

  ui::CListBox* deviceList() const { return m_deviceList; }
  ui::CProgressCtrl* progressBar() const { return m_progressBar; }
  ui::CButton* updateButton() const { return m_updateButton; }
  // See MainWindowRules::setUpdateObserver.
  void setUpdateObserver(transfer::UpdateObserver* observer) { m_rules.setUpdateObserver(observer); }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;

 private:
  // The event table: binds each event to its handler, in table order.
  void BindEvents();
  void DeliverPendingDeviceChanges();
  void ReleaseHidNotification();

  ui::CListBox* m_deviceList = nullptr;
  ui::CProgressCtrl* m_progressBar = nullptr;
  ui::CButton* m_updateButton = nullptr;
  QIcon m_appIcon;

  // The handlers' bodies, shared with the Windows window.
  MainWindowRules m_rules;
  // The registration for device-change notifications, made in OnInitDialog and released by the
  // close request, and the notifier that reads its events while the GUI thread dispatches them.
  std::unique_ptr<hid::HotplugMonitor> m_hidNotifyHandle;
  QPointer<QSocketNotifier> m_hidNotifier;
};
