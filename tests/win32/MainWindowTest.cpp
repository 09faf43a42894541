// The Windows main window over scripted devices and service replies: the first scan, the window
// menu and icon, the selection rule, device changes, the update button, the keyboard and close.
#include <gtest/gtest.h>

#include <set>

#include "Win32WindowFixture.h"
#include "quorvel/Version.h"
#include "res/Resource.h"

namespace {

using win32test::clickEntry;

class MainWindowTest : public win32test::WindowFixture {};

TEST_F(MainWindowTest, WithoutDevicesTheListIsEmptyAndTheButtonDisabled) {
  const INT_PTR result = runWindow([](CUpdaterDlg& dlg) {
    char title[32] = {};
    GetWindowTextA(dlg.GetSafeHwnd(), title, sizeof title);
    EXPECT_STREQ(title, "Quorvel");
    EXPECT_EQ(dlg.deviceList().GetCount(), 0);
    EXPECT_FALSE(dlg.updateButton().IsWindowEnabled());
    EXPECT_TRUE(dlg.registered());
    dlg.EndDialog(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  // Read after the dialog has returned. Ending with IDOK from the body leaves rescanning enabled
  // and raises no abort, unlike the close request tested further down.
  EXPECT_TRUE(state.flags.rescanEnabled);
  EXPECT_FALSE(state.flags.abortRequested);
  EXPECT_EQ(hid.registrations(), 1);
}

TEST_F(MainWindowTest, TheButtonIsEnabledExactlyWhenTheFirstScanCountsAnUpdate) {
  for (const bool updatable : {false, true}) {
    SCOPED_TRACE(updatable);
    // The test expects the reply "105" to make the device updatable and "104,0," not to. The first
    // scan alone decides the button's state, before any click.
    plug("000123", updatable ? "105" : "104,0,");
    runWindow([&](CUpdaterDlg& dlg) {
      EXPECT_EQ(dlg.updateButton().IsWindowEnabled(), updatable);
      EXPECT_EQ(dlg.deviceList().GetSelCount(), updatable ? 1 : 0);
    });
  }
}

TEST_F(MainWindowTest, TheWindowMenuEndsWithTheAboutEntryAndTheIconIsSet) {
  runWindow([](CUpdaterDlg& dlg) {
    const HMENU menu = GetSystemMenu(dlg.GetSafeHwnd(), FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    // Positions count from 0 while GetMenuItemCount counts items, so with count items, count - 2
    // is the separator and count - 1 is the About entry.
    EXPECT_EQ(GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, UINT{MF_SEPARATOR});
    EXPECT_EQ(GetMenuItemID(menu, count - 1), IDM_ABOUT);
    char text[32] = {};
    GetMenuStringA(menu, IDM_ABOUT, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "&About...");
    EXPECT_NE(SendMessageA(dlg.GetSafeHwnd(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageA(dlg.GetSafeHwnd(), WM_QUERYDRAGICON, 0, 0), 0);
  });
}

// Closes the About box from inside its modal loop, noting what the user would have seen.
struct AboutWatch {
  static inline bool seen = false;
  static inline bool ownerDisabled = false;
  static inline HWND owner = nullptr;
  static inline std::set<std::string> texts;
  // A thread timer's callback fires every 10 ms from whichever message loop is running. It keeps
  // returning until the modal About box exists, then kills its own timer so that it acts once per
  // box.
  static void CALLBACK closeIt(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND about = FindWindowA(nullptr, "About");
    if (about == nullptr) return;
    KillTimer(nullptr, timer);
    seen = true;
    for (HWND child = GetWindow(about, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      char text[128] = {};
      GetWindowTextA(child, text, sizeof text);
      texts.insert(text);
    }
    // Checked while the box is still open, because a modal box keeps its owner disabled only until
    // it closes.
    ownerDisabled = IsWindowEnabled(owner) == FALSE;
    // Posted rather than sent, so that the box closes through its own loop after this callback has
    // returned.
    PostMessageA(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
};

TEST_F(MainWindowTest, SystemCommandsSixteenToThirtyOneOpenTheAboutBox) {
  struct Case {
    WPARAM command;
    bool opens;
  };
  // 17 and 31 differ from 16 only in the low four bits, which Windows reserves for itself in a
  // WM_SYSCOMMAND's wParam. 32 is the first value past that span and must not open the box.
  for (const Case c : {Case{16, true}, Case{17, true}, Case{31, true}, Case{32, false}}) {
    SCOPED_TRACE(c.command);
    runWindow([&](CUpdaterDlg& dlg) {
      AboutWatch::seen = false;
      AboutWatch::owner = dlg.GetSafeHwnd();
      // A null window makes a thread timer, whose message any loop on this thread dispatches. That
      // includes the About box's modal loop, which the SendMessage below waits in.
      const UINT_PTR timer = SetTimer(nullptr, 0, 10, &AboutWatch::closeIt);
      // Returns when the box has been closed.
      SendMessageA(dlg.GetSafeHwnd(), WM_SYSCOMMAND, c.command, 0);
      // Where no box opened, the callback never found one and so never killed its timer. It is
      // killed here so that it cannot fire into a later case.
      KillTimer(nullptr, timer);
      EXPECT_EQ(AboutWatch::seen, c.opens);
      if (c.opens) {
        EXPECT_TRUE(AboutWatch::ownerDisabled) << "the main window waits while the box is open";
        for (const char* text : {quorvel::version::kAboutText, quorvel::version::kMakerNotice, "OK"}) {
          EXPECT_TRUE(AboutWatch::texts.contains(text)) << text;
        }
      }
      EXPECT_TRUE(IsWindowEnabled(dlg.GetSafeHwnd()));
      EXPECT_FALSE(dlg.isEnding());
    });
  }
}

TEST_F(MainWindowTest, TheSelectionRuleDeselectsEntriesWithoutFirmwareAndSetsTheButton) {
  plug("A-updatable", "105");
  plug("B-no-firmware", "");
  plug("C-current", "104,0,");
  runWindow([&](CUpdaterDlg& dlg) {
    ui::CListBox& list = dlg.deviceList();
    ASSERT_EQ(list.GetCount(), 3);
    ASSERT_GT(list.GetSel(0), 0);

    // Each click toggles its entry, as the counts show: the selection goes from {A} to {A} (B is
    // dropped again), then to {}, and finally to {C}.
    clickEntry(list.GetSafeHwnd(), 1);  // no online firmware: selected for a moment only
    EXPECT_EQ(list.GetSel(1), 0);
    EXPECT_TRUE(dlg.updateButton().IsWindowEnabled());

    clickEntry(list.GetSafeHwnd(), 0);  // the last selected entry
    EXPECT_EQ(list.GetSelCount(), 0);
    EXPECT_FALSE(dlg.updateButton().IsWindowEnabled());

    clickEntry(list.GetSafeHwnd(), 2);  // selectable although current
    EXPECT_GT(list.GetSel(2), 0);
    EXPECT_TRUE(dlg.updateButton().IsWindowEnabled());
  });
}

TEST_F(MainWindowTest, ADeviceChangeRescansWhenTheThreadDispatchesMessages) {
  plug("A", "104,0,");
  runWindow([&](CUpdaterDlg& dlg) {
    ASSERT_EQ(dlg.deviceList().GetCount(), 1);
    plug("B", "105", true);
    EXPECT_EQ(dlg.deviceList().GetCount(), 1) << "nothing happens until messages are dispatched";
    // Dispatches the queued device change, which the window answers with a rescan that lists both
    // devices.
    pump.PumpPendingMessages();
    EXPECT_EQ(dlg.deviceList().GetCount(), 2);
    EXPECT_TRUE(dlg.updateButton().IsWindowEnabled());
    EXPECT_TRUE(state.arrival.seen()) << "the empty pattern of start-up takes the first arrival";
  });
}

TEST_F(MainWindowTest, TheButtonRunsTheUpdateAndItsEndRescans) {
  plug("A", "105");
  runWindow([&](CUpdaterDlg& dlg) {
    fetch.urls.clear();
    SendMessageA(dlg.updateButton().GetSafeHwnd(), BM_CLICK, 0, 0);
    // The service offered no image (the firmware query had no reply): nothing is sent, and the
    // end of the procedure rescans and pre-selects the entry again.
    ASSERT_EQ(fetch.urls.size(), 2u);
    EXPECT_NE(fetch.urls[0].find("req=2"), std::string::npos);
    EXPECT_NE(fetch.urls[1].find("req=1"), std::string::npos);
    EXPECT_TRUE(hid.log("\\\\?\\hid#vid_1dd2&pid_1234#A").reports.empty());
    EXPECT_TRUE(state.flags.rescanEnabled);
    EXPECT_TRUE(dlg.updateButton().IsWindowEnabled());
    EXPECT_GT(dlg.deviceList().GetSel(0), 0);
  });
}

TEST_F(MainWindowTest, OnlyTheCloseRequestSetsTheAbortFlagAndReleasesTheRegistration) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM key;
    INT_PTR result;
    bool aborts;
  };
  const Case cases[] = {
      {"close request", WM_CLOSE, 0, IDCANCEL, true},
      {"Escape", WM_KEYDOWN, VK_ESCAPE, IDCANCEL, false},
      {"Enter in the list", WM_KEYDOWN, VK_RETURN, IDOK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture, and so state, lives across all the cases; the flag is reset so that each case
    // shows only its own effect.
    state.flags.abortRequested = false;
    const INT_PTR result = runWindow([&](CUpdaterDlg& dlg) {
      const HWND list = dlg.deviceList().GetSafeHwnd();
      SetFocus(list);
      // WM_CLOSE goes to the dialog itself, and the keys go to the list that holds the focus, as a
      // keyboard would deliver them.
      PostMessageA(c.message == WM_CLOSE ? dlg.GetSafeHwnd() : list, c.message, c.key, 0);
      pump.PumpPendingMessages();
      EXPECT_TRUE(dlg.isEnding());
      // Checked while the dialog is ending but before it has returned: by now only the close
      // request has released the registration.
      EXPECT_EQ(hid.registered(), !c.aborts);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(state.flags.abortRequested, c.aborts);
  }
}

}  // namespace
