// The hotkey manager that grabs keys on the X display: each registered
// combination is grabbed on the root window (with the lock keys' modifier
// bits too), and a listener thread polls the connection and calls the
// callbacks of each registered hotkey that is pressed. The host program calls
// XInitThreads before making one.
#ifndef QLCOREUI_QLHOTKEYMANAGERLINUX_H
#define QLCOREUI_QLHOTKEYMANAGERLINUX_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "QLCoreUI/QLHotKeyManager.h"

typedef struct _XDisplay Display;

namespace Quellora {

// Lock order: the manager's lock, then Xlib's display lock; the listener
// releases the display lock before it takes the manager's lock.
class QLHotKeyManagerLinux : public QLHotKeyManager {
public:
    // Opens the display named by the environment and starts the listener; no
    // display leaves the manager inactive.
    QLHotKeyManagerLinux();
    ~QLHotKeyManagerLinux() override;

    bool addHotKey(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                   const std::string& id) override;
    bool isHotKeyValid(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta) const override;
    bool isActive() const override;
    bool removeHotKey(const std::string& id) override;
    void removeAllHotKeys() override;

    // The modifier bit each lock key sets, 0 when it is on no modifier.
    uint32_t numLockMask() const { return numLockMask_; }
    uint32_t capsLockMask() const { return capsLockMask_; }
    uint32_t scrollLockMask() const { return scrollLockMask_; }

    // The X keysym of a key name (the table of names, else Xlib's keysym
    // names); 0 for none.
    static unsigned long keySymForName(const std::string& keyName);
    // The modifier bits of the four flags.
    static uint32_t modifierMask(bool shift, bool ctrl, bool alt, bool meta);

    bool _grabKey(int keyCode, unsigned modifiers) const;
    bool _ungrabKey(int keyCode, unsigned modifiers) const;
    // The key code of the name on this display; 0 when it has none.
    int _toKeyCode(const std::string& keyName) const;

private:
    void _listen();
    // Grabs (or ungrabs) the combination with each set of lock bits; answers
    // whether the X server reported no error.
    bool _changeGrabs(int keyCode, unsigned modifiers, bool grab) const;

    std::atomic<Display*> display_{nullptr};
    unsigned long rootWindow_ = 0;
    uint32_t numLockMask_ = 0;
    uint32_t capsLockMask_ = 0;
    uint32_t scrollLockMask_ = 0;
    std::unique_ptr<std::thread> listener_;
};

}  // namespace Quellora

#endif
