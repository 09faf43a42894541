/*
 * Returns the same two templates as the literal-based layouts, but takes every caption, size,
 * font, point size, button text and control rectangle from the macros of res/DialogLayout.h. A
 * layout change is therefore made in that header, not here. The templates are function-local
 * statics, built once and shared by reference.
 */
#include "app/qt/DialogTemplates.h"

#include "quorvel/Version.h"
#include "res/DialogLayout.h"
#include "res/Resource.h"
#include "ui/qt/CDialog.h"

using ui::ControlKind;

const ui::DialogTemplate& mainDialogTemplate() {
  // The controls keep their order: button, progress bar, device list. DoDataExchange finds each
  // one by its IDC_ id, not by its position.
  static const ui::DialogTemplate tmpl{
      IDD_MAIN_DIALOG,
      MAIN_DIALOG_CAPTION,
      MAIN_DIALOG_CX,
      MAIN_DIALOG_CY,
      MAIN_DIALOG_FONT,
      MAIN_DIALOG_POINT_SIZE,
      {
          {IDC_UPDATE_BUTTON, ControlKind::PushButton, UPDATE_BUTTON_TEXT, UPDATE_BUTTON_RECT, true, true},
          {IDC_PROGRESS, ControlKind::ProgressBar, "", PROGRESS_RECT, false, false},
          {IDC_DEVICE_LIST, ControlKind::ListBox, "", DEVICE_LIST_RECT, false, false},
      },
  };
  return tmpl;
}

// The icon, name and notice entries carry id 0, so no code looks them up. The OK button uses
// ui::IDOK.
const ui::DialogTemplate& aboutDialogTemplate() {
  static const ui::DialogTemplate tmpl{
      IDD_ABOUT_DIALOG,
      ABOUT_DIALOG_CAPTION,
      ABOUT_DIALOG_CX,
      ABOUT_DIALOG_CY,
      ABOUT_DIALOG_FONT,
      ABOUT_DIALOG_POINT_SIZE,
      {
          {0, ControlKind::StaticIcon, "", ABOUT_ICON_RECT, false, false},
          {0, ControlKind::StaticText, quorvel::version::kAboutText, ABOUT_NAME_RECT, false, false},
          {0, ControlKind::StaticText, quorvel::version::kMakerNotice, ABOUT_NOTICE_RECT, false, false},
          {ui::IDOK, ControlKind::DefPushButton, "OK", ABOUT_OK_RECT, false, true},
      },
  };
  return tmpl;
}
