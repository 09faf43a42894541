#include "diag/qt/QtSink.h"

#include <QLoggingCategory>

namespace diag {

namespace {

// QtFatalMsg as the lowest level on by default turns every level off until a rule turns it on:
// the program logs nothing unless asked.
Q_LOGGING_CATEGORY(lcHid, "quorvel.hid", QtFatalMsg)
Q_LOGGING_CATEGORY(lcDiscovery, "quorvel.discovery", QtFatalMsg)
Q_LOGGING_CATEGORY(lcService, "quorvel.service", QtFatalMsg)
Q_LOGGING_CATEGORY(lcTransfer, "quorvel.transfer", QtFatalMsg)

const QLoggingCategory& qtCategory(Category category) {
  switch (category) {
    case Category::Hid:
      return lcHid();
    case Category::Discovery:
      return lcDiscovery();
    case Category::Service:
      return lcService();
    case Category::Transfer:
      return lcTransfer();
  }
  return lcHid();
}

}  // namespace

QtSink::QtSink() : m_previous(installSink(this)) {}

QtSink::~QtSink() { installSink(m_previous); }

bool QtSink::enabled(Category category, Level level) const {
  const QLoggingCategory& qt = qtCategory(category);
  return level == Level::Debug ? qt.isDebugEnabled() : qt.isWarningEnabled();
}

void QtSink::write(Category category, Level level, std::string_view message) {
  const int length = static_cast<int>(message.size());
  if (level == Level::Debug) {
    qCDebug(qtCategory(category), "%.*s", length, message.data());
  } else {
    qCWarning(qtCategory(category), "%.*s", length, message.data());
  }
}

}  // namespace diag
