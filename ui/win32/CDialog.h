#pragma once

#include <windows.h>

#include <cstdint>

namespace ui {

// A dialog built by the platform from a dialog template resource and run modally by our own
// modal loop (RunModalLoop), with the dialog commands OK and Cancel.
//
// Events reach OnMessage, the subclass's event table, first; what it does not take gets the
// dialog's default handling. Ending the dialog while a handler is still running (from inside the
// message pump) ends the run once control returns to the modal loop; until then the window stays
// visible, so a long operation that goes on still shows its progress.
class CDialog {
 public:
  // `owner` is disabled while this dialog runs; null for a top-level window.
  CDialog(int templateId, CDialog* owner);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Creates the window and its controls from the template, runs OnInitDialog, shows the window
  // (centred when the template puts it at (0, 0)) and runs it until it ends. Returns the result
  // passed to EndDialog, or -1 when the window could not be created.
  INT_PTR DoModal();
  void EndDialog(INT_PTR result);
  bool isRunning() const { return m_running; }
  // EndDialog has been called; the modal loop returns when control comes back to it.
  bool isEnding() const { return m_endRequested; }

  HWND GetSafeHwnd() const { return m_hWnd; }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  bool IsIconic() const { return m_hWnd != nullptr && ::IsIconic(m_hWnd) != FALSE; }

 protected:
  // Runs once, after the controls exist and before the window is shown. The base runs the
  // first data exchange. Returning true gives the focus to the first control that takes it.
  virtual bool OnInitDialog();
  virtual void DoDataExchange() {}
  bool UpdateData(bool saveAndValidate);

  virtual void OnOK();
  virtual void OnCancel();

  // The event table: true when the message was handled, with `result` as its result.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // The default handling of events whose handler wants it.
  void DefaultSysCommand(WPARAM command, LPARAM parameter);
  void DefaultPaint();
  // The close request is answered with a Cancel command, handled when messages are next
  // dispatched.
  void DefaultClose();

  HWND m_hWnd = nullptr;

 private:
  static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
  void centre();

  int m_templateId;
  CDialog* m_owner;
  bool m_running = false;
  bool m_endRequested = false;
  INT_PTR m_result = IDCANCEL;
};

}  // namespace ui
