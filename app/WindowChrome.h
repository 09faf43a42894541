#pragma once

#include <cstdint>

// What the Qt and the Win32 windows share of their chrome.

// The window menu's About command. The platform uses the four lowest bits of a system command
// itself, so any command from 16 to 31 is the About entry's.
bool isAboutCommand(std::uint32_t command);

// Where the icon of a minimised window is drawn: centred, in signed arithmetic truncating
// toward zero, so a client area smaller than the icon gives a negative offset.
struct IconOffset {
  int x = 0;
  int y = 0;
};
IconOffset minimisedIconOffset(int clientWidth, int clientHeight, int iconWidth, int iconHeight);
