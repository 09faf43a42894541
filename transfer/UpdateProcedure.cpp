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

  // Sends the report in the buffer; a report that did not go out is reported with why.
  bool sendReport(hid::Device& device, std::size_t featureReportLength, const char* what) {
    const SendResult result = m_state.reportBuffer.send(device, featureReportLength);
    if (result != SendResult::Sent) reportSendFailure(result, what, featureReportLength);
    return result == SendResult::Sent;
  }

  static void reportSendFailure(SendResult result, const std::string& what, std::size_t featureReportLength) {
    diag::warning(kLog, [&] {
      return what + (result == SendResult::Refused ? " refused before sending: the device's feature report length " +
                                                         std::to_string(featureReportLength) +
                                                         " cannot hold it or is beyond what can be sent"
                                                   : " failed: the device did not take it (length " +
                                                         std::to_string(featureReportLength) + ")");
    });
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
    Outcome outcome = Outcome::NotAttempted;
    if (slotNumber < static_cast<std::uint32_t>(discovery::kMaxDevices)) {
      const discovery::DeviceSlot& slot = m_state.deviceTable[slotNumber];
      phase(UpdatePhase::Query);
      const service::FirmwareDescriptor descriptor =
          service::QueryFirmwareDescriptor(m_env.fetch, m_env.serviceBaseUrl, slot.vendorId, slot.productId,
                                           m_env.queryLimits);
      outcome = Outcome::NoImage;
      if (descriptor.imageSize != 0) {
        phase(UpdatePhase::Download);
        // The image is fetched under the service's own scheme rule, and checked against the
        // reply's digest when there is one: an image that is not the one published is no image.
        download = service::DownloadFirmwareImage(m_env.fetch, descriptor, service::schemeRuleFor(m_env.serviceBaseUrl),
                                                  m_env.downloadLimits);
        outcome = download.image ? transfer(slot, descriptor, *download.image) : Outcome::DownloadFailed;
      }
    }
    download.image.reset();
    download.stream.reset();
    diag::log(kLog, outcome == Outcome::Finished ? diag::Level::Debug : diag::Level::Warning, [&] {
      const std::string path =
          slotNumber < static_cast<std::uint32_t>(discovery::kMaxDevices) ? m_state.deviceTable[slotNumber].devicePath : "";
      return "entry " + std::to_string(i) + " " + diag::quoted(path) + ": " + describeOutcome(outcome);
    });
    m_observer.entryEnded(i, outcome);
    if (outcome == Outcome::Aborted) return false;

    m_controls.progress.SetPos(0);
    m_controls.list.SetSel(false, i);
  }
  m_entry = -1;
  return true;
}

Outcome UpdateRun::transfer(const discovery::DeviceSlot& slot, const service::FirmwareDescriptor& descriptor,
                            std::span<const std::uint8_t> image) {
  const std::optional<service::TransferMode> mode = service::toTransferMode(descriptor.transferMode);
  if (!mode) return Outcome::UnknownMode;
  Outcome outcome = Outcome::UnknownMode;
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
  if (outcome == Outcome::Finished) m_waitReappear = *mode != service::TransferMode::Framed;
  return outcome;
}

Outcome UpdateRun::sendChunks(hid::Device& device, std::size_t featureReportLength,
                              std::span<const std::uint8_t> image, ChunkReport report, ChunkProgress progress) {
  ReportBuffer& buffer = m_state.reportBuffer;
  const std::size_t chunks = chunkCount(image.size());
  for (std::size_t k = 1; k <= chunks; ++k) {
    m_controls.progress.SetPos(progress.at(k, image.size()));
    (buffer.*report)(image, chunkOffset(k));
    // A device places chunks by their order alone: after one lost chunk every later one would
    // land in the wrong place, so the first failure ends the transfer.
    if (const SendResult result = buffer.send(device, featureReportLength); result != SendResult::Sent) {
      reportSendFailure(result, "data report " + std::to_string(k) + " of " + std::to_string(chunks), featureReportLength);
      return Outcome::ReportFailed;
    }
    if (pumpAndCheckAbort()) return Outcome::Aborted;
  }
  return Outcome::Finished;
}

Outcome UpdateRun::direct(const discovery::DeviceSlot& slot, std::span<const std::uint8_t> image) {
  phase(UpdatePhase::Flashing);
  m_controls.progress.SetRange(0, kTransferRange);
  const std::unique_ptr<hid::Device> device = m_env.hid.open(slot.devicePath);
  if (!device) return Outcome::DeviceNotOpened;
  return sendChunks(*device, slot.featureReportLength, image, &ReportBuffer::RawChunkReport,
                    {std::uint64_t{kChunkSize} * kTransferRange, 0});
}

Outcome UpdateRun::framed(const discovery::DeviceSlot& slot, std::span<const std::uint8_t> image) {
  phase(UpdatePhase::Flashing);
  const std::unique_ptr<hid::Device> device = m_env.hid.open(slot.devicePath);
  if (!device) return Outcome::DeviceNotOpened;
  ReportBuffer& buffer = m_state.reportBuffer;
  buffer.FramedBeginReport();
  if (!sendReport(*device, slot.featureReportLength, "the begin report")) return Outcome::ReportFailed;

  m_controls.progress.SetRange(0, kTransferRange);
  const Outcome outcome = sendChunks(*device, slot.featureReportLength, image, &ReportBuffer::FramedDataReport,
                                     {std::uint64_t{kChunkSize} * kTransferRange, 0});
  if (outcome != Outcome::Finished) return outcome;
  buffer.FramedEndReport();
  if (!sendReport(*device, slot.featureReportLength, "the end report")) return Outcome::ReportFailed;
  return Outcome::Finished;
}

Outcome UpdateRun::bootloader(const discovery::DeviceSlot& slot, const service::FirmwareDescriptor& descriptor,
                              std::span<const std::uint8_t> image) {
  if (!m_env.bootloaderSignature) return Outcome::NoBootloaderSignature;
  m_state.arrival.arm(hid::idPattern(descriptor.bootVendorId, descriptor.bootProductId));

  {
    const std::unique_ptr<hid::Device> device = m_env.hid.open(slot.devicePath);
    if (!device) return Outcome::DeviceNotOpened;
    m_state.reportBuffer.BootloaderEntryReport(*m_env.bootloaderSignature);
    // A device that restarts at once may fail the request's status stage although it obeyed, so
    // a failed send still waits for the bootloader; a refused one never reached the device.
    const SendResult result = m_state.reportBuffer.send(*device, slot.featureReportLength);
    if (result != SendResult::Sent) reportSendFailure(result, "the bootloader-entry report", slot.featureReportLength);
    if (result == SendResult::Refused) return Outcome::ReportFailed;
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
    return Outcome::BootloaderNeverCame;
  };
  while (!m_state.arrival.seen()) {
    if (c == kWaitTicks) return gaveUp();
    m_env.clock.Sleep(kWaitTickMs);
    ++c;
    m_controls.progress.SetPos(c);
    if (pumpAndCheckAbort()) return Outcome::Aborted;
  }
  if (c == kWaitTicks) return gaveUp();

  phase(UpdatePhase::Flashing);
  const std::unique_ptr<hid::Device> bootDevice = m_env.hid.open(m_state.arrival.path());
  std::uint16_t featureReportLength = 0;
  // Without its capabilities no report can be sized for the bootloader: send it nothing.
  if (!bootDevice || !bootDevice->getFeatureReportByteLength(featureReportLength)) {
    diag::warning(kLog, [&] {
      return "the bootloader at " + diag::quoted(m_state.arrival.path()) +
             (bootDevice ? " has no known feature report length" : " could not be opened");
    });
    return Outcome::BootloaderUnusable;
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

const char* describeOutcome(EntryOutcome outcome) {
  switch (outcome) {
    case EntryOutcome::Finished:
      return "written";
    case EntryOutcome::NotAttempted:
      return "not a listed device: nothing was sent";
    case EntryOutcome::NoImage:
      return "the service offered no image: nothing was sent";
    case EntryOutcome::DownloadFailed:
      return "the image did not download whole: nothing was sent";
    case EntryOutcome::UnknownMode:
      return "the service named a transfer mode this program does not know: nothing was sent";
    case EntryOutcome::NoBootloaderSignature:
      return "this build has no bootloader signature, which the device's transfer needs: nothing was sent";
    case EntryOutcome::DeviceNotOpened:
      return "the device could not be opened (see 'quorvel-cli diagnose'): nothing was sent";
    case EntryOutcome::ReportFailed:
      return "a report did not reach the device: the transfer stopped there";
    case EntryOutcome::BootloaderNeverCame:
      return "the device was sent into its bootloader, which did not arrive within 60 seconds: nothing more was "
             "sent; replug the device if it stays in its bootloader";
    case EntryOutcome::BootloaderUnusable:
      return "the bootloader arrived but could not be opened (see 'quorvel-cli diagnose'): nothing more was sent; "
             "replug the device if it stays in its bootloader";
    case EntryOutcome::Aborted:
      return "interrupted";
  }
  return "";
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
