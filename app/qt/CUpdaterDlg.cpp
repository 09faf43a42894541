#include "app/qt/CUpdaterDlg.h"

#include <QPainter>

#include "app/qt/AppIcon.h"
#include "app/qt/CAboutDlg.h"
#include "app/qt/DialogTemplates.h"
#include "res/Resource.h"

namespace {

// The system's icon size, for the minimised window's picture.
constexpr int kSystemIconSize = 32;

}  // namespace

QPoint iconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  const IconOffset offset = minimisedIconOffset(clientWidth, clientHeight, iconWidth, iconHeight);
  return {offset.x, offset.y};
}

CUpdaterDlg::CUpdaterDlg(UpdaterEnvironment environment, transfer::ProcessState& state, QWidget* parent)
    : ui::CDialog(mainDialogTemplate(), parent),
      m_appIcon(appIcon()),
      m_rules(std::move(environment), state, [this] { UpdateData(false); }) {}

CUpdaterDlg::~CUpdaterDlg() { ReleaseHidNotification(); }

void CUpdaterDlg::DoDataExchange() {
  DDX_Control(IDC_DEVICE_LIST, m_deviceList);
  DDX_Control(IDC_PROGRESS, m_progressBar);
  DDX_Control(IDC_UPDATE_BUTTON, m_updateButton);
}

void CUpdaterDlg::BindEvents() {
  bindSysCommand([this](std::uint32_t id, std::uint32_t parameter) { OnSysCommand(id, parameter); });
  bindPaint([this] { OnPaint(); });
  bindQueryDragIcon([this] { return OnQueryDragIcon(); });
  connect(m_updateButton, &QPushButton::clicked, this, [this] { OnUpdateFirmware(); });
  bindClose([this] { OnClose(); });
  connect(m_deviceList, &ui::CListBox::selChange, this, [this] { OnSelchangeDeviceList(); });
  // Device changes reach OnDeviceChange through the registration (RegisterHidNotification).
}

bool CUpdaterDlg::OnInitDialog() {
  ui::CDialog::OnInitDialog();
  BindEvents();

  if (ui::WindowMenu* menu = GetSystemMenu()) {
    const std::string aboutText = LoadResourceString(IDS_ABOUT_MENU);
    if (!aboutText.empty()) {
      menu->AppendSeparator();
      menu->AppendString(IDM_ABOUT, aboutText);
    }
  }
  setWindowIcon(m_appIcon);
  m_rules.bindControls(*m_deviceList, *m_progressBar, *m_updateButton);
  RegisterHidNotification(m_rules.startDevices());
  UpdateData(false);
  return true;
}

int CUpdaterDlg::ScanDevices() { return m_rules.ScanDevices(); }

void CUpdaterDlg::RegisterHidNotification(std::unique_ptr<hid::HotplugMonitor> registration) {
  m_hidNotifyHandle = std::move(registration);
  if (!m_hidNotifyHandle || m_hidNotifyHandle->fd() < 0) return;
  // Events are read only while the GUI thread dispatches events: in a modal loop or a pump.
  m_hidNotifier = new QSocketNotifier(m_hidNotifyHandle->fd(), QSocketNotifier::Read, this);
  connect(m_hidNotifier, &QSocketNotifier::activated, this, [this] { DeliverPendingDeviceChanges(); });
}

void CUpdaterDlg::DeliverPendingDeviceChanges() {
  if (!m_hidNotifyHandle) return;
  for (const hid::DeviceChangeEvent& event : m_hidNotifyHandle->receive()) {
    OnDeviceChange(event.eventType, &event.record);
  }
}

void CUpdaterDlg::ReleaseHidNotification() {
  if (m_hidNotifier) {
    // The notifier may be the sender of the signal that led here: delete it later.
    m_hidNotifier->setEnabled(false);
    m_hidNotifier->deleteLater();
    m_hidNotifier = nullptr;
  }
  m_hidNotifyHandle.reset();
}

void CUpdaterDlg::OnSysCommand(std::uint32_t id, std::uint32_t parameter) {
  if (isAboutCommand(id)) {
    CAboutDlg about(this);
    about.DoModal();
  } else {
    DefaultSysCommand(id, parameter);
  }
}

void CUpdaterDlg::OnUpdateFirmware() { m_rules.OnUpdateFirmware(); }

void CUpdaterDlg::OnPaint() {
  if (!IsIconic()) {
    DefaultPaint();
    return;
  }
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const QPoint position = iconPosition(width(), height(), kSystemIconSize, kSystemIconSize);
  m_appIcon.paint(&painter, QRect(position, QSize(kSystemIconSize, kSystemIconSize)));
}

void CUpdaterDlg::OnClose() {
  m_rules.requestAbort();
  ReleaseHidNotification();
  DefaultClose();
}

void CUpdaterDlg::OnOK() { ui::CDialog::OnOK(); }

void CUpdaterDlg::OnSelchangeDeviceList() { m_rules.OnSelchangeDeviceList(); }

bool CUpdaterDlg::OnDeviceChange(std::uint32_t eventType, const hid::DeviceChangeRecord* eventData) {
  return m_rules.OnDeviceChange(eventType, eventData);
}
