// Why an open of a hidraw node failed: the error the open gives, as every front end says it, and
// what the quorvel.hid diagnostics add.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "DiagCapture.h"
#include "FakeSysfs.h"
#include "LockedNode.h"
#include "diag/OsError.h"
#include "hid/linux/HidrawSystem.h"

namespace {

using hidtest::FakeHidraw;
using hidtest::FakeSysfs;

FakeHidraw device(std::uint32_t node, const char* kernelName, const char* standIn) {
  FakeHidraw d;
  d.node = node;
  d.kernelName = kernelName;
  d.standIn = standIn;
  return d;
}

TEST(HidrawOpenError, SaysWhyEachOpenFailed) {
  FakeSysfs tree;
  tree.add(device(3, "0003:1DD2:1234.000A", "/dev/null"));
  tree.add(device(5, "0003:1DD2:0001.000C", "/dev/zero"));
  // The case table expects hidraw5 to fail with EACCES and to be named as access denied.
  testsupport::lockNode(tree.roots().dev / "hidraw5", tree.root());
  FakeSysfs::writeFile(tree.roots().dev / "hidraw6", "");
  // With every permission bit set, only the fact that hidraw6 is a regular file can refuse it,
  // which the table expects as ENODEV.
  std::filesystem::permissions(tree.roots().dev / "hidraw6", std::filesystem::perms::all);

  // Each path is node#VID_&PID_#kernel name; the open is refused when the kernel name no longer
  // matches the node's device, e.g. 000B asked of hidraw3, which holds 000A.
  const struct {
    const char* why;
    const char* path;
    int error;              // 0: it opens
    const char* described;  // the error as every layer and front end says it
    bool accessDenied;
    const char* diagnosis;  // what the quorvel.hid diagnostics say; nothing when it opens
  } cases[] = {
      {"opens", "/dev/hidraw3#VID_1DD2&PID_1234#0003:1DD2:1234.000A", 0, nullptr, false, nullptr},
      {"the user may not open the node", "/dev/hidraw5#VID_1DD2&PID_0001#0003:1DD2:0001.000C", EACCES,
       "Permission denied (errno 13)", true,
       "hidraw5 (0003:1DD2:0001.000C) refused: Permission denied (errno 13); the user may not open it: install the "
       "udev rule 70-quorvel.rules"},
      {"no such node", "/dev/hidraw9#VID_1DD2&PID_1234#0003:1DD2:1234.000A", ENOENT,
       "No such file or directory (errno 2)", false,
       "hidraw9 (0003:1DD2:1234.000A) refused: No such file or directory (errno 2)"},
      {"the node went to another unit", "/dev/hidraw3#VID_1DD2&PID_1234#0003:1DD2:1234.000B", ENODEV,
       "No such device (errno 19)", false,
       "hidraw3 is no longer the node of 0003:1DD2:1234.000B (now: 0003:1DD2:1234.000A)"},
      {"not a character device", "/dev/hidraw6#VID_1DD2&PID_1234#0003:1DD2:1234.000A", ENODEV,
       "No such device (errno 19)", false,
       "hidraw6 is no longer the node of 0003:1DD2:1234.000A (now: not a character device)"},
      {"not a device path", "/dev/hidraw3", EINVAL, "Invalid argument (errno 22)", false,
       "open: not a device path: \"/dev/hidraw3\""},
  };
  const testsupport::OrdinaryUser user;
  // The EACCES case needs a user to whom file permissions apply, so the test is skipped when that
  // user cannot be taken on.
  if (!user.active()) GTEST_SKIP() << "running as root without the right to change the filesystem user";
  hid::HidrawSystem hid(tree.roots());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh capture for each case keeps the lines checked to those of this case's open.
    const testsupport::DiagCapture diagnostics;
    const hid::OpenResult opened = hid.open(c.path);
    EXPECT_EQ(static_cast<bool>(opened), c.error == 0);
    if (c.error == 0) {
      // A successful open must log no diagnostic line at all.
      EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.text();
      continue;
    }
    // The error must equal the one built from the errno, and its text, its access-denied flag and
    // its diagnostic line are each checked on their own.
    EXPECT_EQ(opened.error(), diag::OsError::fromErrno(c.error));
    EXPECT_EQ(opened.error().describe(), c.described);
    EXPECT_EQ(opened.error().accessDenied(), c.accessDenied);
    EXPECT_TRUE(diagnostics.has(c.diagnosis)) << diagnostics.text();
  }
}

}  // namespace
