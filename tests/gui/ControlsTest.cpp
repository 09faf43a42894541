// The list box, progress bar and dialog keyboard rules the program relies on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "ui/qt/CListBox.h"
#include "ui/qt/CProgressCtrl.h"

namespace ui {
namespace {

class ListBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    list.resize(300, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  void click(int index) {
    const QRect rect = list.visualItemRect(list.item(index));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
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
  const Step steps[] = {{"b", 0}, {"D", 1}, {"a", 0}, {"C", 2}, {"c", 3}, {"B", 2}, {"", 0}, {"_", 1}, {"[", 1}};
  for (const Step& s : steps) EXPECT_EQ(list.AddString(s.text), s.index) << s.text;
  // '[' and '_' lie between 'Z' and 'a': compared after folding, both sort before every letter.
  EXPECT_EQ(texts(), (std::vector<std::string>{"", "[", "_", "a", "b", "B", "C", "c", "D"}));
}

TEST_F(ListBoxTest, ItemValuesTravelWithTheirEntries) {
  list.SetItemData(list.AddString("m"), 7);
  list.SetItemData(list.AddString("z"), 8);
  list.SetItemData(list.AddString("a"), 9);
  EXPECT_EQ(list.GetItemData(0), 9U);
  EXPECT_EQ(list.GetItemData(1), 7U);
  EXPECT_EQ(list.GetItemData(2), 8U);
  EXPECT_EQ(list.GetSel(5), CListBox::kError);
}

TEST_F(ListBoxTest, ProgramChangesRaiseNoSelectionEventButEachClickToggles) {
  for (const char* t : {"a", "b", "c"}) list.AddString(t);
  QSignalSpy spy(&list, &CListBox::selChange);
  list.SetSel(true, 0);
  list.SetSel(true, 2);
  list.SetSel(false, 0);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(list.GetSelCount(), 1);

  click(1);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_GT(list.GetSel(1), 0);
  EXPECT_GT(list.GetSel(2), 0) << "a click adds to the selection";
  click(1);
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(list.GetSel(1), 0);

  list.setFocus();
  list.setCurrentRow(0, QItemSelectionModel::NoUpdate);
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(spy.count(), 2) << "moving with the keyboard selects nothing";
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_EQ(spy.count(), 3);
  EXPECT_GT(list.GetSel(1), 0);

  list.ResetContent();
  EXPECT_EQ(spy.count(), 3);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(ListBoxTest, TheRowsShowTheEntriesAndTheirSelectionAfterClicksAndInsertions) {
  for (const char* t : {"m", "c"}) list.AddString(t);
  list.SetSel(true, 1);  // m
  click(0);              // c, by the user
  list.AddString("a");   // moves both down
  list.AddString("x");
  click(3);  // x
  click(2);  // m, off again
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "c", "m", "x"}));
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
  QMouseEvent move(QEvent::MouseMove, to, list.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &move);
  QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, to);
  EXPECT_EQ(spy.count(), 1);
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
  EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  list.scrollToItem(list.item(0));
  EXPECT_EQ(list.horizontalScrollBar()->value(), 0);
}

TEST(ProgressCtrl, APositionOutsideTheRangeShowsAsTheNearerBound) {
  CProgressCtrl bar;
  bar.SetRange(0, 10000);
  struct Case {
    int position, shown;
  };
  for (const Case c : {Case{0, 0}, Case{5000, 5000}, Case{10000, 10000}, Case{10975, 10000}, Case{-3, 0}}) {
    bar.SetPos(c.position);
    EXPECT_EQ(bar.value(), c.shown) << c.position;
  }
  bar.SetRange(0, 6000);
  EXPECT_EQ(bar.value(), 0) << "the last position, -3, against the new range";
}

TEST(ProgressCtrl, TheFillMovesByWholePixelsAndAlwaysReachesItsEnds) {
  CProgressCtrl bar;
  bar.resize(100, 5);
  bar.SetRange(0, 10000);
  QSignalSpy changes(&bar, &QProgressBar::valueChanged);
  // A transfer of 10000 steps on a bar of 100 pixels.
  for (int position = 1; position <= 10000; ++position) bar.SetPos(position);
  EXPECT_EQ(bar.value(), 10000);
  EXPECT_LE(changes.count(), 101) << "one redraw per pixel of fill at most";
  EXPECT_GE(changes.count(), 100);

  bar.SetPos(0);
  bar.SetPos(99);
  EXPECT_EQ(bar.value(), 0) << "less than a pixel of fill is not drawn";
  bar.SetPos(100);
  EXPECT_EQ(bar.value(), 100);
  bar.SetPos(10975);
  EXPECT_EQ(bar.value(), 10000);
}

}  // namespace
}  // namespace ui
