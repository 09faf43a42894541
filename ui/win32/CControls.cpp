/*
 * Implements the win32 list box, progress bar and button by sending each control's messages to its
 * window through CWnd::send and returning the message's result. Every call acts on m_hWnd, which
 * DDX_Control sets on the first exchange.
 */
#include "ui/win32/CControls.h"

#include <commctrl.h>

namespace ui {

void CListBox::ResetContent() { send(LB_RESETCONTENT); }

int CListBox::AddString(const std::string& text) {
  return static_cast<int>(send(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

void CListBox::SetSel(bool select, int index) {
  // An index of -1 means every entry to the list box: the program only ever means one.
  if (index < 0) return;
  send(LB_SETSEL, select ? TRUE : FALSE, index);
}

void CListBox::SetItemData(int index, std::uint32_t value) {
  send(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(value));
}

std::uint32_t CListBox::GetItemData(int index) const {
  return static_cast<std::uint32_t>(send(LB_GETITEMDATA, static_cast<WPARAM>(index)));
}

int CListBox::GetCount() const { return static_cast<int>(send(LB_GETCOUNT)); }

int CListBox::GetSel(int index) const { return static_cast<int>(send(LB_GETSEL, static_cast<WPARAM>(index))); }

int CListBox::GetSelCount() const { return static_cast<int>(send(LB_GETSELCOUNT)); }

void CListBox::EnableWindow(bool enable) { ::EnableWindow(m_hWnd, enable ? TRUE : FALSE); }

std::string CListBox::GetText(int index) const {
  const LRESULT length = send(LB_GETTEXTLEN, static_cast<WPARAM>(index));
  // An error (LB_ERR) or an empty entry both give an empty string.
  if (length <= 0) return {};
  // One extra byte holds the terminator that LB_GETTEXT writes; the string is then cut to the
  // length it reports.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const LRESULT got = send(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

// MAKELPARAM puts lower in the low word and upper in the high word; for example, 0 and 100 give
// 0x00640000.
void CProgressCtrl::SetRange(std::uint16_t lower, std::uint16_t upper) { send(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }

void CProgressCtrl::SetPos(int position) { send(PBM_SETPOS, static_cast<WPARAM>(position)); }

int CProgressCtrl::GetPos() const { return static_cast<int>(send(PBM_GETPOS)); }

// With wParam FALSE, PBM_GETRANGE returns the upper limit.
std::uint16_t CProgressCtrl::GetUpper() const { return static_cast<std::uint16_t>(send(PBM_GETRANGE, FALSE)); }

void CButton::EnableWindow(bool enable) { ::EnableWindow(m_hWnd, enable ? TRUE : FALSE); }

bool CButton::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd) != FALSE; }

}  // namespace ui
