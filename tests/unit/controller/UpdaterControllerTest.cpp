// The controller that every front end drives: the window's initialisation, the selection rule,
// device changes as they come through the registration, the update button and the close request.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/UpdaterController.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeControls.h"
#include "fakes/FakeHidSystem.h"
#include "fakes/ScriptedFetch.h"

namespace {

// The device type that arrival records must carry to be matched; the table test shows other types
// never record.
constexpr std::uint32_t kInterface = hid::kDbtDevtypDeviceInterface;

// The path carries the application IDs VID_1DD2&PID_1234, which do not contain the bootloader
// pattern VID_1DD2&PID_0001, and the serial, so each serial gives a distinct path.
std::string familyPath(const std::string& serial) {
  return "/dev/hidraw-" + serial + "#VID_1DD2&PID_1234#0003:1DD2:1234.0001";
}

// A HID system whose registration for device changes cannot be made.
class NoNotifications final : public hid::HidSystem {
 public:
  // Enumeration and opening are forwarded to the wrapped system; only registerNotification fails,
  // by returning nullptr.
  explicit NoNotifications(hid::HidSystem& inner) : m_inner(inner) {}
  std::vector<std::string> enumerateInterfaces(const hid::HidClassGuid& classGuid) override {
    return m_inner.enumerateInterfaces(classGuid);
  }
  hid::OpenResult open(const std::string& devicePath) override { return m_inner.open(devicePath); }
  std::unique_ptr<hid::HotplugMonitor> registerNotification(const hid::HidClassGuid&) override { return nullptr; }

 private:
  hid::HidSystem& m_inner;
};

// What the front end's event loop was asked to watch, and whether the registration was still
// held when the watch ended.
struct WatchLog {
  // Counts of watches created and destroyed.
  int started = 0;
  int ended = 0;
  // The descriptor handed to the last watch created.
  int fd = -1;
  // The controller's callback for a ready registration; loopRuns calls it.
  std::function<void()> deliver;
  // Whether the fake HID system still held the registration when the watch was destroyed.
  bool registrationHeldAtEnd = false;
};

class LoggedWatch final : public NotificationWatch {
 public:
  LoggedWatch(WatchLog& log, const fakes::FakeHidSystem& hid) : m_log(log), m_hid(hid) {}
  // Records the order of teardown, and drops `deliver` so that loopRuns cannot reach the
  // controller once the watch has ended.
  ~LoggedWatch() override {
    ++m_log.ended;
    m_log.registrationHeldAtEnd = m_hid.registered();
    m_log.deliver = nullptr;
  }
  LoggedWatch(const LoggedWatch&) = delete;
  LoggedWatch& operator=(const LoggedWatch&) = delete;

 private:
  WatchLog& m_log;
  const fakes::FakeHidSystem& m_hid;
};

// The controller over fakes of everything it talks to, with a front end that keeps count of the
// scans and of what they listed.
struct World {
  // The controller is declared last, so every fake it is given a reference to is already
  // constructed when this initialiser runs.
  explicit World(bool registrationFails = false)
      : controller(UpdaterEnvironment{{registrationFails ? static_cast<hid::HidSystem&>(refusing)
                                                         : static_cast<hid::HidSystem&>(hid),
                                       fetch, clock, "http://service.invalid/scripts/firmware.php"},
                                      pump,
                                      std::nullopt},
                   state, hooks()) {
    // The controls are bound before any handler runs, because the handlers fill the list and set
    // the button.
    controller.bindControls(list, progress, button);
  }

  FrontEndHooks hooks() {
    // The watch hook keeps the callback, and the LoggedWatch it returns marks the end of the watch
    // when the controller destroys it.
    return {[this](int fd, std::function<void()> deliver) -> std::unique_ptr<NotificationWatch> {
              ++watch.started;
              watch.fd = fd;
              watch.deliver = std::move(deliver);
              return std::make_unique<LoggedWatch>(watch, hid);
            },
            [this] {
              ++scans;
              registeredDuringScans.push_back(hid.registered());
            },
            [this](const discovery::ListedDevice& device) { listedSlots.push_back(device.slot); }};
  }

  // A device of the family with `serial`, and the service's status reply for it.
  void plug(const std::string& serial, const std::string& reply, bool notify = false) {
    // Attributes are vendor 0x1DD2, product 0x1234 and 0x0104, the same as the device set up in
    // the arrival test.
    fakes::FakeDeviceSetup setup;
    setup.path = familyPath(serial);
    setup.attributes = {0x1DD2, 0x1234, 0x0104};
    setup.product = u"Demo Unit";
    setup.serial = std::u16string(serial.begin(), serial.end());
    // With `notify` false, the device is present without any event, so only a scan finds it.
    hid.plug(setup, notify);
    // The scripted fetch answers that serial's status query with `reply`.
    fetch.replies[serial] = reply;
  }
  // The event loop finds the registration ready, as it does while it dispatches events.
  void loopRuns() {
    // Does nothing when no watch is active or after its destructor cleared the callback.
    if (watch.deliver) watch.deliver();
  }
  // A click on list entry `index`, as the user makes it.
  void click(int index, bool select) {
    // The list selection changes before the controller is notified, in the same order as a real
    // list box.
    list.SetSel(select, index);
    controller.OnSelchangeDeviceList();
  }

  fakes::FakeHidSystem hid;
  NoNotifications refusing{hid};
  fakes::ScriptedFetch fetch;
  fakes::FakeClock clock;
  fakes::ScriptedPump pump;
  transfer::ProcessState state;
  fakes::FakeListBox list;
  fakes::FakeProgressBar progress;
  fakes::FakeButton button;
  WatchLog watch;
  int scans = 0;
  std::vector<bool> registeredDuringScans;
  std::vector<int> listedSlots;
  UpdaterController controller;
};

using Devices = std::vector<std::pair<std::string, std::string>>;  // serial, status reply

TEST(UpdaterControllerInit, TheButtonIsEnabledExactlyWhenTheFirstScanCountsAnUpdate) {
  struct Case {
    const char* name;
    Devices devices;
    bool enabled;
  };
  // Replies as the cases use them: "" means no firmware, "104,0," a current device, and "105" an
  // update.
  const Case cases[] = {
      {"nothing attached", {}, false},
      {"a current device", {{"A", "104,0,"}}, false},
      {"a device the service has no firmware for", {{"A", ""}}, false},
      {"an updatable device", {{"A", "105"}}, true},
      {"one updatable among others", {{"A", "104,0,"}, {"B", ""}, {"C", "105"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    for (const auto& [serial, reply] : c.devices) w.plug(serial, reply);

    w.controller.OnInitDialog();

    EXPECT_EQ(w.button.history, std::vector<bool>{c.enabled}) << "set once, from the first scan";
    EXPECT_EQ(w.list.GetCount(), static_cast<int>(c.devices.size()));
    EXPECT_EQ(w.scans, 1);
    EXPECT_EQ(w.listedSlots.size(), c.devices.size()) << "the front end is told of every listed device";
    EXPECT_TRUE(w.state.flags.rescanEnabled);
    EXPECT_FALSE(w.state.flags.abortRequested);
    // The single entry is false because the scan ran before the registration existed.
    EXPECT_EQ(w.registeredDuringScans, std::vector<bool>{false}) << "the registration follows the first scan";
    EXPECT_TRUE(w.controller.registered());
    EXPECT_EQ(w.hid.registrations(), 1);
    EXPECT_EQ(w.watch.started, 1);
    EXPECT_NE(w.watch.fd, -1);
  }
}

// One device-change notification, handed to the handler as it stands.
TEST(UpdaterControllerDeviceChange, BehaviourTable) {
  struct Case {
    const char* name;
    // State before the event.
    std::string pattern;
    bool arrivalSeen;
    bool rescanEnabled;
    // The event.
    std::uint32_t eventType;
    std::uint32_t deviceType;
    std::string path;
    // What follows.
    bool recorded;  // arrivedPath becomes `path` and arrivalSeen true
    bool rescans;
  };
  // Matching is a case-insensitive substring test on interface arrivals, and the empty pattern
  // matches every path. Removals rescan without recording, while nodes-changed and unknown event
  // types neither record nor rescan; with rescanning off, nothing rescans.
  const Case cases[] = {
      {"lower-case path matches the upper-case pattern", "VID_1DD2&PID_0001", false, true, hid::kDbtDeviceArrival,
       kInterface, "/dev/hidraw0#vid_1dd2&pid_0001#0003:1DD2:0001.0004", true, true},
      {"match while rescanning is off records without rescan", "VID_1DD2&PID_0001", false, false,
       hid::kDbtDeviceArrival, kInterface, "/dev/hidraw0#VID_1DD2&PID_0001#x", true, false},
      {"a second arrival while one is seen is not recorded", "VID_1DD2&PID_0001", true, true,
       hid::kDbtDeviceArrival, kInterface, "/dev/hidraw1#VID_1DD2&PID_0001#y", false, true},
      {"plain substring: PID_00012 contains PID_0001", "VID_1DD2&PID_0001", false, false, hid::kDbtDeviceArrival,
       kInterface, "/dev/hidraw2#VID_1DD2&PID_00012#z", true, false},
      {"no match", "VID_1DD2&PID_0001", false, true, hid::kDbtDeviceArrival, kInterface,
       "/dev/hidraw2#VID_1DD2&PID_0002#z", false, true},
      {"the empty pattern matches every interface", "", false, true, hid::kDbtDeviceArrival, kInterface,
       "/dev/hidraw3", true, true},
      {"another device type never matches, still rescans", "", false, true, hid::kDbtDeviceArrival, 3,
       "/dev/hidraw3#VID_1DD2&PID_0001#z", false, true},
      {"a removal is never recorded", "", false, true, hid::kDbtDeviceRemoveComplete, kInterface,
       "/dev/hidraw3#VID_1DD2&PID_0001#z", false, true},
      {"a removal while rescanning is off does nothing", "", false, false, hid::kDbtDeviceRemoveComplete,
       kInterface, "/dev/hidraw3", false, false},
      {"nodes changed does nothing", "", false, true, hid::kDbtDevNodesChanged, kInterface, "/dev/hidraw3", false,
       false},
      {"any other event type does nothing", "", false, true, 0x8001, kInterface, "/dev/hidraw3", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.state.arrival.arm(c.pattern);
    // An arrival seen before, which matches whatever the pattern is.
    const std::string earlier = "earlier" + c.pattern;
    const hid::DeviceChangeRecord earlierRecord{kInterface, earlier};
    if (c.arrivalSeen) {
      ASSERT_TRUE(w.state.arrival.record(&earlierRecord));
    }
    w.state.flags.rescanEnabled = c.rescanEnabled;
    const hid::DeviceChangeRecord record{c.deviceType, c.path};

    // The handler reports the event as handled in every case.
    EXPECT_TRUE(w.controller.OnDeviceChange(c.eventType, &record));

    EXPECT_EQ(w.state.arrival.seen(), c.arrivalSeen || c.recorded);
    // If the event was not recorded, the path stays the earlier one, or empty when nothing was
    // seen.
    EXPECT_EQ(w.state.arrival.path(), c.recorded ? c.path : (c.arrivalSeen ? earlier : ""));
    EXPECT_EQ(w.scans, c.rescans ? 1 : 0);
    // No device is plugged in, so any rescan counts nothing updatable and sets the button off
    // once.
    EXPECT_EQ(w.button.history, c.rescans ? std::vector<bool>{false} : std::vector<bool>{})
        << "a rescan that finds nothing updatable disables the button";
    EXPECT_EQ(w.state.arrival.pattern(), c.pattern) << "the pattern is never changed";
  }
}

// An arrival reaches the handler when the front end's event loop finds the registration ready,
// and not before.
TEST(UpdaterControllerDeviceChange, ArrivalsComeThroughTheRegistrationWhenTheLoopRuns) {
  struct Case {
    const char* name;
    bool rescanEnabled;  // off while the update procedure runs
    std::string path;
    bool updatable;  // what the service says of the arriving device, if it is listed
    bool recorded;
    int listed;  // entries after the event
  };
  const Case cases[] = {
      {"the awaited bootloader during an update: recorded, no rescan", false,
       "/dev/hidraw-boot#vid_1dd2&pid_0001#0003:1DD2:0001.0002", false, true, 1},
      {"another device while the window waits: rescanned and listed", true, familyPath("B"), true, false, 2},
      {"another device during an update: neither recorded nor listed", false, familyPath("B"), true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // A is current, so after initialisation the list has one entry and the button is off.
    w.plug("A", "104,0,");
    w.controller.OnInitDialog();
    w.state.arrival.arm("VID_1DD2&PID_0001");
    w.state.flags.rescanEnabled = c.rescanEnabled;
    fakes::FakeDeviceSetup arriving;
    arriving.path = c.path;
    arriving.attributes = {0x1DD2, 0x1234, 0x0104};
    arriving.product = u"Demo Unit";
    arriving.serial = u"B";
    // B's reply matters only when a rescan lists it.
    w.fetch.replies["B"] = c.updatable ? "105" : "104,0,";
    // With `notify` true, the event waits on the registration until the loop delivers it.
    w.hid.plug(arriving, true);
    EXPECT_FALSE(w.state.arrival.seen()) << "nothing is delivered until the loop runs";

    w.loopRuns();

    EXPECT_EQ(w.state.arrival.seen(), c.recorded);
    EXPECT_EQ(w.state.arrival.path(), c.recorded ? c.path : "");
    // The initial scan, plus one more only when the event rescans.
    EXPECT_EQ(w.scans, c.rescanEnabled ? 2 : 1);
    EXPECT_EQ(w.list.GetCount(), c.listed);
    // The button turns on only when the rescan ran and B is updatable.
    EXPECT_EQ(w.button.enabled, c.rescanEnabled && c.updatable);
  }
}

TEST(UpdaterControllerDeviceChange, TheButtonFollowsTheUpdatableCountNotTheSelection) {
  World w;
  w.plug("A", "105");
  w.plug("B", "104,0,");
  w.controller.OnInitDialog();
  ASSERT_TRUE(w.button.enabled);
  // Deselecting A leaves nothing selected, and the button follows the selection.
  w.click(0, false);
  ASSERT_FALSE(w.button.enabled) << "nothing stays selected";

  // Unplugging B with a notification leads to a rescan once the loop runs.
  w.hid.unplug(familyPath("B"), true);
  w.loopRuns();
  EXPECT_TRUE(w.button.enabled) << "the rescan counts A as updatable, whatever the user had selected";
  // GetSel above 0 means the entry is selected.
  EXPECT_GT(w.list.GetSel(0), 0) << "and selects it again";

  w.hid.unplug(familyPath("A"), true);
  w.loopRuns();
  EXPECT_EQ(w.list.GetCount(), 0);
  EXPECT_FALSE(w.button.enabled);
}

TEST(UpdaterControllerSelection, EntriesWithoutFirmwareCannotStaySelectedAndTheButtonFollowsTheSelection) {
  World w;
  w.plug("A-updatable", "105");
  w.plug("B-no-firmware", "");
  w.plug("C-current", "104,0,");
  w.controller.OnInitDialog();
  ASSERT_EQ(w.list.GetCount(), 3);
  struct Click {
    const char* name;
    int index;
    bool select;
    bool staysSelected;
    bool enabled;
  };
  // The clicks go to one world in order, so each row builds on the last. B is deselected at once
  // while A stays selected, so the button stays on. Deselecting A leaves nothing selected and
  // turns it off. Selecting C keeps C selected and turns the button on.
  const Click clicks[] = {
      {"no online firmware: selected for a moment only", 1, true, false, true},
      {"the last selected entry", 0, false, false, false},
      {"selectable although current", 2, true, true, true},
  };
  for (const Click& click : clicks) {
    SCOPED_TRACE(click.name);
    w.click(click.index, click.select);
    EXPECT_EQ(w.list.GetSel(click.index) > 0, click.staysSelected);
    EXPECT_EQ(w.button.enabled, click.enabled);
  }
  EXPECT_EQ(w.scans, 1) << "the selection rule never rescans";
}

TEST(UpdaterControllerClose, TheCloseRequestAbortsAndEndsTheRegistrationSoNoLaterEventIsDelivered) {
  World w;
  w.plug("A", "104,0,");
  w.controller.OnInitDialog();

  w.controller.OnClose();

  EXPECT_TRUE(w.state.flags.abortRequested);
  EXPECT_FALSE(w.controller.registered());
  EXPECT_FALSE(w.hid.registered());
  EXPECT_EQ(w.watch.ended, 1);
  // The watch's destructor ran while the fake still reported the registration.
  EXPECT_TRUE(w.watch.registrationHeldAtEnd) << "the loop stops watching before the registration closes";

  // The watch's callback was cleared and there is no registration, so neither delivery path
  // reaches the controller.
  w.plug("B", "105", true);
  w.loopRuns();
  w.controller.DeliverPendingDeviceChanges();
  EXPECT_FALSE(w.state.arrival.seen());
  EXPECT_EQ(w.scans, 1);
  EXPECT_EQ(w.list.GetCount(), 1);

  // A second close request does not end another watch.
  w.controller.OnClose();
  EXPECT_TRUE(w.state.flags.abortRequested) << "a second request changes nothing";
  EXPECT_EQ(w.watch.ended, 1);
}

TEST(UpdaterControllerClose, DeliveryWithoutARegistrationDoesNothing) {
  struct Case {
    const char* name;
    bool initialise;
    bool registrationFails;
    bool close;
  };
  const Case cases[] = {
      {"before the window initialises", false, false, false},
      {"when the registration could not be made", true, true, false},
      {"after the close request", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.registrationFails);
    w.plug("A", "105");
    if (c.initialise) w.controller.OnInitDialog();
    if (c.close) w.controller.OnClose();
    // Snapshots taken after setup, so only the delivery's effects are compared.
    const int scans = w.scans;
    const std::vector<bool> button = w.button.history;
    // Queues an arrival directly on the fake, bypassing plug.
    w.hid.notify(hid::kDbtDeviceArrival, {kInterface, familyPath("A")});

    w.controller.DeliverPendingDeviceChanges();

    EXPECT_FALSE(w.controller.registered());
    EXPECT_FALSE(w.state.arrival.seen());
    EXPECT_EQ(w.scans, scans);
    EXPECT_EQ(w.button.history, button);
  }
}

TEST(UpdaterControllerClose, AFailedRegistrationLeavesTheRestOfTheInitialisationAsItIs) {
  World w(true);
  w.plug("A", "105");
  w.controller.OnInitDialog();
  EXPECT_FALSE(w.controller.registered());
  // A null registration gives no descriptor, so the watch hook is never called.
  EXPECT_EQ(w.watch.started, 0) << "nothing to watch";
  EXPECT_TRUE(w.button.enabled);
  EXPECT_TRUE(w.state.flags.rescanEnabled);
}

// What the update's observer learns of the phases, while the window's end of the update stays
// as it is without one.
class PhaseLog final : public transfer::UpdateObserver {
 public:
  // Records each phase with the list entry it concerns.
  void phaseChanged(transfer::UpdatePhase phase, int entry) override { phases.emplace_back(phase, entry); }
  std::vector<std::pair<transfer::UpdatePhase, int>> phases;
};

TEST(UpdaterControllerUpdate, TheButtonRunsTheUpdateWithTheObserverAndItsEndRescans) {
  // Runs once without an observer and once with one, expecting the same window-side outcome.
  for (const bool observed : {false, true}) {
    SCOPED_TRACE(observed);
    World w;
    w.plug("A", "105");
    w.controller.OnInitDialog();
    // Clears the first scan's query, so only the update's own queries are counted.
    w.fetch.urls.clear();
    PhaseLog log;

    // The service offers no image (the firmware query has no reply): nothing is sent.
    w.controller.OnUpdateFirmware(observed ? &log : nullptr);

    ASSERT_EQ(w.fetch.urls.size(), 2U) << "the firmware query, then the status query of the final rescan";
    EXPECT_NE(w.fetch.urls[0].find("req=2"), std::string::npos);
    EXPECT_NE(w.fetch.urls[1].find("req=1"), std::string::npos);
    // No report reached device A, because no image was offered.
    EXPECT_TRUE(w.hid.log(familyPath("A")).reports.empty());
    EXPECT_EQ(w.scans, 2);
    EXPECT_TRUE(w.state.flags.rescanEnabled);
    // The final rescan still counts A as updatable, so the button is on again.
    EXPECT_TRUE(w.button.enabled);
    EXPECT_TRUE(w.list.enabled);
    if (observed) {
      ASSERT_FALSE(log.phases.empty());
      // The first phase reported is the query, for entry 0.
      EXPECT_EQ(log.phases.front(), std::make_pair(transfer::UpdatePhase::Query, 0));
    }
  }
}

}  // namespace
