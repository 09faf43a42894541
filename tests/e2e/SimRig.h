#pragma once

#include <chrono>

#include "sim/Rig.h"
#include "sim/SimulatedHidSystem.h"
#include "ui/Clock.h"

namespace e2e {

// The units of the demo's rig, in the rig's order.
enum Unit : sim::SimulatedHidSystem::UnitId {
  kPedalBox,
  kButtonBoard,
  kDemoUnit,
  kEncoderHub,
  kLegacyPanel,
  kWrongRange,
  kOtherMaker,
};

// The program's clock on the simulation's virtual time: every sleep lets the same time pass for
// the simulated devices, so a 60-second wait costs no real time.
class SimClock final : public ui::Clock {
 public:
  explicit SimClock(sim::SimulatedHidSystem& hid) : m_hid(hid) {}
  void Sleep(unsigned milliseconds) override {
    ++m_sleeps;
    m_hid.advance(std::chrono::milliseconds(milliseconds));
  }
  int sleeps() const { return m_sleeps; }

 private:
  sim::SimulatedHidSystem& m_hid;
  int m_sleeps = 0;
};

}  // namespace e2e
