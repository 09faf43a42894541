#pragma once

#include <QIcon>

#include <cstdint>

#include "app/WindowChrome.h"
#include "controller/UpdaterController.h"
#include "transfer/ProcessState.h"
#include "ui/qt/CButton.h"
#include "ui/qt/CDialog.h"
#include "ui/qt/CListBox.h"
#include "ui/qt/CProgressCtrl.h"

// Where the icon of a minimised window is drawn (minimisedIconOffset).
QPoint iconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

// The main window: the device list, the progress bar and the "Update Firmware" button. Its
// event rules are the controller's; the window keeps its menu, its icon and its painting, and
// binds its events to the controller's handlers.
class CUpdaterDlg : public ui::CDialog {
  Q_OBJECT

 public:
  CUpdaterDlg(UpdaterEnvironment environment, transfer::ProcessState& state, QWidget* parent = nullptr);

  // The window's own handlers of the event table.
  void OnSysCommand(std::uint32_t id, std::uint32_t parameter);
  void OnPaint();
  QIcon OnQueryDragIcon() const { return m_appIcon; }
  void OnClose();

  ui::CListBox* deviceList() const { return m_deviceList; }
  ui::CProgressCtrl* progressBar() const { return m_progressBar; }
  ui::CButton* updateButton() const { return m_updateButton; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;

 private:
  // The event table: binds each event to its handler, in table order.
  void BindEvents();

  ui::CListBox* m_deviceList = nullptr;
  ui::CProgressCtrl* m_progressBar = nullptr;
  ui::CButton* m_updateButton = nullptr;
  QIcon m_appIcon;

  // The event rules and the device-change registration, which a socket notifier of this window
  // delivers while the GUI thread dispatches events.
  UpdaterController m_controller;
};
