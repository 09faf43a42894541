// The window chrome: system commands, the About box and the minimised window's icon position.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "WindowFixture.h"
#include "app/qt/CAboutDlg.h"
#include "app/qt/CUpdaterApp.h"

namespace {

// The expected points fit (size - 32 + 1) / 2 under C++ division, which truncates toward zero:
// width 0 gives -31 / 2 = -15, not the -16 a floor would give, and height 29 gives -2 / 2 = -1
// while height 30 gives -1 / 2 = 0.
TEST(iconPosition, CentresSignedAndTruncatesTowardZero) {
  struct Case {
    int width, height, x, y;
  };
  const Case cases[] = {{0, 0, -15, -15}, {100, 50, 34, 9}, {33, 31, 1, 0}, {30, 29, 0, -1}, {-10, 64, -20, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    // The icon is 32 by 32 in every case, so only the window size varies.
    EXPECT_EQ(iconPosition(c.width, c.height, 32, 32), QPoint(c.x, c.y));
  }
}

// Runs `action` and reports whether an About box was opened by it; closes the box if so.
bool opensAboutBox(const std::function<void()>& action) {
  bool opened = false;
  // Armed before `action` runs, because an action that opens a modal box does not return until the
  // box ends; the zero timer then fires inside that box's own event loop.
  QTimer::singleShot(0, [&opened] {
    if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
      opened = true;
      // Ending the box ends its modal loop, so `action` returns and the next case starts clean.
      about->EndDialog(ui::IDOK);
    }
  });
  action();
  // When `action` opened nothing, the zero timer is still queued; this runs it now, so it finds no
  // modal box and cannot fire during a later case.
  QCoreApplication::processEvents();
  return opened;
}

using ChromeTest = WindowFixture;

TEST_F(ChromeTest, SystemCommandsFrom16To31OpenTheAboutBox) {
  runWindow([this](CUpdaterDlg& dlg) {
    struct Case {
      std::uint32_t command;
      bool opens;
    };
    // 15 and 32 sit just outside the range, and 0xF010 is far above it, so both edges and a
    // distant value are covered.
    for (const Case c : {Case{16, true}, Case{17, true}, Case{31, true}, Case{32, false}, Case{15, false},
                         Case{0xF010, false}}) {
      SCOPED_TRACE(c.command);
      EXPECT_EQ(opensAboutBox([&] { dlg.SendSysCommand(c.command, 0); }), c.opens);
      // No command in the range, or beside it, ends the window.
      EXPECT_TRUE(dlg.isRunning());
    }
    // None of the commands above counts as a close request.
    EXPECT_FALSE(state.flags.abortRequested);
    // Close is the close request.
    EXPECT_FALSE(opensAboutBox([&] { dlg.SendSysCommand(ui::SC_CLOSE, 0); }));
    EXPECT_TRUE(state.flags.abortRequested);
  });
}

TEST_F(ChromeTest, TheWindowMenuChoiceOpensTheAboutBox) {
  runWindow([](CUpdaterDlg& dlg) {
    const auto& entries = dlg.GetSystemMenu()->entries();
    // MainWindowTest checks that the menu's last entry carries command 16, which lies within the
    // range tested above.
    EXPECT_TRUE(opensAboutBox([&] { dlg.SendSysCommand(entries.back().command, 0); }));
    dlg.EndDialog(ui::IDOK);
  });
}

TEST_F(ChromeTest, F1ShowsTheHelp) {
  CUpdaterApp app(UpdaterEnvironment{{hid, fetch, clock, service.baseUrl()}, pump, std::nullopt});
  QString shown;
  // Fires once InitInstance has started the window's event loop; a failed ASSERT returns only from
  // this lambda.
  QTimer::singleShot(0, [&] {
    CUpdaterDlg* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Queued before the key press so that it fires inside the modal message box that F1 opens;
    // accepting the box lets keyClick return.
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown = box->text();
        box->accept();
      }
    });
    QTest::keyClick(window, Qt::Key_F1);
    // Ends the window, which lets InitInstance return.
    window->EndDialog(ui::IDOK);
  });
  EXPECT_FALSE(app.InitInstance());
  EXPECT_TRUE(shown.contains("Update Firmware"));
  EXPECT_TRUE(shown.contains("70-quorvel.rules"));
}

TEST(AboutBox, ShowsTheReleaseAndEndsByEachOfItsWays) {
  struct Case {
    const char* name;
    std::function<void(CAboutDlg&)> end;
    int result;
  };
  // Enter and the OK button give IDOK; Escape and the close box give IDCANCEL.
  const Case cases[] = {
      {"OK button", [](CAboutDlg& box) { box.findChild<QPushButton*>()->click(); }, ui::IDOK},
      {"Enter", [](CAboutDlg& box) { QTest::keyClick(&box, Qt::Key_Return); }, ui::IDOK},
      {"Escape", [](CAboutDlg& box) { QTest::keyClick(&box, Qt::Key_Escape); }, ui::IDCANCEL},
      {"close box", [](CAboutDlg& box) { box.close(); }, ui::IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAboutDlg box;
    QStringList texts;
    // With `box` as the timer's context, the lambda runs inside DoModal's loop while the labels
    // are still shown.
    QTimer::singleShot(0, &box, [&] {
      for (const QLabel* label : box.findChildren<QLabel*>()) texts << label->text();
      EXPECT_TRUE(box.findChild<QPushButton*>()->isDefault());
      c.end(box);
    });
    EXPECT_EQ(box.DoModal(), c.result);
    EXPECT_EQ(box.windowTitle(), "About");
    EXPECT_TRUE(texts.contains("Quorvel v1.02"));
    // The title is still read after the dialog has ended, and the box is hidden by then.
    EXPECT_FALSE(box.isVisible());
  }
}

}  // namespace
