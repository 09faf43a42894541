/*
 * Scripted devices and a hotplug monitor, both built on FakeHidSystem's shared state. A FakeDevice
 * looks up its setup by path in m_present on every call. After an unplug its open handle keeps
 * working but fails each call, while it still counts calls and reports in the per-path logs, which
 * survive unplugging. Handles count themselves in m_openHandles. plug and unplug can post
 * device-change events through notify to the most recently constructed FakeMonitor. It queues them
 * and raises a Wakeup, so its descriptor stays readable until receive drains the queue. The system
 * must outlive every device and monitor, because each one holds a reference to it.
 */
#include "fakes/FakeHidSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "hid/Wakeup.h"
#include "support/Utf16Le.h"

namespace fakes {

class FakeDevice final : public hid::Device {
 public:
  FakeDevice(FakeHidSystem& system, std::string path) : m_system(system), m_path(std::move(path)) {
    // The destructor undoes this, so openHandles shows handles a test has not released.
    ++m_system.m_openHandles;
  }
  ~FakeDevice() override { --m_system.m_openHandles; }
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  bool getAttributes(hid::Attributes& out) override {
    const FakeDeviceSetup* s = current();
    if (!s || s->attributesFail) return false;
    out = s->attributes;
    return true;
  }
  bool getProductString(std::uint8_t* buffer, std::size_t length) override {
    const FakeDeviceSetup* s = current();
    // The call counter is passed by reference, so calls on an unplugged device are still counted;
    // with no setup the call then fails.
    return readString(m_system.log(m_path).productCalls, s ? s->productFailures : 0, s ? &s->product : nullptr,
                      buffer, length);
  }
  bool getSerialNumberString(std::uint8_t* buffer, std::size_t length) override {
    const FakeDeviceSetup* s = current();
    return readString(m_system.log(m_path).serialCalls, s ? s->serialFailures : 0, s ? &s->serial : nullptr,
                      buffer, length);
  }
  bool getFeatureReportByteLength(std::uint16_t& out) override {
    const FakeDeviceSetup* s = current();
    if (!s || !s->featureReportByteLength) return false;
    out = *s->featureReportByteLength;
    return true;
  }
  hid::SendStatus setFeature(const std::uint8_t* report, std::size_t length) override {
    FakeDeviceLog& log = m_system.log(m_path);
    // Recorded before the failure check, so failed reports are logged too and the size is this
    // report's 1-based number. With failSetFeatureAt 3, reports 1, 2 and 4 succeed.
    log.reports.emplace_back(report, report + length);
    const FakeDeviceSetup* s = current();
    // An unplugged device fails every report, whatever was scripted.
    const bool fails = !s || (s->failSetFeatureAt != 0 && static_cast<int>(log.reports.size()) == s->failSetFeatureAt);
    hid::SendStatus status{!fails};
    if (fails) {
      ++log.failedReports;
      // An unplugged device fails as hidraw does; a scripted failure says what it was given.
      status.error = s ? s->setFeatureError : std::optional(diag::OsError::fromErrno(ENODEV));
    }
    // Runs for failed reports too. s is not read after it, so the callback may plug or unplug
    // devices.
    if (m_system.onReport) m_system.onReport(m_path);
    return status;
  }

 private:
  // How the device behaves while it is plugged in; an unplugged device fails every call.
  const FakeDeviceSetup* current() const {
    // plug removes any earlier entry with the same path, so at most one setup matches.
    for (const FakeDeviceSetup& s : m_system.m_present) {
      if (s.path == m_path) return &s;
    }
    return nullptr;
  }
  // One string call: counted, failing for the first `failures` calls, and for a device that is
  // gone or has no such string.
  static bool readString(int& calls, int failures, const std::optional<std::u16string>* text, std::uint8_t* buffer,
                         std::size_t length) {
    ++calls;
    // Counting comes first. With failures 2, calls 1 and 2 fail and call 3 succeeds. A string set
    // to nullopt fails every call.
    if (!text || calls <= failures || !*text) return false;
    return writeString(**text, buffer, length);
  }
  // The string cut to what fits in `length` bytes with its terminator.
  static bool writeString(const std::u16string& text, std::uint8_t* buffer, std::size_t length) {
    // Under two bytes there is no room even for a terminator.
    if (length < 2) return false;
    // Keeps at most length/2 - 1 code units, which leaves two bytes for the terminator. Length 7
    // keeps 2 units, or 4 bytes.
    const std::vector<std::uint8_t> bytes = testsupport::utf16LeBytes(std::u16string_view(text).substr(0, length / 2 - 1));
    std::copy(bytes.begin(), bytes.end(), buffer);
    return true;
  }

  FakeHidSystem& m_system;
  std::string m_path;
};

class FakeMonitor final : public hid::HotplugMonitor {
 public:
  // The system posts only to this pointer, and a later registration replaces it.
  explicit FakeMonitor(FakeHidSystem& system) : m_system(system) { m_system.m_monitor = this; }
  ~FakeMonitor() override { m_system.m_monitor = nullptr; }
  FakeMonitor(const FakeMonitor&) = delete;
  FakeMonitor& operator=(const FakeMonitor&) = delete;

  int fd() const override { return m_wakeup.fd(); }
  std::vector<hid::DeviceChangeEvent> receive() override {
    // Cleared before draining, so an event posted afterwards makes the descriptor readable again.
    m_wakeup.clear();
    std::vector<hid::DeviceChangeEvent> events(m_pending.begin(), m_pending.end());
    m_pending.clear();
    return events;
  }
  void post(hid::DeviceChangeEvent event) {
    m_pending.push_back(std::move(event));
    // The event is queued before the raise, so a reader woken by the descriptor finds it.
    m_wakeup.raise();
  }

 private:
  FakeHidSystem& m_system;
  hid::Wakeup m_wakeup;
  std::deque<hid::DeviceChangeEvent> m_pending;
};

FakeHidSystem::FakeHidSystem() = default;
FakeHidSystem::~FakeHidSystem() = default;

void FakeHidSystem::plug(FakeDeviceSetup setup, bool notifyArrival) {
  const std::string path = setup.path;
  // Replugging a path replaces its setup, and it never sends a removal event.
  unplug(path);
  m_present.push_back(std::move(setup));
  // Creates the log if it is absent and keeps an existing one, so counts carry across replugs.
  m_logs[path];
  if (notifyArrival) notify(hid::kDbtDeviceArrival, {hid::kDbtDevtypDeviceInterface, path});
}

void FakeHidSystem::unplug(const std::string& path, bool notifyRemoval) {
  const auto it = std::remove_if(m_present.begin(), m_present.end(), [&](const FakeDeviceSetup& s) { return s.path == path; });
  const bool wasPresent = it != m_present.end();
  m_present.erase(it, m_present.end());
  // A removal is reported only for a device that was present.
  if (notifyRemoval && wasPresent) notify(hid::kDbtDeviceRemoveComplete, {hid::kDbtDevtypDeviceInterface, path});
}

FakeDeviceSetup& FakeHidSystem::setup(const std::string& path) {
  for (FakeDeviceSetup& s : m_present) {
    if (s.path == path) return s;
  }
  // The returned reference can dangle after a later plug, because push_back may reallocate
  // m_present.
  throw std::out_of_range("no such fake device: " + path);
}

FakeDeviceLog& FakeHidSystem::log(const std::string& path) { return m_logs[path]; }

void FakeHidSystem::notify(std::uint32_t eventType, hid::DeviceChangeRecord record) {
  // With no registration the event is dropped.
  if (m_monitor) m_monitor->post({eventType, std::move(record)});
}

std::vector<std::string> FakeHidSystem::enumerateInterfaces(const hid::HidClassGuid&) {
  std::vector<std::string> paths;
  for (const FakeDeviceSetup& s : m_present) paths.push_back(s.path);
  return paths;
}

hid::OpenResult FakeHidSystem::open(const std::string& devicePath) {
  // Every attempt is recorded, including failed and unknown paths.
  m_openOrder.push_back(devicePath);
  for (const FakeDeviceSetup& s : m_present) {
    if (s.path != devicePath) continue;
    // A scripted open error leaves both the opens count and the handle count untouched.
    if (s.openError) return *s.openError;
    ++m_logs[devicePath].opens;
    return std::make_unique<FakeDevice>(*this, devicePath);
  }
  // An absent path fails with ENOENT, while calls on a handle to an unplugged device report
  // ENODEV.
  return diag::OsError::fromErrno(ENOENT);
}

std::unique_ptr<hid::HotplugMonitor> FakeHidSystem::registerNotification(const hid::HidClassGuid&) {
  ++m_registrations;
  return std::make_unique<FakeMonitor>(*this);
}

}  // namespace fakes
