#pragma once

// Resource identifiers of the program's windows, strings and icon. Plain macros, because the
// resource compiler reads this file too (for the Windows program's resources, quorvel.rc.in).
#define IDD_ABOUT_DIALOG 100
#define IDS_ABOUT_MENU 101
#define IDD_MAIN_DIALOG 102
#define IDI_APP_ICON 128
#define IDC_UPDATE_BUTTON 1007
#define IDC_PROGRESS 1039
#define IDC_DEVICE_LIST 1044

// The text of the window menu's About entry, as the string table holds it.
#define IDS_ABOUT_MENU_TEXT "&About..."

#ifndef RC_INVOKED

// Command of the window menu's About entry.
inline constexpr unsigned IDM_ABOUT = 16;

// The string table, for the front end that has no resources of the platform's.
inline const char* LoadResourceString(int id) {
  switch (id) {
    case IDS_ABOUT_MENU:
      return IDS_ABOUT_MENU_TEXT;
    default:
      return "";
  }
}

#endif
