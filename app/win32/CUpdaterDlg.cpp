/*
 * Implements the Win32 main window. OnMessage is its event table: it sends system commands,
 * painting, the drag icon, closing and help to this window's handlers. It sends the button click
 * and the list's selection change to the controller. The controller receives a factory that wraps
 * the registration's handle in a ui::WaitableWatch, so the thread's message loops deliver its
 * signal.
 */
#include "app/win32/CUpdaterDlg.h"

#include <functional>
#include <memory>
#include <string>

#include "app/win32/CAboutDlg.h"
#include "app/win32/CUpdaterApp.h"
#include "res/Resource.h"
#include "ui/win32/MessageLoop.h"

namespace {

// The registration's signal, handled like a message whenever the thread dispatches messages.
class WaitableNotificationWatch final : public NotificationWatch {
 public:
  // The handle arrives as an int, and LongToHandle widens it back to a HANDLE.
  WaitableNotificationWatch(int handle, std::function<void()> deliver)
      : m_watch(LongToHandle(handle), std::move(deliver)) {}

 private:
  ui::WaitableWatch m_watch;
};

}  // namespace

// The window has no owner. The icon is a shared resource loaded from this module, and the factory
// needs no window, unlike the Qt one.
CUpdaterDlg::CUpdaterDlg(UpdaterEnvironment environment, transfer::ProcessState& state)
    : ui::CDialog(IDD_MAIN_DIALOG, nullptr),
      m_appIcon(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_APP_ICON))),
      m_controller(std::move(environment), state,
                   {[](int handle, std::function<void()> deliver) -> std::unique_ptr<NotificationWatch> {
                      return std::make_unique<WaitableNotificationWatch>(handle, std::move(deliver));
                    },
                    [this] { UpdateData(false); },
                    {}}) {}

// Each control is attached to its child window in the dialog by template id.
void CUpdaterDlg::DoDataExchange() {
  ui::DDX_Control(m_hWnd, IDC_DEVICE_LIST, m_deviceList);
  ui::DDX_Control(m_hWnd, IDC_PROGRESS, m_progressBar);
  ui::DDX_Control(m_hWnd, IDC_UPDATE_BUTTON, m_updateButton);
}

// The event table: each event to its handler, in table order.
bool CUpdaterDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Returning true marks a message as handled here, with result as its reply. Returning false
  // leaves it to the dialog's own handling.
  switch (message) {
    case WM_SYSCOMMAND:
      // wParam carries the command id; isAboutCommand masks its low four bits.
      OnSysCommand(wParam, lParam);
      return true;
    case WM_PAINT:
      OnPaint();
      return true;
    case WM_QUERYDRAGICON:
      // The icon handle is returned as the message's reply.
      result = reinterpret_cast<LRESULT>(OnQueryDragIcon());
      return true;
    case WM_COMMAND:
      // LOWORD is the control id and HIWORD the notification code. Any other command, such as OK
      // or Cancel, returns false and stays with the dialog.
      if (LOWORD(wParam) == IDC_UPDATE_BUTTON && HIWORD(wParam) == BN_CLICKED) {
        m_controller.OnUpdateFirmware();
        return true;
      }
      if (LOWORD(wParam) == IDC_DEVICE_LIST && HIWORD(wParam) == LBN_SELCHANGE) {
        m_controller.OnSelchangeDeviceList();
        return true;
      }
      return false;
    case WM_CLOSE:
      OnClose();
      return true;
    case WM_HELP:
      // The application's own event table: the Help command.
      CUpdaterApp::OnHelp(m_hWnd);
      // TRUE tells the system the help request was handled.
      result = TRUE;
      return true;
    default:
      // Device changes reach the controller's OnDeviceChange through its registration's watch.
      return false;
  }
}

bool CUpdaterDlg::OnInitDialog() {
  ui::CDialog::OnInitDialog();

  if (const HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
    // The buffer is zeroed. LoadStringA returns 0 when the string is missing and truncates longer
    // text to 255 characters plus the terminator.
    char aboutText[256] = {};
    if (LoadStringA(GetModuleHandleA(nullptr), IDS_ABOUT_MENU, aboutText, sizeof aboutText) > 0) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuA(menu, MF_STRING, IDM_ABOUT, aboutText);
    }
  }
  // Only the big icon is set here.
  SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_appIcon));
  // The controls must be bound before the controller's OnInitDialog fills them.
  m_controller.bindControls(m_deviceList, m_progressBar, m_updateButton);
  m_controller.OnInitDialog();
  UpdateData(false);
  return true;
}

void CUpdaterDlg::OnSysCommand(WPARAM id, LPARAM parameter) {
  if (isAboutCommand(static_cast<std::uint32_t>(id))) {
    CAboutDlg about(this);
    about.DoModal();
  } else {
    DefaultSysCommand(id, parameter);
  }
}

// Only the minimised window is painted here, with the system's icon size instead of a fixed 32.
void CUpdaterDlg::OnPaint() {
  if (!IsIconic()) {
    DefaultPaint();
    return;
  }
  PAINTSTRUCT paint{};
  const HDC dc = BeginPaint(m_hWnd, &paint);
  // Lets the window erase the background under the icon into the same device context.
  SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT client{};
  GetClientRect(m_hWnd, &client);
  // A 48×48 client area with a 32×32 icon gives ((48−32+1)/2, (48−32+1)/2) = (8, 8).
  const IconOffset at =
      minimisedIconOffset(client.right - client.left, client.bottom - client.top, iconWidth, iconHeight);
  DrawIcon(dc, at.x, at.y, m_appIcon);
  // EndPaint must pair with BeginPaint. Until it runs, the window stays marked as needing paint.
  EndPaint(m_hWnd, &paint);
}

void CUpdaterDlg::OnClose() {
  m_controller.OnClose();
  DefaultClose();
}

void CUpdaterDlg::OnOK() { ui::CDialog::OnOK(); }
