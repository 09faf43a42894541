/*
 * Keeps the list's entries in a vector in case-folded order, each with its text, item value and
 * selection flag. AddString inserts by binary search and returns where the entry landed, which
 * shifts the indexes of every later entry. Each method that takes an index goes through entry(),
 * which gives null outside the range 0 to GetCount() - 1. For such an index the setters change
 * nothing and the getters give kError or an empty text.
 */
#include "ui/SortedListBox.h"

#include <algorithm>

namespace ui {

namespace {

unsigned char foldCase(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Only ASCII A to Z are folded; bytes from 0x80 up compare as they are.
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Byte order after folding A-Z to a-z, the way the platform's sorted list compares its texts.
bool sortsBefore(const std::string& a, const std::string& b) {
  // For example, "abc" sorts before "ABD" because c is below d, while "Ab" and "ab" compare equal,
  // so neither sorts before the other.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return foldCase(x) < foldCase(y); });
}

}  // namespace

void SortedListBox::ResetContent() { m_entries.clear(); }

int SortedListBox::AddString(const std::string& text) {
  // After every entry that does not sort after the new one: equal texts keep their order.
  const auto at = std::upper_bound(m_entries.begin(), m_entries.end(), text,
                                   [](const std::string& t, const Entry& e) { return sortsBefore(t, e.text); });
  // The index is taken before the insert, because inserting invalidates the `at` iterator.
  const auto index = at - m_entries.begin();
  m_entries.insert(at, Entry{text});
  return static_cast<int>(index);
}

const SortedListBox::Entry* SortedListBox::entry(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &m_entries[static_cast<std::size_t>(index)];
}

void SortedListBox::SetSel(bool select, int index) {
  if (entry(index)) m_entries[static_cast<std::size_t>(index)].selected = select;
}

void SortedListBox::SetItemData(int index, std::uint32_t value) {
  if (entry(index)) m_entries[static_cast<std::size_t>(index)].itemData = value;
}

std::uint32_t SortedListBox::GetItemData(int index) const {
  const Entry* e = entry(index);
  // The cast turns -1 into 0xFFFFFFFF, which callers must not take for a real item value.
  return e ? e->itemData : static_cast<std::uint32_t>(kError);
}

int SortedListBox::GetCount() const { return static_cast<int>(m_entries.size()); }

int SortedListBox::GetSel(int index) const {
  const Entry* e = entry(index);
  if (!e) return kError;
  return e->selected ? 1 : 0;
}

int SortedListBox::GetSelCount() const {
  // Counts selected entries across the whole list, whatever their indexes.
  return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.selected; }));
}

std::string SortedListBox::GetText(int index) const {
  const Entry* e = entry(index);
  return e ? e->text : std::string();
}

}  // namespace ui
