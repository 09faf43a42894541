/*
 * Reads a case of tests/data/sysfs from its two files: the .tree file becomes a fake hidraw
 * device, and the expectation file gives the description, product and serial. readSysfsCase throws
 * std::runtime_error on a case it cannot read, and addSysfsCase turns that error into a test
 * failure before anything reaches the tree.
 */
#include "SysfsCases.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace hidtest {

SysfsCase readSysfsCase(std::string_view name) {
  const fs::path folder = testDataFolder("sysfs");
  SysfsCase c;
  c.device = parseFile(folder / (std::string(name) + ".tree"), parseFakeHidraw);
  parseFile(folder / (std::string(name) + std::string(kExpectationExtension)), [&c](const std::string& text) {
    const auto fields = parseUniqueFields(text, {"description", "product", "serial"});
    // A case must carry a non-empty description. A missing product or serial stays nullopt, which
    // the header reads as the call failing.
    if (!fields.contains("description") || fields.at("description").empty())
      throw std::runtime_error("no description");
    c.description = fields.at("description");
    if (fields.contains("product")) c.product = unescapeUtf16(fields.at("product"));
    if (fields.contains("serial")) c.serial = unescapeUtf16(fields.at("serial"));
  });
  return c;
}

std::optional<SysfsCase> addSysfsCase(FakeSysfs& tree, std::string_view name) {
  SysfsCase c;
  try {
    c = readSysfsCase(name);
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << e.what();
    return std::nullopt;
  }
  // Setting the node before add makes the device appear as hidraw1, which is where the callers
  // look for it.
  c.device.node = 1;
  tree.add(c.device);
  return c;
}

}  // namespace hidtest
