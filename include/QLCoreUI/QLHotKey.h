// One registered global hotkey of the X11 manager: the key name and modifier
// flags it was asked for, the caller's id, and the X key code and modifier
// bits it was grabbed with.
#ifndef QLCOREUI_QLHOTKEY_H
#define QLCOREUI_QLHOTKEY_H

#include "QLCoreUI/QLCoreUIExport.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace Quellora {

struct QLCOREUI_EXPORT QLHotKey {
    std::string keyName;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool meta = false;
    std::string id;
    int keyCode = 0;
    uint32_t modifierMask = 0;

    // "QLHotKey [id] F5 + ctrl", as log entries show it.
    std::string toString() const;
};

QLCOREUI_EXPORT std::ostream& operator<<(std::ostream& out, const QLHotKey& hotKey);

}  // namespace Quellora

#endif
