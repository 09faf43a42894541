/*
 * Implements the chrome that the Qt and Win32 windows share: the About test and the centring of
 * the minimised icon.
 */
#include "app/WindowChrome.h"

#include "res/Resource.h"

bool isAboutCommand(std::uint32_t command) { return (command & 0xFFF0U) == IDM_ABOUT; }

IconOffset minimisedIconOffset(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  // A 100×80 client area with a 32×32 icon gives ((100−32+1)/2, (80−32+1)/2) = (34, 24).
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}
