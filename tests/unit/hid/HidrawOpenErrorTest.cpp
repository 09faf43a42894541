// Why an open of a hidraw node failed, as a diagnosis reports it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "DiagCapture.h"
#include "FakeSysfs.h"
#include "LockedNode.h"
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
  testsupport::lockNode(tree.roots().dev / "hidraw5", tree.root());
  FakeSysfs::writeFile(tree.roots().dev / "hidraw6", "");
  std::filesystem::permissions(tree.roots().dev / "hidraw6", std::filesystem::perms::all);

  const struct {
    const char* why;
    const char* path;
    int error;
    const char* diagnosis;  // what the quorvel.hid diagnostics say; nothing when it opens
  } cases[] = {
      {"opens", "/dev/hidraw3#VID_1DD2&PID_1234#0003:1DD2:1234.000A", 0, nullptr},
      {"the user may not open the node", "/dev/hidraw5#VID_1DD2&PID_0001#0003:1DD2:0001.000C", EACCES,
       "hidraw5 (0003:1DD2:0001.000C) refused: EACCES (Permission denied); the user may not open it: install the "
       "udev rule 70-quorvel.rules"},
      {"no such node", "/dev/hidraw9#VID_1DD2&PID_1234#0003:1DD2:1234.000A", ENOENT,
       "hidraw9 (0003:1DD2:1234.000A) refused: ENOENT (No such file or directory)"},
      {"the node went to another unit", "/dev/hidraw3#VID_1DD2&PID_1234#0003:1DD2:1234.000B", ENODEV,
       "hidraw3 is no longer the node of 0003:1DD2:1234.000B (now: 0003:1DD2:1234.000A)"},
      {"not a character device", "/dev/hidraw6#VID_1DD2&PID_1234#0003:1DD2:1234.000A", ENODEV,
       "hidraw6 is no longer the node of 0003:1DD2:1234.000A (now: not a character device)"},
      {"not a device path", "/dev/hidraw3", EINVAL, "open: not a device path: \"/dev/hidraw3\""},
  };
  const testsupport::OrdinaryUser user;
  if (!user.active()) GTEST_SKIP() << "running as root without the right to change the filesystem user";
  hid::HidrawSystem hid(tree.roots());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int error = -1;
    const testsupport::DiagCapture diagnostics;
    const std::unique_ptr<hid::Device> opened = hid.openWithError(c.path, error);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    EXPECT_EQ(opened != nullptr, c.error == 0);
    if (c.diagnosis) {
      EXPECT_TRUE(diagnostics.has(c.diagnosis)) << diagnostics.text();
    } else {
      EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.text();
    }
  }
}

}  // namespace
