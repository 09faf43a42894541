#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Controls.h"

namespace ui {

// The rules of the program's sorted multiple-selection list, with no window: entries are 8-bit
// texts kept in ascending order (bytes compared after mapping A-Z to a-z; an entry equal to
// existing ones goes after them), each with a 32-bit item value that travels with it and a
// selection state. The Qt list box keeps its entries here and shows them; the console list of
// quorvel-cli is this alone. A disabled list only remembers that it is.
class SortedListBox final : public ListBox {
 public:
  // The result of operations given an index that has no entry.
  static constexpr int kError = -1;

  void ResetContent() override;
  int AddString(const std::string& text) override;
  // An index that has no entry changes nothing.
  void SetSel(bool select, int index) override;
  void SetItemData(int index, std::uint32_t value) override;
  // kError (as a 32-bit value) for an index that has no entry.
  std::uint32_t GetItemData(int index) const override;
  int GetCount() const override;
  int GetSel(int index) const override;
  int GetSelCount() const override;
  void EnableWindow(bool enable) override { m_enabled = enable; }

  // The entry's text; empty for an index that has no entry.
  std::string GetText(int index) const;
  bool IsWindowEnabled() const { return m_enabled; }

 private:
  struct Entry {
    std::string text;
    std::uint32_t itemData = 0;
    bool selected = false;
  };
  const Entry* entry(int index) const;

  std::vector<Entry> m_entries;
  bool m_enabled = true;
};

}  // namespace ui
