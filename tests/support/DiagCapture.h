#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diag/Diag.h"

namespace testsupport {

// Turns every diagnostic on and keeps each message as "<category> <level>: <message>", for as
// long as it lives.
class DiagCapture final : public diag::Sink {
 public:
  DiagCapture() : m_scope(*this) {}

  bool enabled(diag::Category, diag::Level) const override { return true; }
  void write(diag::Category category, diag::Level level, std::string_view message) override {
    m_lines.push_back(std::string(diag::categoryName(category)) +
                      (level == diag::Level::Warning ? " warning: " : " debug: ") + std::string(message));
  }

  const std::vector<std::string>& lines() const { return m_lines; }
  // Whether a message holds `fragment`.
  bool has(std::string_view fragment) const {
    for (const std::string& line : m_lines)
      if (line.find(fragment) != std::string::npos) return true;
    return false;
  }
  // Every message, one a line: for a failing expectation's output.
  std::string text() const {
    std::string all;
    for (const std::string& line : m_lines) all += line + "\n";
    return all;
  }
  void clear() { m_lines.clear(); }

 private:
  std::vector<std::string> m_lines;
  diag::ScopedSink m_scope;
};

}  // namespace testsupport
