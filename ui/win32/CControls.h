#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/Controls.h"

namespace ui {

// The controls of a dialog, bound once to the windows the platform made from the template
// (DDX_Control), and operated through their messages. The platform's own controls keep the rules
// that the program relies on: the sorted list box inserts at the sorted place and keeps each
// entry's item value with it, LB_SETSEL raises no selection change, each click in a
// multiple-selection list toggles one entry, and the progress bar shows a position outside its
// range at the nearer bound.
class CWnd {
 public:
  void Attach(HWND window) { m_hWnd = window; }
  bool IsBound() const { return m_hWnd != nullptr; }
  HWND GetSafeHwnd() const { return m_hWnd; }

 protected:
  LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return SendMessageA(m_hWnd, message, wParam, lParam);
  }
  HWND m_hWnd = nullptr;
};

class CListBox final : public CWnd, public ListBox {
 public:
  void ResetContent() override;
  int AddString(const std::string& text) override;
  void SetSel(bool select, int index) override;
  void SetItemData(int index, std::uint32_t value) override;
  std::uint32_t GetItemData(int index) const override;
  int GetCount() const override;
  int GetSel(int index) const override;
  int GetSelCount() const override;
  void EnableWindow(bool enable) override;

  std::string GetText(int index) const;
};

class CProgressCtrl final : public CWnd, public ProgressBar {
 public:
  void SetRange(std::uint16_t lower, std::uint16_t upper) override;
  void SetPos(int position) override;
  int GetPos() const;
  std::uint16_t GetUpper() const;
};

class CButton final : public CWnd, public Button {
 public:
  void EnableWindow(bool enable) override;
  bool IsWindowEnabled() const;
};

// Binds `control` to the dialog's control `id` on the first exchange; later ones change nothing.
template <class Control>
void DDX_Control(HWND dialog, int id, Control& control) {
  if (!control.IsBound()) control.Attach(GetDlgItem(dialog, id));
}

}  // namespace ui
