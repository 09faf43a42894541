// Any text as a run of udev events, each translated into a device-change event and offered to
// an awaited arrival, as the window's device-change handler does during a wait.
//
// Input: the first line is the arrival pattern; every further line is one event: its first byte
// picks the action (a: add, r: remove, c: change, any other: bind), its second the subsystem
// (h: hidraw, any other: input), and the rest is the sysfs path.
//
// - A translated event names a device interface by a device path that parses, or by the bare
//   node of its sysfs path; its type follows the action.
// - The registry knows a node's path after its arrival and forgets it with its removal.
// - The awaited arrival keeps the first arrival whose path holds the pattern (letter case
//   ignored) and nothing else until it is armed again; a record of another device type never
//   matches, not even the empty pattern, and the empty pattern matches every interface.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/Arrival.h"
#include "hid/DevicePath.h"
#include "hid/linux/UdevMonitor.h"

namespace {

std::string lowerCaseAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The hidraw node of a sysfs path's last component, as the translation reads it.
std::optional<std::uint32_t> nodeOf(std::string_view syspath) {
  const std::size_t slash = syspath.rfind('/');
  return hid::parseHidrawNodeName(slash == std::string_view::npos ? syspath : syspath.substr(slash + 1));
}

void checkMatching(const hid::DeviceChangeRecord& record, const std::string& pattern) {
  if (!discovery::MatchesArrivalPattern(&record, "")) std::abort();
  const bool matches = discovery::MatchesArrivalPattern(&record, pattern);
  if (matches != discovery::MatchesArrivalPattern(&record, lowerCaseAscii(pattern))) std::abort();
  if (matches != discovery::MatchesArrivalPattern(&record, discovery::upperCaseAscii(pattern))) std::abort();
  if (matches != (discovery::upperCaseAscii(record.name).find(discovery::upperCaseAscii(pattern)) != std::string::npos))
    std::abort();
  hid::DeviceChangeRecord other = record;
  other.deviceType = 0;
  if (discovery::MatchesArrivalPattern(&other, "")) std::abort();
  if (discovery::MatchesArrivalPattern(nullptr, "")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t firstEnd = text.find('\n');
  const std::string pattern(text.substr(0, firstEnd));
  text.remove_prefix(firstEnd == std::string_view::npos ? text.size() : firstEnd + 1);

  hid::NodePathRegistry registry;
  discovery::AwaitedArrival arrival;
  arrival.arm(pattern);
  std::optional<std::string> kept;

  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() < 2) continue;

    hid::UdevEventRecord event;
    event.action = line[0] == 'a' ? "add" : line[0] == 'r' ? "remove" : line[0] == 'c' ? "change" : "bind";
    event.properties = {{"SUBSYSTEM", line[1] == 'h' ? "hidraw" : "input"}};
    event.syspath = std::string(line.substr(2));
    const std::optional<std::uint32_t> node = nodeOf(event.syspath);

    const std::optional<hid::DeviceChangeEvent> change = hid::translateUdevEvent(event, registry);
    if (change.has_value() != (line[1] == 'h' && node.has_value())) std::abort();
    if (!change) continue;

    const hid::DeviceChangeRecord& record = change->record;
    if (record.deviceType != hid::kDbtDevtypDeviceInterface) std::abort();
    const std::optional<hid::DevicePathParts> parts = hid::parseDevicePath(record.name);
    if (parts ? parts->node != *node : record.name != hid::hidrawNodePath(*node)) std::abort();
    const std::uint32_t expectedType = event.action == "add"      ? hid::kDbtDeviceArrival
                                       : event.action == "remove" ? hid::kDbtDeviceRemoveComplete
                                                                  : hid::kDbtDevNodesChanged;
    if (change->eventType != expectedType) std::abort();
    if (event.action == "remove" && registry.find(*node)) std::abort();
    if (event.action == "add" && parts && registry.find(*node) != record.name) std::abort();

    checkMatching(record, pattern);
    if (change->eventType != hid::kDbtDeviceArrival) continue;
    const bool wasSeen = arrival.seen();
    const bool keptNow = arrival.record(&record);
    if (keptNow == wasSeen) {
      // Nothing seen yet: kept exactly when it matches. Seen already: never kept again.
      if (wasSeen || discovery::MatchesArrivalPattern(&record, pattern)) std::abort();
    }
    if (keptNow && !discovery::MatchesArrivalPattern(&record, pattern)) std::abort();
    if (keptNow) kept = record.name;
    if (arrival.seen() != kept.has_value()) std::abort();
    if (kept && arrival.path() != *kept) std::abort();
  }
  return 0;
}
