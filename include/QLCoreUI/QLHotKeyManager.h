// A manager of global hotkeys: registers key combinations under caller-chosen
// ids and, when one is pressed, calls the callbacks listed for its id. The
// callback lists belong to the manager's users, who change them under the
// manager's recursive lock. The manager's listener thread takes a copy of a
// list under that lock and calls the callbacks without it, so a callback may
// wait for another thread that uses the manager.
#ifndef QLCOREUI_QLHOTKEYMANAGER_H
#define QLCOREUI_QLHOTKEYMANAGER_H

#include "QLCoreUI/QLCoreUIExport.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "QLCoreUI/QLHotKey.h"
#include "QLCoreUI/QLHotKeyCallback.h"

namespace Quellora {

class QLCOREUI_EXPORT QLHotKeyManager : private boost::noncopyable {
public:
    using CallbackList = std::vector<QLHotKeyCallback>;
    using CallbackMap = std::unordered_map<std::string, CallbackList>;

    QLHotKeyManager();
    virtual ~QLHotKeyManager();

    // Registers (or moves) the hotkey `id` to the combination; true on success.
    virtual bool addHotKey(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                           const std::string& id) = 0;
    // Whether the combination could be registered now.
    virtual bool isHotKeyValid(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta) const = 0;
    // Whether the manager can work at all (display open, daemon running).
    virtual bool isActive() const = 0;
    // Unregisters `id`; true when a registration was removed.
    virtual bool removeHotKey(const std::string& id) = 0;
    virtual void removeAllHotKeys() = 0;

    // The front end's manager of this process, made on first use (a client of
    // the hotkey daemon). A failed construction stores nothing and throws.
    static std::shared_ptr<QLHotKeyManager> defaultManager();

    // The lock of the hotkey list and the callback lists (recursive).
    boost::recursive_mutex& lock() const { return lock_; }
    // The callback lists by hotkey id; hold lock() to use them.
    CallbackMap& callbacks() { return callbacks_; }
    const CallbackMap& callbacks() const { return callbacks_; }
    // The list of `id`, empty when there is none; hold lock() while using it.
    const CallbackList& callbacksFor(const std::string& id) const;
    // Removes every entry bound to `boundObject` from the list of `id`, or
    // from every list when `id` is null; answers how many were removed.
    // Returns once no call of a removed entry is in progress on another
    // thread, so the bound object may go away then.
    size_t removeCallbacks(const void* boundObject, const std::string* id = nullptr);
    // The same for every entry for which `matches` is true.
    size_t removeCallbacksIf(const std::function<bool(const QLHotKeyCallback&)>& matches,
                             const std::string* id = nullptr);
    // Empties every list, waiting as removeCallbacks does.
    void removeAllCallbacks();

    // The registered hotkeys (filled by the X11 manager only); hold lock().
    const std::vector<QLHotKey>& hotKeys() const { return hotKeys_; }

protected:
    // Calls the list of `id` in order, on the listener thread, which must not
    // hold lock(): the list is copied under it and each entry is called
    // without it, unless it has been removed meanwhile.
    void _fire(const std::string& id) const;

    mutable boost::recursive_mutex lock_;
    std::vector<QLHotKey> hotKeys_;
    CallbackMap callbacks_;

private:
    // Waits until no entry bound to one of `removed` is being called by
    // another thread.
    void _waitForCalls(const std::vector<const void*>& removed) const;

    // The entry being called, and by which thread; guarded by callLock_,
    // which is taken after lock_ when both are held.
    mutable std::mutex callLock_;
    mutable std::condition_variable callEnded_;
    mutable const void* calling_ = nullptr;
    mutable std::thread::id callingThread_;
};

}  // namespace Quellora

#endif
