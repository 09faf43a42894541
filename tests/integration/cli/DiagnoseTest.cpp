// quorvel-cli diagnose over fake sysfs trees, with a node the user may not open, and the local
// firmware service: what it finds, what it advises, and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Capture.h"
#include "FakeSysfs.h"
#include "LockedNode.h"
#include "cli/CommandLine.h"
#include "fakes/FakeClock.h"
#include "hid/linux/HidrawSystem.h"
#include "service/curl/CurlFetch.h"
#include "sim/FirmwareService.h"

namespace {

namespace fs = std::filesystem;
using hidtest::FakeHidraw;
using hidtest::FakeSysfs;

// The bootloader signature every test passes unless a case clears it; the last table case shows
// that without one, the report says an update through a bootloader sends nothing.
constexpr transfer::BootloaderSignature kSignature = {0x51, 0x56, 0x42};

// The kernel name carries bus, vendor, product and instance, and the report takes the ids from it:
// "0003:1DD2:0010.0001" is listed as 1dd2:0010, and a node that cannot be opened still shows these
// ids.
FakeHidraw usbDevice(std::uint32_t node, const std::string& kernelName, const char* standIn, const char* product,
                     const char* serial) {
  FakeHidraw d;
  d.node = node;
  d.kernelName = kernelName;
  d.standIn = standIn;
  d.usb.product = product;
  d.usb.serial = serial;
  return d;
}

// Every offer is release 200. In the expected reports, only the entries with mode 1 appear under
// Bootloaders, with their boot ids written as vvvv:pppp. The mode-0 entry, whose boot ids are
// zero, gets no bootloader line.
sim::CatalogEntry offer(std::uint16_t vendorId, std::uint16_t productId, std::uint32_t mode, std::uint16_t bootVendorId,
                        std::uint16_t bootProductId) {
  return {vendorId, productId, sim::Release{200, mode, bootVendorId, bootProductId, sim::makeImage(80, productId)}};
}

// Each test builds the tree first, then serves a catalog, then calls diagnose. Diagnose reads both
// the tree and baseUrl, so neither step may come after it.
class DiagnoseTest : public testing::Test {
 protected:
  // Runs diagnose with the tree's nodes; the lines it printed, the service's URL written as URL.
  int diagnose(std::vector<std::string>& lines) {
    // The hidraw system walks the fake tree's roots, its dev folder included, so the nodes added
    // by a test are the only ones found.
    hid::HidrawSystem hid(tree->roots());
    service::CurlFetch fetch;
    fakes::FakeClock clock;
    const testsupport::Capture out;
    const testsupport::Capture err;
    // The tree's root goes in last; the second test creates etc/udev/rules.d and
    // usr/local/lib/udev/rules.d under it and expects the report to find rule files there.
    const cli::CliEnvironment environment{hid,      fetch, clock, baseUrl, signature, {out.file(), err.file(), false},
                                          tree->root()};
    // The command must run as an ordinary user so that the permissions lockNode sets take effect.
    // When that user cannot be made active, -1 comes back, and both tests turn it into a skip.
    const testsupport::OrdinaryUser user;
    if (!user.active()) return -1;
    const int status = cli::runCommandLine({"diagnose"}, environment);
    lines = out.lines();
    for (std::string& line : lines) {
      // This replaces the first occurrence of the address, so expected lines need not spell out
      // the port. serve must have run first: with an empty baseUrl, find returns 0 and every line
      // would get "URL" put in front.
      if (const auto at = line.find(baseUrl); at != std::string::npos) line.replace(at, baseUrl.size(), "URL");
    }
    return status;
  }

  // A fresh tree, which an ordinary user may read as everyone may read /sys.
  void freshTree() {
    tree = std::make_unique<FakeSysfs>();
    // With perm_options::add, the owner's bits stay as they are, and only group and others gain
    // read and search.
    fs::permissions(tree->root(), fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
  }

  std::unique_ptr<FakeSysfs> tree;
  std::unique_ptr<sim::FirmwareService> service;
  std::string baseUrl;
  // The fixture lives through the whole table loop, so the loop sets this again in every case
  // rather than inheriting the previous value.
  std::optional<transfer::BootloaderSignature> signature = kSignature;

  void serve(std::vector<sim::CatalogEntry> catalog) {
    // Assigning a new service destroys the previous one, which closes its port.
    service = std::make_unique<sim::FirmwareService>(std::move(catalog));
    // This is copied rather than read through the pointer, so that after service.reset() the
    // diagnosis still queries the old address and meets the refusal.
    baseUrl = service->baseUrl();
  }
};

// Node 2 has another vendor and is left out of the list. Node 1 is locked, which is one problem.
// The bootloader abcd:0001 is not covered by the rule, which is the second. Two problems give exit
// status 1.
TEST_F(DiagnoseTest, FindsTheNodeTheUserMayNotOpenAndTheBootloaderTheRuleDoesNotCover) {
  freshTree();
  tree->add(usbDevice(0, "0003:1DD2:0010.0001", "/dev/null", "Pedal Box", "A1001"));
  tree->add(usbDevice(1, "0003:1DD2:0020.0002", "/dev/zero", "Button Board", "B2002"));
  tree->add(usbDevice(2, "0003:1DD3:0001.0003", "/dev/full", "Other Maker", "F6006"));  // not of the family
  tree->add(usbDevice(3, "0003:16C0:05B4.0004", "/dev/random", "Demo Unit", "000123"));
  // Locking hidraw1 makes its open fail with EACCES, which is reported as errno 13. The node is
  // still listed, but without product or serial.
  testsupport::lockNode(tree->roots().dev / "hidraw1", tree->root());
  serve({offer(0x1DD2, 0x0020, 1, 0x1DD2, 0x0001), offer(0x16C0, 0x05B4, 1, 0xABCD, 0x0001),
         offer(0x1DD2, 0x0010, 0, 0, 0)});

  std::vector<std::string> lines;
  const int status = diagnose(lines);
  if (status < 0) GTEST_SKIP() << "running as root without the right to change the filesystem user";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Devices of the family (hidraw):",
                       "  /dev/hidraw0  1dd2:0010  Pedal Box, A1001: can be opened",
                       "  /dev/hidraw1  1dd2:0020: cannot be opened: Permission denied (errno 13)",
                       "  /dev/hidraw3  16c0:05b4  Demo Unit, 000123: can be opened",
                       "  The udev rule that lets the user at the seat open the family's devices (70-quorvel.rules) "
                       "is missing.",
                       "  Install it, then unplug and replug the devices:",
                       "    quorvel-cli diagnose --udev-rule | sudo tee /etc/udev/rules.d/70-quorvel.rules >/dev/null",
                       "    sudo udevadm control --reload",
                       "    sudo udevadm trigger --subsystem-match=hidraw",
                       "",
                       "Firmware service: URL",
                       "  answers",
                       "",
                       "Bootloaders:",
                       "  1dd2:0020 is flashed through its bootloader 1dd2:0001: the udev rule covers it",
                       "  16c0:05b4 is flashed through its bootloader abcd:0001: the udev rule does not cover it, so "
                       "the device would restart into a bootloader that",
                       "    cannot be opened and stay there until it is replugged. This rule line covers it:",
                       "      SUBSYSTEM==\"hidraw\", ATTR{device/modalias}==\"hid:b0003g????v0000ABCDp00000001\", "
                       "TAG+=\"uaccess\"",
                       "    Install it before updating:",
                       "      echo 'SUBSYSTEM==\"hidraw\", ATTR{device/modalias}==\"hid:b0003g????v0000ABCDp00000001\", "
                       "TAG+=\"uaccess\"' | sudo tee -a /etc/udev/rules.d/70-quorvel-bootloader.rules >/dev/null",
                       "      sudo udevadm control --reload",
                       "",
                       "2 problems found.",
                   }));
}

// Every case starts from a fresh tree holding at most one device, hidraw4, and a one-entry
// catalog, then changes one thing. Only the unchanged case exits with 0.
TEST_F(DiagnoseTest, SaysWhatIsMissingAndSucceedsOnlyWhenNothingIs) {
  enum Change { kNothing, kRuleInstalled, kRuleUnderUsrLocal, kServiceDown, kNoDevice, kNoSignature };
  const struct {
    const char* name;
    Change change;
    int status;
    std::string line;  // a line the diagnosis must hold
  } cases[] = {
      {"everything in place", kNothing, 0, "Everything an update needs is in place."},
      {"the rule installed, the node locked", kRuleInstalled, 1,
       "  The udev rule is installed (/etc/udev/rules.d/70-quorvel.rules), yet this user may not open the nodes "
       "above. The rule"},
      {"the rule where udev does not look", kRuleUnderUsrLocal, 1,
       "  (It lies in /usr/local/lib/udev/rules.d, where an install into /usr/local puts it; udev does not read that "
       "folder.)"},
      {"the service down", kServiceDown, 1,
       "  does not answer (no connection, or a status other than 2xx): no device can be updated"},
      {"no device", kNoDevice, 1, "  none attached: there is nothing to update"},
      {"no bootloader signature", kNoSignature, 1,
       "  1dd2:0020 is flashed through its bootloader 1dd2:0001: this build has no bootloader signature, so its "
       "update sends nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshTree();
    // In the kNoDevice case the tree stays empty, and the report says there is nothing to update.
    if (c.change != kNoDevice) tree->add(usbDevice(4, "0003:1DD2:0020.0005", "/dev/null", "Button Board", "B2002"));
    if (c.change == kRuleInstalled || c.change == kRuleUnderUsrLocal) {
      testsupport::lockNode(tree->roots().dev / "hidraw4", tree->root());
      // With kRuleInstalled, the rule lands in etc/udev/rules.d; with kRuleUnderUsrLocal, it lands
      // in usr/local/lib/udev/rules.d, a folder the report says udev does not read.
      const fs::path folder = tree->root() / (c.change == kRuleInstalled ? "etc" : "usr/local/lib") / "udev/rules.d";
      fs::create_directories(folder);
      // The file is empty; its presence alone changes the report. The node stays locked, so both
      // cases still count a problem.
      FakeSysfs::writeFile(folder / "70-quorvel.rules", "");
    }
    serve({offer(0x1DD2, 0x0020, 1, 0x1DD2, 0x0001)});
    if (c.change == kServiceDown) service.reset();  // its port now refuses connections
    signature = c.change == kNoSignature ? std::nullopt : std::optional(kSignature);

    std::vector<std::string> lines;
    const int status = diagnose(lines);
    if (status < 0) GTEST_SKIP() << "running as root without the right to change the filesystem user";
    EXPECT_EQ(status, c.status);
    // The whole printout is attached on failure, because the check only asks whether the one
    // expected line occurs anywhere.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << testing::PrintToString(lines);
  }
}

}  // namespace
