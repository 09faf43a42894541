#pragma once

// The layout of the program's two dialogs, stated once for both front ends: the Windows
// resources (quorvel.rc.in) and the Qt dialog templates (app/DialogTemplates.cpp). Positions and
// sizes are in dialog units of each dialog's font. Plain macros, for the resource compiler.

// The main window: the device list across the top, the progress bar below it, the button
// centred at the bottom.
#define MAIN_DIALOG_CAPTION "Quorvel"
#define MAIN_DIALOG_CX 280
#define MAIN_DIALOG_CY 162
#define MAIN_DIALOG_FONT "MS Sans Serif"
#define MAIN_DIALOG_POINT_SIZE 10
#define UPDATE_BUTTON_TEXT "Update Firmware"
#define UPDATE_BUTTON_RECT 100, 138, 80, 16
#define PROGRESS_RECT 5, 125, 270, 5
#define DEVICE_LIST_RECT 5, 6, 270, 114

// The About box.
#define ABOUT_DIALOG_CAPTION "About"
#define ABOUT_DIALOG_CX 144
#define ABOUT_DIALOG_CY 78
#define ABOUT_DIALOG_FONT "MS Sans Serif"
#define ABOUT_DIALOG_POINT_SIZE 8
#define ABOUT_ICON_RECT 7, 18, 20, 20
#define ABOUT_NAME_RECT 35, 17, 97, 8
#define ABOUT_NOTICE_RECT 35, 30, 100, 8
#define ABOUT_OK_RECT 49, 53, 45, 14
