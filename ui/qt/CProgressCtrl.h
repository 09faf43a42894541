#pragma once

#include <QProgressBar>
#include <QTimer>

#include <chrono>
#include <functional>

#include "ui/Controls.h"

namespace ui {

// A continuous progress bar without text. A position outside the range shows as the nearer bound.
//
// The bar keeps every position it is given (GetPos), but hands QProgressBar a new fill at most
// once per display frame: a transfer sets the position before every report, and QProgressBar
// repaints synchronously whenever its fill grows, which stalls the transfer far more often than a
// screen can show the change. A position that comes within a frame of the last fill is shown when
// the frame has passed (a single-shot timer, run by the pump between reports), so the last
// position of a transfer or a wait always reaches the screen; a range change is shown at once.
class CProgressCtrl final : public QProgressBar, public ProgressBar {
  Q_OBJECT

 public:
  // The monotonic clock that paces the fills; tests pass their own.
  using FrameClock = std::function<std::chrono::steady_clock::time_point()>;
  // About one frame of a 60 Hz display.
  static constexpr std::chrono::milliseconds kFrame{16};

  explicit CProgressCtrl(QWidget* parent = nullptr, FrameClock now = &std::chrono::steady_clock::now);

  void SetRange(std::uint16_t lower, std::uint16_t upper) override;
  void SetPos(int position) override;
  // The last position set, held to the current range as the bar shows it; never behind, unlike
  // value(), which is what the toolkit was last handed.
  int GetPos() const;

 private:
  void fill();

  FrameClock m_now;
  QTimer m_frameTimer;  // single-shot: shows a position that came within a frame of the last fill
  std::chrono::steady_clock::time_point m_lastFill{};
  bool m_filled = false;  // no fill handed over yet: the next one goes at once
  int m_position = 0;  // as set, kept to be shown again against a new range
};

}  // namespace ui
