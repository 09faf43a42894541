#pragma once

#include <functional>
#include <optional>
#include <string>

#include "diag/OsError.h"
#include "discovery/Scan.h"
#include "hid/HidSystem.h"
#include "service/ServiceFetch.h"
#include "transfer/ProcessState.h"
#include "transfer/ReportFormat.h"
#include "ui/Clock.h"
#include "ui/Controls.h"

namespace transfer {

// Ticks of the waits: 10 ms each, at most 6000 of them.
inline constexpr unsigned kWaitTickMs = 10;
inline constexpr int kWaitTicks = 6000;
// Once the updated devices have begun to come back, the final wait runs in steps this large.
inline constexpr int kReappearStep = 120;

// Progress ranges: direct and framed transfers in hundredths of a percent, the bootloader's wait
// and transfer and the final wait in ticks.
inline constexpr std::uint16_t kTransferRange = 10000;
inline constexpr std::uint16_t kWaitRange = 6000;

// Everything the program talks to, chosen where the program is composed: the real system in
// main(), simulated devices and a local service in the demo, fakes in tests. The scan's part is
// its base, so the scan takes it as it stands.
struct UpdateEnvironment : discovery::ScanEnvironment {
  ui::MessagePump& pump;
  // Without it, bootloader transfers are not attempted: the image is dropped like one of an
  // unknown mode.
  std::optional<BootloaderSignature> bootloaderSignature;
  service::FetchLimits downloadLimits = service::kDownloadLimits;
  // The build's QUORVEL_REQUIRE_DIGEST: an image whose reply names no valid digest is never
  // fetched nor written.
  bool requireDigest = false;
};

struct UpdateControls {
  ui::ListBox& list;
  ui::ProgressBar& progress;
  ui::Button& button;
};

// How the work on one selected entry ended.
enum class EntryResult {
  NotAttempted,           // the entry names no listed device
  NoImage,                // the firmware query offered no image (or failed)
  DownloadFailed,         // the image did not come whole; nothing was sent
  UnknownMode,            // a transfer mode the program does not know; nothing was sent
  NoBootloaderSignature,  // bootloader mode in a build without the signature; nothing was sent
  DeviceNotOpened,        // the listed device could not be opened; nothing was sent
  ReportFailed,           // a report did not reach the device; nothing more was sent to it
  BootloaderNeverCame,    // the entry report went out, and no bootloader arrived in time
  BootloaderUnusable,     // the bootloader arrived but could not be opened or sized; it got nothing
  Finished,               // every report of the transfer went out
  Aborted,                // the close request; the procedure returns
};

// How the work on one selected entry ended, and why.
struct EntryOutcome {
  EntryResult result = EntryResult::NotAttempted;
  // What the failure said, for a person: what the firmware query or the download said (the HTTP
  // client's error or the status and the URL, a short body, a digest mismatch), the report that
  // failed and how ("data report 3 of 75 failed: ...", "... refused before sending: ..."), the
  // operating system's error of an open. Empty when there is no more to say.
  std::string detail;
  // The operating system's error of the failed open or send, where the HID layer gave one: a
  // front end tells an access problem (osError->accessDenied()) from others by it.
  std::optional<diag::OsError> osError;
};

// What an outcome says about the entry's device, after its name: what happened, the outcome's
// detail when it has one, and what it means for the device ("the device could not be opened:
// Permission denied (errno 13); nothing was sent"). For the command line's summary and the
// diagnostics.
std::string describeOutcome(const EntryOutcome& outcome);

// The steps of an update that a front end may show beside the progress bar.
enum class UpdatePhase {
  Query,                 // asking the service how the entry's device is flashed
  Download,              // downloading its image
  WaitingForBootloader,  // the entry report went out; waiting for the bootloader to arrive
  Flashing,              // sending the image's reports
  WaitingForDevices,     // after the walk: waiting for the updated devices to come back
};

// What a front end may learn of a running update besides its controls. The window takes none
// (its tests give it one); the command line shows each device's phase from it. Calls come
// between the procedure's steps, on its thread; they cannot change what the procedure sends or
// when.
class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;
  // `entry` is the list index of the entry being worked on; -1 for WaitingForDevices.
  virtual void phaseChanged(UpdatePhase /*phase*/, int /*entry*/) {}
  // The entry's work has ended, with the bar where the work left it: right before the entry's
  // tail (the bar back at 0, the entry deselected), or, with Aborted, as the procedure returns.
  virtual void entryEnded(int /*entry*/, const EntryOutcome& /*outcome*/) {}
};

// The update: flashes every selected entry of the list in list order in the transfer mode the
// service names, waits for re-enumerating devices to come back, and rescans at the end through
// `rescan`, which returns the updatable count. Returns at once, restoring nothing, when the
// window has been asked to close (abortRequested after a pump). `observer`, when given, is told
// of each entry's phases and outcome.
void runUpdateProcedure(const UpdateEnvironment& environment, const UpdateControls& controls, ProcessState& state,
                        const std::function<int()>& rescan, UpdateObserver* observer = nullptr);

}  // namespace transfer
