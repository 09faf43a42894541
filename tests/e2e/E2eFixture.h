#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DemoLists.h"
#include "ModalRun.h"
#include "SimRig.h"
#include "app/qt/CUpdaterDlg.h"
#include "service/curl/CurlFetch.h"
#include "sim/Rig.h"
#include "ui/qt/QtMessagePump.h"

namespace e2e {

// The real main window, composed as the demo composes it, over the demo's rig on virtual time
// (each report 1 ms, the bootloader and a restart half a second) and real HTTP on 127.0.0.1.
class E2eTest : public testing::Test {
 protected:
  int runWindow(const std::function<void(CUpdaterDlg&)>& whileOpen) {
    dialog = std::make_unique<CUpdaterDlg>(
        UpdaterEnvironment{{hid, fetch, clock, baseUrl, queryLimits}, pump, signature, downloadLimits, requireDigest},
        state);
    return testsupport::runModally(*dialog, whileOpen);
  }

  // Runs the window, lets `beforeUpdate` act on it, presses "Update Firmware" and ends the window
  // once the update has returned, unless a close request is ending it already.
  int runUpdate(const std::function<void(CUpdaterDlg&)>& beforeUpdate = {}) {
    return runWindow([&](CUpdaterDlg& dlg) {
      if (beforeUpdate) beforeUpdate(dlg);
      dlg.updateButton()->click();
      if (!state.flags.abortRequested) {
        if (settleTime.count() > 0) {
          // Time passes at the idle window: devices still on their way back arrive and rescan.
          hid.advance(settleTime);
          QCoreApplication::processEvents();
        }
        after = listed(dlg);
        buttonEnabledAfter = dlg.updateButton()->isEnabled();
        dlg.EndDialog(ui::IDOK);
      }
    });
  }

  // The list as the demo prints it: "[x] " before selected entries, "[ ] " before the others.
  static std::vector<std::string> listed(CUpdaterDlg& dlg) {
    std::vector<std::string> lines;
    for (int i = 0; i < dlg.deviceList()->GetCount(); ++i)
      lines.push_back((dlg.deviceList()->GetSel(i) > 0 ? "[x] " : "[ ] ") + dlg.deviceList()->GetText(i));
    return lines;
  }

  const std::vector<sim::FirmwareModel::ReceivedReport>& received(Unit unit) const { return hid.model(unit).received(); }
  const std::vector<std::uint8_t>& image(Unit unit) const { return rig.units[unit].offer->image; }

  sim::Rig rig = sim::demoRig();
  std::unique_ptr<sim::FirmwareService> service = std::make_unique<sim::FirmwareService>(rig.catalog());
  std::string baseUrl = service->baseUrl();
  sim::SimulatedHidSystem hid{sim::kDemoTiming, sim::TimeKind::Virtual};
  std::vector<sim::SimulatedHidSystem::UnitId> units = rig.plugInto(hid);
  service::CurlFetch fetch;
  SimClock clock{hid};
  ui::QtMessagePump pump;
  std::optional<transfer::BootloaderSignature> signature = rig.signature;
  transfer::ProcessState state;
  std::unique_ptr<CUpdaterDlg> dialog;
  std::vector<std::string> after;  // the list once the update has returned
  bool buttonEnabledAfter = false;  // and the button then
  std::chrono::milliseconds settleTime{0};  // how long runUpdate waits at the idle window before reading it
  service::FetchLimits queryLimits = service::kQueryLimits;
  service::FetchLimits downloadLimits = service::kDownloadLimits;
  bool requireDigest = false;  // the build's QUORVEL_REQUIRE_DIGEST
};

}  // namespace e2e
