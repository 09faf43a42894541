/*
 * Shows update progress on stderr in one of two styles fixed at construction. On a terminal, one
 * line is redrawn in place with a carriage return and an erase-line sequence; otherwise, lines are
 * appended. phase starts a subject and, when the subject changes, ends the previous terminal line.
 * finish prints the outcome and clears the active state, so position and finish do nothing until
 * the next phase.
 */
#include "cli/ProgressView.h"

#include <algorithm>

namespace cli {

namespace {

constexpr std::size_t kBarWidth = 24;
constexpr std::size_t kPhaseWidth = 36;  // the longest phase name, so that the bars line up

}  // namespace

const char* phaseName(transfer::UpdatePhase phase) {
  switch (phase) {
    case transfer::UpdatePhase::Query:
      return "query";
    case transfer::UpdatePhase::Download:
      return "download";
    case transfer::UpdatePhase::WaitingForBootloader:
      return "waiting for the bootloader";
    case transfer::UpdatePhase::Flashing:
      return "flashing";
    case transfer::UpdatePhase::WaitingForDevices:
      return "waiting for the devices to come back";
  }
  // This is reached only for a value outside the listed phases, which yields an empty name.
  return "";
}

void ProgressView::phase(const std::string& subject, transfer::UpdatePhase phase, int percent) {
  if (m_active && subject != m_subject) closeLine();
  m_subject = subject;
  m_phase = phase;
  m_percent = percent;
  m_quarter = 0;
  m_active = true;
  if (m_terminal) {
    draw();
  } else {
    std::fprintf(m_err, "%s: %s\n", m_subject.c_str(), phaseName(phase));
    std::fflush(m_err);
  }
}

void ProgressView::position(int percent) {
  if (!m_active) return;
  m_percent = percent;
  if (m_terminal) {
    draw();
    return;
  }
  // A log gets the transfers in quarters, not a line per report; a wait's position is time.
  if (m_phase != transfer::UpdatePhase::Flashing) return;
  // Integer division gives quarters 0 to 4: percent 49 is quarter 1, printed as 25%, and a later
  // report of 60 prints 50%. phase resets m_quarter, so each transfer starts over.
  const int quarter = percent / 25;
  if (quarter <= m_quarter) return;
  m_quarter = quarter;
  std::fprintf(m_err, "%s: %s %d%%\n", m_subject.c_str(), phaseName(m_phase), quarter * 25);
  std::fflush(m_err);
}

void ProgressView::finish(const std::string& outcome) {
  if (!m_active) return;
  if (m_terminal) {
    std::fprintf(m_err, "\r\033[K%s: %s\n", m_subject.c_str(), outcome.c_str());
  } else {
    std::fprintf(m_err, "%s: %s\n", m_subject.c_str(), outcome.c_str());
  }
  std::fflush(m_err);
  m_active = false;
  m_drawn.clear();
}

void ProgressView::draw() {
  // Assumes a percent from 0 to 100: 50 fills 12 of the 24 cells, and the rest are dashes.
  const std::size_t filled = static_cast<std::size_t>(m_percent) * kBarWidth / 100;
  std::string name = phaseName(m_phase);
  name.resize(std::max(name.size(), kPhaseWidth), ' ');
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", m_percent);
  const std::string line = m_subject + "  " + name + " [" + std::string(filled, '#') +
                           std::string(kBarWidth - filled, '-') + "] " + percent;
  // An identical line is skipped, so repeated reports do not rewrite the terminal.
  if (line == m_drawn) return;
  m_drawn = line;
  std::fprintf(m_err, "\r\033[K%s", line.c_str());
  std::fflush(m_err);
}

void ProgressView::closeLine() {
  if (m_active && m_terminal && !m_drawn.empty()) std::fprintf(m_err, "\n");
  m_active = false;
  m_drawn.clear();
}

}  // namespace cli
