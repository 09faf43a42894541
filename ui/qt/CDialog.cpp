/*
 * Builds a dialog's widgets from its template on the first modal run and drives each run with a
 * private event loop. DoModal creates the controls, calls OnInitDialog, centres and shows the
 * window, focuses the first enabled tab-stop control, then runs the loop until EndDialog exits it.
 * An EndDialog made before the loop starts is caught by m_endRequested, so the loop is never
 * entered. Close requests, system commands and paints go to a bound handler if there is one, else
 * to the Default* methods. The close box, Escape, Enter and the OK and Cancel buttons all end in
 * OnOK or OnCancel.
 */
#include "ui/qt/CDialog.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>

#include "ui/qt/CButton.h"
#include "ui/qt/CListBox.h"
#include "ui/qt/CProgressCtrl.h"
#include "ui/qt/DialogUnits.h"

namespace ui {

CDialog::CDialog(DialogTemplate dialogTemplate, QWidget* parent)
    : QDialog(parent), m_template(std::move(dialogTemplate)) {
  // Only title, system menu and close button hints are requested, so no minimize or maximize
  // button is asked for.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowModality(Qt::ApplicationModal);
  // Appended in the constructor, so the context menu offers Close before any entry a subclass
  // adds.
  m_windowMenu.AppendString(SC_CLOSE, "&Close");
}

CDialog::~CDialog() = default;

void CDialog::createControls() {
  // Controls are made once per object, so a second DoModal reuses the widgets and the m_controls
  // map from the first.
  if (m_created) return;
  m_created = true;
  setWindowTitle(QString::fromLatin1(m_template.caption));
  QFont font(QString::fromLatin1(m_template.fontFamily), m_template.pointSize);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);
  // Units are measured in the font just set, so every geometry below scales with the template's
  // font.
  const DialogUnits units(font);

  QWidget* previous = nullptr;
  for (const ControlTemplate& control : m_template.controls) {
    const QString text = QString::fromLatin1(control.text);
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::PushButton:
        widget = new CButton(text, this);
        break;
      case ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, this);
        button->setAutoDefault(true);
        button->setDefault(true);
        widget = button;
        break;
      }
      case ControlKind::ProgressBar:
        widget = new CProgressCtrl(this);
        break;
      case ControlKind::ListBox:
        widget = new CListBox(this);
        break;
      case ControlKind::StaticText: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
      }
      case ControlKind::StaticIcon: {
        auto* label = new QLabel(this);
        label->setPixmap(windowIcon().pixmap(32, 32));
        widget = label;
        break;
      }
    }
    // Example: with a base width of 7 and a base height of 16, x = 10 gives 10*7/4 = 17.5, rounded
    // to 18 pixels, and cy = 14 gives 14*16/8 = 28 pixels.
    widget->setGeometry(units.toPixels(control.x, control.y, control.cx, control.cy));
    widget->setEnabled(!control.disabled);
    if (control.kind == ControlKind::PushButton || control.kind == ControlKind::DefPushButton) {
      // Only buttons take their focus policy from tabStop here; other widgets keep their own.
      widget->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
    // Controls with an id of 0 or less are not recorded, so GetDlgItem and DDX_Control cannot find
    // them; a repeated id keeps the last widget.
    if (control.id > 0) m_controls[control.id] = widget;
    // The dialog commands: a button with the ID of OK or Cancel raises that command.
    if (auto* button = qobject_cast<QPushButton*>(widget); button && (control.id == IDOK || control.id == IDCANCEL)) {
      const int command = control.id;
      connect(button, &QPushButton::clicked, this, [this, command] { command == IDOK ? OnOK() : OnCancel(); });
    }
    // Chains tab-focusable widgets in template order, skipping any without TabFocus.
    if (previous && widget->focusPolicy() & Qt::TabFocus) setTabOrder(previous, widget);
    if (widget->focusPolicy() & Qt::TabFocus) previous = widget;
  }
  setFixedSize(units.toPixelsX(m_template.cx), units.toPixelsY(m_template.cy));
}

QWidget* CDialog::GetDlgItem(int id) const {
  const auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

int CDialog::DoModal() {
  createControls();
  m_endRequested = false;
  m_result = IDCANCEL;
  const bool setFocusToFirst = OnInitDialog();
  // OnInitDialog may already have called EndDialog; then the window is never shown and the result
  // it set is returned.
  if (m_endRequested) return m_result;
  centre();
  show();
  if (setFocusToFirst) {
    QWidget* first = nullptr;
    // Scans in template order; a tab stop with id 0 or less is skipped because GetDlgItem finds
    // nothing for it.
    for (const ControlTemplate& control : m_template.controls) {
      QWidget* widget = GetDlgItem(control.id);
      if (widget && control.tabStop && widget->isEnabled()) {
        first = widget;
        break;
      }
    }
    if (first) {
      first->setFocus(Qt::TabFocusReason);
    } else {
      // With no control to focus, the dialog itself takes the focus so that keys still reach
      // keyPressEvent.
      setFocus(Qt::OtherFocusReason);
    }
  }
  m_loop = std::make_unique<QEventLoop>();
  m_running = true;
  // Covers an EndDialog made while showing or focusing; exec's return value is unused because
  // m_result already holds it.
  if (!m_endRequested) m_loop->exec(QEventLoop::DialogExec);
  m_running = false;
  m_loop.reset();
  // The window is hidden, not destroyed, so its widgets survive for another run.
  hide();
  return m_result;
}

void CDialog::EndDialog(int result) {
  m_result = result;
  m_endRequested = true;
  // Outside a running loop this only records the result, which DoModal checks before exec; inside,
  // the loop ends once the current handler returns to it.
  if (m_loop) m_loop->exit(result);
}

void CDialog::centre() {
  const QRect frame = frameGeometry();
  QRect area;
  // Centres over a visible owner's frame, or else over the primary screen's available area; with
  // neither, the rectangle stays invalid and the window is not moved.
  if (QWidget* owner = parentWidget(); owner && owner->isVisible()) {
    area = owner->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  if (area.isValid()) move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

bool CDialog::UpdateData(bool /*saveAndValidate*/) {
  // Controls are bound on the first exchange; no value is ever moved between members and controls.
  DoDataExchange();
  return true;
}

void CDialog::OnOK() {
  // UpdateData always returns true here, so OnOK ends the dialog unless a subclass overrides it.
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::SendSysCommand(std::uint32_t command, std::uint32_t parameter) {
  if (m_onSysCommand) {
    m_onSysCommand(command, parameter);
  } else {
    DefaultSysCommand(command, parameter);
  }
}

void CDialog::DefaultSysCommand(std::uint32_t command, std::uint32_t /*parameter*/) {
  // The low four bits are masked off, so 0xF061 still matches SC_CLOSE; other commands, the
  // program's own among them, are ignored.
  switch (command & 0xFFF0U) {
    case SC_CLOSE:
      RequestClose();
      break;
    case SC_MINIMIZE:
      showMinimized();
      break;
    default:
      break;
  }
}

void CDialog::RequestClose() {
  if (m_onClose) {
    m_onClose();
  } else {
    DefaultClose();
  }
}

void CDialog::DefaultClose() {
  // The close request is answered with a Cancel command, handled when events are next dispatched.
  QMetaObject::invokeMethod(this, [this] { OnCancel(); }, Qt::QueuedConnection);
}

void CDialog::closeEvent(QCloseEvent* event) {
  // The window is never closed behind the modal run's back: the close request decides.
  event->ignore();
  RequestClose();
}

void CDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Escape with a modifier falls through to QWidget's handler.
      if (event->modifiers() == Qt::NoModifier) {
        OnCancel();
        return;
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter clicks the focused enabled button, otherwise the first QPushButton child if it is
      // default and enabled, otherwise runs OnOK; it is always consumed.
      if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
        button->click();
      } else if (auto* defaultButton = findChild<QPushButton*>(); defaultButton && defaultButton->isDefault() &&
                                                                  defaultButton->isEnabled()) {
        defaultButton->click();
      } else {
        OnOK();
      }
      return;
    default:
      break;
  }
  // Past QDialog's own handler on purpose: it would make Escape reject and Enter click a default button.
  QWidget::keyPressEvent(event);
}

void CDialog::paintEvent(QPaintEvent* event) {
  // The event is held only while the handler runs, so a bound handler can call DefaultPaint to
  // forward it; DefaultPaint called outside paintEvent does nothing.
  m_currentPaint = event;
  if (m_onPaint) {
    m_onPaint();
  } else {
    DefaultPaint();
  }
  m_currentPaint = nullptr;
}

void CDialog::DefaultPaint() {
  if (m_currentPaint) QDialog::paintEvent(m_currentPaint);
}

void CDialog::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  // The menu is rebuilt from the window menu on each request; choosing an entry sends its command
  // with parameter 0.
  for (const WindowMenu::Entry& entry : m_windowMenu.entries()) {
    if (entry.separator) {
      menu.addSeparator();
    } else {
      const std::uint32_t command = entry.command;
      menu.addAction(QString::fromLatin1(entry.text.c_str()), this, [this, command] { SendSysCommand(command, 0); });
    }
  }
  if (!menu.isEmpty()) menu.exec(event->globalPos());
}

// Routes QDialog's done, and with it accept and reject, through EndDialog so the modal run ends in
// one way.
void CDialog::done(int result) { EndDialog(result); }

}  // namespace ui
