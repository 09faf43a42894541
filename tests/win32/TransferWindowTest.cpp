// A whole update through the Windows main window over scripted devices: one device of each
// transfer mode, the bootloader arriving through the window's registration during its wait, and
// every byte of every report compared with the stream the devices must receive.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Win32WindowFixture.h"
#include "e2e/ReportStream.h"

namespace {

using e2e::Bytes;
using e2e::chunks;

const std::string kDirect = "\\\\?\\hid#vid_1dd2&pid_1101#a-direct";
const std::string kFramed = "\\\\?\\hid#vid_1dd2&pid_1102#b-framed";
const std::string kViaBootloader = "\\\\?\\hid#vid_1dd2&pid_1103#c-bootloader";
const std::string kBootloader = "\\\\?\\hid#vid_1dd2&pid_0001#c-bootloader-itself";
const transfer::BootloaderSignature kSignature{0x51, 0x56, 0x42};

// An image whose bytes differ from chunk to chunk and from image to image, of a size that leaves
// the last chunk partly padded.
Bytes makeImage(std::size_t size, std::uint8_t seed) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(seed + i * 7);
  return image;
}

class TransferWindowTest : public win32test::WindowFixture {
 protected:
  // A listed device of the family whose update the service offers in `mode` with `image`.
  void offer(const std::string& path, std::uint16_t productId, int mode, const Bytes& image) {
    fakes::FakeDeviceSetup setup;
    setup.path = path;
    setup.attributes = {0x1DD2, productId, 0x0104};
    setup.product = u"Demo Unit";
    const std::string serial = path.substr(path.rfind('#') + 1);
    setup.serial = std::u16string(serial.begin(), serial.end());
    hid.plug(setup);
    fetch.replies[serial] = "105";
    const std::string imageUrl = "http://service.invalid/images/" + serial + ".bin";
    char query[32];
    std::snprintf(query, sizeof query, "pid=%04x&req=2", productId);
    // Mode 1 names the bootloader's IDs, 0x1DD2 and 0x0001, in decimal.
    fetch.bodies[query] = std::to_string(mode) + (mode == 1 ? ",7634,1," : ",0,0,") + std::to_string(image.size()) +
                          "," + imageUrl;
    fetch.bodies[imageUrl] = std::string(image.begin(), image.end());
  }

  const std::vector<Bytes>& reportsTo(const std::string& path) { return hid.log(path).reports; }
};

TEST_F(TransferWindowTest, TheUpdateButtonSendsEveryReportOfEachModeByteForByte) {
  const Bytes direct = makeImage(201, 0x10);
  const Bytes framed = makeImage(95, 0x80);
  const Bytes boot = makeImage(130, 0xC3);
  offer(kDirect, 0x1101, 0, direct);
  offer(kFramed, 0x1102, 2, framed);
  offer(kViaBootloader, 0x1103, 1, boot);
  clock.onSleep = [this](int tick) {
    // The bootloader wait's third tick: the device has restarted into its bootloader.
    if (tick != 3) return;
    fakes::FakeDeviceSetup bootloader;
    bootloader.path = kBootloader;
    bootloader.attributes = {0x1DD2, 0x0001, 0x0001};
    bootloader.featureReportByteLength = 41;
    // With its strings, so that the closing rescan lists it without retrying them on the clock.
    bootloader.product = u"Bootloader";
    bootloader.serial = u"c-bootloader-itself";
    hid.plug(bootloader, /*notify=*/true);
  };
  // The wait's ticks until the bootloader got its first report: the window sees the arrival when
  // its pump next delivers the registration's signal.
  int ticksBeforeBootloader = -1;
  hid.onReport = [&](const std::string& path) {
    if (path == kBootloader && ticksBeforeBootloader < 0) ticksBeforeBootloader = clock.sleeps();
  };

  runWindow(
      [&](CUpdaterDlg& dlg) {
        ASSERT_EQ(dlg.deviceList().GetCount(), 3);
        ASSERT_EQ(dlg.deviceList().GetSelCount(), 3);
        ASSERT_TRUE(dlg.updateButton().IsWindowEnabled());
        SendMessageA(dlg.updateButton().GetSafeHwnd(), BM_CLICK, 0, 0);
        EXPECT_TRUE(state.flags.rescanEnabled) << "the update ran to its end";
      },
      kSignature);

  // The list is sorted by its texts, which differ in the serial numbers alone: the devices are
  // worked on in this order, all from one report buffer, so that each report carries what the
  // earlier ones left beyond its own layout.
  e2e::ReportStream expected;
  std::vector<Bytes> toDirect;
  for (std::size_t k = 0; k < chunks(direct); ++k) toDirect.push_back(expected.raw(direct, k, 65));
  std::vector<Bytes> toFramed = {expected.framed(0x01, 65)};
  for (std::size_t k = 0; k < chunks(framed); ++k) toFramed.push_back(expected.framed(0x02, 65, &framed, k));
  toFramed.push_back(expected.framed(0x03, 65));
  const std::vector<Bytes> toViaBootloader = {expected.entry(kSignature, 65)};
  std::vector<Bytes> toBootloader;
  for (std::size_t k = 0; k < chunks(boot); ++k) toBootloader.push_back(expected.raw(boot, k, 41));

  EXPECT_EQ(reportsTo(kDirect), toDirect);
  EXPECT_EQ(reportsTo(kFramed), toFramed);
  EXPECT_EQ(reportsTo(kViaBootloader), toViaBootloader);
  EXPECT_EQ(reportsTo(kBootloader), toBootloader);
  ASSERT_EQ(toDirect.size(), 6u);
  EXPECT_EQ(toDirect.back()[2], 0xFF) << "the last chunk is padded with the erased state of flash";
  EXPECT_GE(ticksBeforeBootloader, 3) << "the bootloader was used only once it had arrived";
  EXPECT_EQ(clock.sleeps() - ticksBeforeBootloader, 6000) << "then the final wait ran to its end (nothing came back)";
  EXPECT_EQ(hid.openHandles(), 0);
}

}  // namespace
