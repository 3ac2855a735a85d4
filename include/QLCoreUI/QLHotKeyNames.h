// The key names a hotkey may be given, for the front end's lists (exported
// at global scope). Any X keysym name is accepted besides these.
#ifndef QLCOREUI_QLHOTKEYNAMES_H
#define QLCOREUI_QLHOTKEYNAMES_H

#include "QLCoreUI/QLCoreUIExport.h"

#include <cstdint>

extern QLCOREUI_EXPORT const char* const hotKeyNames[70];
extern QLCOREUI_EXPORT const int64_t hotKeyNameCount;

#endif
