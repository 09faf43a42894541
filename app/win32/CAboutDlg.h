#pragma once

#include "res/Resource.h"
#include "ui/win32/CDialog.h"

// The About box: the template IDD_ABOUT_DIALOG (the icon, the program's name and release, the
// maker's notice and OK); the dialog's own OK and Cancel end it.
class CAboutDlg : public ui::CDialog {
 public:
  explicit CAboutDlg(ui::CDialog* owner) : ui::CDialog(IDD_ABOUT_DIALOG, owner) {}
};
