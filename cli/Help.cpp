/*
 * Holds the help for the program and for each of its three commands as constant strings, plus the
 * version text. programHelp and commandHelp hand out pointers to these strings, which live for the
 * whole run. versionText joins the program name, the version and the maker's notice into two
 * newline-terminated lines. The texts state what the commands do, including list's markers,
 * update's serial rules, diagnose's checks and the exit statuses 0, 1 and 2. Any change to that
 * behaviour needs the wording here changed with it.
 */
#include "cli/Help.h"

#include "quorvel/Version.h"

namespace cli {

namespace {

// The JSON field names here must match the keys entryObject writes. image_sha256 is the one field
// that costs an extra firmware query, sent for each entry that offers an update.
constexpr const char* kListHelp =
    "Usage: quorvel-cli list [--json]\n"
    "Scan the attached devices of the family as the Quorvel window does, with one status query\n"
    "to the firmware service per device, and print one line per list entry in the window's\n"
    "order: \"[x] \" before an entry the window would pre-select, \"[ ] \" before the others,\n"
    "then the entry's text.\n"
    "\n"
    "Options:\n"
    "      --json       print a JSON array of objects instead, one per entry in list order,\n"
    "                   with the fields text, path, vendor_id, product_id, product, serial,\n"
    "                   installed_version, latest_version, status, selectable, preselected,\n"
    "                   image_sha256 (see the README); to fill the last it sends a firmware\n"
    "                   query for each entry that offers an update\n"
    "  -h, --help       print this help and exit\n";

// Progress goes to stderr and the summary to stdout, so a redirect or pipe of stdout captures the
// summary alone. A --serial name that is unlisted or cannot be selected is refused before anything
// is sent.
constexpr const char* kUpdateHelp =
    "Usage: quorvel-cli update [--serial S]...\n"
    "Update the devices whose entries the window would pre-select, with the window's update\n"
    "procedure: one device after another in list order, each in the transfer mode the service\n"
    "names, then a wait for the devices to come back and a new scan. Progress goes to stderr (a\n"
    "bar per device on a terminal, plain lines otherwise); a summary of every device goes to\n"
    "stdout. Ctrl+C (or SIGTERM) acts as closing the window: the update stops at its next check,\n"
    "nothing more is sent, and the summary says how each device was left.\n"
    "\n"
    "Options:\n"
    "      --serial S   update only the devices with serial number S; repeat it to name\n"
    "                   several. A named device that offers no newer firmware is flashed\n"
    "                   again with its version, as selecting it in the window would. Naming\n"
    "                   a device that is not listed, or one that cannot be selected (the\n"
    "                   service has no firmware for it), is an error before anything is sent.\n"
    "  -h, --help       print this help and exit\n";

// The checks are listed in the order run() makes them: devices and access, then the service, then
// bootloaders. The bootloader part is printed only when the service answers.
constexpr const char* kDiagnoseHelp =
    "Usage: quorvel-cli diagnose [--udev-rule]\n"
    "Check what an update needs and say what is missing: every hidraw device of the family and\n"
    "whether it can be opened (and why not: for a missing udev rule, the commands that install\n"
    "it), the firmware service's address and whether it answers, and, for each device the\n"
    "service would flash through its bootloader, whether the udev rule lets the bootloader be\n"
    "opened, with a rule line that would if it does not.\n"
    "\n"
    "Options:\n"
    "      --udev-rule  print the udev rule that Quorvel ships (70-quorvel.rules) and exit\n"
    "  -h, --help       print this help and exit\n";

// The exit statuses listed here are the commands' return values. For example, diagnose returns
// kExitOk only when no problem was counted, and 1 otherwise.
constexpr const char* kProgramHelp =
    "Usage: quorvel-cli COMMAND [OPTION]...\n"
    "   or: quorvel-cli COMMAND --help\n"
    "Keep the firmware of the family's USB HID devices up to date from the command line: the\n"
    "Quorvel window's scan, firmware service and update procedure behind console controls, for\n"
    "scripts, headless machines and many devices. It sends the devices and the service exactly\n"
    "what the window sends.\n"
    "\n"
    "Commands:\n"
    "  list             list the attached devices as the window lists them, in its order:\n"
    "                   \"[x] \" before the entries it pre-selects, \"[ ] \" before the others\n"
    "  update           update the devices the window would pre-select, with its update\n"
    "                   procedure; progress on stderr, a summary of every device on stdout.\n"
    "                   Ctrl+C or SIGTERM act as closing the window: the update stops at its\n"
    "                   next check and nothing more is sent\n"
    "  diagnose         check what an update needs: access to the devices (with the udev rule\n"
    "                   that grants it), the firmware service, and a udev rule for each\n"
    "                   bootloader a device would restart into\n"
    "\n"
    "Options:\n"
    "      --json       (list) print a JSON array of objects instead of lines\n"
    "      --serial S   (update) update only the devices with serial number S; repeatable\n"
    "      --udev-rule  (diagnose) print the udev rule that Quorvel ships, and exit\n"
    "  -h, --help       print this help, or after a command that command's help, and exit\n"
    "      --version    print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  list: the devices were listed. update: every device to be updated shows its new\n"
    "     version in the final scan, or nothing needed an update. diagnose: everything an\n"
    "     update needs is in place.\n"
    "  1  update: a device was not updated, or the update was interrupted. diagnose: something\n"
    "     is missing.\n"
    "  2  the command line could not be understood.\n"
    "\n"
    "Examples:\n"
    "  quorvel-cli list --json\n"
    "\n"
    "  quorvel-cli update --serial A1001 --serial B2002\n"
    "\n"
    "  quorvel-cli diagnose --udev-rule | sudo tee /etc/udev/rules.d/70-quorvel.rules\n"
    "\n"
    "The firmware service's URL and the bootloader signature are fixed when the program is\n"
    "built, as the window's are.\n";

}  // namespace

// Returns a pointer to a static string, so a caller may keep it without copying.
const char* programHelp() { return kProgramHelp; }

// Names are compared exactly, so a different case or an abbreviation gives null. The caller must
// check for null before printing.
const char* commandHelp(const std::string& command) {
  if (command == "list") return kListHelp;
  if (command == "update") return kUpdateHelp;
  if (command == "diagnose") return kDiagnoseHelp;
  return nullptr;
}

// The result is two lines, each ending in a newline: the program name with its version, then the
// notice.
std::string versionText() {
  return std::string("quorvel-cli ") + quorvel::version::kVersionText + "\n" + quorvel::version::kMakerNotice + "\n";
}

}  // namespace cli
