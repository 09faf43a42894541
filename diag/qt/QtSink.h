#pragma once

#include "diag/Diag.h"

namespace diag {

// The diagnostics of the Qt programs: each category is a QLoggingCategory of the same name
// (quorvel.hid, quorvel.discovery, quorvel.service, quorvel.transfer), all of whose levels are
// off unless QT_LOGGING_RULES (or any other of Qt's rule sources) turns them on, for example
// QT_LOGGING_RULES="quorvel.*=true". Debug goes out as qCDebug, Warning as qCWarning, through
// whatever message handler the program has. Installed for the lifetime of the object.
class QtSink final : public Sink {
 public:
  QtSink();
  ~QtSink() override;
  QtSink(const QtSink&) = delete;
  QtSink& operator=(const QtSink&) = delete;

  bool enabled(Category category, Level level) const override;
  void write(Category category, Level level, std::string_view message) override;

 private:
  Sink* m_previous;
};

}  // namespace diag
