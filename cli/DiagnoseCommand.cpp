// quorvel-cli diagnose: what an update needs, checked one thing after another.
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "discovery/Scan.h"
#include "hid/DevicePath.h"
#include "quorvel/UdevRule.h"
#include "service/FirmwareQuery.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// The folders udev reads rules from, and one it does not read where an install into /usr/local
// puts the rule.
const char* const kUdevRuleFolders[] = {"etc/udev/rules.d", "run/udev/rules.d", "usr/lib/udev/rules.d",
                                        "lib/udev/rules.d"};
// udev reads none of the folders in kUdevRuleFolders from this path. A rule found here is never
// reported as installed; it only adds a note when the rule is missing.
constexpr const char* kUnreadRuleFolder = "usr/local/lib/udev/rules.d";
// Where diagnose suggests a rule for a bootloader outside the family's IDs; it sorts before
// 73-seat-late.rules, as the shipped rule does.
constexpr const char* kBootloaderRuleFileName = "70-quorvel-bootloader.rules";

// Each ID is printed as at least four lower-case hex digits, joined by a colon: vendor 0x1234,
// product 0x56 gives "1234:0056". %04x is a minimum width, so a value above 0xFFFF prints longer.
std::string ids(std::uint32_t vendorId, std::uint32_t productId) {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%04x", vendorId, productId);
  return text;
}

// A hidraw node of the family, by the IDs its device path carries: no open is needed to know it.
struct FamilyNode {
  // The path the enumeration returned. open() takes it, and parseDevicePath read the IDs from it.
  std::string path;
  std::string node;  // "/dev/hidraw3"
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

// Runs the checks once, in a fixed order, printing each finding to m_out and counting problems.
// checkBootloaders reads m_family, which checkDevices fills, and it runs only when checkService
// has set m_serviceAnswers.
class Diagnosis {
 public:
  explicit Diagnosis(const CliEnvironment& environment) : m_env(environment), m_out(environment.console.out) {}

  // The bootloader check needs a firmware query per device, so it is skipped when the service does
  // not answer. Any call to problem() makes the exit status kExitFailed: two nodes that cannot be
  // opened print "2 problems found."
  int run() {
    checkDevices();
    checkService();
    if (m_serviceAnswers) checkBootloaders();
    if (m_problems == 0) {
      std::fputs("\nEverything an update needs is in place.\n", m_out);
      return kExitOk;
    }
    std::fprintf(m_out, "\n%d problem%s found.\n", m_problems, m_problems == 1 ? "" : "s");
    return kExitFailed;
  }

 private:
  void problem() { ++m_problems; }

  void checkDevices() {
    std::fputs("Devices of the family (hidraw):\n", m_out);
    // Only paths that parse and whose kernel IDs pass discovery's filter join m_family. This first
    // pass opens nothing.
    for (const std::string& path : m_env.hid.enumerateInterfaces(hid::GetHidGuid())) {
      const std::optional<hid::DevicePathParts> parts = hid::parseDevicePath(path);
      if (!parts || !discovery::isSupportedDevice(parts->kernel.vendorId, parts->kernel.productId)) continue;
      m_family.push_back({path, hid::hidrawNodePath(parts->node), parts->kernel.vendorId, parts->kernel.productId});
    }
    // No attached device counts as one problem. The access explanation is skipped because nothing
    // could be denied.
    if (m_family.empty()) {
      std::fputs("  none attached: there is nothing to update\n", m_out);
      problem();
      return;
    }
    bool denied = false;
    for (const FamilyNode& node : m_family) {
      // Each failed open prints its error and counts as a problem of its own. A successful open
      // reads the product and serial strings for the line.
      const hid::OpenResult device = m_env.hid.open(node.path);
      const std::string head = "  " + node.node + "  " + ids(node.vendorId, node.productId);
      if (device) {
        const discovery::DeviceStrings strings = discovery::retrieveDeviceStrings(*device, m_env.clock);
        std::fprintf(m_out, "%s  %s, %s: can be opened\n", head.c_str(), strings.product.c_str(), strings.serial.c_str());
        continue;
      }
      std::fprintf(m_out, "%s: cannot be opened: %s\n", head.c_str(), device.error().describe().c_str());
      // Any access-denied failure leads to a single explanation after the loop, however many nodes
      // were denied.
      denied = denied || device.error().accessDenied();
      problem();
    }
    if (denied) explainAccess();
  }

  // Where the rule is installed among the folders udev reads; empty when it is in none.
  std::string installedRule() const {
    // The folders are tried in kUdevRuleFolders order and the first hit wins. The file is looked
    // up under m_env.systemRoot but reported as a path from "/". The error_code overload makes a
    // failed lookup count as absent instead of throwing.
    for (const char* folder : kUdevRuleFolders) {
      const fs::path rule = m_env.systemRoot / folder / quorvel::udev::kRuleFileName;
      std::error_code error;
      if (fs::exists(rule, error)) return "/" + (fs::path(folder) / quorvel::udev::kRuleFileName).string();
    }
    return {};
  }

  // If the rule is present, the denial is put down to the session or to when the device was
  // plugged in. If it is absent, the install commands are printed.
  void explainAccess() {
    const std::string installed = installedRule();
    if (!installed.empty()) {
      std::fprintf(m_out,
                   "  The udev rule is installed (%s), yet this user may not open the nodes above. The rule\n"
                   "  gives access to the user logged in at the seat, not to other sessions (SSH, services),\n"
                   "  and only to devices plugged in after udev loaded it: replug the devices, or run as root.\n",
                   installed.c_str());
      return;
    }
    std::fprintf(m_out,
                 "  The udev rule that lets the user at the seat open the family's devices (%s) is missing.\n"
                 "  Install it, then unplug and replug the devices:\n"
                 "    quorvel-cli diagnose --udev-rule | sudo tee /etc/udev/rules.d/%s >/dev/null\n"
                 "    sudo udevadm control --reload\n"
                 "    sudo udevadm trigger --subsystem-match=hidraw\n",
                 quorvel::udev::kRuleFileName, quorvel::udev::kRuleFileName);
    std::error_code error;
    // This is checked only after no read folder held the rule, so the note never appears beside an
    // installed rule.
    if (fs::exists(m_env.systemRoot / kUnreadRuleFolder / quorvel::udev::kRuleFileName, error)) {
      std::fprintf(m_out, "  (It lies in /%s, where an install into /usr/local puts it; udev does not read that folder.)\n",
                   kUnreadRuleFolder);
    }
  }

  void checkService() {
    std::fprintf(m_out, "\nFirmware service: %s\n", m_env.serviceBaseUrl.c_str());
    // Getting a stream counts as an answer. Only the base URL is opened; no device is queried
    // here.
    const service::OpenResult opened = m_env.fetch.tryOpen(m_env.serviceBaseUrl, service::kQueryLimits);
    m_serviceAnswers = opened.stream != nullptr;
    if (m_serviceAnswers) {
      std::fputs("  answers\n", m_out);
      return;
    }
    std::fputs("  does not answer (no connection, or a status other than 2xx): no device can be updated\n", m_out);
    // reason is optional, and its text is added only when the fetch gave one.
    if (opened.reason) std::fprintf(m_out, "  %s\n", opened.reason->text().c_str());
    problem();
  }

  // The bootloader a device restarts into is a device of its own that must be opened too; the
  // udev rule covers exactly the family's IDs (the unit tests of res/ hold the rule to
  // discovery's filter), so the filter says whether the rule covers the bootloader's.
  void checkBootloaders() {
    std::fputs("\nBootloaders:\n", m_out);
    bool any = false;
    std::set<std::pair<std::uint16_t, std::uint16_t>> asked;
    for (const FamilyNode& node : m_family) {
      // Several nodes can share a vendor/product pair. The set's insert reports a repeat, so each
      // pair is queried once.
      if (!asked.insert({node.vendorId, node.productId}).second) continue;
      const service::FirmwareDescriptor descriptor =
          service::QueryFirmwareDescriptor(m_env.fetch, m_env.serviceBaseUrl, node.vendorId, node.productId).descriptor;
      // An image size of 0 means the service offers nothing. A mode other than Bootloader needs no
      // second device. Both cases are skipped without output.
      if (descriptor.imageSize == 0 ||
          service::toTransferMode(descriptor.transferMode) != service::TransferMode::Bootloader)
        continue;
      any = true;
      const std::string boot = ids(descriptor.bootVendorId, descriptor.bootProductId);
      std::fprintf(m_out, "  %s is flashed through its bootloader %s", ids(node.vendorId, node.productId).c_str(),
                   boot.c_str());
      // The branches are tried in order. A missing signature is reported before the IDs are looked
      // at. IDs above 0xFFFF cannot be narrowed to uint16_t for the filter, so they are rejected
      // before it.
      if (!m_env.bootloaderSignature) {
        std::fputs(": this build has no bootloader signature, so its update sends nothing\n", m_out);
        problem();
      } else if (descriptor.bootVendorId > 0xFFFF || descriptor.bootProductId > 0xFFFF) {
        std::fputs(": the service names IDs that no USB device has\n", m_out);
        problem();
      } else if (discovery::isSupportedDevice(static_cast<std::uint16_t>(descriptor.bootVendorId),
                                              static_cast<std::uint16_t>(descriptor.bootProductId))) {
        std::fputs(": the udev rule covers it\n", m_out);
      } else {
        // The shipped rule's form: the node's own hid device, never a device above it.
        char rule[160];
        std::snprintf(rule, sizeof rule,
                      "SUBSYSTEM==\"hidraw\", ATTR{device/modalias}==\"hid:b0003g????v%08Xp%08X\", TAG+=\"uaccess\"",
                      descriptor.bootVendorId, descriptor.bootProductId);
        std::fprintf(m_out,
                     ": the udev rule does not cover it, so the device would restart into a bootloader that\n"
                     "    cannot be opened and stay there until it is replugged. This rule line covers it:\n"
                     "      %s\n"
                     "    Install it before updating:\n"
                     "      echo '%s' | sudo tee -a /etc/udev/rules.d/%s >/dev/null\n"
                     "      sudo udevadm control --reload\n",
                     rule, rule, kBootloaderRuleFileName);
        problem();
      }
    }
    // any is set for every bootloader-mode device, whatever the rule check found.
    if (!any) std::fputs("  no attached device is flashed through a bootloader\n", m_out);
  }

  const CliEnvironment& m_env;
  std::FILE* m_out;
  std::vector<FamilyNode> m_family;
  bool m_serviceAnswers = false;
  int m_problems = 0;
};

}  // namespace

// --udev-rule prints the rule text alone and runs no check.
int runDiagnose(const DiagnoseOptions& options, const CliEnvironment& environment) {
  if (options.printUdevRule) {
    std::fputs(quorvel::udev::kRuleText, environment.console.out);
    return kExitOk;
  }
  return Diagnosis(environment).run();
}

}  // namespace cli
