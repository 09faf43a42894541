/*
 * Runs one pass of Qt's event processing over the pending events.
 */
#include "ui/qt/QtMessagePump.h"

#include <QCoreApplication>

namespace ui {

void QtMessagePump::PumpPendingMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace ui
