/*
 * Registers system-wide hotkeys on X11 by grabbing keys on the root window and reports presses
 * from a listener thread. addHotKey() turns a key name into a key code and a modifier mask, grabs
 * that pair and stores it in hotKeys_; _listen() compares incoming key presses with the same pairs
 * and fires the matching ids. lock_ guards hotKeys_, and XLockDisplay brackets the grab requests
 * and event reads on the shared connection. display_ doubles as the running flag: it is null when
 * no display could be opened, and clearing it ends the listener.
 */
#include "QLHotKeyManagerLinux.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "QLCore/QLLogging.h"
#include "QLCoreUI/QLHotKeyNames.h"

// This order is not the strcmp order of KEY_SYMS: NUM_LOCK stands before the NUMPAD names here and
// after them there. M1 to M4, NUL and VT have no row in KEY_SYMS, so keySymForName() passes them
// on to Xlib.
const char* const hotKeyNames[70] = {
    "ALT",
    "ARROW_DOWN",
    "ARROW_LEFT",
    "ARROW_RIGHT",
    "ARROW_UP",
    "BACKSPACE",
    "BREAK",
    "BS",
    "CAPS_LOCK",
    "COMMAND",
    "CR",
    "CTRL",
    "DEL",
    "DELETE",
    "END",
    "ENTER",
    "ESC",
    "ESCAPE",
    "F1",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "FF",
    "HOME",
    "INSERT",
    "LF",
    "M1",
    "M2",
    "M3",
    "M4",
    "NUL",
    "NUM_LOCK",
    "NUMPAD_0",
    "NUMPAD_1",
    "NUMPAD_2",
    "NUMPAD_3",
    "NUMPAD_4",
    "NUMPAD_5",
    "NUMPAD_6",
    "NUMPAD_7",
    "NUMPAD_8",
    "NUMPAD_9",
    "NUMPAD_ADD",
    "NUMPAD_DECIMAL",
    "NUMPAD_DIVIDE",
    "NUMPAD_ENTER",
    "NUMPAD_EQUAL",
    "NUMPAD_MULTIPLY",
    "NUMPAD_SUBTRACT",
    "PAGE_DOWN",
    "PAGE_UP",
    "PAUSE",
    "PRINT_SCREEN",
    "RETURN",
    "SCROLL_LOCK",
    "SHIFT",
    "SPACE",
    "TAB",
    "VT",
};
// Must equal the array bound above. If a name is removed without lowering both, the array ends in
// null pointers that this count still covers.
const int64_t hotKeyNameCount = 70;

namespace Quellora {

namespace {

// An idle listener sleeps this long between polls, so it delays a key press, and the join in the
// destructor, by up to about 30 ms.
constexpr auto POLL_PAUSE = std::chrono::milliseconds(30);

// Set by the error handler for any X error while grabs are being made.
std::atomic<bool> grabError{false};

// Xlib's default handler would end the process when another client already holds a grab. Handlers
// receive no user pointer, hence the file-level flag.
int grabErrorHandler(Display*, XErrorEvent*) {
    grabError = true;
    return 0;
}

// Several names may share one keysym, as CR, ENTER, LF and RETURN do. A row with NoSymbol makes
// its name unusable, because a name found in the table is not looked up in Xlib.
struct NamedKeySym {
    const char* name;
    unsigned long keySym;
};

// Sorted by name for the binary search.
const NamedKeySym KEY_SYMS[] = {
    {"ALT", XK_Alt_L},
    {"ARROW_DOWN", XK_Down},
    {"ARROW_LEFT", XK_Left},
    {"ARROW_RIGHT", XK_Right},
    {"ARROW_UP", XK_Up},
    {"BACKSPACE", XK_BackSpace},
    {"BREAK", XK_Break},
    {"BS", XK_BackSpace},
    {"CAPS_LOCK", XK_Caps_Lock},
    {"COMMAND", XK_Meta_L},
    {"CR", XK_Return},
    {"CTRL", XK_Control_L},
    {"DEL", XK_Delete},
    {"DELETE", XK_Delete},
    {"END", XK_End},
    {"ENTER", XK_Return},
    {"ESC", XK_Escape},
    {"ESCAPE", XK_Escape},
    {"F1", XK_F1},
    {"F10", XK_F10},
    {"F11", XK_F11},
    {"F12", XK_F12},
    {"F13", XK_F13},
    {"F14", XK_F14},
    {"F15", XK_F15},
    {"F2", XK_F2},
    {"F3", XK_F3},
    {"F4", XK_F4},
    {"F5", XK_F5},
    {"F6", XK_F6},
    {"F7", XK_F7},
    {"F8", XK_F8},
    {"F9", XK_F9},
    // Form feed has no key of its own (its keysym would be F10's).
    {"FF", NoSymbol},
    {"HOME", XK_Home},
    {"INSERT", XK_Insert},
    {"LF", XK_Return},
    {"NUMPAD_0", XK_KP_0},
    {"NUMPAD_1", XK_KP_1},
    {"NUMPAD_2", XK_KP_2},
    {"NUMPAD_3", XK_KP_3},
    {"NUMPAD_4", XK_KP_4},
    {"NUMPAD_5", XK_KP_5},
    {"NUMPAD_6", XK_KP_6},
    {"NUMPAD_7", XK_KP_7},
    {"NUMPAD_8", XK_KP_8},
    {"NUMPAD_9", XK_KP_9},
    {"NUMPAD_ADD", XK_KP_Add},
    {"NUMPAD_DECIMAL", XK_KP_Decimal},
    {"NUMPAD_DIVIDE", XK_KP_Divide},
    {"NUMPAD_ENTER", XK_KP_Enter},
    {"NUMPAD_EQUAL", XK_KP_Equal},
    {"NUMPAD_MULTIPLY", XK_KP_Multiply},
    {"NUMPAD_SUBTRACT", XK_KP_Subtract},
    {"NUM_LOCK", XK_Num_Lock},
    {"PAGE_DOWN", XK_Next},
    {"PAGE_UP", XK_Prior},
    {"PAUSE", XK_Pause},
    {"PRINT_SCREEN", XK_Print},
    {"RETURN", XK_Return},
    {"SCROLL_LOCK", XK_Scroll_Lock},
    {"SHIFT", XK_Shift_L},
    {"SPACE", XK_space},
    {"TAB", XK_Tab},
};

}  // namespace

// Without a display the object stays inert: no thread starts and the public methods return early.
QLHotKeyManagerLinux::QLHotKeyManagerLinux() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        QL_LOG_WARNING("failed to open display - X may not be running");
        return;
    }
    rootWindow_ = XDefaultRootWindow(display);
    XLockDisplay(display);
    XModifierKeymap* map = XGetModifierMapping(display);
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    const KeyCode capsLock = XKeysymToKeycode(display, XK_Caps_Lock);
    const KeyCode scrollLock = XKeysymToKeycode(display, XK_Scroll_Lock);
    if (map) {
        // The map has eight rows of max_keypermod key codes, one row per modifier bit. Num Lock
        // found in row 4, for instance, gives 1 << 4 = 16, which is Mod2Mask.
        for (int row = 0; row < 8; ++row) {
            for (int slot = 0; slot < map->max_keypermod; ++slot) {
                const KeyCode code = map->modifiermap[row * map->max_keypermod + slot];
                // A lock key without a key code on this display sets no bit:
                // matching it against empty slots would grab a stray modifier.
                if (code == 0) continue;
                if (code == numLock) numLockMask_ = 1u << row;
                if (code == capsLock) capsLockMask_ = 1u << row;
                if (code == scrollLock) scrollLockMask_ = 1u << row;
            }
        }
        XFreeModifiermap(map);
    }
    XUnlockDisplay(display);
    // Published after the root window and lock masks are set and before the thread starts, as the
    // listener would end at once on a null display.
    display_ = display;
    listener_ = std::make_unique<std::thread>([this] { _listen(); });
}

// Must not run on the listener thread, for instance from a hotkey callback, since a thread cannot
// join itself.
QLHotKeyManagerLinux::~QLHotKeyManagerLinux() {
    Display* display = display_.load();
    if (!display) return;
    {
        boost::lock_guard<boost::recursive_mutex> guard(lock_);
        if (rootWindow_) {
            XLockDisplay(display);
            // Releases all key grabs of this connection on the root window; those of other clients
            // stay.
            XUngrabKey(display, AnyKey, AnyModifier, rootWindow_);
            XSync(display, False);
            XUnlockDisplay(display);
        }
        hotKeys_.clear();
        // The listener ends when it finds the display cleared.
        display_ = nullptr;
    }
    // Joined outside the lock, because the listener takes lock_ to match a key and would otherwise
    // deadlock. The connection is closed only afterwards, as the listener may still be using the
    // pointer it loaded.
    if (listener_) listener_->join();
    XCloseDisplay(display);
}

unsigned long QLHotKeyManagerLinux::keySymForName(const std::string& keyName) {
    const auto end = std::end(KEY_SYMS);
    // lower_bound yields the first entry not less than the name, so equality is tested afterwards.
    // F16 lands on F2, does not match, and is resolved by XStringToKeysym instead.
    const auto found = std::lower_bound(
        std::begin(KEY_SYMS), end, keyName,
        [](const NamedKeySym& entry, const std::string& name) { return std::strcmp(entry.name, name.c_str()) < 0; });
    if (found != end && keyName == found->name) return found->keySym;
    return XStringToKeysym(keyName.c_str());
}

// Ctrl with Alt gives 4 | 8 = 12. These four bits must be the ones _listen() keeps in its relevant
// mask, or hotkeys using a missing bit would never match.
uint32_t QLHotKeyManagerLinux::modifierMask(bool shift, bool ctrl, bool alt, bool meta) {
    return (shift ? ShiftMask : 0) | (ctrl ? ControlMask : 0) | (alt ? Mod1Mask : 0) | (meta ? Mod4Mask : 0);
}

// Returns 0 for an unknown name or a keysym that no key carries. The code names a physical key
// without its shift level, so Shift has to come in through the modifier mask.
int QLHotKeyManagerLinux::_toKeyCode(const std::string& keyName) const {
    Display* display = display_.load();
    if (!display) return 0;
    const unsigned long keySym = keySymForName(keyName);
    if (keySym == NoSymbol) return 0;
    return XKeysymToKeycode(display, keySym);
}

// X matches a grab against the exact modifier state, so a plain Ctrl grab is not triggered while
// Num Lock is on. Each hotkey is therefore grabbed with several lock states: Ctrl is 4, and with
// Num Lock at 16 also 20. A lock mask of 0 merely repeats a set, which the server accepts from the
// same client.
bool QLHotKeyManagerLinux::_changeGrabs(int keyCode, unsigned modifiers, bool grab) const {
    Display* display = display_.load();
    XLockDisplay(display);
    grabError = false;
    // Brings in errors of earlier requests while the previous handler is still installed, so they
    // are not taken for a failed grab.
    XSync(display, False);
    const XErrorHandler previous = XSetErrorHandler(grabErrorHandler);
    const unsigned num = numLockMask_, caps = capsLockMask_, scroll = scrollLockMask_;
    // Caps Lock with Scroll Lock but without Num Lock stays ungrabbed.
    const unsigned sets[7] = {modifiers,
                              modifiers | num,
                              modifiers | caps,
                              modifiers | scroll,
                              modifiers | num | caps,
                              modifiers | num | scroll,
                              modifiers | num | caps | scroll};
    for (unsigned set : sets) {
        if (grab) {
            XGrabKey(display, keyCode, set, rootWindow_, False, GrabModeAsync, GrabModeAsync);
        } else {
            XUngrabKey(display, keyCode, set, rootWindow_);
        }
    }
    // Errors arrive asynchronously. This round trip delivers those of the requests above before
    // the handler is put back.
    XSync(display, False);
    XSetErrorHandler(previous);
    XUnlockDisplay(display);
    return !grabError;
}

bool QLHotKeyManagerLinux::_grabKey(int keyCode, unsigned modifiers) const {
    // Key code 0 is AnyKey to X and would grab the whole keyboard.
    if (!display_.load() || !rootWindow_ || keyCode == 0) return false;
    return _changeGrabs(keyCode, modifiers, true);
}

// Callers pass a nonzero code, since 0 would release every key with these modifiers. True means
// the requests were sent; server errors are not reported.
bool QLHotKeyManagerLinux::_ungrabKey(int keyCode, unsigned modifiers) const {
    if (!display_.load() || !rootWindow_) return false;
    _changeGrabs(keyCode, modifiers, false);
    return true;
}

bool QLHotKeyManagerLinux::isActive() const { return display_.load() != nullptr; }

bool QLHotKeyManagerLinux::addHotKey(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                                     const std::string& id) {
    if (!display_.load()) {
        QL_LOG_DEBUG("attempt to add hotkey with null display");
        return false;
    }
    if (keyName.empty()) {
        QL_LOG_DEBUG("zero-length keyName string");
        return false;
    }
    if (id.empty()) {
        QL_LOG_DEBUG("zero-length hotKey identifier");
        return false;
    }
    boost::lock_guard<boost::recursive_mutex> guard(lock_);
    // Replaces an earlier hotkey of the same id. It is gone even if the new combination fails
    // below. The nested call takes lock_ again, which is why the mutex is recursive.
    removeHotKey(id);
    QLHotKey hotKey;
    hotKey.keyName = keyName;
    hotKey.shift = shift;
    hotKey.ctrl = ctrl;
    hotKey.alt = alt;
    hotKey.meta = meta;
    hotKey.id = id;
    hotKey.keyCode = _toKeyCode(keyName);
    if (hotKey.keyCode == 0) {
        QL_LOG_DEBUG("keyName string to code mapping failed for: " << keyName);
        return false;
    }
    hotKey.modifierMask = modifierMask(shift, ctrl, alt, meta);
    if (_grabKey(hotKey.keyCode, hotKey.modifierMask)) {
        QL_LOG_DEBUG("added hotkey: " << hotKey);
        hotKeys_.push_back(std::move(hotKey));
        return true;
    }
    QL_LOG_DEBUG("failed to add hotkey: " << hotKey);
    // Releases the combinations grabbed before the server refused one.
    _ungrabKey(hotKey.keyCode, hotKey.modifierMask);
    return false;
}

// Tests a combination by grabbing it and letting it go at once, so the answer holds only for that
// moment.
bool QLHotKeyManagerLinux::isHotKeyValid(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta) const {
    if (!display_.load()) {
        QL_LOG_DEBUG("attempt to check if hotkey valid with null display");
        return false;
    }
    boost::lock_guard<boost::recursive_mutex> guard(lock_);
    // A match in the list is answered without the trial grab, whose release would take away the
    // live grab.
    for (const QLHotKey& hotKey : hotKeys_) {
        if (hotKey.keyName == keyName && hotKey.shift == shift && hotKey.ctrl == ctrl && hotKey.alt == alt &&
            hotKey.meta == meta) {
            return true;
        }
    }
    const int keyCode = _toKeyCode(keyName);
    if (keyCode == 0) {
        QL_LOG_DEBUG("keyName string to code mapping failed for: " << keyName);
        return false;
    }
    const uint32_t mask = modifierMask(shift, ctrl, alt, meta);
    const bool grabbed = _grabKey(keyCode, mask);
    _ungrabKey(keyCode, mask);
    return grabbed;
}

bool QLHotKeyManagerLinux::removeHotKey(const std::string& id) {
    if (!display_.load()) {
        QL_LOG_DEBUG("attempt to remove hotkey with null display");
        return false;
    }
    if (id.empty()) return false;
    boost::lock_guard<boost::recursive_mutex> guard(lock_);
    const auto found =
        std::find_if(hotKeys_.begin(), hotKeys_.end(), [&](const QLHotKey& hotKey) { return hotKey.id == id; });
    if (found == hotKeys_.end()) return false;
    // Copied out because erase invalidates the iterator.
    const int keyCode = found->keyCode;
    const uint32_t mask = found->modifierMask;
    hotKeys_.erase(found);
    // Grabs are per connection, not per id: another id on the same
    // combination keeps it grabbed.
    for (const QLHotKey& other : hotKeys_) {
        if (other.keyCode == keyCode && other.modifierMask == mask) return true;
    }
    return _ungrabKey(keyCode, mask);
}

void QLHotKeyManagerLinux::removeAllHotKeys() {
    Display* display = display_.load();
    if (!display || !rootWindow_) return;
    boost::lock_guard<boost::recursive_mutex> guard(lock_);
    XLockDisplay(display);
    // One wildcard request covers every hotkey together with its lock-state variants.
    XUngrabKey(display, AnyKey, AnyModifier, rootWindow_);
    XSync(display, False);
    XUnlockDisplay(display);
    hotKeys_.clear();
}

void QLHotKeyManagerLinux::_listen() {
    QL_LOG_DEBUG("hotkey listener thread started");
    // Leaves out the lock bits. Ctrl with Num Lock arrives as 4 | 16 = 20, and masking with 77
    // leaves 4, the stored mask.
    const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    while (Display* display = display_.load()) {
        XEvent event;
        XLockDisplay(display);
        const int pending = XPending(display);
        // XNextEvent would block on an empty queue while holding the display lock and stall every
        // grab change, so it is called only when an event is waiting.
        if (pending != 0) XNextEvent(display, &event);
        XUnlockDisplay(display);
        if (pending == 0) {
            std::this_thread::sleep_for(POLL_PAUSE);
            continue;
        }
        if (event.type != KeyPress) continue;
        const unsigned state = event.xkey.state & relevant;
        const int keyCode = static_cast<int>(event.xkey.keycode);
        // Matched under the lock; the callbacks are called without it.
        std::vector<std::string> matched;
        {
            boost::lock_guard<boost::recursive_mutex> guard(lock_);
            for (const QLHotKey& hotKey : hotKeys_) {
                if (hotKey.keyCode == keyCode && hotKey.modifierMask == state) matched.push_back(hotKey.id);
            }
        }
        // Runs on the listener thread, so a slow callback delays the next key. An id removed after
        // the matching above can still fire once.
        for (const std::string& id : matched) {
            QL_LOG_DEBUG("hotKey received: id=" << id);
            _fire(id);
        }
    }
    QL_LOG_DEBUG("hotkey listener thread exited");
}

}  // namespace Quellora
