#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "ModalRun.h"
#include "TestService.h"
#include "app/qt/CUpdaterDlg.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeHidSystem.h"
#include "service/curl/CurlFetch.h"
#include "ui/qt/QtMessagePump.h"

// The main window over scripted devices, a virtual clock, Qt's own pump and a real HTTP
// service on 127.0.0.1.
class WindowFixture : public testing::Test {
 protected:
  // Runs a fresh main window modally; `whileOpen` runs once it is shown and active, and must
  // lead to its end. Returns the window's result.
  int runWindow(const std::function<void(CUpdaterDlg&)>& whileOpen,
                std::optional<transfer::BootloaderSignature> signature = std::nullopt) {
    dialog = std::make_unique<CUpdaterDlg>(UpdaterEnvironment{{hid, fetch, clock, service.baseUrl()}, pump, signature},
                                           state);
    return testsupport::runModally(*dialog, whileOpen);
  }

  testsupport::TestService service;
  service::CurlFetch fetch;
  fakes::FakeHidSystem hid;
  fakes::FakeClock clock;
  ui::QtMessagePump pump;
  transfer::ProcessState state;
  std::unique_ptr<CUpdaterDlg> dialog;
};
