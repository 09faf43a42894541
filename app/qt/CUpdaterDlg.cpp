/*
 * Implements the Qt main window. It builds its controls from the main template and routes the
 * menu, paint, drag-icon and close events to its own handlers. The button click and the list's
 * selection change go straight to the controller. The controller receives a factory that watches a
 * descriptor through a socket notifier owned by this window, plus a refresh callback. BindEvents
 * connects m_updateButton and m_deviceList, and OnInitDialog passes them to the controller, so
 * both rely on DoDataExchange having bound the control pointers by then.
 */
#include "app/qt/CUpdaterDlg.h"

#include <QPainter>
#include <QPointer>
#include <QSocketNotifier>

#include <functional>
#include <memory>

#include "app/qt/AppIcon.h"
#include "app/qt/CAboutDlg.h"
#include "app/qt/DialogTemplates.h"
#include "res/Resource.h"

namespace {

// The system's icon size, for the minimised window's picture.
constexpr int kSystemIconSize = 32;

// The registration watched by a socket notifier of the window, whose events are read only while
// the GUI thread dispatches events: in a modal loop or a pump.
class SocketNotifierWatch final : public NotificationWatch {
 public:
  // The notifier gets the window as its Qt parent, so the window destroys it along with itself.
  // The QPointer then becomes null.
  SocketNotifierWatch(int fd, std::function<void()> deliver, QObject* window)
      : m_notifier(new QSocketNotifier(fd, QSocketNotifier::Read, window)) {
    // Using the window as the connection's context means deliver runs in the window's thread and
    // only while the window exists. The lambda ignores the arguments of activated.
    QObject::connect(m_notifier, &QSocketNotifier::activated, window, std::move(deliver));
  }
  ~SocketNotifierWatch() override {
    // The notifier is already gone when the window was destroyed first.
    if (!m_notifier) return;
    // The notifier may be the sender of the signal that led here: delete it later.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
  }
  // Copies would share one notifier and schedule its deletion twice.
  SocketNotifierWatch(const SocketNotifierWatch&) = delete;
  SocketNotifierWatch& operator=(const SocketNotifierWatch&) = delete;

 private:
  QPointer<QSocketNotifier> m_notifier;
};

}  // namespace

// Converts the shared IconOffset into a QPoint; the arithmetic is minimisedIconOffset's.
QPoint iconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  const IconOffset offset = minimisedIconOffset(clientWidth, clientHeight, iconWidth, iconHeight);
  return {offset.x, offset.y};
}

// The controller gets three things: the environment, the shared process state, and a set of
// callbacks. The first callback builds a SocketNotifierWatch for a descriptor. The second pushes
// data to the controls through UpdateData(false). The third entry is left empty.
CUpdaterDlg::CUpdaterDlg(UpdaterEnvironment environment, transfer::ProcessState& state, QWidget* parent)
    : ui::CDialog(mainDialogTemplate(), parent),
      m_appIcon(appIcon()),
      m_controller(std::move(environment), state,
                   {[this](int fd, std::function<void()> deliver) -> std::unique_ptr<NotificationWatch> {
                      return std::make_unique<SocketNotifierWatch>(fd, std::move(deliver), this);
                    },
                    [this] { UpdateData(false); },
                    {}}) {}

// Looks up the three controls by their template ids and stores pointers to them.
void CUpdaterDlg::DoDataExchange() {
  DDX_Control(IDC_DEVICE_LIST, m_deviceList);
  DDX_Control(IDC_PROGRESS, m_progressBar);
  DDX_Control(IDC_UPDATE_BUTTON, m_updateButton);
}

// Each connection uses this window as its context, so no handler runs after the window is gone.
void CUpdaterDlg::BindEvents() {
  bindSysCommand([this](std::uint32_t id, std::uint32_t parameter) { OnSysCommand(id, parameter); });
  bindPaint([this] { OnPaint(); });
  bindQueryDragIcon([this] { return OnQueryDragIcon(); });
  connect(m_updateButton, &QPushButton::clicked, this, [this] { m_controller.OnUpdateFirmware(); });
  bindClose([this] { OnClose(); });
  connect(m_deviceList, &ui::CListBox::selChange, this, [this] { m_controller.OnSelchangeDeviceList(); });
  // Device changes reach the controller's OnDeviceChange through its registration's watch.
}

bool CUpdaterDlg::OnInitDialog() {
  ui::CDialog::OnInitDialog();
  BindEvents();

  // The menu may be absent. The separator and the About entry are added only when the resource
  // string is non-empty, so a separator never appears alone.
  if (ui::WindowMenu* menu = GetSystemMenu()) {
    const std::string aboutText = LoadResourceString(IDS_ABOUT_MENU);
    if (!aboutText.empty()) {
      menu->AppendSeparator();
      menu->AppendString(IDM_ABOUT, aboutText);
    }
  }
  setWindowIcon(m_appIcon);
  // The controller must have its controls before its own OnInitDialog runs and fills them.
  m_controller.bindControls(*m_deviceList, *m_progressBar, *m_updateButton);
  m_controller.OnInitDialog();
  // Pushes the controller's first state into the controls once, as the refresh callback does
  // later.
  UpdateData(false);
  return true;
}

// isAboutCommand ignores the low four bits, so any id from 16 to 31 opens the modal About box.
// Every other command goes to the default handling.
void CUpdaterDlg::OnSysCommand(std::uint32_t id, std::uint32_t parameter) {
  if (isAboutCommand(id)) {
    CAboutDlg about(this);
    about.DoModal();
  } else {
    DefaultSysCommand(id, parameter);
  }
}

// Only the minimised window is painted here. The background is filled with the palette's window
// brush, and then the 32-pixel icon is centred. A 200×100 area puts it at ((200−32+1)/2,
// (100−32+1)/2) = (84, 34).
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

// The controller handles the close first, then the default close ends the dialog.
void CUpdaterDlg::OnClose() {
  m_controller.OnClose();
  DefaultClose();
}

void CUpdaterDlg::OnOK() { ui::CDialog::OnOK(); }
