#pragma once

#include <cstdio>
#include <string>

#include "transfer/UpdateProcedure.h"

namespace cli {

// How a phase of the update reads on the console.
const char* phaseName(transfer::UpdatePhase phase);

// The update's progress on stderr. On a terminal, one bar per device, redrawn in place while its
// phase and the progress bar's position change and left standing with its outcome when it is
// done. Otherwise (a log, a pipe) plain lines: one when a phase begins, one for each quarter of
// a transfer, and one with the outcome.
class ProgressView {
 public:
  ProgressView(std::FILE* err, bool terminal) : m_err(err), m_terminal(terminal) {}
  ~ProgressView() { closeLine(); }
  ProgressView(const ProgressView&) = delete;
  ProgressView& operator=(const ProgressView&) = delete;

  // `subject` (a device, or the devices as a whole) enters `phase`.
  void phase(const std::string& subject, transfer::UpdatePhase phase, int percent);
  // The bar's position has changed.
  void position(int percent);
  // The subject's work has ended as `outcome` says.
  void finish(const std::string& outcome);

 private:
  void draw();
  void closeLine();

  std::FILE* m_err;
  bool m_terminal;
  std::string m_subject;
  transfer::UpdatePhase m_phase = transfer::UpdatePhase::Query;
  int m_percent = 0;
  int m_quarter = 0;  // plain lines: the last quarter of the transfer written
  bool m_active = false;
  std::string m_drawn;  // terminal: the line as last drawn, so that an unchanged one is not redrawn
};

}  // namespace cli
