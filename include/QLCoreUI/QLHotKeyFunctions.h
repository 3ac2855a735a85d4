// What the front end reaches of the hotkeys: functions over the process's
// default hotkey manager that keep its callback lists of QLJNICallback
// objects, and the version of the GTK 2 library.
#ifndef QLCOREUI_QLHOTKEYFUNCTIONS_H
#define QLCOREUI_QLHOTKEYFUNCTIONS_H

#include "QLCoreUI/QLCoreUIExport.h"

#include <string>

#include "QLCoreUI/QLJNICallback.h"

namespace Quellora {

QLCOREUI_EXPORT bool isHotKeyValid(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta);
QLCOREUI_EXPORT bool isHotKeyManagerActive();
// Unregisters every hotkey and empties every callback list.
QLCOREUI_EXPORT void removeAllHotKeyCallbacks();
// Registers the hotkey and appends `callback` to its list; false, with the
// lists unchanged, when the manager refuses the hotkey.
QLCOREUI_EXPORT bool addHotKeyCallback(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                                       const std::string& id, QLJNICallback* callback);
// Unregisters `id` and removes `callback` from every list; true when it was
// in one.
QLCOREUI_EXPORT bool removeHotKeyCallback(const std::string& id, QLJNICallback* callback);
// "major.minor.micro" of the GTK 2 library ($QL_GTK_VERSION when it is
// longer than 4 characters), or "" when it cannot be found.
QLCOREUI_EXPORT std::string getGTKVersion();

}  // namespace Quellora

#endif
