#include "ui/qt/CProgressCtrl.h"

#include <algorithm>

namespace ui {

CProgressCtrl::CProgressCtrl(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  setRange(0, 100);
  setValue(0);
}

void CProgressCtrl::SetRange(std::uint16_t lower, std::uint16_t upper) {
  // An empty range would turn QProgressBar into a busy indicator.
  setRange(lower, std::max<int>(lower + 1, upper));
  display(m_position, true);
}

void CProgressCtrl::SetPos(int position) { display(position, false); }

void CProgressCtrl::display(int position, bool always) {
  m_position = position;
  // QProgressBar ignores a value outside its range; the bar must stand at the nearer bound instead.
  const int shown = std::clamp(position, minimum(), maximum());
  // A transfer sets the position before every report, thousands of times, while the bar is a few
  // hundred pixels wide; QProgressBar re-derives its style on every value and repaints at once
  // when the fill grows, which costs a transfer several microseconds a report. Positions that do
  // not move the fill by a pixel are not passed on; the ends of the range always are.
  const qint64 span = qint64(maximum()) - minimum();
  const auto pixel = [&](int v) { return (qint64(v) - minimum()) * width() / span; };
  if (!always && width() > 0 && shown != minimum() && shown != maximum() && pixel(shown) == pixel(value())) return;
  setValue(shown);
}

}  // namespace ui
