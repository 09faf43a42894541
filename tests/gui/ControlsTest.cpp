// The list box, progress bar and dialog keyboard rules the program relies on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <chrono>
#include <functional>

#include "ui/qt/CListBox.h"
#include "ui/qt/CProgressCtrl.h"

namespace ui {
namespace {

// The list is shown and exposed before each test, so that visualItemRect gives the on-screen
// rectangles that clicks need.
class ListBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    list.resize(300, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  void click(int index) {
    // Clicks go to the viewport at the centre of the entry, because that is the widget that
    // receives mouse presses on items.
    const QRect rect = list.visualItemRect(list.item(index));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    // Read through the list's own API rather than the Qt rows, so a mismatch between the two can
    // surface elsewhere.
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetText(i));
    return out;
  }
  CListBox list;
};

TEST_F(ListBoxTest, AddStringInsertsAtTheSortedPlaceIgnoringCase) {
  struct Step {
    std::string text;
    int index;
  };
  // Keys that are equal after folding go after the ones already held: "c" lands at 3, after "C" at
  // 2, and "B" lands at 2, after "b" at 1; "" sorts before everything at 0.
  const Step steps[] = {{"b", 0}, {"D", 1}, {"a", 0}, {"C", 2}, {"c", 3}, {"B", 2}, {"", 0}, {"_", 1}, {"[", 1}};
  for (const Step& s : steps) EXPECT_EQ(list.AddString(s.text), s.index) << s.text;
  // '[' and '_' lie between 'Z' and 'a': compared after folding, both sort before every letter.
  EXPECT_EQ(texts(), (std::vector<std::string>{"", "[", "_", "a", "b", "B", "C", "c", "D"}));
}

TEST_F(ListBoxTest, ItemValuesTravelWithTheirEntries) {
  // The values are set by the index that AddString returns, and "a" then moves both earlier
  // entries down by one, so the values must follow them to indices 1 and 2.
  list.SetItemData(list.AddString("m"), 7);
  list.SetItemData(list.AddString("z"), 8);
  list.SetItemData(list.AddString("a"), 9);
  EXPECT_EQ(list.GetItemData(0), 9U);
  EXPECT_EQ(list.GetItemData(1), 7U);
  EXPECT_EQ(list.GetItemData(2), 8U);
  // Only 3 entries exist, so index 5 is out of range.
  EXPECT_EQ(list.GetSel(5), CListBox::kError);
}

TEST_F(ListBoxTest, ProgramChangesRaiseNoSelectionEventButEachClickToggles) {
  for (const char* t : {"a", "b", "c"}) list.AddString(t);
  QSignalSpy spy(&list, &CListBox::selChange);
  list.SetSel(true, 0);
  list.SetSel(true, 2);
  list.SetSel(false, 0);
  EXPECT_EQ(spy.count(), 0);
  // After the three calls only entry 2 is selected.
  EXPECT_EQ(list.GetSelCount(), 1);

  click(1);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_GT(list.GetSel(1), 0);
  // Clicking entry 1 does not clear entry 2; each click toggles its own entry alone.
  EXPECT_GT(list.GetSel(2), 0) << "a click adds to the selection";
  click(1);
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(list.GetSel(1), 0);

  list.setFocus();
  // NoUpdate moves the current row to 0 without touching the selection, so Down lands on row 1 and
  // Space then toggles that row.
  list.setCurrentRow(0, QItemSelectionModel::NoUpdate);
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(spy.count(), 2) << "moving with the keyboard selects nothing";
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_EQ(spy.count(), 3);
  EXPECT_GT(list.GetSel(1), 0);

  // Emptying the list raises no selChange either.
  list.ResetContent();
  EXPECT_EQ(spy.count(), 3);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(ListBoxTest, TheRowsShowTheEntriesAndTheirSelectionAfterClicksAndInsertions) {
  for (const char* t : {"m", "c"}) list.AddString(t);
  // "c" sorted before "m", so "m" is at index 1.
  list.SetSel(true, 1);  // m
  click(0);              // c, by the user
  list.AddString("a");   // moves both down
  list.AddString("x");
  click(3);  // x
  click(2);  // m, off again
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "c", "m", "x"}));
  // Traced: "a" pushes c and m down to 1 and 2, "x" goes to 3, click(3) selects x and click(2)
  // deselects m, leaving c and x selected.
  const int expected[] = {0, 1, 0, 1};
  for (int i = 0; i < list.GetCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.GetSel(i), expected[i]);
    EXPECT_EQ(list.item(i)->isSelected(), expected[i] == 1) << "the row shows what the list holds";
    EXPECT_EQ(list.item(i)->text().toStdString(), list.GetText(i));
  }
  EXPECT_EQ(list.GetSelCount(), 2);
}

TEST_F(ListBoxTest, NoOtherUserActionChangesTheSelection) {
  for (const char* t : {"a", "b", "c", "d"}) list.AddString(t);
  // Entry 3 is the one selection every step below must leave alone.
  list.SetSel(true, 3);
  list.setFocus();
  list.setCurrentRow(0, QItemSelectionModel::NoUpdate);
  QSignalSpy spy(&list, &CListBox::selChange);
  const struct {
    const char* name;
    QKeySequence keys;
  } keys[] = {
      {"select all", QKeySequence::SelectAll},
      {"extend down", QKeySequence(Qt::SHIFT | Qt::Key_Down)},
      {"extend to the end", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_End)},
      {"page down", QKeySequence(Qt::Key_PageDown)},
  };
  // In a standard extended list each of these keys would select rows; here none of them emits
  // selChange or changes the single selection.
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    QTest::keySequence(&list, k.keys);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(list.GetSelCount(), 1);
    EXPECT_GT(list.GetSel(3), 0);
  }

  // A press dragged across the entries toggles the one it started on, once.
  const QPoint from = list.visualItemRect(list.item(0)).center();
  const QPoint to = list.visualItemRect(list.item(2)).center();
  QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, from);
  // A move with the left button held, from row 0 to row 2, built by hand and sent to the viewport.
  QMouseEvent move(QEvent::MouseMove, to, list.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &move);
  QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, to);
  EXPECT_EQ(spy.count(), 1);
  // Rows 0 and 3 are selected; rows 1 and 2, crossed by the drag, are not.
  EXPECT_EQ(list.GetSelCount(), 2);
  EXPECT_GT(list.GetSel(0), 0);
}

TEST_F(ListBoxTest, ADisabledListTakesNoClick) {
  list.AddString("a");
  QSignalSpy spy(&list, &CListBox::selChange);
  list.EnableWindow(false);
  // Sent directly: QTest would warn that a disabled widget did not accept the click.
  const QPointF at = list.visualItemRect(list.item(0)).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, list.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &press);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(list.GetSel(0), 0);
}

TEST_F(ListBoxTest, NeverScrollsSideways) {
  list.AddString(std::string(500, 'W'));
  // The 500-character entry is far wider than the 300-pixel list, yet the horizontal bar stays off
  // and the view stays at 0 after scrolling to it.
  EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  list.scrollToItem(list.item(0));
  EXPECT_EQ(list.horizontalScrollBar()->value(), 0);
}

// A progress bar on a clock that moves only when the test says so. Positions that the bar keeps
// for later are shown by its single-shot timer, fired here by hand (the event a QTimer gets when
// it is due), so that no test waits for real time.
class ProgressCtrlTest : public testing::Test {
 protected:
  using Time = std::chrono::steady_clock::time_point;
  // `now` is declared before `bar`, so it is already initialised when the bar's constructor could
  // first call the clock.
  ProgressCtrlTest() : bar(nullptr, [this] { return now; }) {
    bar.resize(300, 10);
    // The bar's deferred positions go through this child timer, which the tests drive by hand.
    timer = bar.findChild<QTimer*>();
  }
  void advance(std::chrono::milliseconds by) { now += by; }
  bool pending() const { return timer->isActive(); }
  // What the event loop does once the timer is due.
  void fireTimer() {
    ASSERT_TRUE(timer->isActive());
    // A QTimer acts only on a timer event that carries its own id, and a single-shot timer stops
    // itself once fired, which is why pending() turns false afterwards.
    QTimerEvent due(timer->timerId());
    QCoreApplication::sendEvent(timer, &due);
  }

  Time now{std::chrono::hours(1)};
  CProgressCtrl bar;
  QTimer* timer = nullptr;
};

TEST_F(ProgressCtrlTest, APositionOutsideTheRangeShowsAsTheNearerBound) {
  bar.SetRange(0, 10000);
  struct Case {
    int position, shown;
  };
  for (const Case c : {Case{0, 0}, Case{5000, 5000}, Case{10000, 10000}, Case{10975, 10000}, Case{-3, 0}}) {
    SCOPED_TRACE(c.position);
    // Each position comes a full frame after the last fill, so it is shown at once rather than
    // held for the timer.
    advance(CProgressCtrl::kFrame);
    bar.SetPos(c.position);
    EXPECT_EQ(bar.GetPos(), c.shown);
    EXPECT_EQ(bar.value(), c.shown);
  }
  bar.SetRange(0, 6000);
  // The bar keeps the raw position and clamps it when read, so a range change clamps it again: -3
  // against 0 to 6000 gives 0.
  EXPECT_EQ(bar.GetPos(), 0) << "the last position, -3, against the new range";
  EXPECT_EQ(bar.value(), 0);
  // Held as 7000 although 6000 is the largest value shown under this range.
  bar.SetPos(7000);
  bar.SetRange(0, 10000);
  EXPECT_EQ(bar.GetPos(), 7000) << "a position above the old range, within the new one";
  EXPECT_EQ(bar.value(), 7000) << "a range change is shown at once";
}

TEST_F(ProgressCtrlTest, KeepsEveryPositionButFillsAtMostOncePerFrame) {
  bar.SetRange(0, 10000);
  QSignalSpy fills(&bar, &QProgressBar::valueChanged);
  // A transfer of 10000 steps, one every 0.1 ms of the clock: one second in all.
  for (int position = 1; position <= 10000; ++position) {
    // One millisecond every ten positions puts position 10000 exactly 1000 ms after the start.
    if (position % 10 == 0) advance(std::chrono::milliseconds(1));
    bar.SetPos(position);
    ASSERT_EQ(bar.GetPos(), position) << "what the bar reports back is never behind";
    // What is drawn may lag behind the position but never runs ahead of it.
    ASSERT_LE(bar.value(), position);
  }
  // 1000 ms in frames of 16 ms, the first position filled at once.
  EXPECT_LE(fills.count(), 1000 / 16 + 1);
  // 1000 / 16 is 62 in integer division, so 61 to 63 fills are allowed.
  EXPECT_GE(fills.count(), 1000 / 16 - 1);
  EXPECT_TRUE(pending()) << "the last position came within a frame of the last fill";
  fireTimer();
  EXPECT_EQ(bar.value(), 10000) << "and is shown when the frame has passed";
  EXPECT_FALSE(pending());
}

TEST_F(ProgressCtrlTest, TheLastPositionOfATransferOrWaitIsAlwaysShown) {
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;  // after the first position
    bool atOnce;
  };
  const Case cases[] = {
      {"a frame later: at once", CProgressCtrl::kFrame, true},
      {"long after: at once", std::chrono::seconds(5), true},
      {"within the frame: by the timer", std::chrono::milliseconds(3), false},
      {"at once after another: by the timer", std::chrono::milliseconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a range change, which shows any pending position at once and stops the
    // timer, so no case inherits a deferred fill.
    bar.SetRange(0, 6000);
    // A full frame since the last fill makes 100 show at once, whatever the previous case left.
    advance(CProgressCtrl::kFrame);
    bar.SetPos(100);
    ASSERT_EQ(bar.value(), 100);
    advance(c.gap);
    bar.SetPos(5999);
    EXPECT_EQ(bar.GetPos(), 5999);
    EXPECT_EQ(bar.value() == 5999, c.atOnce);
    EXPECT_EQ(pending(), !c.atOnce);
    if (!c.atOnce) {
      // With a 16 ms frame, a gap of 3 ms leaves the timer at most 13 ms, and a gap of 0 leaves at
      // most the whole frame.
      EXPECT_LE(timer->remainingTime(), static_cast<int>((CProgressCtrl::kFrame - c.gap).count()))
          << "the timer waits for the rest of the frame at most";
      fireTimer();
      EXPECT_EQ(bar.value(), 5999);
    }
  }
}

TEST_F(ProgressCtrlTest, ARangeChangeOrAPositionPastTheFrameShowsThePendingPositionAndStopsTheTimer) {
  struct Case {
    const char* name;
    std::function<void()> then;
    int shown;
  };
  const Case cases[] = {
      {"range change", [this] { bar.SetRange(0, 200); }, 150},
      {"a position a frame after the fill",
       [this] {
         advance(CProgressCtrl::kFrame);
         bar.SetPos(170);
       },
       170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bar.SetRange(0, 1000);
    advance(CProgressCtrl::kFrame);
    bar.SetPos(10);
    // 10 was shown at once because a frame had passed; 150 comes at the same instant, so it is
    // held and the timer starts.
    bar.SetPos(150);
    ASSERT_TRUE(pending());
    ASSERT_EQ(bar.value(), 10);
    c.then();
    // 150 lies within the new range 0 to 200, so the range change shows it unclamped.
    EXPECT_EQ(bar.value(), c.shown);
    EXPECT_FALSE(pending()) << "nothing is left to show later";
  }
}

}  // namespace
}  // namespace ui
