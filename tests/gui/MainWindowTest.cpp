// The main window under the offscreen platform: first scan, selection rule, keyboard and close.
#include <gtest/gtest.h>

#include <httplib.h>

#include <map>

#include "WindowFixture.h"

namespace {

class MainWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    // Each query is answered by the reply stored for its "sn" parameter; a serial with no stored
    // reply gets an empty body.
    service.route(testsupport::TestService::kFirmwarePath, [this](const httplib::Request& req, httplib::Response& res) {
      const auto it = replies.find(req.get_param_value("sn"));
      res.set_content(it == replies.end() ? std::string() : it->second, "text/plain");
    });
  }

  void plug(const std::string& serial, const std::string& reply) {
    fakes::FakeDeviceSetup setup;
    // The serial is part of the path, so each plugged serial gets its own path.
    setup.path = "/dev/hidraw-" + serial + "#VID_1DD2&PID_1234#0003:1DD2:1234.0001";
    setup.attributes = {0x1DD2, 0x1234, 0x0104};
    setup.product = u"Demo Unit";
    setup.serial = std::u16string(serial.begin(), serial.end());
    hid.plug(setup);
    // Storing the reply after plugging is enough, because the window's first scan queries the
    // service only once it runs.
    replies[serial] = reply;
  }

  void click(ui::CListBox& list, int index) { testsupport::clickEntry(list, index); }

  std::map<std::string, std::string> replies;
};

TEST_F(MainWindowTest, WithoutDevicesTheListIsEmptyAndTheButtonDisabled) {
  const int result = runWindow([](CUpdaterDlg& dlg) {
    EXPECT_EQ(dlg.windowTitle(), "Quorvel");
    EXPECT_EQ(dlg.deviceList()->GetCount(), 0);
    EXPECT_FALSE(dlg.updateButton()->isEnabled());
    dlg.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(result, ui::IDOK);
  // The rescan flag is left on after the window ends, and the window registered for device changes
  // exactly once.
  EXPECT_TRUE(state.flags.rescanEnabled);
  EXPECT_EQ(hid.registrations(), 1);
}

TEST_F(MainWindowTest, TheButtonIsEnabledExactlyWhenTheFirstScanCountsAnUpdate) {
  for (const bool updatable : {false, true}) {
    SCOPED_TRACE(updatable);
    // "105" is the reply that counts as an update and "104,0," the one that does not; the first
    // scan selects the updatable entry.
    plug("000123", updatable ? "105" : "104,0,");
    runWindow([&](CUpdaterDlg& dlg) {
      EXPECT_EQ(dlg.updateButton()->isEnabled(), updatable);
      EXPECT_EQ(dlg.deviceList()->GetSelCount(), updatable ? 1 : 0);
      if (updatable) {
        // Only when the button is enabled does it hold the first focus;
        // EnterOnTheFocusedButtonStartsTheUpdate relies on this.
        EXPECT_TRUE(dlg.updateButton()->hasFocus()) << "the enabled button takes the first focus";
      }
      dlg.EndDialog(ui::IDOK);
    });
  }
}

TEST_F(MainWindowTest, TheSelectionRuleDeselectsEntriesWithoutFirmwareAndSetsTheButton) {
  plug("A-updatable", "105");
  plug("B-no-firmware", "");
  plug("C-current", "104,0,");
  runWindow([&](CUpdaterDlg& dlg) {
    ui::CListBox& list = *dlg.deviceList();
    ASSERT_EQ(list.GetCount(), 3);
    ASSERT_GT(list.GetSel(0), 0);

    // The click selects the entry, then the selection rule clears it again because the service
    // offered nothing for it; the other entry stays selected and the button stays on.
    click(list, 1);  // no online firmware: selected for a moment only
    EXPECT_EQ(list.GetSel(1), 0);
    EXPECT_TRUE(dlg.updateButton()->isEnabled());

    // Deselecting the last selected entry leaves nothing selected, which turns the button off.
    click(list, 0);  // the last selected entry
    EXPECT_EQ(list.GetSelCount(), 0);
    EXPECT_FALSE(dlg.updateButton()->isEnabled());

    click(list, 2);  // selectable although current
    EXPECT_GT(list.GetSel(2), 0);
    EXPECT_TRUE(dlg.updateButton()->isEnabled());
    dlg.EndDialog(ui::IDOK);
  });
}

TEST_F(MainWindowTest, EnterInTheListEndsTheWindowWhateverTheButton) {
  for (const bool updatable : {false, true}) {
    SCOPED_TRACE(updatable);
    plug("000123", updatable ? "105" : "");
    // Cleared before each run, since the service keeps its requests between the two iterations.
    service.clearRequests();
    const int result = runWindow([](CUpdaterDlg& dlg) {
      dlg.deviceList()->setFocus();
      QTest::keyClick(dlg.deviceList(), Qt::Key_Return);
    });
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_FALSE(state.flags.abortRequested);
    // Only the status query of the first scan reached the service, so Enter in the list ended the
    // window without starting an update.
    EXPECT_EQ(service.requests().size(), 1U) << "the first scan's status query alone: no update started";
  }
}

TEST_F(MainWindowTest, EnterOnTheFocusedButtonStartsTheUpdate) {
  plug("000123", "105");
  const int result = runWindow([&](CUpdaterDlg& dlg) {
    ASSERT_TRUE(dlg.updateButton()->hasFocus());
    // Enter on the focused default button clicks it, and the update runs inside that click before
    // keyClick returns.
    QTest::keyClick(dlg.updateButton(), Qt::Key_Return);
    EXPECT_TRUE(dlg.isRunning()) << "the window goes on after the update";
    dlg.EndDialog(ui::IDOK);
  });
  EXPECT_EQ(result, ui::IDOK);
  const std::vector<std::string> requests = service.requests();
  ASSERT_EQ(requests.size(), 3U) << "status query, firmware query, status query of the final rescan";
  // The firmware query names the device by its two identifiers in lower-case hex, with req=2.
  EXPECT_EQ(requests[1], "/scripts/firmware.php?vid=1dd2&pid=1234&req=2");
}

TEST_F(MainWindowTest, EscapeEndsTheWindowWithoutTheCloseRequest) {
  const int result = runWindow([](CUpdaterDlg& dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); });
  EXPECT_EQ(result, ui::IDCANCEL);
  EXPECT_FALSE(state.flags.abortRequested);
  // Escape ends the window with IDCANCEL but is not a close request: the abort flag stays off and
  // the registration stays held.
  EXPECT_TRUE(hid.registered()) << "the registration is not released";
}

TEST_F(MainWindowTest, TheCloseRequestSetsTheAbortFlagAndReleasesTheRegistration) {
  // A close request also gives IDCANCEL, but it sets the abort flag and releases the registration.
  const int result = runWindow([](CUpdaterDlg& dlg) { dlg.close(); });
  EXPECT_EQ(result, ui::IDCANCEL);
  EXPECT_TRUE(state.flags.abortRequested);
  EXPECT_FALSE(hid.registered());
}

TEST_F(MainWindowTest, TheWindowMenuEndsWithTheAboutEntryAfterASeparator) {
  runWindow([](CUpdaterDlg& dlg) {
    const auto& entries = dlg.GetSystemMenu()->entries();
    ASSERT_GE(entries.size(), 2U);
    EXPECT_TRUE(entries[entries.size() - 2].separator);
    // Command 16 is the lowest value of the range that ChromeTest shows opening the About box.
    EXPECT_EQ(entries.back().command, 16U);
    EXPECT_EQ(entries.back().text, "&About...");
    dlg.EndDialog(ui::IDOK);
  });
}

}  // namespace
