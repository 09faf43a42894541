/*
 * Reads QT_LOGGING_RULES into a rules-filtered sink whose lines go to the debugger output and to
 * stderr, and installs that sink for this object's lifetime only when the variable is set.
 */
#include "diag/win32/DebugOutputSink.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace diag {

namespace {

LoggingRules rulesFromEnvironment() {
  const char* text = std::getenv("QT_LOGGING_RULES");
  return text ? LoggingRules(text) : LoggingRules();
}

void writeLine(std::string_view line) {
  std::string text(line);
  // Each message gets its own line end, since neither output adds one.
  text += '\n';
  OutputDebugStringA(text.c_str());
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

DebugOutputSink::DebugOutputSink() : m_sink(rulesFromEnvironment(), &writeLine) {
  if (std::getenv("QT_LOGGING_RULES") == nullptr) return;
  installSink(&m_sink);
  m_installed = true;
}

DebugOutputSink::~DebugOutputSink() {
  if (m_installed) installSink(nullptr);
}

}  // namespace diag
