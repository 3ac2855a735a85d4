/*
 * Registers, queries and removes hotkeys on the one shared manager, and looks up the installed GTK
 * version. The manager holds both the grab and the callbacks under the hotkey's id, so adding and
 * removing touch both. The JNI variants wrap a callback pointer in an entry for the general ones.
 */
#include "QLCoreUI/QLHotKeyFunctions.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QLCore/QLLogging.h"
#include "QLCoreUI/QLHotKeyManager.h"
#include "QLHotKeyRegistration.h"

namespace Quellora {

bool isHotKeyValid(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta) {
    return QLHotKeyManager::defaultManager()->isHotKeyValid(keyName, shift, ctrl, alt, meta);
}

bool isHotKeyManagerActive() { return QLHotKeyManager::defaultManager()->isActive(); }

void removeAllHotKeyCallbacks() {
    const std::shared_ptr<QLHotKeyManager> manager = QLHotKeyManager::defaultManager();
    manager->removeAllHotKeys();
    manager->removeAllCallbacks();
}

bool addHotKeyCallbackEntry(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                            const std::string& id, QLHotKeyCallback entry) {
    const std::shared_ptr<QLHotKeyManager> manager = QLHotKeyManager::defaultManager();
    // The grab comes first: a refused combination returns here and leaves no callback stored under
    // the id.
    if (!manager->addHotKey(keyName, shift, ctrl, alt, meta, id)) return false;
    boost::lock_guard<boost::recursive_mutex> guard(manager->lock());
    manager->callbacks()[id].push_back(std::move(entry));
    return true;
}

bool removeHotKeyCallbackEntries(const std::string& id, const std::function<bool(const QLHotKeyCallback&)>& matches) {
    const std::shared_ptr<QLHotKeyManager> manager = QLHotKeyManager::defaultManager();
    manager->removeHotKey(id);
    // Waits for a running call of a removed entry, except on the thread making that call. The
    // result tells whether a callback went, not whether the grab did.
    return manager->removeCallbacksIf(matches) > 0;
}

bool addHotKeyCallback(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta, const std::string& id,
                       QLJNICallback* callback) {
    // The pointer is both the call's target and what removeHotKeyCallback compares, so it must
    // stay valid until removal.
    return addHotKeyCallbackEntry(
        keyName, shift, ctrl, alt, meta, id,
        QLHotKeyCallback(callback, [callback](const QLHotKeyManager&, const std::string&) { (*callback)(); }));
}

bool removeHotKeyCallback(const std::string& id, QLJNICallback* callback) {
    return removeHotKeyCallbackEntries(id, [callback](const QLHotKeyCallback& c) { return c.boundObject == callback; });
}

std::string getGTKVersion() {
    static char version[256];
    // A version found once stays in the buffer; while it is empty, each call searches again.
    if (version[0] != '\0') return version;
    const char* fromEnvironment = std::getenv("QL_GTK_VERSION");
    // Needs at least five characters: 2.24 has four and goes on to the library, 2.24.1 is taken.
    if (fromEnvironment && std::strlen(fromEnvironment) > 4) {
        std::snprintf(version, sizeof version, "%s", fromEnvironment);
    } else {
        void* gtk = ::dlopen("libgtk-x11-2.0.so", RTLD_LAZY);
        if (!gtk) gtk = ::dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY);
        if (gtk) {
            ::dlerror();
            const auto* major = static_cast<const unsigned*>(::dlsym(gtk, "gtk_major_version"));
            const auto* minor = static_cast<const unsigned*>(::dlsym(gtk, "gtk_minor_version"));
            const auto* micro = static_cast<const unsigned*>(::dlsym(gtk, "gtk_micro_version"));
            // Formatted before dlclose, as the pointers lead into the library's own data.
            if (major && minor && micro) std::snprintf(version, sizeof version, "%u.%u.%u", *major, *minor, *micro);
            ::dlclose(gtk);
        }
    }
    if (std::getenv("QL_DEBUG_GTK_VERSION") && _QLPrintMessage) _PRINT(std::string("GTK version: ") + version, false);
    return version;
}

}  // namespace Quellora
