#pragma once

// The sysfs golden cases (tests/data/sysfs), for the hidraw layer's tests: Linux's alone.

#include <optional>
#include <string>
#include <string_view>

#include "CaseFiles.h"
#include "FakeSysfs.h"

namespace hidtest {

// tests/data/sysfs/<name>.tree and its expectation.
struct SysfsCase {
  std::string description;
  FakeHidraw device;
  std::optional<std::u16string> product;  // nullopt: the call fails
  std::optional<std::u16string> serial;
};
SysfsCase readSysfsCase(std::string_view name);

// Reads the case and writes its device to `tree` as hidraw1 (the returned case's node is 1).
// When the case cannot be read, the test fails, naming the file, and nothing is written.
std::optional<SysfsCase> addSysfsCase(FakeSysfs& tree, std::string_view name);

}  // namespace hidtest
