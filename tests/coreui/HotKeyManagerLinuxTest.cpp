// The X11 hotkey manager against a private Xvfb: real grabs on the root
// window, key presses made by xdotool, modifier maps changed by xmodmap.
#include <stdlib.h>

#include <set>

#include <gtest/gtest.h>

#include "HotKeyTesting.h"
#include "Linux/QLHotKeyManagerLinux.h"
#include "QLCore/QLLogging.h"
#include "QLCoreUI/QLHotKeyNames.h"

// Xlib's macros (None, Bool, True) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using Quellora::QLHotKeyManager;
using Quellora::QLHotKeyManagerLinux;

// Grabs of a second X client, to see what the manager holds.
class OtherClient {
public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    int keyCode(KeySym keySym) const { return XKeysymToKeycode(display_, keySym); }
    // Grabs each modifier set on the root window; true when the server
    // refused none.
    bool grab(KeySym keySym, const std::vector<unsigned>& modifierSets) {
        failed_ = false;
        XSync(display_, False);
        const XErrorHandler previous = XSetErrorHandler(&OtherClient::onError);
        for (unsigned set : modifierSets)
            XGrabKey(display_, keyCode(keySym), set, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(previous);
        return !failed_;
    }
    void ungrabAll() {
        XUngrabKey(display_, AnyKey, AnyModifier, DefaultRootWindow(display_));
        XSync(display_, False);
    }
    // The modifier bit the rows of the map would give a key code (the last
    // row holding it), or 0.
    unsigned lastRowWithCode(KeyCode code) const {
        XModifierKeymap* map = XGetModifierMapping(display_);
        unsigned bit = 0;
        for (int row = 0; row < 8; ++row)
            for (int slot = 0; slot < map->max_keypermod; ++slot)
                if (map->modifiermap[row * map->max_keypermod + slot] == code) bit = 1u << row;
        XFreeModifiermap(map);
        return bit;
    }

private:
    static int onError(Display*, XErrorEvent*) {
        failed_ = true;
        return 0;
    }
    static inline bool failed_ = false;
    Display* display_;
};

class X11HotKeyTest : public hotkeytest::HotKeyFixture {
protected:
    void SetUp() override {
        HotKeyFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        XInitThreads();
        startServer();
    }
    void TearDown() override {
        manager_.reset();  // before its X server goes
        HotKeyFixture::TearDown();
    }
    void makeManager() {
        manager_ = std::make_unique<QLHotKeyManagerLinux>();
        ASSERT_TRUE(manager_->isActive());
    }
    // Adds `id` with a callback that records its presses.
    bool add(const std::string& key, bool shift, bool ctrl, bool alt, bool meta, const std::string& id) {
        {
            boost::lock_guard<boost::recursive_mutex> guard(manager_->lock());
            manager_->removeCallbacks(&fired_, &id);
            manager_->callbacks()[id].emplace_back(
                &fired_, [this](const QLHotKeyManager&, const std::string& firedId) { fired_.record(firedId); });
        }
        return manager_->addHotKey(key, shift, ctrl, alt, meta, id);
    }
    // Presses ctrl+F12 (registered as "sentinel" by the test) and waits for
    // it: every press made before has been handled by then.
    void drain() {
        const size_t before = fired_.count("sentinel");
        xdotool({"key", "ctrl+F12"});
        ASSERT_TRUE(fired_.waitFor("sentinel", before + 1));
    }

    std::unique_ptr<QLHotKeyManagerLinux> manager_;
    hotkeytest::Fired fired_;
};

TEST_F(X11HotKeyTest, ControlF5FiresOnceWithOrWithoutNumLockAndNotOutsideItsGrabs) {
    // Xvfb's map has Scroll_Lock on no modifier: put it on Mod3 first.
    ASSERT_EQ(xmodmap({"-e", "add mod3 = Scroll_Lock"}).status, 0);
    makeManager();
    EXPECT_EQ(manager_->numLockMask(), static_cast<uint32_t>(Mod2Mask));
    EXPECT_EQ(manager_->capsLockMask(), static_cast<uint32_t>(LockMask));
    EXPECT_EQ(manager_->scrollLockMask(), static_cast<uint32_t>(Mod3Mask));
    ASSERT_TRUE(add("F5", false, true, false, false, "a"));
    ASSERT_TRUE(add("F12", false, true, false, false, "sentinel"));

    xdotool({"key", "ctrl+F5"});
    ASSERT_TRUE(fired_.waitFor("a", 1));
    xdotool({"key", "Num_Lock", "key", "ctrl+F5", "key", "Num_Lock"});
    ASSERT_TRUE(fired_.waitFor("a", 2));
    // Plain F5; then ctrl+F5 with Caps Lock and Scroll Lock but not Num
    // Lock, the one lock set left ungrabbed.
    xdotool({"key", "F5", "key", "Caps_Lock", "keydown", "Scroll_Lock", "key", "ctrl+F5", "keyup", "Scroll_Lock", "key",
             "Caps_Lock"});
    drain();
    EXPECT_EQ(fired_.count("a"), 2u);
}

TEST_F(X11HotKeyTest, MetaFiresOnModFourAloneAndWithNumLock) {
    makeManager();
    ASSERT_TRUE(add("F6", false, false, false, true, "meta"));
    ASSERT_TRUE(add("F12", false, true, false, false, "sentinel"));
    xdotool({"key", "super+F6"});
    ASSERT_TRUE(fired_.waitFor("meta", 1));
    xdotool({"key", "Num_Lock", "key", "super+F6", "key", "Num_Lock"});
    ASSERT_TRUE(fired_.waitFor("meta", 2));
    xdotool({"key", "F6"});
    drain();
    EXPECT_EQ(fired_.count("meta"), 2u);
}

TEST_F(X11HotKeyTest, TwoIdsOnOneCombinationFireInOrderUntilRemoved) {
    makeManager();
    ASSERT_TRUE(add("F7", false, true, false, false, "first"));
    ASSERT_TRUE(add("F7", false, true, false, false, "second"));
    ASSERT_TRUE(add("F12", false, true, false, false, "sentinel"));
    xdotool({"key", "ctrl+F7"});
    ASSERT_TRUE(fired_.waitFor("second", 1));
    EXPECT_EQ(fired_.order(), (std::vector<std::string>{"first", "second"}));

    EXPECT_TRUE(manager_->removeHotKey("first"));
    EXPECT_FALSE(manager_->removeHotKey("first"));
    xdotool({"key", "ctrl+F7"});
    ASSERT_TRUE(fired_.waitFor("second", 2));
    EXPECT_TRUE(manager_->removeHotKey("second"));
    xdotool({"key", "ctrl+F7"});
    drain();
    EXPECT_EQ(fired_.count("first"), 1u);
    EXPECT_EQ(fired_.count("second"), 2u);
}

TEST_F(X11HotKeyTest, ReAddingAnIdMovesItsGrab) {
    makeManager();
    ASSERT_TRUE(add("F8", false, true, false, false, "moving"));
    ASSERT_TRUE(add("F9", false, true, false, false, "moving"));
    ASSERT_TRUE(add("F12", false, true, false, false, "sentinel"));
    ASSERT_EQ(manager_->hotKeys().size(), 2u);
    xdotool({"key", "ctrl+F8"});
    drain();
    EXPECT_EQ(fired_.count("moving"), 0u);
    xdotool({"key", "ctrl+F9"});
    ASSERT_TRUE(fired_.waitFor("moving", 1));
    // ctrl+F8 is free again for other clients, with every lock set.
    OtherClient other;
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other.grab(XK_F8, {ControlMask, ControlMask | Mod2Mask, ControlMask | LockMask}));
}

TEST_F(X11HotKeyTest, CombinationHeldByAnotherClientIsRefusedAndLeavesNothingGrabbed) {
    makeManager();
    OtherClient holder;
    ASSERT_TRUE(holder.ok());
    // The holder takes one of the lock sets only: the manager grabs the
    // plain combination before the server refuses.
    ASSERT_TRUE(holder.grab(XK_F10, {ControlMask | LockMask}));
    EXPECT_FALSE(manager_->isHotKeyValid("F10", false, true, false, false));
    EXPECT_FALSE(add("F10", false, true, false, false, "taken"));
    EXPECT_TRUE(manager_->hotKeys().empty());
    holder.ungrabAll();
    OtherClient third;
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third.grab(
        XK_F10, {ControlMask, ControlMask | Mod2Mask, ControlMask | LockMask, ControlMask | Mod2Mask | LockMask}));
    third.ungrabAll();
    // A combination the manager holds itself stays valid.
    ASSERT_TRUE(add("F10", false, true, false, false, "mine"));
    EXPECT_TRUE(manager_->isHotKeyValid("F10", false, true, false, false));
}

TEST_F(X11HotKeyTest, LockKeyWithoutKeyCodeGrabsNoStrayModifier) {
    OtherClient probe;
    ASSERT_TRUE(probe.ok());
    const int scrollCode = probe.keyCode(XK_Scroll_Lock);
    ASSERT_NE(scrollCode, 0);
    ASSERT_EQ(xmodmap({"-e", "keycode " + std::to_string(scrollCode) + " = NoSymbol"}).status, 0);
    // The row an empty slot would give the key: the last with one.
    const unsigned stray = probe.lastRowWithCode(0);
    ASSERT_NE(stray, 0u) << "the modifier map has no empty slot";
    makeManager();
    EXPECT_EQ(manager_->scrollLockMask(), 0u);
    ASSERT_TRUE(add("F5", false, true, false, false, "a"));
    EXPECT_TRUE(probe.grab(XK_F5, {ControlMask | stray}));
}

TEST_F(X11HotKeyTest, KeyNamesOutsideTheTableGoThroughXlibAndUnknownOnesAreRefused) {
    // The switches are set before the manager's listener thread starts.
    qltest::LogCapture capture;
    _QLLogDebug = true;
    makeManager();
    EXPECT_TRUE(add("a", false, true, true, false, "letter"));
    EXPECT_FALSE(add("NO_SUCH_KEY", false, true, false, false, "unknown"));
    EXPECT_FALSE(manager_->isHotKeyValid("M1", false, true, false, false));
    // FF names no key (its keysym would be F10's).
    EXPECT_FALSE(add("FF", false, true, false, false, "formfeed"));
    EXPECT_FALSE(add("", false, true, false, false, "empty"));
    EXPECT_FALSE(add("F5", false, true, false, false, ""));
    const std::string log = capture.stop();
    EXPECT_NE(log.find("keyName string to code mapping failed for: NO_SUCH_KEY"), std::string::npos) << log;
    EXPECT_NE(log.find("keyName string to code mapping failed for: M1"), std::string::npos) << log;
    EXPECT_NE(log.find("zero-length keyName string"), std::string::npos) << log;
    EXPECT_NE(log.find("zero-length hotKey identifier"), std::string::npos) << log;
    EXPECT_NE(log.find("added hotkey: QLHotKey [letter] a + ctrl + alt"), std::string::npos) << log;
    EXPECT_EQ(manager_->hotKeys().size(), 1u);
    manager_.reset();  // its thread ends before the switches go back
}

TEST(X11HotKeyManager, WithoutDisplayEveryOperationIsRefused) {
    XInitThreads();
    const char* saved = std::getenv("DISPLAY");
    const std::string restore = saved ? saved : "";
    ::unsetenv("DISPLAY");
    qltest::LogCapture capture;
    {
        QLHotKeyManagerLinux manager;
        EXPECT_FALSE(manager.isActive());
        EXPECT_FALSE(manager.addHotKey("F5", false, true, false, false, "a"));
        EXPECT_FALSE(manager.isHotKeyValid("F5", false, true, false, false));
        EXPECT_FALSE(manager.removeHotKey("a"));
        manager.removeAllHotKeys();
    }
    EXPECT_NE(capture.stop().find("WARNING: failed to open display - X may not be running"), std::string::npos);
    if (saved) ::setenv("DISPLAY", restore.c_str(), 1);
}

}  // namespace

namespace {

using Quellora::QLHotKeyManagerLinux;

TEST(HotKeyNames, EveryNameButTheNonKeysMapsToAKeySym) {
    ASSERT_EQ(hotKeyNameCount, 70);
    const std::set<std::string> noKey = {"FF", "M1", "M2", "M3", "M4", "NUL", "VT"};
    for (int64_t i = 0; i < hotKeyNameCount; ++i) {
        const std::string name = hotKeyNames[i];
        EXPECT_EQ(QLHotKeyManagerLinux::keySymForName(name) == NoSymbol, noKey.count(name) == 1) << name;
    }
    const struct {
        const char* name;
        KeySym keySym;
    } samples[] = {{"F1", XK_F1},          {"F15", XK_F15},       {"PAGE_DOWN", XK_Next}, {"LF", XK_Return},
                   {"COMMAND", XK_Meta_L}, {"NUMPAD_9", XK_KP_9}, {"SPACE", XK_space},    {"a", XK_a},
                   {"f5", NoSymbol}};
    for (const auto& s : samples) EXPECT_EQ(QLHotKeyManagerLinux::keySymForName(s.name), s.keySym) << s.name;
}

}  // namespace
