#pragma once

#include "diag/LoggingRules.h"

namespace diag {

// The Windows program's diagnostics: the categories and levels that QT_LOGGING_RULES turns on
// (read as Qt reads it, so that one setting serves both programs) go to OutputDebugString,
// where a debugger or DebugView shows them, and to stderr when the program has one. Installed
// for the lifetime of the returned object; nothing is installed when the variable is unset.
class DebugOutputSink {
 public:
  DebugOutputSink();
  ~DebugOutputSink();
  DebugOutputSink(const DebugOutputSink&) = delete;
  DebugOutputSink& operator=(const DebugOutputSink&) = delete;

 private:
  RulesSink m_sink;
  bool m_installed = false;
};

}  // namespace diag
