// The udev rule and the AppStream modaliases name the device family as globs. Globs cover ranges
// only when spelled with care, so every product of the family's vendors and their neighbours is
// tried against them, with the same matching udev and software centres use (fnmatch). The rule is
// evaluated as udev evaluates it, against device trees in memory and the sysfs trees of
// tests/data on disk: it must tag the family's own hidraw nodes and no node that merely sits
// below a device carrying the family's IDs.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "SysfsCases.h"
#include "discovery/Scan.h"
#include "quorvel/Version.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string hex4(std::uint32_t value, bool upper) {
  char text[8];
  std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", static_cast<unsigned>(value));
  return text;
}

// A value matches a udev pattern when it matches one of its '|'-separated globs.
bool udevPatternMatches(const std::string& pattern, const std::string& value) {
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = pattern.find('|', start);
    const std::string glob = pattern.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (fnmatch(glob.c_str(), value.c_str(), 0) == 0) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

// One key of a rule line: KEY or KEY{attribute}, its operator and its value.
struct RuleKey {
  std::string key;
  std::string op;
  std::string value;
};

// A device as udev sees it while it processes an event: its kernel name, its subsystem, its
// attribute files and its parent device.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::string kernel() const = 0;
  virtual std::string subsystem() const = 0;
  // The file at `path` below the device's folder, links followed, trailing white space removed.
  virtual std::optional<std::string> attribute(const std::string& path) const = 0;
  // Null at the top of the tree.
  virtual const Device* parent() const = 0;
};

// A device folder of a sysfs tree on disk: the nearest folder above that holds a uevent file is
// its parent, as for udev.
class SysfsDevice final : public Device {
 public:
  SysfsDevice(fs::path folder, fs::path devices) : m_folder(std::move(folder)), m_devices(std::move(devices)) {
    for (fs::path up = m_folder.parent_path(); up.string().starts_with(m_devices.string()) && up != m_devices;
         up = up.parent_path()) {
      if (fs::exists(up / "uevent")) {
        m_parent = std::make_unique<SysfsDevice>(up, m_devices);
        break;
      }
    }
  }
  std::string kernel() const override { return m_folder.filename().string(); }
  std::string subsystem() const override {
    std::error_code error;
    const fs::path target = fs::read_symlink(m_folder / "subsystem", error);
    return error ? std::string() : target.filename().string();
  }
  std::optional<std::string> attribute(const std::string& path) const override {
    std::error_code error;
    if (!fs::is_regular_file(m_folder / path, error)) return std::nullopt;
    std::string text = readFile((m_folder / path).string());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  }
  const Device* parent() const override { return m_parent.get(); }

 private:
  fs::path m_folder;
  fs::path m_devices;
  std::unique_ptr<SysfsDevice> m_parent;
};

// A device kept in memory, for the sweep over every product, where a tree on disk per product
// would cost minutes. Built by Chain below in the shape FakeSysfs writes.
class MemoryDevice final : public Device {
 public:
  MemoryDevice(std::string kernel, std::string subsystem, std::map<std::string, std::string> attributes,
               const Device* parent)
      : m_kernel(std::move(kernel)), m_subsystem(std::move(subsystem)), m_attributes(std::move(attributes)),
        m_parent(parent) {}
  std::string kernel() const override { return m_kernel; }
  std::string subsystem() const override { return m_subsystem; }
  std::optional<std::string> attribute(const std::string& path) const override {
    // A class device's `device` link leads to its parent's folder.
    if (path.starts_with("device/") && m_subsystem == "hidraw")
      return m_parent ? m_parent->attribute(path.substr(7)) : std::nullopt;
    const auto it = m_attributes.find(path);
    return it == m_attributes.end() ? std::nullopt : std::optional(it->second);
  }
  const Device* parent() const override { return m_parent; }

 private:
  std::string m_kernel;
  std::string m_subsystem;
  std::map<std::string, std::string> m_attributes;
  const Device* m_parent;
};

// A chain of devices from the top down; the last one added is the event device.
class Chain {
 public:
  Chain& add(std::string kernel, std::string subsystem, std::map<std::string, std::string> attributes = {}) {
    const Device* parent = m_devices.empty() ? nullptr : m_devices.back().get();
    m_devices.push_back(std::make_unique<MemoryDevice>(std::move(kernel), std::move(subsystem), std::move(attributes), parent));
    return *this;
  }
  // A USB device on a port of the root hub (or of the hub added before it), and its interface.
  Chain& usb(const std::string& port, std::uint32_t vendor, std::uint32_t product) {
    return add(port, "usb", {{"idVendor", hex4(vendor, false)}, {"idProduct", hex4(product, false)}})
        .add(port + ":1.0", "usb", {{"bInterfaceClass", "03"}});
  }
  // A hid device with its kernel name and modalias, as the kernel makes both.
  Chain& hid(std::uint32_t bus, std::uint32_t vendor, std::uint32_t product, int instance) {
    char name[32];
    char modalias[48];
    std::snprintf(name, sizeof name, "%04X:%04X:%04X.%04X", bus, vendor, product, static_cast<unsigned>(instance));
    std::snprintf(modalias, sizeof modalias, "hid:b%04Xg0001v%08Xp%08X", bus, vendor, product);
    return add(name, "hid", {{"modalias", modalias}});
  }
  const Device& device() const { return *m_devices.back(); }

 private:
  std::vector<std::unique_ptr<MemoryDevice>> m_devices;
};

// The root hub of a USB bus, and a chain from it down to the hidraw node of a USB HID device.
Chain rootHub() { return std::move(Chain().add("usb1", "usb", {{"idVendor", "1d6b"}, {"idProduct", "0003"}})); }
Chain usbHidraw(std::uint32_t vendor, std::uint32_t product) {
  return std::move(rootHub().usb("1-1", vendor, product).hid(0x0003, vendor, product, 1).add("hidraw7", "hidraw"));
}

// The rules of the file, a line each. Only the keys this rule file needs are understood; any
// other key fails the test, so that the model below never passes a rule it cannot evaluate.
class UdevRules {
 public:
  explicit UdevRules(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    const std::regex keyPattern(R"re(\s*([A-Z_]+(\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))re");
    while (std::getline(lines, line)) {
      if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
      std::vector<RuleKey> rule;
      std::size_t consumed = 0;
      for (std::sregex_iterator it(line.begin(), line.end(), keyPattern), end; it != end; ++it) {
        if (static_cast<std::size_t>(it->position()) != consumed) break;
        rule.push_back({(*it)[1], (*it)[3], (*it)[4]});
        consumed += static_cast<std::size_t>(it->length());
      }
      EXPECT_EQ(consumed, line.size()) << "cannot read rule line: " << line;
      m_rules.push_back(rule);
    }
  }

  std::size_t size() const { return m_rules.size(); }

  // Whether the rules tag `device` with uaccess. KERNEL, SUBSYSTEM and ATTR look at the device
  // itself; KERNELS, SUBSYSTEMS and ATTRS at the device or one of its parents, all of a rule's
  // keys of this kind at the same one, as udev evaluates them.
  bool grantsAccess(const Device& device) const {
    for (const auto& rule : m_rules) {
      std::vector<const RuleKey*> own;
      std::vector<const RuleKey*> parents;
      bool tags = false;
      for (const RuleKey& k : rule) {
        if (k.op == "==") {
          if (k.key == "KERNEL" || k.key == "SUBSYSTEM" || k.key.starts_with("ATTR{")) {
            own.push_back(&k);
          } else if (k.key == "KERNELS" || k.key == "SUBSYSTEMS" || k.key.starts_with("ATTRS{")) {
            parents.push_back(&k);
          } else {
            ADD_FAILURE() << "match key the check does not model: " << k.key;
            return false;
          }
        } else if (k.key == "TAG" && k.op == "+=" && k.value == "uaccess") {
          tags = true;
        } else {
          ADD_FAILURE() << "key the check does not model: " << k.key << k.op << k.value;
          return false;
        }
      }
      const auto allMatch = [](const std::vector<const RuleKey*>& keys, const Device& d) {
        return std::all_of(keys.begin(), keys.end(), [&d](const RuleKey* k) { return matches(*k, d); });
      };
      bool parentFound = parents.empty();
      for (const Device* d = &device; d != nullptr && !parentFound; d = d->parent()) parentFound = allMatch(parents, *d);
      if (tags && allMatch(own, device) && parentFound) return true;
    }
    return false;
  }

 private:
  // Whether one key matches `device` itself; an attribute that cannot be read matches nothing.
  static bool matches(const RuleKey& k, const Device& device) {
    std::optional<std::string> value;
    if (k.key == "KERNEL" || k.key == "KERNELS") {
      value = device.kernel();
    } else if (k.key == "SUBSYSTEM" || k.key == "SUBSYSTEMS") {
      value = device.subsystem();
    } else {
      const std::size_t open = k.key.find('{');
      value = device.attribute(k.key.substr(open + 1, k.key.size() - open - 2));
    }
    return value && udevPatternMatches(k.value, *value);
  }

  std::vector<std::vector<RuleKey>> m_rules;
};

// The family's vendors, their neighbours and the ends of the range, each with every product.
const std::uint32_t kVendors[] = {0x1DD2, 0x16C0, 0x1DD1, 0x1DD3, 0x16BF, 0x16C1, 0x0000, 0xFFFF};

const std::string kRuleFile = std::string(QUORVEL_SOURCE_DIR) + "/res/70-quorvel.rules";

TEST(UdevRule, TagsExactlyTheFamilysHidrawNodes) {
  const UdevRules rules(readFile(kRuleFile));
  ASSERT_GT(rules.size(), 0u);
  for (const std::uint32_t vendor : kVendors) {
    int mismatches = 0;
    for (std::uint32_t product = 0; product <= 0xFFFF && mismatches < 5; ++product) {
      const Chain chain = usbHidraw(vendor, product);
      const bool expected = discovery::isSupportedDevice(static_cast<std::uint16_t>(vendor),
                                                         static_cast<std::uint16_t>(product));
      if (rules.grantsAccess(chain.device()) != expected) {
        ++mismatches;
        ADD_FAILURE() << "vendor " << hex4(vendor, false) << " product " << hex4(product, false)
                      << (expected ? " is not tagged" : " is tagged");
      }
    }
  }
}

// Nodes that are not the family's own hidraw nodes, though a device above them or beside them
// carries the family's IDs.
TEST(UdevRule, LeavesNodesThatMerelySitBelowTheFamilyAlone) {
  const UdevRules rules(readFile(kRuleFile));
  struct Row {
    const char* what;
    Chain chain;
  };
  const Row rows[] = {
      {"a keyboard behind a hub of the family",
       std::move(rootHub().usb("1-1", 0x1DD2, 0x0100).usb("1-1.1", 0x046D, 0xC31C).hid(3, 0x046D, 0xC31C, 2).add("hidraw3", "hidraw"))},
      {"a device behind a hub of the family's second vendor",
       std::move(rootHub().usb("1-1", 0x16C0, 0x05B4).usb("1-1.1", 0x046D, 0xC31C).hid(3, 0x046D, 0xC31C, 2).add("hidraw3", "hidraw"))},
      {"a receiver's child device below a hid device of the family",
       std::move(rootHub().usb("1-1", 0x1DD2, 0x0001).hid(3, 0x1DD2, 0x0001, 4).hid(3, 0x046D, 0x4024, 5).add("hidraw5", "hidraw"))},
      {"a Bluetooth keyboard behind a dongle of the family",
       std::move(rootHub().usb("1-1", 0x1DD2, 0x0002).add("hci0", "bluetooth").add("hci0:256", "bluetooth")
                     .hid(5, 0x046D, 0xB01A, 1).add("hidraw2", "hidraw"))},
      {"the family's numbers on Bluetooth, another namespace of IDs",
       std::move(rootHub().usb("1-1", 0x8087, 0x0A2B).add("hci0", "bluetooth").hid(5, 0x1DD2, 0x0001, 1).add("hidraw2", "hidraw"))},
      {"the family's numbers on I2C", std::move(Chain().add("i2c-ELAN0001:00", "i2c").hid(0x18, 0x1DD2, 0x0001, 1).add("hidraw1", "hidraw"))},
      {"a family device's input event node",
       std::move(rootHub().usb("1-1", 0x1DD2, 0x0001).hid(3, 0x1DD2, 0x0001, 1).add("input5", "input").add("event3", "input"))},
      {"a family device's serial node", std::move(rootHub().usb("1-1", 0x16C0, 0x05B4).add("ttyACM0", "tty"))},
      {"the family's hid device itself, not its node", std::move(rootHub().usb("1-1", 0x1DD2, 0x0001).hid(3, 0x1DD2, 0x0001, 1))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(rules.grantsAccess(row.chain.device()));
  }
}

// Every sysfs tree of tests/data/sysfs, written to disk as the hidraw layer's tests write it, is
// tagged exactly when its hid device is a USB device of the family.
class UdevRuleOnSysfsTrees : public ::testing::TestWithParam<std::string> {};

TEST_P(UdevRuleOnSysfsTrees, TagsTheNodeExactlyWhenItsHidDeviceIsTheFamilys) {
  hidtest::FakeSysfs tree;
  const std::optional<hidtest::SysfsCase> read = hidtest::addSysfsCase(tree, GetParam());
  ASSERT_TRUE(read);
  const hidtest::SysfsCase& c = *read;
  SCOPED_TRACE(c.description);
  // Its device folder, as udev knows it: where the class link leads.
  const SysfsDevice node(fs::canonical(tree.root() / "sys" / "class" / "hidraw" / "hidraw1"),
                         fs::canonical(tree.root() / "sys" / "devices"));
  ASSERT_EQ(node.subsystem(), "hidraw");
  const std::string& name = c.device.kernelName;  // BBBB:VVVV:PPPP.NNNN
  const bool expected = name.starts_with("0003:") &&
                        discovery::isSupportedDevice(static_cast<std::uint16_t>(std::stoul(name.substr(5, 4), nullptr, 16)),
                                                     static_cast<std::uint16_t>(std::stoul(name.substr(10, 4), nullptr, 16)));
  EXPECT_EQ(UdevRules(readFile(kRuleFile)).grantsAccess(node), expected) << name;
}

INSTANTIATE_TEST_SUITE_P(Files, UdevRuleOnSysfsTrees,
                         ::testing::ValuesIn(hidtest::caseNames(hidtest::testDataFolder("sysfs"))), hidtest::CaseTestName());

// systemd's 73-seat-late.rules turns the uaccess tag into ACLs; rules run in the lexical order of
// their file names, so a tag added by a later file is never acted on.
TEST(UdevRule, RunsBeforeTheSeatRules) {
  const std::string name = kRuleFile.substr(kRuleFile.rfind('/') + 1);
  EXPECT_LT(name, std::string("73-seat-late.rules"));
}

const std::string kMetainfoFile = std::string(QUORVEL_GENERATED_DIR) + "/res/org.quorvel.Quorvel.metainfo.xml";

TEST(AppStreamMetainfo, CarriesTheReleaseOfTheProjectVersion) {
  const std::string metainfo = readFile(kMetainfoFile);
  std::smatch release;
  ASSERT_TRUE(std::regex_search(metainfo, release, std::regex(R"re(<release version="([^"]*)" date="\d{4}-\d{2}-\d{2}"/>)re")));
  EXPECT_EQ(release[1].str() + ".0", quorvel::version::kVersionText) << "major.minor.patch of 1.2.0.0";
}

TEST(AppStreamModaliases, NameExactlyTheFamily) {
  const std::string metainfo = readFile(kMetainfoFile);
  const std::regex modaliasPattern("<modalias>([^<]*)</modalias>");
  std::vector<std::string> globs;
  for (std::sregex_iterator it(metainfo.begin(), metainfo.end(), modaliasPattern), end; it != end; ++it)
    globs.push_back((*it)[1]);
  ASSERT_FALSE(globs.empty());

  for (const std::uint32_t vendor : kVendors) {
    int mismatches = 0;
    for (std::uint32_t product = 0; product <= 0xFFFF && mismatches < 5; ++product) {
      // A USB device's modalias as the kernel writes it: upper-case hex, then the device's
      // release and class codes.
      const std::string modalias =
          "usb:v" + hex4(vendor, true) + "p" + hex4(product, true) + "d0104dc00dsc00dp00ic03isc00ip00in00";
      bool provided = false;
      for (const std::string& glob : globs) provided = provided || fnmatch(glob.c_str(), modalias.c_str(), 0) == 0;
      const bool expected = discovery::isSupportedDevice(static_cast<std::uint16_t>(vendor),
                                                         static_cast<std::uint16_t>(product));
      if (provided != expected) {
        ++mismatches;
        ADD_FAILURE() << modalias << (expected ? " is not provided for" : " is provided for");
      }
    }
  }
}

}  // namespace
