// The update through the real main window: the Qt pump runs the other handlers nested, device
// changes arrive on the registration's descriptor, and the window's end waits for the update.
#include <gtest/gtest.h>

#include <httplib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "WindowFixture.h"
#include "app/qt/CAboutDlg.h"

namespace {

// The listed device; kBoot is the device that appears once the update has sent its entry report.
const std::string kListed = "/dev/hidraw0#VID_1DD2&PID_1234#0003:1DD2:1234.0001";
const std::string kBoot = "/dev/hidraw1#VID_1DD2&PID_0001#0003:1DD2:0001.0002";

class UpdateWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    service.route(testsupport::TestService::kFirmwarePath, [this](const httplib::Request& req, httplib::Response& res) {
      // Queries with req=1 are status queries and get statusReply; every other query gets
      // firmwareReply.
      res.set_content(req.get_param_value("req") == "1" ? statusReply : firmwareReply, "text/plain");
    });
    service.serveText("/image.bin", std::string(200, 'x'));
    fakes::FakeDeviceSetup setup;
    setup.path = kListed;
    setup.attributes = {0x1DD2, 0x1234, 0x0104};
    setup.product = u"Demo Unit";
    setup.serial = u"000123";
    hid.plug(setup);
  }

  void offer(int mode) {
    // The fourth field is the image size, 200, matching the 200-byte image served at /image.bin;
    // the URL comes last.
    firmwareReply = std::to_string(mode) + ",7634,1,200," + service.url("/image.bin");
  }

  // Runs the window and presses the update button once it is shown; `afterUpdate` runs when the
  // update handler has returned, if the window is still running then.
  int runUpdate(const std::function<void()>& afterUpdate = {}) {
    return runWindow(
        [afterUpdate](CUpdaterDlg& dlg) {
          ASSERT_TRUE(dlg.updateButton()->isEnabled());
          // click() runs the update handler synchronously, so afterUpdate runs only once the
          // update has returned.
          dlg.updateButton()->click();
          // A window ended during the update, for example by a close request, skips afterUpdate.
          if (afterUpdate && dlg.isRunning()) afterUpdate();
        },
        transfer::BootloaderSignature{1, 2, 3});
  }

  std::size_t reportsTo(const std::string& path) { return hid.log(path).reports.size(); }

  std::string statusReply = "105";
  std::string firmwareReply;
};

TEST_F(UpdateWindowTest, TheBootloaderArrivesThroughTheRegistrationDuringTheWait) {
  offer(1);
  clock.onSleep = [this](int tick) {
    // The bootloader is plugged with a notification at the third sleep of the wait, so it arrives
    // through the registration rather than through a scan.
    if (tick == 3) {
      fakes::FakeDeviceSetup boot;
      boot.path = kBoot;
      hid.plug(boot, /*notify=*/true);
    }
  };
  runUpdate([this] { dialog->EndDialog(ui::IDOK); });
  EXPECT_EQ(state.arrival.path(), kBoot);
  EXPECT_EQ(reportsTo(kListed), 1U) << "the bootloader-entry report";
  EXPECT_EQ(reportsTo(kBoot), 5U) << "the image, in five chunks";
  // The three sleeps of the bootloader wait, then a final wait of 6000 sleeps, since no device
  // came back.
  EXPECT_EQ(clock.sleeps(), 3 + 6000) << "the bootloader wait, then the final wait (no device came back)";
  EXPECT_TRUE(state.flags.rescanEnabled);
}

TEST_F(UpdateWindowTest, ACloseRequestDuringTheTransferAbortsItAndEndsTheWindow) {
  offer(0);
  hid.onReport = [this](const std::string&) {
    // Queued rather than called directly, so the close runs from the pump's nested event dispatch
    // after the second chunk, not inside the report callback.
    if (reportsTo(kListed) == 2) QMetaObject::invokeMethod(dialog.get(), [this] { dialog->close(); }, Qt::QueuedConnection);
  };
  const int result = runUpdate();
  EXPECT_EQ(result, ui::IDCANCEL);
  EXPECT_TRUE(state.flags.abortRequested);
  EXPECT_EQ(reportsTo(kListed), 2U) << "the pump after the second chunk ran the close request";
  EXPECT_EQ(hid.openHandles(), 0);
  EXPECT_FALSE(state.flags.rescanEnabled);
  EXPECT_FALSE(dialog->updateButton()->isEnabled());
  EXPECT_FALSE(dialog->deviceList()->isEnabled());
  // The transfer stops and the controls stay disabled, while the entry that was updated stays
  // selected.
  EXPECT_GT(dialog->deviceList()->GetSel(0), 0);
}

TEST_F(UpdateWindowTest, EscapeDuringTheUpdateEndsTheWindowOnlyAfterTheUpdateAndKeepsItVisible) {
  offer(0);
  bool visibleAfterEscape = true;
  hid.onReport = [this, &visibleAfterEscape](const std::string&) {
    if (reportsTo(kListed) == 1) {
      // Posted, not sent, so the pump handles the Escape between chunks while the update carries
      // on.
      QCoreApplication::postEvent(dialog.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    } else {
      // Every later report checks that the window is still shown, so the Escape must not hide it
      // before the update ends.
      visibleAfterEscape = visibleAfterEscape && dialog->isVisible();
    }
  };
  const int result = runUpdate();
  EXPECT_EQ(result, ui::IDCANCEL);
  EXPECT_FALSE(state.flags.abortRequested) << "Escape does not stop the update";
  // Mode 0 sends all five chunks to the listed device, with no bootloader device involved.
  EXPECT_EQ(reportsTo(kListed), 5U);
  EXPECT_TRUE(visibleAfterEscape);
  EXPECT_EQ(clock.sleeps(), 6000) << "the final wait ran to its end";
  EXPECT_TRUE(state.flags.rescanEnabled);
}

TEST_F(UpdateWindowTest, TheAboutBoxOpenedDuringTheUpdateHoldsItUntilClosed) {
  offer(0);
  std::size_t reportsWhileOpen = 0;
  hid.onReport = [this, &reportsWhileOpen](const std::string&) {
    if (reportsTo(kListed) != 1) return;
    QTimer::singleShot(0, dialog.get(), [this, &reportsWhileOpen] {
      // Queued before SendSysCommand so it fires inside the About box's modal loop; a failed
      // ASSERT here returns only from this lambda.
      QTimer::singleShot(0, [this, &reportsWhileOpen] {
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->windowTitle(), "About");
        // Still 1 here, since the transfer does not go on while the box is open.
        reportsWhileOpen = reportsTo(kListed);
        QTest::keyClick(about, Qt::Key_Escape);
      });
      // Opens the About box from the pump's nested dispatch after the first report.
      dialog->SendSysCommand(16, 0);
    });
  };
  runUpdate([this] { dialog->EndDialog(ui::IDOK); });
  EXPECT_EQ(reportsWhileOpen, 1U);
  EXPECT_EQ(reportsTo(kListed), 5U);
}

TEST_F(UpdateWindowTest, DeviceChangesAreHandledOnlyWhileEventsAreDispatched) {
  runWindow([this](CUpdaterDlg& dlg) {
    service.clearRequests();
    // Armed with a part of kBoot's path, so that the arrival of kBoot is recorded.
    state.arrival.arm("PID_0001");
    fakes::FakeDeviceSetup boot;
    boot.path = kBoot;
    hid.plug(boot, /*notify=*/true);
    EXPECT_FALSE(state.arrival.seen()) << "nothing happens before events are dispatched";
    EXPECT_TRUE(service.requests().empty());
    // Dispatching the registration's event runs the device-change handler, which records the
    // arrival and then rescans.
    QCoreApplication::processEvents();
    EXPECT_TRUE(state.arrival.seen());
    EXPECT_EQ(state.arrival.path(), kBoot);
    // The rescan queries the service once, for the listed device only.
    EXPECT_EQ(service.requests().size(), 1U) << "the rescan: one status query, for the listed device alone";
    dlg.EndDialog(ui::IDOK);
  });
}

}  // namespace
