/*
 * Shows a SortedListBox in a multi-selection QListWidget and keeps the two in step. ResetContent,
 * AddString and SetSel change the entries first and then the widget, inside a ProgrammaticChange
 * guard. The selection-model slot writes every toggle back into the entries and emits selChange
 * only while no guard is active. selectionCommand limits the view to one toggle per click or
 * Space.
 */
#include "ui/qt/CListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

class CListBox::ProgrammaticChange {
 public:
  // The previous flag is restored on destruction, so nested guards keep it set until the outermost
  // ends.
  explicit ProgrammaticChange(CListBox& list) : m_list(list), m_previous(list.m_programmatic) {
    m_list.m_programmatic = true;
  }
  ~ProgrammaticChange() { m_list.m_programmatic = m_previous; }
  ProgrammaticChange(const ProgrammaticChange&) = delete;
  ProgrammaticChange& operator=(const ProgrammaticChange&) = delete;

 private:
  CListBox& m_list;
  bool m_previous;
};

CListBox::CListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::MultiSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTextElideMode(Qt::ElideNone);
  setWordWrap(false);
  setUniformItemSizes(true);
  // Not a tab stop; a click still gives it the focus.
  setFocusPolicy(Qt::ClickFocus);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            // The user's toggles reach the entries here; the program's own changes were made
            // there first and arrive again unchanged.
            for (const QModelIndex& index : deselected.indexes()) m_entries.SetSel(false, index.row());
            for (const QModelIndex& index : selected.indexes()) m_entries.SetSel(true, index.row());
            if (!m_programmatic) emit selChange();
          });
}

void CListBox::ResetContent() {
  ProgrammaticChange change(*this);
  m_entries.ResetContent();
  clear();
}

int CListBox::AddString(const std::string& text) {
  ProgrammaticChange change(*this);
  const int index = m_entries.AddString(text);
  // The row goes in at the index the entries chose, keeping the widget's order equal to theirs;
  // fromLatin1 maps each byte to one character.
  insertItem(index, QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  // Cleared so that a new row never starts out selected in the view.
  item(index)->setSelected(false);
  return index;
}

void CListBox::SetSel(bool select, int index) {
  ProgrammaticChange change(*this);
  m_entries.SetSel(select, index);
  // The widget is touched only if the row exists; the entries get the call either way and decide
  // what a bad index does.
  if (QListWidgetItem* entry = item(index)) entry->setSelected(select);
}

// Item values live only in the entries, never in the widget.
void CListBox::SetItemData(int index, std::uint32_t value) { m_entries.SetItemData(index, value); }

std::uint32_t CListBox::GetItemData(int index) const { return m_entries.GetItemData(index); }

int CListBox::GetCount() const { return m_entries.GetCount(); }

int CListBox::GetSel(int index) const { return m_entries.GetSel(index); }

int CListBox::GetSelCount() const { return m_entries.GetSelCount(); }

void CListBox::EnableWindow(bool enable) {
  m_entries.EnableWindow(enable);
  setEnabled(enable);
}

std::string CListBox::GetText(int index) const { return m_entries.GetText(index); }

QItemSelectionModel::SelectionFlags CListBox::selectionCommand(const QModelIndex& index, const QEvent* event) const {
  // Exactly one toggle per click (a double click is a second click) or Space; dragging,
  // releasing and moving the current entry with the keyboard select nothing.
  if (!index.isValid() || !event) return QItemSelectionModel::NoUpdate;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // Only the left button toggles; other buttons leave the selection unchanged.
      if (static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton) return QItemSelectionModel::Toggle;
      return QItemSelectionModel::NoUpdate;
    case QEvent::KeyPress:
      if (static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Space) return QItemSelectionModel::Toggle;
      return QItemSelectionModel::NoUpdate;
    default:
      return QItemSelectionModel::NoUpdate;
  }
}

}  // namespace ui
