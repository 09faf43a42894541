/*
 * Builds configfs gadgets on dummy_hcd's device controllers and tears them down again, each one
 * served by a device program that it spawns. create claims a controller that no other gadget of
 * this process holds. It makes the gadget's directories, mounts functionfs, writes any offered
 * image to the state directory, starts the program and waits for its ready byte, then links the
 * function into the configuration. bind or plug later write the controller's name to UDC. The test
 * reads what the device program reports from files in the state directory, and remove undoes the
 * steps in reverse.
 */
#include "Gadget.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include "hid/linux/UniqueFd.h"

extern char** environ;

namespace fs = std::filesystem;

namespace systemtest {

using hid::UniqueFd;
namespace {

// Device controllers that a gadget of this process holds.
std::set<std::string>& takenControllers() {
  // Shared across the whole process, so two gadgets never take one controller; an entry leaves
  // only through remove.
  static std::set<std::string> taken;
  return taken;
}

// Looks for both IDs as hex4 renders them, framed as ":vendor:product.", so an ID that turns up
// elsewhere in the name does not match.
bool carriesIds(const HidrawNode& node, std::uint16_t vendorId, std::uint16_t productId) {
  return node.kernelName.find(":" + hex4(vendorId) + ":" + hex4(productId) + ".") != std::string::npos;
}

}  // namespace

Result DeviceProcess::start(const fs::path& program, DeviceProgramOptions options) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Result::failure(errnoText("pipe"));
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  // Only the write end goes to the child, under a number of its own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Fd 3 is the first after stdin, stdout and stderr. The child's dup2 copy has no close-on-exec
  // flag, so it survives the exec, while both O_CLOEXEC originals close there.
  constexpr int kChildReadyFd = 3;
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), kChildReadyFd);
  options.readyFd = kChildReadyFd;
  std::vector<std::string> args = toArguments(options);
  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // posix_spawn returns its error number instead of setting errno, hence strerror(spawnError)
  // below.
  const int spawnError = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closed here so that the read end sees the end of the pipe when the child dies unready.
  writeEnd.reset();
  if (spawnError != 0) {
    m_pid = -1;
    return Result::failure("cannot start " + program.string() + ": " + std::strerror(spawnError));
  }
  pollfd pending{readEnd.get(), POLLIN, 0};
  // Waits at most kDeviceTimeout. A timeout, a poll error, or a pipe that reaches its end with no
  // byte (read returns 0) all count as not ready.
  const int polled = ::poll(&pending, 1, static_cast<int>(std::chrono::milliseconds(kDeviceTimeout).count()));
  char byte = 0;
  if (polled != 1 || ::read(readEnd.get(), &byte, 1) != 1)
    return Result::failure("the device program did not get ready (see its output above)");
  return {};
}

void DeviceProcess::stop() {
  // m_pid is -1 before start and after a failed start or a stop, so repeated calls, including the
  // destructor's, do nothing.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
}

Gadget::Gadget(sim::Identity identity, std::optional<sim::Release> offer, sim::Signature signature)
    : m_identity(std::move(identity)), m_offer(std::move(offer)), m_signature(signature) {}

Gadget::~Gadget() { remove(); }

Result Gadget::create(const fs::path& deviceProgram) {
  // Checks the unit's bcdDevice and also the offered release's, since the gadget may later
  // enumerate under either; without an offer the second is 0, which passes.
  const std::uint16_t versions[] = {m_identity.bcdDevice, m_offer ? sim::bcdFromHundredths(m_offer->version) : std::uint16_t{0}};
  for (const std::uint16_t version : versions)
    if (!isBcd(version))
      return Result::failure(name() + ": bcdDevice 0x" + hex4(version) + " has a digit above 9, which configfs refuses");
  for (const std::string& udc : deviceControllers()) {
    // insert's second member is false when another gadget already holds that controller. The first
    // free one, in deviceControllers' order, is taken.
    if (takenControllers().insert(udc).second) {
      m_udc = udc;
      break;
    }
  }
  if (m_udc.empty()) return Result::failure("no free device controller for " + name() + " (dummy_hcd's num)");
  m_holdsController = true;
  // The tag is "quorvel" plus whatever follows the first dot, e.g. "dummy_udc.1" gives "quorvel1";
  // without a dot the whole name follows. The tag names the configfs directory, the mount point,
  // the function instance and the state directory, so gadgets on different controllers never share
  // any of them.
  const std::string tag = "quorvel" + m_udc.substr(m_udc.find('.') + 1);
  m_root = fs::path("/sys/kernel/config/usb_gadget") / tag;
  m_ffsMount = fs::path("/dev") / ("ffs-" + tag);
  m_stateDir = fs::path("/tmp/quorvel-gadgets") / tag;

  std::error_code error;
  // Clears files left by an earlier run on this controller, so status and image reads see only
  // this run's.
  fs::remove_all(m_stateDir, error);
  fs::create_directories(m_stateDir, error);
  if (error) return Result::failure("mkdir " + m_stateDir.string() + ": " + error.message());
  m_functionName = "ffs." + tag;
  const fs::path function = m_root / "functions" / m_functionName;
  for (const fs::path& dir : {m_root, m_root / "strings/0x409", m_root / "configs/c.1", function}) {
    // A directory that already exists gives false with no error and is still recorded, so remove
    // will rmdir it too.
    if (!fs::create_directory(dir, error) && error) return Result::failure("mkdir " + dir.string() + ": " + error.message());
    m_made.push_back(dir);
  }
  const std::pair<fs::path, std::string> attributes[] = {
      {"bcdUSB", "0x0200"},
      {"strings/0x409/manufacturer", "Quorvel Test"},
      {"configs/c.1/MaxPower", "100"},
  };
  for (const auto& [file, value] : attributes)
    if (Result written = writeAttribute(m_root / file, value); !written.ok()) return written;

  fs::create_directory(m_ffsMount, error);
  // The mount's source must be the function instance's name after "ffs."; that is how FunctionFS
  // ties this mount to the function made above.
  if (::mount(tag.c_str(), m_ffsMount.c_str(), "functionfs", 0, nullptr) != 0)
    return Result::failure(errnoText("mount functionfs on " + m_ffsMount.string()));
  m_mounted = true;

  if (m_offer) {
    std::ofstream image(offerImageFile(m_stateDir), std::ios::binary | std::ios::trunc);
    image.write(reinterpret_cast<const char*>(m_offer->image.data()), static_cast<std::streamsize>(m_offer->image.size()));
    if (!image) return Result::failure("cannot write " + offerImageFile(m_stateDir).string());
  }
  DeviceProgramOptions options;
  options.ep0 = m_ffsMount / "ep0";
  options.gadgetDir = m_root;
  options.udc = m_udc;
  options.stateDir = m_stateDir;
  options.identity = m_identity;
  options.signature = m_signature;
  options.offer = m_offer;
  if (Result started = m_device.start(deviceProgram, options); !started.ok()) return started;
  // The link is made only after the ready byte, which comes once the device program has written
  // its descriptors to ep0.
  fs::create_symlink(function, m_root / "configs/c.1" / function.filename(), error);
  if (error) return Result::failure("link the function: " + error.message());
  return {};
}

Result Gadget::bind() {
  if (Result bound = writeAttribute(m_root / "UDC", m_udc); !bound.ok()) return bound;
  m_bound = true;
  return {};
}

Result Gadget::awaitNode() const {
  if (!waitUntil([&] { return node().has_value(); }, kEnumerationTimeout))
    return Result::failure(name() + " got no hidraw node on " + m_udc);
  return {};
}

Result Gadget::plug() {
  if (Result bound = bind(); !bound.ok()) return bound;
  return awaitNode();
}

Result Gadget::unplug() {
  // An empty UDC unbinds the gadget; bind writes the controller's name there instead.
  if (Result unbound = writeAttribute(m_root / "UDC", "\n"); !unbound.ok()) return unbound;
  m_bound = false;
  if (!waitUntil([&] { return !usbDeviceOnUdc(m_udc); }, kEnumerationTimeout))
    return Result::failure("the host still sees " + name() + " after unplugging it");
  return {};
}

std::optional<HidrawNode> Gadget::node() const {
  const std::vector<HidrawNode> nodes = hidrawNodesOnUdc(m_udc);
  if (nodes.empty()) return std::nullopt;
  return nodes.front();
}

std::optional<HidrawNode> Gadget::awaitNodeWithIds(std::uint16_t vendorId, std::uint16_t productId) const {
  std::optional<HidrawNode> found;
  waitUntil(
      [&] {
        found = node();
        return found && carriesIds(*found, vendorId, productId);
      },
      kEnumerationTimeout);
  // waitUntil's result is ignored. After a timeout, found may hold a node with other IDs, so that
  // case is turned into nullopt too.
  if (found && !carriesIds(*found, vendorId, productId)) return std::nullopt;
  return found;
}

// A missing status file reaches parseStatus as an empty string.
std::optional<DeviceStatus> Gadget::status() const { return parseStatus(readFile(m_stateDir / "status").value_or("")); }

std::vector<std::string> Gadget::reportLines() const {
  std::vector<std::string> lines;
  std::ifstream in(m_stateDir / "reports.log");
  // getline drops the newline, so it is added back to keep each line printable as it stands.
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

std::vector<std::string> Gadget::refusedReportLines() const {
  std::vector<std::string> refused = reportLines();
  std::erase_if(refused, [](const std::string& line) { return refusalOf(line).empty(); });
  return refused;
}

std::vector<std::uint8_t> Gadget::receivedImage(std::uint32_t n) const {
  const std::string bytes = readFile(m_stateDir / ("image-" + std::to_string(n) + ".bin")).value_or("");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void Gadget::remove() {
  // The device first, so that it cannot bind the gadget again in a restart of its own; closing
  // its ep0 also takes the gadget off the bus, and the unbind below makes sure of it.
  m_device.stop();
  // m_made is empty when create failed before making any directory, and then configfs holds
  // nothing of this gadget.
  if (!m_made.empty()) {
    (void)writeAttribute(m_root / "UDC", "\n");
    waitUntil([&] { return !usbDeviceOnUdc(m_udc); }, kEnumerationTimeout);
    std::error_code error;
    fs::remove(m_root / "configs/c.1" / m_functionName, error);
    if (m_mounted) ::umount(m_ffsMount.c_str());
    // Reverse order removes children before the directories that hold them, ending with the gadget
    // root.
    for (auto dir = m_made.rbegin(); dir != m_made.rend(); ++dir) ::rmdir(dir->c_str());
  }
  // Frees the controller only when this gadget claimed it, never one that another gadget holds
  // under the same name.
  if (m_holdsController) takenControllers().erase(m_udc);
}

}  // namespace systemtest
