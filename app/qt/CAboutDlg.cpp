/*
 * Builds the Qt About box from its shared template and sets the application icon on it.
 */
#include "app/qt/CAboutDlg.h"

#include "app/qt/AppIcon.h"
#include "app/qt/DialogTemplates.h"

CAboutDlg::CAboutDlg(QWidget* parent) : ui::CDialog(aboutDialogTemplate(), parent) { setWindowIcon(appIcon()); }
