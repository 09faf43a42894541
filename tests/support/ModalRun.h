#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>

#include "app/qt/CUpdaterDlg.h"
#include "ui/qt/CListBox.h"

namespace testsupport {

// Runs `dialog` modally; `whileOpen` runs once it is shown and active, and must lead to its end.
// Returns the window's result. `guard` bounds the whole run (real devices take real time).
inline int runModally(CUpdaterDlg& dialog, const std::function<void(CUpdaterDlg&)>& whileOpen,
                      std::chrono::milliseconds guard = std::chrono::seconds(30)) {
  QTimer::singleShot(0, &dialog, [&dialog, whileOpen] {
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    whileOpen(dialog);
  });
  // Guards against a window that never ends; no test relies on it.
  QTimer guardTimer;
  guardTimer.setSingleShot(true);
  QObject::connect(&guardTimer, &QTimer::timeout, &dialog, [&dialog] {
    ADD_FAILURE() << "the window did not end";
    dialog.EndDialog(-1);
  });
  guardTimer.start(guard);
  return dialog.DoModal();
}

// A click on entry `index`, as the user makes it.
inline void clickEntry(ui::CListBox& list, int index) {
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, list.visualItemRect(list.item(index)).center());
}

}  // namespace testsupport
