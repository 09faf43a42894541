#pragma once

#include "ui/qt/DialogTemplate.h"

// The templates of the program's two windows.
const ui::DialogTemplate& mainDialogTemplate();
const ui::DialogTemplate& aboutDialogTemplate();
