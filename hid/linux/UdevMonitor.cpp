/*
 * Watches the hidraw subsystem through a libudev netlink monitor and turns its events into
 * device-change events. createUdevMonitor builds the udev context and the monitor, filters on
 * hidraw and enables receiving; LibudevMonitor then owns both. On each receive() it drains pending
 * messages without waiting, copies each into a UdevEventRecord and passes it to
 * translateUdevEvent. That translation shares one NodePathRegistry with the HidrawSystem: arrivals
 * record a node's device path and removals take it back out, so a removal whose sysfs path yields
 * no device path can still be named.
 */
#include "hid/linux/UdevMonitor.h"

#include <libudev.h>
#include <poll.h>

#include <string_view>
#include <system_error>

#include "diag/Diag.h"
#include "hid/DevicePath.h"

namespace hid {
namespace {

// Deleters that drop libudev's reference, so each early return in createUdevMonitor releases what
// it made.
struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
};
struct UdevMonitorUnref {
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
struct UdevDeviceUnref {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevMonitorUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeviceUnref>;

// One receive() hands back at most this many events, so that a flood of events cannot hold the
// GUI thread; the rest stay pending and make the descriptor readable again.
constexpr int kMaxEventsPerReceive = 256;

// Splits at the last slash: returns the part after it and sets `rest` to the part before; without
// a slash the whole text comes back and `rest` is empty. `path` is a copy of the view, so `rest`
// may be passed as both arguments.
std::string_view lastComponent(std::string_view path, std::string_view& rest) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    rest = {};
    return path;
  }
  rest = path.substr(0, slash);
  return path.substr(slash + 1);
}

const std::string* property(const UdevEventRecord& event, std::string_view name) {
  for (const auto& [key, value] : event.properties)
    if (key == name) return &value;
  return nullptr;
}

class LibudevMonitor final : public HotplugMonitor {
 public:
  LibudevMonitor(UdevPtr context, UdevMonitorPtr monitor, std::shared_ptr<NodePathRegistry> registry)
      : m_udev(std::move(context)), m_monitor(std::move(monitor)), m_registry(std::move(registry)) {}

  int fd() const override { return udev_monitor_get_fd(m_monitor.get()); }

  std::vector<DeviceChangeEvent> receive() override {
    std::vector<DeviceChangeEvent> events;
    for (int i = 0; i < kMaxEventsPerReceive; ++i) {
      pollfd pending{fd(), POLLIN, 0};
      // A zero timeout only checks for a pending message, so receive() never waits; a poll error
      // ends the batch like an empty queue.
      if (::poll(&pending, 1, 0) <= 0) break;
      // Each call consumes one message, also one that fails or that the filter drops.
      const UdevDevicePtr device(udev_monitor_receive_device(m_monitor.get()));
      // A failed or filtered message still counts toward the cap.
      if (!device) continue;
      UdevEventRecord record;
      if (const char* action = udev_device_get_action(device.get())) record.action = action;
      if (const char* syspath = udev_device_get_syspath(device.get())) record.syspath = syspath;
      udev_list_entry* entry = nullptr;
      udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device.get())) {
        const char* name = udev_list_entry_get_name(entry);
        const char* value = udev_list_entry_get_value(entry);
        // A null value is kept as an empty string; an entry without a name is dropped.
        if (name) record.properties.emplace_back(name, value ? value : "");
      }
      if (std::optional<DeviceChangeEvent> event = translateUdevEvent(record, *m_registry)) {
        diag::debug(diag::Category::Hid, [&] {
          return "device change: " + record.action + " " + diag::quoted(event->record.name);
        });
        events.push_back(std::move(*event));
      }
    }
    return events;
  }

 private:
  UdevPtr m_udev;  // outlives the monitor: declared first, destroyed last
  UdevMonitorPtr m_monitor;
  std::shared_ptr<NodePathRegistry> m_registry;
};

}  // namespace

std::optional<std::string> NodePathRegistry::find(std::uint32_t node) const {
  const auto it = m_paths.find(node);
  if (it == m_paths.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> NodePathRegistry::take(std::uint32_t node) {
  const auto it = m_paths.find(node);
  if (it == m_paths.end()) return std::nullopt;
  std::string path = std::move(it->second);
  m_paths.erase(it);
  return path;
}

std::optional<DeviceChangeEvent> translateUdevEvent(const UdevEventRecord& event, NodePathRegistry& registry) {
  const std::string* subsystem = property(event, "SUBSYSTEM");
  if (subsystem == nullptr || *subsystem != "hidraw") return std::nullopt;

  // A hidraw class device lives at <hid device>/hidraw/hidraw<N>, and the hid device's
  // directory is named by its kernel name.
  std::string_view rest;
  // For <kernel name>/hidraw/hidraw7 the last component yields node 7, the next must be "hidraw",
  // and the one before is the kernel name; any other parent leaves `path` empty.
  const std::optional<std::uint32_t> node = parseHidrawNodeName(lastComponent(event.syspath, rest));
  if (!node) return std::nullopt;
  std::optional<std::string> path;
  if (lastComponent(rest, rest) == "hidraw") path = makeDevicePath(*node, lastComponent(rest, rest));

  DeviceChangeEvent change;
  change.record.deviceType = kDbtDevtypDeviceInterface;
  if (event.action == "add") {
    change.eventType = kDbtDeviceArrival;
    if (path) registry.record(*node, *path);
  } else if (event.action == "remove") {
    change.eventType = kDbtDeviceRemoveComplete;
    // The node is forgotten even when the event's own path is known, and that own path is
    // preferred.
    std::optional<std::string> recorded = registry.take(*node);
    if (!path) path = std::move(recorded);
  } else {
    // Other actions, such as "change", leave the registry alone.
    change.eventType = kDbtDevNodesChanged;
  }
  change.record.name = path ? std::move(*path) : hidrawNodePath(*node);
  return change;
}

// The error_code overload keeps exists() from throwing; a failed check counts as no socket, so
// Kernel.
MonitorSource chooseMonitorSource(const std::filesystem::path& runRoot) {
  std::error_code error;
  return std::filesystem::exists(runRoot / "udev" / "control", error) ? MonitorSource::Udev : MonitorSource::Kernel;
}

std::unique_ptr<HotplugMonitor> createUdevMonitor(MonitorSource source, std::shared_ptr<NodePathRegistry> registry) {
  // Without a shared registry a removal can only be named from this monitor's own arrivals.
  if (!registry) registry = std::make_shared<NodePathRegistry>();
  const char* const sourceName = source == MonitorSource::Udev ? "udev" : "kernel";
  // Without a monitor the list no longer follows plugging, and a bootloader wait ends only by
  // its time limit: worth saying.
  const auto failed = [&](const char* step) {
    diag::warning(diag::Category::Hid, [&] {
      return std::string("device-change monitor (") + sourceName + " events) not set up: " + step + " failed";
    });
    return nullptr;
  };
  UdevPtr context(udev_new());
  if (!context) return failed("udev_new");
  UdevMonitorPtr monitor(udev_monitor_new_from_netlink(context.get(), sourceName));
  if (!monitor) return failed("udev_monitor_new_from_netlink");
  // The match is added before receiving is enabled, so the filter is in place when events start to
  // come.
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0)
    return failed("udev_monitor_filter_add_match_subsystem_devtype");
  if (udev_monitor_enable_receiving(monitor.get()) < 0) return failed("udev_monitor_enable_receiving");
  return std::make_unique<LibudevMonitor>(std::move(context), std::move(monitor), std::move(registry));
}

}  // namespace hid
