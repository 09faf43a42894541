#include "transfer/UpdateProcedure.h"

#include <memory>
#include <span>

#include "diag/Diag.h"
#include "hid/DevicePath.h"
#include "service/FirmwareQuery.h"
#include "service/Url.h"

namespace transfer {

namespace {

using Outcome = EntryOutcome;
using Result = EntryResult;

constexpr diag::Category kLog = diag::Category::Transfer;

// Lays out the data report of the chunk at an offset: a raw chunk or a framed data report.
using ChunkReport = void (ReportBuffer::*)(std::span<const std::uint8_t>, std::size_t);

// The bar before chunk k (from 1) of an image of `size` bytes: floor(scale * k / size) + base, in
// 64 bits so that no product overflows whatever the image size.
struct ChunkProgress {
  std::uint64_t scale;
  int base;
  int at(std::size_t k, std::uint64_t size) const { return static_cast<int>(scale * k / size) + base; }
};

class UpdateRun {
 public:
  UpdateRun(const UpdateEnvironment& environment, const UpdateControls& controls, ProcessState& state,
            UpdateObserver& observer)
      : m_env(environment), m_controls(controls), m_state(state), m_observer(observer) {}

  // Returns false when the run was aborted.
  bool walk();
  bool reenumerationWait();
  bool waitReappear() const { return m_waitReappear; }

 private:
  // Lets the window's other handlers run; true when the window has been asked to close.
  bool pumpAndCheckAbort() {
    m_env.pump.PumpPendingMessages();
    return m_state.flags.abortRequested;
  }

  Outcome transfer(const discovery::DeviceSlot& slot, const service::FirmwareDescriptor& descriptor,
                   std::span<const std::uint8_t> image);
  Outcome direct(const discovery::DeviceSlot& slot, std::span<const std::uint8_t> image);
  Outcome framed(const discovery::DeviceSlot& slot, std::span<const std::uint8_t> image);
  Outcome bootloader(const discovery::DeviceSlot& slot, const service::FirmwareDescriptor& descriptor,
                     std::span<const std::uint8_t> image);
  // Sends every chunk of the image as `report`, setting the bar before each and pumping after.
  Outcome sendChunks(hid::Device& device, std::size_t featureReportLength, std::span<const std::uint8_t> image,
                     ChunkReport report, ChunkProgress progress);

  void phase(UpdatePhase phase) { m_observer.phaseChanged(phase, m_entry); }

  // The listed device could not be opened; the HID layer's diagnostics have said which node.
  static Outcome notOpened(const hid::OpenResult& device) {
    return {Result::DeviceNotOpened, device.error().describe(), device.error()};
  }

  // Sends the report in the buffer; a report that did not go out is reported with why, and
  // gives the outcome that says so.
  std::optional<Outcome> sendReport(hid::Device& device, std::size_t featureReportLength, const std::string& what) {
    const SendOutcome sent = m_state.reportBuffer.send(device, featureReportLength);
    if (sent.result == SendResult::Sent) return std::nullopt;
    return Outcome{Result::ReportFailed, sendFailure(sent, what, featureReportLength), sent.error};
  }

  // What became of a report that did not go out, for the diagnostics and the entry's outcome:
  // "data report 3 of 75 failed: <the OS error>", or "... refused before sending: ...".
  static std::string sendFailure(const SendOutcome& sent, const std::string& what, std::size_t featureReportLength) {
    std::string text =
        what + (sent.result == SendResult::Refused
                    ? " refused before sending: the device's feature report length " +
                          std::to_string(featureReportLength) + " cannot hold it or is beyond what can be sent"
                    : " failed: " + (sent.error ? sent.error->describe() : std::string("the device did not take it")) +
                          " (length " + std::to_string(featureReportLength) + ")");
    diag::warning(kLog, [&] { return text; });
    return text;
  }

  const UpdateEnvironment& m_env;
  const UpdateControls& m_controls;
  ProcessState& m_state;
  UpdateObserver& m_observer;
  int m_entry = -1;  // the list index being worked on
  bool m_waitReappear = false;
};

bool UpdateRun::walk() {
  for (int i = 0; i < m_controls.list.GetCount(); ++i) {
    if (m_controls.list.GetSel(i) <= 0) continue;
    m_entry = i;
    const std::uint32_t slotNumber = m_controls.list.GetItemData(i);
    m_controls.progress.SetPos(0);

    // The image is freed before its stream is released, whatever happens to the entry.
    service::FirmwareDownload download;
    Outcome outcome;
    if (slotNumber < static_cast<std::uint32_t>(discovery::kMaxDevices)) {
      const discovery::DeviceSlot& slot = m_state.deviceTable[slotNumber];
      phase(UpdatePhase::Query);
      const service::FirmwareQueryResult query = service::QueryFirmwareDescriptor(
          m_env.fetch, m_env.serviceBaseUrl, slot.vendorId, slot.productId, m_env.queryLimits);
      const service::FirmwareDescriptor& descriptor = query.descriptor;
      outcome = {Result::NoImage, query.failure ? query.failure->text() : std::string()};
      if (descriptor.imageSize != 0) {
        phase(UpdatePhase::Download);
        // The image is fetched under the service's own scheme rule, and checked against the
        // reply's digest when there is one: an image that is not the one published is no image.
        // A build that requires a digest fetches no image whose reply names none.
        download = service::DownloadFirmwareImage(m_env.fetch, descriptor, service::schemeRuleFor(m_env.serviceBaseUrl),
                                                  m_env.downloadLimits,
                                                  m_env.requireDigest ? service::DigestRule::Required
                                                                      : service::DigestRule::IfOffered);
        outcome = download.image ? transfer(slot, descriptor, *download.image)
                                 : Outcome{Result::DownloadFailed, download.failure ? download.failure->text() : ""};
      }
    }
    download.image.reset();
    download.stream.reset();
    diag::log(kLog, outcome.result == Result::Finished ? diag::Level::Debug : diag::Level::Warning, [&] {
      const std::string path =
          slotNumber < static_cast<std::uint32_t>(discovery::kMaxDevices) ? m_state.deviceTable[slotNumber].devicePath : "";
      return "entry " + std::to_string(i) + " " + diag::quoted(path) + ": " + describeOutcome(outcome);
    });
    m_observer.entryEnded(i, outcome);
    if (outcome.result == Result::Aborted) return false;

    m_controls.progress.SetPos(0);
    m_controls.list.SetSel(false, i);
  }
  m_entry = -1;
  return true;
}

Outcome UpdateRun::transfer(const discovery::DeviceSlot& slot, const service::FirmwareDescriptor& descriptor,
                            std::span<const std::uint8_t> image) {
  const std::optional<service::TransferMode> mode = service::toTransferMode(descriptor.transferMode);
  if (!mode) return {Result::UnknownMode, "mode " + std::to_string(descriptor.transferMode)};
  Outcome outcome{Result::UnknownMode};
  switch (*mode) {
    case service::TransferMode::Direct:
      outcome = direct(slot, image);
      break;
    case service::TransferMode::Bootloader:
      outcome = bootloader(slot, descriptor, image);
      break;
    case service::TransferMode::Framed:
      outcome = framed(slot, image);
      break;
  }
  // A device restarts into the new firmware after a direct or bootloader transfer, and comes
  // back only after re-enumerating; a framed device takes it in place. The last transfer that
  // finished decides whether the walk ends with the wait for devices to come back.
  if (outcome.result == Result::Finished) m_waitReappear = *mode != service::TransferMode::Framed;
  return outcome;
}

Outcome UpdateRun::sendChunks(hid::Device& device, std::size_t featureReportLength,
                              std::span<const std::uint8_t> image, ChunkReport report, ChunkProgress progress) {
  const std::size_t chunks = chunkCount(image.size());
  for (std::size_t k = 1; k <= chunks; ++k) {
    m_controls.progress.SetPos(progress.at(k, image.size()));
    (m_state.reportBuffer.*report)(image, chunkOffset(k));
    // A device places chunks by their order alone: after one lost chunk every later one would
    // land in the wrong place, so the first failure ends the transfer.
    if (std::optional<Outcome> failed =
            sendReport(device, featureReportLength, "data report " + std::to_string(k) + " of " + std::to_string(chunks)))
      return *failed;
    if (pumpAndCheckAbort()) return {Result::Aborted};
  }
  return {Result::Finished};
}

Outcome UpdateRun::direct(const discovery::DeviceSlot& slot, std::span<const std::uint8_t> image) {
  phase(UpdatePhase::Flashing);
  m_controls.progress.SetRange(0, kTransferRange);
  const hid::OpenResult device = m_env.hid.open(slot.devicePath);
  if (!device) return notOpened(device);
  return sendChunks(*device, slot.featureReportLength, image, &ReportBuffer::RawChunkReport,
                    {std::uint64_t{kChunkSize} * kTransferRange, 0});
}

Outcome UpdateRun::framed(const discovery::DeviceSlot& slot, std::span<const std::uint8_t> image) {
  phase(UpdatePhase::Flashing);
  const hid::OpenResult device = m_env.hid.open(slot.devicePath);
  if (!device) return notOpened(device);
  ReportBuffer& buffer = m_state.reportBuffer;
  buffer.FramedBeginReport();
  if (std::optional<Outcome> failed = sendReport(*device, slot.featureReportLength, "the begin report")) return *failed;

  m_controls.progress.SetRange(0, kTransferRange);
  Outcome outcome = sendChunks(*device, slot.featureReportLength, image, &ReportBuffer::FramedDataReport,
                               {std::uint64_t{kChunkSize} * kTransferRange, 0});
  if (outcome.result != Result::Finished) return outcome;
  buffer.FramedEndReport();
  if (std::optional<Outcome> failed = sendReport(*device, slot.featureReportLength, "the end report")) return *failed;
  return outcome;
}

Outcome UpdateRun::bootloader(const discovery::DeviceSlot& slot, const service::FirmwareDescriptor& descriptor,
                              std::span<const std::uint8_t> image) {
  if (!m_env.bootloaderSignature) return {Result::NoBootloaderSignature};
  m_state.arrival.arm(hid::idPattern(descriptor.bootVendorId, descriptor.bootProductId));

  // A device that restarts at once may fail the request's status stage although it obeyed, so a
  // failed send still waits for the bootloader, and says so if none comes; a refused one never
  // reached the device.
  std::optional<Outcome> entryFailed;
  {
    const hid::OpenResult device = m_env.hid.open(slot.devicePath);
    if (!device) return notOpened(device);
    m_state.reportBuffer.BootloaderEntryReport(*m_env.bootloaderSignature);
    const SendOutcome sent = m_state.reportBuffer.send(*device, slot.featureReportLength);
    if (sent.result != SendResult::Sent) {
      entryFailed = Outcome{Result::ReportFailed,
                            sendFailure(sent, "the bootloader-entry report", slot.featureReportLength), sent.error};
      if (sent.result == SendResult::Refused) return *entryFailed;
    }
  }
  phase(UpdatePhase::WaitingForBootloader);

  // The wait: 10 ms ticks, each followed by a pump in which the device-change handler may record
  // the bootloader's arrival. An arrival noticed only in the pump of the last tick is too late.
  m_controls.progress.SetRange(0, kWaitRange);
  int c = 0;
  const auto gaveUp = [&] {
    diag::warning(kLog, [&] {
      return "the wait for a bootloader matching " + diag::quoted(m_state.arrival.pattern()) + " gave up after " +
             std::to_string(c) + " ticks of " + std::to_string(kWaitTickMs) + " ms";
    });
    // A failed entry report may be why.
    return entryFailed ? Outcome{Result::BootloaderNeverCame, entryFailed->detail, entryFailed->osError}
                       : Outcome{Result::BootloaderNeverCame};
  };
  while (!m_state.arrival.seen()) {
    if (c == kWaitTicks) return gaveUp();
    m_env.clock.Sleep(kWaitTickMs);
    ++c;
    m_controls.progress.SetPos(c);
    if (pumpAndCheckAbort()) return {Result::Aborted};
  }
  if (c == kWaitTicks) return gaveUp();

  phase(UpdatePhase::Flashing);
  const hid::OpenResult bootDevice = m_env.hid.open(m_state.arrival.path());
  std::uint16_t featureReportLength = 0;
  // Without its capabilities no report can be sized for the bootloader: send it nothing.
  if (!bootDevice || !bootDevice->getFeatureReportByteLength(featureReportLength)) {
    Outcome unusable{Result::BootloaderUnusable, "the bootloader at " + diag::quoted(m_state.arrival.path())};
    if (bootDevice) {
      unusable.detail += " has no known feature report length";
    } else {
      unusable.detail += " could not be opened: " + bootDevice.error().describe();
      unusable.osError = bootDevice.error();
    }
    diag::warning(kLog, [&] { return unusable.detail; });
    return unusable;
  }
  // The bar goes on from where the wait left it and reaches the top with the last chunk.
  return sendChunks(*bootDevice, featureReportLength, image, &ReportBuffer::RawChunkReport,
                    {std::uint64_t{kChunkSize} * static_cast<std::uint64_t>(kWaitTicks - c), c});
}

bool UpdateRun::reenumerationWait() {
  // Every device path carries "VID_": this matches whatever HID device arrives, the updated
  // devices coming back included.
  m_state.arrival.arm("VID");
  phase(UpdatePhase::WaitingForDevices);
  m_controls.progress.SetRange(0, kWaitRange);
  int counter = 0;
  int step = 1;
  do {
    counter += step;
    if (m_state.arrival.seen()) step = kReappearStep;
    m_controls.progress.SetPos(counter);
    m_env.clock.Sleep(kWaitTickMs);
    if (pumpAndCheckAbort()) return false;
  } while (counter < kWaitTicks);
  if (!m_state.arrival.seen())
    diag::warning(kLog, [&] { return std::string("no device came back within the wait after the transfers"); });
  return true;
}

}  // namespace

namespace {

// What happened to an entry, and what it means for its device.
struct Wording {
  const char* what;
  const char* consequence;  // null: none
};

Wording wordingOf(EntryResult result) {
  constexpr const char* kNothingSent = "nothing was sent";
  constexpr const char* kBootloaderLeft = "nothing more was sent; replug the device if it stays in its bootloader";
  switch (result) {
    case EntryResult::Finished:
      return {"written", nullptr};
    case EntryResult::NotAttempted:
      return {"not a listed device", kNothingSent};
    case EntryResult::NoImage:
      return {"the service offered no image", kNothingSent};
    case EntryResult::DownloadFailed:
      return {"the image did not download", kNothingSent};
    case EntryResult::UnknownMode:
      return {"the service named a transfer mode this program does not know", kNothingSent};
    case EntryResult::NoBootloaderSignature:
      return {"this build has no bootloader signature, which the device's transfer needs", kNothingSent};
    case EntryResult::DeviceNotOpened:
      return {"the device could not be opened", kNothingSent};
    case EntryResult::ReportFailed:
      return {"a report did not reach the device", "the transfer stopped there"};
    case EntryResult::BootloaderNeverCame:
      return {"the device was sent into its bootloader, which did not arrive within 60 seconds", kBootloaderLeft};
    case EntryResult::BootloaderUnusable:
      return {"the bootloader arrived but could not be used", kBootloaderLeft};
    case EntryResult::Aborted:
      return {"interrupted", nullptr};
  }
  return {"", nullptr};
}

}  // namespace

std::string describeOutcome(const EntryOutcome& outcome) {
  // The outcome's detail goes between what happened and what it means.
  const Wording wording = wordingOf(outcome.result);
  std::string text = wording.what;
  if (!outcome.detail.empty()) text += ": " + outcome.detail;
  if (wording.consequence) text += (outcome.detail.empty() ? ": " : "; ") + std::string(wording.consequence);
  return text;
}

void runUpdateProcedure(const UpdateEnvironment& environment, const UpdateControls& controls, ProcessState& state,
                        const std::function<int()>& rescan, UpdateObserver* observer) {
  state.flags.rescanEnabled = false;
  controls.button.EnableWindow(false);
  controls.list.EnableWindow(false);

  UpdateObserver unobserved;
  UpdateRun run(environment, controls, state, observer ? *observer : unobserved);
  if (!run.walk()) return;
  if (run.waitReappear() && !run.reenumerationWait()) return;

  controls.progress.SetPos(0);
  controls.button.EnableWindow(rescan() != 0);
  state.flags.rescanEnabled = true;
  controls.list.EnableWindow(true);
}

}  // namespace transfer
