// The native controls behind ui/'s interfaces, as the main window's template makes them: the
// sorted multiple-selection list box with its item values, the smooth progress bar, the button.
#include <gtest/gtest.h>

#include "Win32WindowFixture.h"
#include "res/Resource.h"
#include "ui/win32/CControls.h"
#include "ui/win32/CDialog.h"

namespace {

// The main window's template with its controls bound, and every selection change counted.
class ControlsDialog final : public ui::CDialog {
 public:
  // Built from the main window's template with no parent window.
  ControlsDialog() : ui::CDialog(IDD_MAIN_DIALOG, nullptr) {}
  ui::CListBox list;
  ui::CProgressCtrl progress;
  ui::CButton button;
  // Counts only the selection-change notifications that come from the device list.
  int selChanges = 0;

 protected:
  // Binds each member to its control in the template, so the tests drive the native controls
  // themselves.
  void DoDataExchange() override {
    ui::DDX_Control(m_hWnd, IDC_DEVICE_LIST, list);
    ui::DDX_Control(m_hWnd, IDC_PROGRESS, progress);
    ui::DDX_Control(m_hWnd, IDC_UPDATE_BUTTON, button);
  }
  bool OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) override {
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_DEVICE_LIST && HIWORD(wParam) == LBN_SELCHANGE) ++selChanges;
    return false;
  }
};

class ControlsTest : public win32test::WindowFixture {
 protected:
  // The body runs inside the modal loop, while the dialog and its controls exist.
  void run(const std::function<void(ControlsDialog&)>& body) {
    ControlsDialog dialog;
    win32test::runModal(dialog, [&] { body(dialog); });
  }
};

TEST_F(ControlsTest, TheListInsertsSortedAndItemValuesTravelWithTheirEntries) {
  run([](ControlsDialog& d) {
    EXPECT_EQ(d.list.AddString("Pedal Box"), 0);
    d.list.SetItemData(0, 7);
    // Ignoring case, "button board" sorts before "Pedal Box" and "Demo Unit" falls between them,
    // so the values set at index 0 move down as entries are inserted.
    EXPECT_EQ(d.list.AddString("button board"), 0) << "letter case is ignored";
    d.list.SetItemData(0, 8);
    EXPECT_EQ(d.list.AddString("Demo Unit"), 1);
    d.list.SetItemData(1, 9);
    ASSERT_EQ(d.list.GetCount(), 3);
    EXPECT_EQ(d.list.GetText(2), "Pedal Box");
    EXPECT_EQ(d.list.GetItemData(0), 8u);
    EXPECT_EQ(d.list.GetItemData(1), 9u);
    EXPECT_EQ(d.list.GetItemData(2), 7u);
    EXPECT_EQ(d.list.GetSelCount(), 0) << "entries come unselected";
    d.list.ResetContent();
    EXPECT_EQ(d.list.GetCount(), 0);
  });
}

TEST_F(ControlsTest, TheProgramSelectsSilentlyAndEachClickTogglesOneEntry) {
  run([](ControlsDialog& d) {
    for (const char* text : {"a", "b", "c"}) d.list.AddString(text);
    d.list.SetSel(true, 1);
    d.list.SetSel(true, 2);
    EXPECT_EQ(d.list.GetSelCount(), 2);
    EXPECT_EQ(d.selChanges, 0) << "a change the program makes raises no selection change";
    // Win32 reads index -1 as every entry; the selection count stays at 2 because the wrapper does
    // not pass -1 on.
    d.list.SetSel(false, -1);
    EXPECT_EQ(d.list.GetSelCount(), 2) << "the program never means every entry at once";

    // A simulated user click, unlike SetSel, raises a selection change; two clicks give selChanges
    // of 2.
    win32test::clickEntry(d.list.GetSafeHwnd(), 0);
    EXPECT_GT(d.list.GetSel(0), 0);
    EXPECT_EQ(d.list.GetSelCount(), 3);
    win32test::clickEntry(d.list.GetSafeHwnd(), 2);
    EXPECT_EQ(d.list.GetSel(2), 0);
    EXPECT_EQ(d.list.GetSelCount(), 2);
    EXPECT_EQ(d.selChanges, 2);
  });
}

TEST_F(ControlsTest, TheBarShowsAPositionOutsideItsRangeAtTheNearerBound) {
  run([](ControlsDialog& d) {
    d.progress.SetRange(0, 10000);
    struct Case {
      int set;
      int shown;
    };
    // 40000 shows as the upper bound 10000, and -5 as the lower bound 0.
    for (const Case c : {Case{0, 0}, Case{5000, 5000}, Case{10000, 10000}, Case{40000, 10000}, Case{-5, 0}}) {
      d.progress.SetPos(c.set);
      EXPECT_EQ(d.progress.GetPos(), c.shown) << c.set;
    }
    d.progress.SetRange(0, 6000);
    EXPECT_EQ(d.progress.GetUpper(), 6000);
  });
}

TEST_F(ControlsTest, TheButtonStartsDisabledAsTheTemplateSays) {
  run([](ControlsDialog& d) {
    EXPECT_FALSE(d.button.IsWindowEnabled());
    d.button.EnableWindow(true);
    EXPECT_TRUE(d.button.IsWindowEnabled());
  });
}

}  // namespace
