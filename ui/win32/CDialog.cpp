#include "ui/win32/CDialog.h"

#include "ui/win32/MessageLoop.h"

namespace ui {

CDialog::CDialog(int templateId, CDialog* owner) : m_templateId(templateId), m_owner(owner) {}

CDialog::~CDialog() {
  if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
}

INT_PTR CDialog::DoModal() {
  const HWND owner = m_owner != nullptr ? m_owner->m_hWnd : nullptr;
  m_endRequested = false;
  m_result = IDCANCEL;
  // WM_INITDIALOG arrives inside this call, before a window with WS_VISIBLE is shown.
  const HWND window = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_templateId), owner,
                                         &CDialog::dialogProc, reinterpret_cast<LPARAM>(this));
  if (window == nullptr) return -1;
  if (owner != nullptr) EnableWindow(owner, FALSE);
  m_running = true;
  enterModal(window);
  if (!m_endRequested) {
    ShowWindow(window, SW_SHOW);
    RunModalLoop([this] { return m_endRequested; });
  }
  leaveModal(window);
  m_running = false;
  // The owner is enabled before this window goes, so that the activation passes back to it.
  if (owner != nullptr) EnableWindow(owner, TRUE);
  DestroyWindow(window);
  m_hWnd = nullptr;
  return m_result;
}

void CDialog::EndDialog(INT_PTR result) {
  m_result = result;
  m_endRequested = true;
  // Wakes a modal loop that waits for messages.
  if (m_hWnd != nullptr) PostMessageA(m_hWnd, WM_NULL, 0, 0);
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

bool CDialog::UpdateData(bool /*saveAndValidate*/) {
  // Controls are bound on the first exchange; no value is ever moved between members and controls.
  DoDataExchange();
  return true;
}

void CDialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

void CDialog::DefaultSysCommand(WPARAM command, LPARAM parameter) {
  DefWindowProcA(m_hWnd, WM_SYSCOMMAND, command, parameter);
}

void CDialog::DefaultPaint() { DefWindowProcA(m_hWnd, WM_PAINT, 0, 0); }

void CDialog::DefaultClose() { PostMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

void CDialog::centre() {
  RECT frame{};
  GetWindowRect(m_hWnd, &frame);
  RECT area{};
  const HWND owner = m_owner != nullptr ? m_owner->m_hWnd : nullptr;
  if (owner != nullptr && IsWindowVisible(owner)) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = area.left + (area.right - area.left - width) / 2;
  const int y = area.top + (area.bottom - area.top - height) / 2;
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK CDialog::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CDialog*>(lParam);
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    self->m_hWnd = window;
    return self->handle(message, wParam, lParam);
  }
  auto* self = reinterpret_cast<CDialog*>(GetWindowLongPtrA(window, DWLP_USER));
  if (self == nullptr) return FALSE;
  return self->handle(message, wParam, lParam);
}

INT_PTR CDialog::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const bool focusFirst = OnInitDialog();
    // The templates place the dialogs at (0, 0), which means "centre me when first shown".
    if (!m_endRequested) centre();
    return focusFirst ? TRUE : FALSE;
  }
  LRESULT result = 0;
  if (OnMessage(message, wParam, lParam, result)) {
    switch (message) {
      // These return their result from the dialog procedure itself.
      case WM_QUERYDRAGICON:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORLISTBOX:
        return static_cast<INT_PTR>(result);
      default:
        SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
  }
  switch (message) {
    case WM_COMMAND:
      // The dialog commands, raised by Enter and Escape (IsDialogMessage) and by a close request.
      if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) {
        OnOK();
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == BN_CLICKED) {
        OnCancel();
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      DefaultClose();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace ui
