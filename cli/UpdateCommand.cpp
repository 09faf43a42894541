// quorvel-cli update: the window's update procedure behind console controls.
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/InterruptRequests.h"
#include "cli/ListedFacts.h"
#include "cli/ProgressView.h"
#include "cli/Session.h"
#include "discovery/SelectionRule.h"

namespace cli {

namespace {

using transfer::EntryOutcome;
using transfer::EntryResult;
using transfer::UpdatePhase;

// A device the update is to bring to its new version, as the first scan listed it.
struct Target {
  int entry = 0;
  std::string text;
  discovery::ListedDevice before;
};

// What the procedure told of each entry, drawn as it comes.
class UpdateTracker final : public transfer::UpdateObserver {
 public:
  struct Record {
    UpdatePhase phase = UpdatePhase::Query;
    std::optional<EntryOutcome> outcome;
    int percent = 0;  // the bar when the entry ended
  };

  UpdateTracker(Session& session, ProgressView& view) : m_session(session), m_view(view) {
    m_session.progress().onChange = [this] { m_view.position(m_session.progress().percent()); };
  }
  ~UpdateTracker() override { m_session.progress().onChange = nullptr; }
  UpdateTracker(const UpdateTracker&) = delete;
  UpdateTracker& operator=(const UpdateTracker&) = delete;

  void phaseChanged(UpdatePhase phase, int entry) override {
    m_lastPhase = phase;
    const discovery::ListedDevice* device = entry >= 0 ? m_session.listedAt(entry) : nullptr;
    if (entry >= 0) m_records[entry].phase = phase;
    m_view.phase(device ? deviceName(*device) : std::string("All devices"), phase, m_session.progress().percent());
  }

  void entryEnded(int entry, const EntryOutcome& outcome) override {
    Record& record = m_records[entry];
    record.outcome = outcome;
    record.percent = m_session.progress().percent();
    m_view.finish(describe(record));
  }

  const Record* record(int entry) const {
    const auto it = m_records.find(entry);
    return it == m_records.end() ? nullptr : &it->second;
  }
  UpdatePhase lastPhase() const { return m_lastPhase; }

  static std::string describe(const Record& record) {
    if (record.outcome->result != EntryResult::Aborted) {
      std::string text = transfer::describeOutcome(*record.outcome);
      // The one problem the program cannot say more of than the system does, and that diagnose
      // solves: a user without the right to open the device (on Linux, the missing udev rule).
      if (record.outcome->osError && record.outcome->osError->accessDenied())
        text += "; 'quorvel-cli diagnose' says how to give this user access";
      return text;
    }
    // A close request is seen only after a pump, and the procedure pumps only while it sends an
    // image or waits for a bootloader.
    std::string text = std::string("interrupted while ") + phaseName(record.phase);
    if (record.phase == UpdatePhase::WaitingForBootloader) {
      return text + ": the device was sent into its bootloader and got no image; update it again, or replug it if "
                    "it stays in its bootloader";
    }
    return text + " at " + std::to_string(record.percent) +
           "%: the device did not get its whole image, and nothing more was sent; update it again";
  }

 private:
  Session& m_session;
  ProgressView& m_view;
  std::map<int, Record> m_records;
  UpdatePhase m_lastPhase = UpdatePhase::Query;
};

// Selects exactly the named devices, as a user at the window would by clicking them and
// deselecting the others; then the window's selection rule applies. A named device that is not
// listed, or that the window would not let its user select, is an error; every error is
// reported, and true comes back when there was none.
bool selectNamed(Session& session, const std::vector<std::string>& serials, const Console& console) {
  ui::SortedListBox& list = session.list();
  const std::set<std::string> named(serials.begin(), serials.end());
  bool ok = true;
  for (const std::string& serial : named) {
    bool listed = false;
    for (int i = 0; i < list.GetCount(); ++i) {
      const discovery::ListedDevice* device = session.listedAt(i);
      if (!device || device->strings.serial != serial) continue;
      listed = true;
      if (!discovery::isSelectableEntry(session.state().deviceTable, list, i)) {
        std::fprintf(console.err, "quorvel-cli: %s cannot be selected: the list says \"%s\"\n",
                     deviceName(*device).c_str(), list.GetText(i).c_str());
        ok = false;
      }
    }
    if (!listed) {
      std::fprintf(console.err, "quorvel-cli: no listed device has the serial number \"%s\"\n", serial.c_str());
      ok = false;
    }
  }
  if (!ok) return false;

  // A named device that offers no newer firmware is selected as a click would select it: the
  // usual way to repair a device is to flash it again with the version it has.
  for (int i = 0; i < list.GetCount(); ++i) {
    const discovery::ListedDevice* device = session.listedAt(i);
    const bool isNamed = device && named.count(device->strings.serial) != 0;
    list.SetSel(isNamed, i);
  }
  discovery::applySelectionRule(session.state().deviceTable, list);
  return true;
}

// Whether `after` is the device `before` came back as, by what the device tells of itself: a
// device that re-enumerates gets a new path.
bool sameDevice(const discovery::ListedDevice& before, const discovery::ListedDevice& after) {
  return before.attributes.vendorId == after.attributes.vendorId &&
         before.attributes.productId == after.attributes.productId && before.strings.product == after.strings.product &&
         before.strings.serial == after.strings.serial;
}

// After a normal end: which devices the final scan shows with their new version. Each entry of
// the final list answers for one device only, so that two alike units cannot both count one.
int summarise(const Session& session, const std::vector<Target>& targets, const UpdateTracker& tracker,
              const Console& console) {
  std::vector<bool> used(session.listed().size(), false);
  int updated = 0;
  for (const Target& target : targets) {
    const auto expected = static_cast<std::int32_t>(target.before.reply.latestVersion);
    std::optional<std::size_t> match;
    for (std::size_t k = 0; k < session.listed().size(); ++k) {
      const discovery::ListedDevice& after = session.listed()[k];
      if (used[k] || !sameDevice(target.before, after)) continue;
      if (!match || discovery::installedVersionOf(after.attributes.versionNumber) == expected) match = k;
    }
    if (match) used[*match] = true;
    const discovery::ListedDevice* after = match ? &session.listed()[*match] : nullptr;
    const UpdateTracker::Record* record = tracker.record(target.entry);
    // Written and listed with the offered version: a device flashed again with the version it had
    // shows that version whether or not it was written, so the version alone is not enough.
    const bool written = record && record->outcome && record->outcome->result == EntryResult::Finished;
    if (written && after && discovery::installedVersionOf(after->attributes.versionNumber) == expected) {
      ++updated;
      std::fprintf(console.out, "Updated: %s\n", after->listing.text.c_str());
      continue;
    }
    const std::string why = record && record->outcome ? UpdateTracker::describe(*record) : "not reached";
    std::fprintf(console.out, "Not updated: %s (%s); %s\n", deviceName(target.before).c_str(), why.c_str(),
                 after ? ("the list now says \"" + after->listing.text + "\"").c_str() : "not listed after the update");
  }
  std::fprintf(console.out, "%d of %zu device%s updated.\n", updated, targets.size(), targets.size() == 1 ? "" : "s");
  return updated == static_cast<int>(targets.size()) ? kExitOk : kExitFailed;
}

// After an interrupt: no final scan runs, so each device is described by what was done to it.
int summariseInterrupt(const std::vector<Target>& targets, const UpdateTracker& tracker, const Console& console) {
  if (tracker.lastPhase() == UpdatePhase::WaitingForDevices) {
    std::fputs("Interrupted while waiting for the devices to come back: nothing more was sent.\n", console.out);
  } else {
    std::fputs("Interrupted: nothing more was sent.\n", console.out);
  }
  for (const Target& target : targets) {
    const UpdateTracker::Record* record = tracker.record(target.entry);
    std::string state;
    if (!record) {
      state = "not started: nothing was sent to it";
    } else if (record->outcome->result == EntryResult::Finished) {
      state = "written before the interrupt; not confirmed, as no scan follows an interrupt";
    } else {
      state = UpdateTracker::describe(*record);
    }
    std::fprintf(console.out, "  %s: %s\n", deviceName(target.before).c_str(), state.c_str());
  }
  return kExitFailed;
}

int updateDevices(const UpdateOptions& options, const CliEnvironment& environment) {
  const Console& console = environment.console;
  ConsolePump pump;
  Session session(environment, pump);
  session.controller().OnInitDialog();
  if (!options.serials.empty() && !selectNamed(session, options.serials, console)) {
    std::fputs("Nothing was sent.\n", console.err);
    return kExitFailed;
  }

  std::vector<Target> targets;
  const ui::SortedListBox& list = session.list();
  for (int i = 0; i < list.GetCount(); ++i) {
    const discovery::ListedDevice* device = session.listedAt(i);
    if (list.GetSel(i) > 0 && device) targets.push_back({i, list.GetText(i), *device});
  }
  if (targets.empty()) {
    std::fputs("Nothing to update: no device needs an update.\n", console.out);
    return kExitOk;
  }
  std::fprintf(console.out, "Updating %zu device%s:\n", targets.size(), targets.size() == 1 ? "" : "s");
  for (const Target& target : targets) std::fprintf(console.out, "  %s\n", target.text.c_str());
  std::fflush(console.out);

  // From here on Ctrl+C and SIGTERM are the window's close request, seen where the procedure
  // pumps.
  InterruptRequests interrupts;
  pump.watchInterrupts(&interrupts, [&session] { session.controller().OnClose(); });
  ProgressView view(console.err, console.errIsTerminal);
  UpdateTracker tracker(session, view);
  session.controller().OnUpdateFirmware(&tracker);
  const bool interrupted = session.state().flags.abortRequested;
  // Ends the final wait's bar, if it has one, before the summary goes below it.
  view.finish(interrupted ? "interrupted" : "listed again");
  if (interrupted) return summariseInterrupt(targets, tracker, console);
  return summarise(session, targets, tracker, console);
}

}  // namespace

int runUpdate(const UpdateOptions& options, const CliEnvironment& environment) {
  const BrokenPipeIgnored brokenPipeIgnored;
  const int status = updateDevices(options, environment);
  // What is still buffered goes now, while a reader that has gone away cannot end the program
  // and turn a finished update's status into a signal's.
  std::fflush(environment.console.out);
  std::fflush(environment.console.err);
  return status;
}

}  // namespace cli
