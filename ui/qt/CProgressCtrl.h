#pragma once

#include <QProgressBar>

#include "ui/Controls.h"

namespace ui {

// A continuous progress bar without text. A position outside the range shows as the nearer bound.
// value() follows the positions set to the bar's pixel: a position that would not move the fill
// by a pixel is not drawn.
class CProgressCtrl final : public QProgressBar, public ProgressBar {
  Q_OBJECT

 public:
  explicit CProgressCtrl(QWidget* parent = nullptr);

  void SetRange(std::uint16_t lower, std::uint16_t upper) override;
  void SetPos(int position) override;

 private:
  void display(int position, bool always);

  int m_position = 0;  // as set, kept to be shown again against a new range
};

}  // namespace ui
