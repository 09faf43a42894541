#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>

#include "app/win32/CUpdaterDlg.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeHidSystem.h"
#include "fakes/ScriptedFetch.h"
#include "ui/win32/MessageLoop.h"

namespace win32test {

// Runs `body` from inside the dialog's modal loop once the loop runs (a thread timer's message
// is dispatched by it), then ends the dialog with IDCANCEL unless the body has ended it.
inline INT_PTR runModal(ui::CDialog& dialog, std::function<void()> body) {
  static ui::CDialog* target = nullptr;
  static std::function<void()> pending;
  target = &dialog;
  pending = std::move(body);
  const UINT_PTR timer = SetTimer(nullptr, 0, 0, [](HWND, UINT, UINT_PTR id, DWORD) {
    if (!target->isRunning() || !pending) return;
    KillTimer(nullptr, id);
    const std::function<void()> run = std::move(pending);
    pending = nullptr;
    run();
    if (!target->isEnding()) target->EndDialog(IDCANCEL);
  });
  const INT_PTR result = dialog.DoModal();
  KillTimer(nullptr, timer);
  pending = nullptr;
  return result;
}

// A click on an entry of a list box, as the mouse makes it.
inline void clickEntry(HWND list, int index) {
  RECT item{};
  SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageA(list, WM_LBUTTONUP, 0, at);
}

class WindowFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
  }

  // A device of the family with `serial`, and the service's status reply for it.
  void plug(const std::string& serial, const std::string& reply, bool notify = false) {
    fakes::FakeDeviceSetup setup;
    setup.path = "\\\\?\\hid#vid_1dd2&pid_1234#" + serial;
    setup.attributes = {0x1DD2, 0x1234, 0x0104};
    setup.product = u"Demo Unit";
    setup.serial = std::u16string(serial.begin(), serial.end());
    hid.plug(setup, notify);
    fetch.replies[serial] = reply;
  }

  INT_PTR runWindow(const std::function<void(CUpdaterDlg&)>& body) {
    CUpdaterDlg dlg(UpdaterEnvironment{{hid, fetch, clock, "http://service.invalid/scripts/firmware.php"}, pump, {}},
                    state);
    return runModal(dlg, [&] { body(dlg); });
  }

  fakes::FakeHidSystem hid;
  fakes::ScriptedFetch fetch;
  fakes::FakeClock clock;
  ui::Win32MessagePump pump;
  transfer::ProcessState state;
};

}  // namespace win32test
