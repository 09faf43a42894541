#include "ui/qt/CProgressCtrl.h"

#include <algorithm>
#include <utility>

namespace ui {

CProgressCtrl::CProgressCtrl(QWidget* parent, FrameClock now)
    : QProgressBar(parent), m_now(std::move(now)), m_frameTimer(this) {
  setTextVisible(false);
  setRange(0, 100);
  setValue(0);
  m_frameTimer.setSingleShot(true);
  m_frameTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_frameTimer, &QTimer::timeout, this, &CProgressCtrl::fill);
}

void CProgressCtrl::SetRange(std::uint16_t lower, std::uint16_t upper) {
  // An empty range would turn QProgressBar into a busy indicator.
  setRange(lower, std::max<int>(lower + 1, upper));
  fill();
}

void CProgressCtrl::SetPos(int position) {
  m_position = position;
  const auto sinceFill = m_now() - m_lastFill;
  if (!m_filled || sinceFill >= kFrame) {
    fill();
  } else if (!m_frameTimer.isActive()) {  // a running timer shows this position too
    m_frameTimer.start(std::chrono::ceil<std::chrono::milliseconds>(kFrame - sinceFill));
  }
}

int CProgressCtrl::GetPos() const { return std::clamp(m_position, minimum(), maximum()); }

void CProgressCtrl::fill() {
  m_frameTimer.stop();
  m_lastFill = m_now();
  m_filled = true;
  // QProgressBar ignores a value outside its range; the bar must stand at the nearer bound instead.
  setValue(GetPos());
}

}  // namespace ui
