#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/HidSystem.h"
#include "sim/FirmwareModel.h"

namespace sim {

// How long the simulated devices take. Zero everywhere by default.
struct Timing {
  // Each feature report, as a USB control transfer takes its time.
  std::chrono::nanoseconds reportCost{0};
  // From the bootloader-entry report to the bootloader's arrival.
  std::chrono::nanoseconds bootloaderDelay{0};
  // From a restart (a finished image) to the device's arrival under its own IDs; a bootloader
  // that starts again after an image it could not take comes back after bootloaderDelay.
  std::chrono::nanoseconds restartDelay{0};
};

// Real time passes by itself: reports really take their cost, and a device due back arrives
// when its time has come, also while the program waits idle for events. Virtual time passes only
// when advance() is called, so that a test runs the same sequence in no real time.
enum class TimeKind { Real, Virtual };

class SimMonitor;

// A HID system over simulated devices of the family, behaving as the hidraw layer does:
//
// - Device paths have the real form (hid::makeDevicePath): the hidraw node, the IDs, and the
//   kernel name with an instance counter that is never handed out twice. Every arrival takes the
//   lowest free node, as the kernel hands out hidraw minors, so an unplug followed by another
//   plug-in gives the same node to another device; an open checks the kernel name and refuses
//   a path whose node now belongs to someone else.
// - Failures carry hidraw's errno: ENOENT for a node that no unit holds, ENODEV for a node that
//   belongs to another device now and for a report sent to a device that has gone, EINVAL for a
//   text that is not a device path.
// - Attributes and strings come from each device's firmware model; the feature report length
//   from its report descriptor through the real report descriptor parser.
// - A device restarts and enters its bootloader as its model says: it disappears at once and
//   comes back after the Timing's delay, as the model now is (a bootloader that took a wrong
//   image comes back as the bootloader). A unit plugged in again has lost power: its model
//   starts afresh (FirmwareModel::powerCycle). An open device handle fails every call once its
//   device has gone, even if the device comes back.
// - Arrivals and removals are posted to the registrations' descriptors and delivered by
//   receive(), so that the program handles them only while its GUI thread dispatches events.
//
// Used on one thread.
class SimulatedHidSystem final : public hid::HidSystem {
 public:
  using UnitId = std::size_t;

  explicit SimulatedHidSystem(Timing timing = {}, TimeKind time = TimeKind::Virtual);
  ~SimulatedHidSystem() override;
  SimulatedHidSystem(const SimulatedHidSystem&) = delete;
  SimulatedHidSystem& operator=(const SimulatedHidSystem&) = delete;

  // A new unit, plugged in at once; `notify` posts its arrival.
  UnitId add(FirmwareModel model, bool notify = false);
  void unplug(UnitId unit, bool notify = true);
  // Plugs a unit in again (it has a new kernel name and takes the lowest free node).
  void plug(UnitId unit, bool notify = true);

  bool present(UnitId unit) const;
  // The hidraw node and the device path of a present unit.
  std::optional<std::uint32_t> node(UnitId unit) const;
  std::optional<std::string> path(UnitId unit) const;
  // The present unit that `devicePath` names, if any.
  std::optional<UnitId> unitAt(const std::string& devicePath) const;
  FirmwareModel& model(UnitId unit);
  const FirmwareModel& model(UnitId unit) const;
  // The feature report length the unit's handles report from now on, whatever its descriptor
  // says (as a platform whose HID driver sizes reports its own way would); nullopt: the one its
  // descriptor gives.
  void setFeatureReportLength(UnitId unit, std::optional<std::uint16_t> length);
  // How many units have been added, present or not.
  std::size_t unitCount() const { return m_units.size(); }

  // Virtual time only: lets `duration` pass; devices due back arrive.
  void advance(std::chrono::nanoseconds duration);

  // Runs after every feature report a unit has taken, with the unit and the report's number
  // among all that unit received (from 1). Tests plug and unplug from here.
  std::function<void(UnitId, std::size_t)> onReport;

  std::vector<std::string> enumerateInterfaces(const hid::HidClassGuid& classGuid) override;
  hid::OpenResult open(const std::string& devicePath) override;
  std::unique_ptr<hid::HotplugMonitor> registerNotification(const hid::HidClassGuid& classGuid) override;

 private:
  friend class SimDevice;
  friend class SimMonitor;

  struct Unit {
    FirmwareModel model;
    bool present = false;
    std::uint32_t node = 0;
    std::string path;
    // Raised on every removal: a handle opened before it is stale.
    std::uint64_t incarnation = 0;
    std::optional<std::uint16_t> featureReportLength;
  };
  struct Due {
    std::chrono::nanoseconds at;
    UnitId unit;
  };

  std::chrono::nanoseconds now() const;
  // Carries out every arrival whose time has come.
  void runDue();
  void arrive(UnitId unit, bool notify);
  void remove(UnitId unit, bool notify);
  void post(std::uint32_t eventType, const std::string& path);
  void rearmMonitors();
  std::optional<std::chrono::nanoseconds> nextDue() const;
  bool valid(UnitId unit, std::uint64_t incarnation) const;
  // The report has been taken by the unit's model: carries out what the model asks for.
  hid::SendStatus deliver(UnitId unit, std::uint64_t incarnation, const std::uint8_t* report, std::size_t length);

  Timing m_timing;
  TimeKind m_time;
  std::chrono::nanoseconds m_virtualNow{0};
  std::vector<Unit> m_units;
  std::vector<Due> m_due;
  std::uint32_t m_nextInstance = 1;
  std::vector<SimMonitor*> m_monitors;
};

}  // namespace sim
