/*
 * Builds the About box from its shared template and sets the application icon on it.
 */
#include "app/CAboutDlg.h"

#include "app/AppIcon.h"
#include "app/DialogTemplates.h"

CAboutDlg::CAboutDlg(QWidget* parent) : ui::CDialog(aboutDialogTemplate(), parent) { setWindowIcon(appIcon()); }
