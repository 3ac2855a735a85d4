// The registration steps behind the front end's hotkey functions, for
// callers that bring their own callback entry (the Java wrappers, whose
// entries hold the Java object they call).
#ifndef QLCOREUI_QLHOTKEYREGISTRATION_H
#define QLCOREUI_QLHOTKEYREGISTRATION_H

#include <functional>
#include <string>

#include "QLCoreUI/QLHotKeyCallback.h"

namespace Quellora {

// Registers the hotkey with the default manager and appends `entry` to the
// list of `id`; false, with the lists unchanged, when the manager refuses.
bool addHotKeyCallbackEntry(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                            const std::string& id, QLHotKeyCallback entry);

// Unregisters `id` and removes every entry for which `matches` is true from
// every list; true when one was removed.
bool removeHotKeyCallbackEntries(const std::string& id, const std::function<bool(const QLHotKeyCallback&)>& matches);

}  // namespace Quellora

#endif
