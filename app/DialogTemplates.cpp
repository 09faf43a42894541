/*
 * Returns the layouts of the main window and the About box as function-local statics. Each is
 * built on its first call and returned by reference, so every caller shares one template. Each
 * template holds its id, caption, width, height, font and point size, then its controls with their
 * ids, kinds, texts and rectangles.
 */
#include "app/DialogTemplates.h"

#include "quorvel/Version.h"
#include "res/Resource.h"
#include "ui/qt/CDialog.h"

using ui::ControlKind;

const ui::DialogTemplate& mainDialogTemplate() {
  // C++ makes the initialisation of a local static run once, even under concurrent first calls,
  // and the object lasts until the program ends.
  static const ui::DialogTemplate tmpl{
      IDD_MAIN_DIALOG,
      "Quorvel",
      280,
      162,
      "MS Sans Serif",
      10,
      {
          {IDC_UPDATE_BUTTON, ControlKind::PushButton, "Update Firmware", 100, 138, 80, 16, true, true},
          {IDC_PROGRESS, ControlKind::ProgressBar, "", 5, 125, 270, 5, false, false},
          {IDC_DEVICE_LIST, ControlKind::ListBox, "", 5, 6, 270, 114, false, false},
      },
  };
  return tmpl;
}

// The About texts come from quorvel::version, so the box shows whatever that header defines. Only
// the OK control carries an id; the other three use 0.
const ui::DialogTemplate& aboutDialogTemplate() {
  static const ui::DialogTemplate tmpl{
      IDD_ABOUT_DIALOG,
      "About",
      144,
      78,
      "MS Sans Serif",
      8,
      {
          {0, ControlKind::StaticIcon, "", 7, 18, 20, 20, false, false},
          {0, ControlKind::StaticText, quorvel::version::kAboutText, 35, 17, 97, 8, false, false},
          {0, ControlKind::StaticText, quorvel::version::kMakerNotice, 35, 30, 100, 8, false, false},
          {ui::IDOK, ControlKind::DefPushButton, "OK", 49, 53, 45, 14, false, true},
      },
  };
  return tmpl;
}
