#pragma once

#include <QListWidget>

#include <cstdint>
#include <string>

#include "ui/Controls.h"
#include "ui/SortedListBox.h"

namespace ui {

// A sorted multiple-selection list box: the entries, their order, item values and selection are
// the rules of SortedListBox, which this list keeps and shows. Each click or Space toggles one
// entry and raises one selChange(); changes the program makes raise none. It never scrolls
// sideways.
class CListBox final : public QListWidget, public ListBox {
  Q_OBJECT

 public:
  // The result of operations given an index that has no entry.
  static constexpr int kError = SortedListBox::kError;

  explicit CListBox(QWidget* parent = nullptr);

  void ResetContent() override;
  int AddString(const std::string& text) override;
  void SetSel(bool select, int index) override;
  void SetItemData(int index, std::uint32_t value) override;
  std::uint32_t GetItemData(int index) const override;
  int GetCount() const override;
  int GetSel(int index) const override;
  int GetSelCount() const override;
  void EnableWindow(bool enable) override;

  std::string GetText(int index) const;

  // Selects nothing: the list changes one entry per click or Space, so that each change passes
  // through the selection rule on its own. Qt's item views would select every entry at once on
  // Ctrl+A.
  void selectAll() override {}

 signals:
  // The user changed the selection.
  void selChange();

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;

 private:
  // Sets m_programmatic for the lifetime of a change the program makes.
  class ProgrammaticChange;
  bool m_programmatic = false;
  // What the list holds; the widget's rows show it, and user toggles are written back to it.
  SortedListBox m_entries;
};

}  // namespace ui
