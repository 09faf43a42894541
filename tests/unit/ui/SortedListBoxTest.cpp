// The sorted list's rules without a window. The Qt list box keeps its entries in the same class
// (tests/gui/ControlsTest.cpp shows it through the widget); quorvel-cli uses it alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/SortedListBox.h"

namespace ui {
namespace {

std::vector<std::string> texts(const SortedListBox& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetText(i));
  return out;
}

TEST(SortedListBox, InsertsAtTheCaseFoldedPlaceAfterEqualTexts) {
  struct Step {
    std::string text;
    int index;
  };
  // Bytes above 0x7F sort after every 7-bit text; equal texts, in any case, go after the others.
  const Step steps[] = {{"Pedal Box", 0}, {"button", 0}, {"Button", 1}, {"\xE9t\xE9", 3},
                        {"BUTTON", 2},    {"", 0},       {"pedal box", 5}, {"Pedal", 4}};
  SortedListBox list;
  for (const Step& s : steps) EXPECT_EQ(list.AddString(s.text), s.index) << s.text;
  EXPECT_EQ(texts(list),
            (std::vector<std::string>{"", "button", "Button", "BUTTON", "Pedal", "Pedal Box", "pedal box", "\xE9t\xE9"}));
}

TEST(SortedListBox, ItemValuesAndSelectionTravelWithTheirEntries) {
  SortedListBox list;
  const auto add = [&list](const std::string& text, std::uint32_t value, bool select) {
    const int at = list.AddString(text);
    list.SetSel(select, at);
    list.SetItemData(at, value);
  };
  add("m", 7, true);
  add("z", 8, false);
  add("a", 9, true);  // moves both down
  EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "m", "z"}));
  const std::uint32_t values[] = {9, 7, 8};
  const int selected[] = {1, 1, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.GetItemData(i), values[i]) << i;
    EXPECT_EQ(list.GetSel(i), selected[i]) << i;
  }
  EXPECT_EQ(list.GetSelCount(), 2);

  list.ResetContent();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetSelCount(), 0);
  EXPECT_EQ(list.AddString("m"), 0);
  EXPECT_EQ(list.GetSel(0), 0) << "a new entry starts unselected, whatever an old one at its place was";
  EXPECT_EQ(list.GetItemData(0), 0U);
}

TEST(SortedListBox, AnIndexWithoutAnEntryChangesNothingAndReadsAsAnError) {
  SortedListBox list;
  list.AddString("a");
  for (const int index : {-1, 1, 1000}) {
    SCOPED_TRACE(index);
    list.SetSel(true, index);
    list.SetItemData(index, 5);
    EXPECT_EQ(list.GetSel(index), SortedListBox::kError);
    EXPECT_EQ(list.GetItemData(index), static_cast<std::uint32_t>(SortedListBox::kError));
    EXPECT_EQ(list.GetText(index), "");
  }
  EXPECT_EQ(list.GetSelCount(), 0);
  EXPECT_EQ(list.GetItemData(0), 0U);
}

}  // namespace
}  // namespace ui
