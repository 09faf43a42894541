/*
 * Simulates a HID system whose units are FirmwareModels. open() hands out SimDevice handles bound
 * to one incarnation of a unit; their feature reports go through deliver(). A report that restarts
 * the unit or enters its bootloader removes it and schedules its return in m_due. Time is either
 * virtual, moved on by advance() and by report cost, or the steady clock. Due returns run lazily
 * from enumeration, open, receive and delivery. Each SimMonitor gets arrival and removal events
 * and a wakeup, armed with the delay to the next return in real time.
 */
#include "sim/SimulatedHidSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "diag/OsError.h"
#include "hid/DevicePath.h"
#include "hid/ReportDescriptor.h"
#include "hid/Utf16.h"
#include "hid/Wakeup.h"

namespace sim {

namespace {

constexpr std::uint16_t kBusUsb = 0x0003;

}  // namespace

// A registration: its wakeup is raised while events are pending or a device is due back in
// real time.
class SimMonitor final : public hid::HotplugMonitor {
 public:
  // Arming at once lets a monitor made while a return is pending still wake for it.
  explicit SimMonitor(SimulatedHidSystem& system) : m_system(&system) {
    m_system->m_monitors.push_back(this);
    m_system->rearmMonitors();
  }

  ~SimMonitor() override {
    // m_system is null once the system has gone, so nothing is touched then.
    if (m_system) std::erase(m_system->m_monitors, this);
  }
  SimMonitor(const SimMonitor&) = delete;
  SimMonitor& operator=(const SimMonitor&) = delete;

  int fd() const override { return m_wakeup.fd(); }

  std::vector<hid::DeviceChangeEvent> receive() override {
    // Running due returns first lets units back by now post their arrivals into this queue before
    // it is taken.
    if (m_system) m_system->runDue();
    m_wakeup.clear();
    std::vector<hid::DeviceChangeEvent> events;
    events.swap(m_events);
    // Any return still due in real time is armed again after the clear.
    if (m_system) m_system->rearmMonitors();
    return events;
  }

  void post(hid::DeviceChangeEvent event) {
    m_events.push_back(std::move(event));
    m_wakeup.raise();
  }

  // Raises the wakeup after `delay` (nullopt: no device is due in real time).
  void arm(std::optional<std::chrono::nanoseconds> delay) { m_wakeup.raiseAfter(delay); }

  // Called by the system's destructor, so a monitor that outlives it neither runs returns nor
  // unregisters.
  void detach() { m_system = nullptr; }

 private:
  SimulatedHidSystem* m_system;
  hid::Wakeup m_wakeup;
  std::vector<hid::DeviceChangeEvent> m_events;
};

// An open handle on one incarnation of a unit: once the unit has gone, every call fails.
class SimDevice final : public hid::Device {
 public:
  // The incarnation is the unit's at open time. remove() bumps it, so this handle fails for good
  // even after the unit comes back. The handle keeps a plain reference, so it must be dropped
  // before the system.
  SimDevice(SimulatedHidSystem& system, SimulatedHidSystem::UnitId unit, std::uint64_t incarnation)
      : m_system(system), m_unit(unit), m_incarnation(incarnation) {}

  bool getAttributes(hid::Attributes& out) override {
    if (!valid()) return false;
    const Identity identity = m_system.model(m_unit).identity();
    out = {identity.vendorId, identity.productId, identity.bcdDevice};
    return true;
  }
  bool getProductString(std::uint8_t* buffer, std::size_t length) override {
    return valid() && hid::writeUtf16Le(m_system.model(m_unit).identity().product, buffer, length);
  }
  bool getSerialNumberString(std::uint8_t* buffer, std::size_t length) override {
    return valid() && hid::writeUtf16Le(m_system.model(m_unit).identity().serial, buffer, length);
  }
  bool getFeatureReportByteLength(std::uint16_t& out) override {
    if (!valid()) return false;
    // A length forced by setFeatureReportLength() wins over the one derived from the report
    // descriptor.
    if (const auto forced = m_system.m_units[m_unit].featureReportLength) {
      out = *forced;
      return true;
    }
    const auto length = hid::featureReportByteLength(m_system.model(m_unit).reportDescriptor());
    if (!length) return false;
    out = *length;
    return true;
  }
  hid::SendStatus setFeature(const std::uint8_t* report, std::size_t length) override {
    // There is no valid() check here: deliver() checks it and reports ENODEV.
    return m_system.deliver(m_unit, m_incarnation, report, length);
  }

 private:
  bool valid() const { return m_system.valid(m_unit, m_incarnation); }

  SimulatedHidSystem& m_system;
  SimulatedHidSystem::UnitId m_unit;
  std::uint64_t m_incarnation;
};

SimulatedHidSystem::SimulatedHidSystem(Timing timing, TimeKind time) : m_timing(timing), m_time(time) {}

SimulatedHidSystem::~SimulatedHidSystem() {
  for (SimMonitor* monitor : m_monitors) monitor->detach();
}

std::chrono::nanoseconds SimulatedHidSystem::now() const {
  if (m_time == TimeKind::Virtual) return m_virtualNow;
  // Real time reads the steady clock, so Due::at values and now() are always of the same kind.
  return std::chrono::steady_clock::now().time_since_epoch();
}

SimulatedHidSystem::UnitId SimulatedHidSystem::add(FirmwareModel model, bool notify) {
  m_units.push_back(Unit{std::move(model)});
  // Units are only appended, so an index stays a valid UnitId for the system's life.
  const UnitId unit = m_units.size() - 1;
  arrive(unit, notify);
  return unit;
}

void SimulatedHidSystem::unplug(UnitId unit, bool notify) {
  // A unit pulled while it restarts does not come back by itself.
  std::erase_if(m_due, [unit](const Due& due) { return due.unit == unit; });
  // An out-of-range unit is not present, so only the harmless erase runs.
  if (present(unit)) remove(unit, notify);
  rearmMonitors();
}

void SimulatedHidSystem::plug(UnitId unit, bool notify) {
  // A pending return is cancelled so the unit does not arrive twice; plugging a present unit
  // changes nothing else.
  std::erase_if(m_due, [unit](const Due& due) { return due.unit == unit; });
  if (!present(unit)) {
    // Unplugged, it lost power: a transfer it was taking is lost, and a bootloader starts again.
    m_units[unit].model.powerCycle();
    arrive(unit, notify);
  }
  rearmMonitors();
}

bool SimulatedHidSystem::present(UnitId unit) const { return unit < m_units.size() && m_units[unit].present; }

std::optional<std::uint32_t> SimulatedHidSystem::node(UnitId unit) const {
  if (!present(unit)) return std::nullopt;
  return m_units[unit].node;
}

std::optional<std::string> SimulatedHidSystem::path(UnitId unit) const {
  if (!present(unit)) return std::nullopt;
  return m_units[unit].path;
}

std::optional<SimulatedHidSystem::UnitId> SimulatedHidSystem::unitAt(const std::string& devicePath) const {
  for (UnitId unit = 0; unit < m_units.size(); ++unit) {
    if (m_units[unit].present && m_units[unit].path == devicePath) return unit;
  }
  return std::nullopt;
}

FirmwareModel& SimulatedHidSystem::model(UnitId unit) { return m_units.at(unit).model; }

void SimulatedHidSystem::setFeatureReportLength(UnitId unit, std::optional<std::uint16_t> length) {
  m_units.at(unit).featureReportLength = length;
}
const FirmwareModel& SimulatedHidSystem::model(UnitId unit) const { return m_units.at(unit).model; }

void SimulatedHidSystem::advance(std::chrono::nanoseconds duration) {
  if (m_time != TimeKind::Virtual) return;
  m_virtualNow += duration;
  // In real time this does nothing; returns then run when the clock passes them.
  runDue();
}

void SimulatedHidSystem::runDue() {
  const auto current = now();
  // In order of their time; a unit due at the same time as another keeps the order it was
  // scheduled in.
  std::stable_sort(m_due.begin(), m_due.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
  std::size_t done = 0;
  while (done < m_due.size() && m_due[done].at <= current) ++done;
  if (done == 0) return;
  // The batch is copied out and removed before units arrive, so m_due holds only what is still
  // pending.
  const std::vector<Due> due(m_due.begin(), m_due.begin() + static_cast<std::ptrdiff_t>(done));
  m_due.erase(m_due.begin(), m_due.begin() + static_cast<std::ptrdiff_t>(done));
  for (const Due& d : due) {
    // A unit already back, as by plug(), is skipped. Arrivals always notify.
    if (!present(d.unit)) arrive(d.unit, true);
  }
  rearmMonitors();
}

void SimulatedHidSystem::arrive(UnitId unit, bool notify) {
  // The lowest node that no present unit holds, as the kernel hands out hidraw minors.
  std::uint32_t node = 0;
  // Rescans after each taken node. With present units on nodes 0 and 2, the result is 1. The
  // arriving unit is not present, so its old node does not count against it.
  for (bool taken = true; taken; ) {
    taken = std::any_of(m_units.begin(), m_units.end(),
                        [node](const Unit& u) { return u.present && u.node == node; });
    if (taken) ++node;
  }
  Unit& u = m_units[unit];
  const Identity identity = u.model.identity();
  const std::string kernelName =
      hid::formatKernelName({kBusUsb, identity.vendorId, identity.productId, m_nextInstance++});
  u.node = node;
  // If no path can be made, the unit is present with an empty path.
  u.path = hid::makeDevicePath(node, kernelName).value_or(std::string());
  u.present = true;
  if (notify) post(hid::kDbtDeviceArrival, u.path);
}

void SimulatedHidSystem::remove(UnitId unit, bool notify) {
  Unit& u = m_units[unit];
  u.present = false;
  // The path is kept so the removal event names the path that arrived. The node stays recorded but
  // is free to others, since present is false.
  ++u.incarnation;
  if (notify) post(hid::kDbtDeviceRemoveComplete, u.path);
}

void SimulatedHidSystem::post(std::uint32_t eventType, const std::string& path) {
  for (SimMonitor* monitor : m_monitors) monitor->post({eventType, {hid::kDbtDevtypDeviceInterface, path}});
}

std::optional<std::chrono::nanoseconds> SimulatedHidSystem::nextDue() const {
  // In virtual time nothing is due by the clock, so monitors are not armed. An overdue return
  // gives zero or a negative delay.
  if (m_due.empty() || m_time != TimeKind::Real) return std::nullopt;
  const auto earliest =
      std::min_element(m_due.begin(), m_due.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
  return earliest->at - now();
}

void SimulatedHidSystem::rearmMonitors() {
  const auto delay = nextDue();
  for (SimMonitor* monitor : m_monitors) monitor->arm(delay);
}

bool SimulatedHidSystem::valid(UnitId unit, std::uint64_t incarnation) const {
  return present(unit) && m_units[unit].incarnation == incarnation;
}

hid::SendStatus SimulatedHidSystem::deliver(UnitId unit, std::uint64_t incarnation, const std::uint8_t* report,
                                            std::size_t length) {
  // Malformed arguments fail without an OS error; a vanished unit fails with ENODEV.
  if (report == nullptr || length == 0 || length > hid::kMaxFeatureReportLength) return {false};
  if (!valid(unit, incarnation)) return {false, diag::OsError::fromErrno(ENODEV)};
  if (m_timing.reportCost.count() > 0) {
    if (m_time == TimeKind::Real) {
      std::this_thread::sleep_for(m_timing.reportCost);
    } else {
      // Advancing virtual time can itself bring back other units whose returns fall due.
      advance(m_timing.reportCost);
    }
  }
  FirmwareModel& model = m_units[unit].model;
  const FirmwareModel::Effect effect = model.onFeatureReport(std::span(report, length));
  if (effect == FirmwareModel::Effect::Restart || effect == FirmwareModel::Effect::EnterBootloader) {
    remove(unit, true);
    // It comes back as its model now is: a bootloader (entered, or started again after an image
    // it could not take) once the bootloader has started, the application once it has restarted.
    const auto delay =
        model.role() == FirmwareModel::Role::Bootloader ? m_timing.bootloaderDelay : m_timing.restartDelay;
    m_due.push_back({now() + delay, unit});
    // Running at once lets a zero delay bring the unit straight back. In virtual time, a report at
    // 10 ms with a 500 ms delay returns once advance() passes 510 ms.
    runDue();
    rearmMonitors();
  }
  // Called even when the report restarted the unit, with the count of reports the model has
  // received.
  if (onReport) onReport(unit, model.received().size());
  return {true};
}

std::vector<std::string> SimulatedHidSystem::enumerateInterfaces(const hid::HidClassGuid&) {
  // Units due back by now are listed, in node order as enumeration would give them.
  runDue();
  std::vector<const Unit*> present;
  for (const Unit& u : m_units) {
    if (u.present) present.push_back(&u);
  }
  std::sort(present.begin(), present.end(), [](const Unit* a, const Unit* b) { return a->node < b->node; });
  std::vector<std::string> paths;
  for (const Unit* u : present) paths.push_back(u->path);
  return paths;
}

hid::OpenResult SimulatedHidSystem::open(const std::string& devicePath) {
  runDue();
  const auto parts = hid::parseDevicePath(devicePath);
  if (!parts) return diag::OsError::fromErrno(EINVAL);
  for (UnitId unit = 0; unit < m_units.size(); ++unit) {
    const Unit& u = m_units[unit];
    if (!u.present || u.node != parts->node) continue;
    // The node may have been handed to another device since the path was made.
    if (u.path != devicePath) return diag::OsError::fromErrno(ENODEV);
    return std::make_unique<SimDevice>(*this, unit, u.incarnation);
  }
  return diag::OsError::fromErrno(ENOENT);
}

std::unique_ptr<hid::HotplugMonitor> SimulatedHidSystem::registerNotification(const hid::HidClassGuid&) {
  // The class GUID is ignored; every registration sees every unit.
  return std::make_unique<SimMonitor>(*this);
}

}  // namespace sim
