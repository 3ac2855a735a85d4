// What the hotkey tests share: a private X server and System V IPC
// namespace per test, an installation root holding the daemon, key presses
// through xdotool, and a recorder of fired callbacks.
#ifndef QLTESTS_COREUI_HOTKEYTESTING_H
#define QLTESTS_COREUI_HOTKEYTESTING_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QLTestSupport.h"

namespace hotkeytest {

// The installation root of this test process (QUELLORA_PATH), made once:
// <root>/bin/qlhotkeyd is a copy of the built daemon. The layout is read
// once per process, so every test of a process shares it.
const std::string& installRoot();
std::string daemonPath();

// Why hotkey tests cannot run here ("" when they can): root, unshare of the
// IPC namespace, Xvfb and xdotool.
std::string missingHotKeyNeeds();

// A test's own X server and IPC namespace; DISPLAY names the server while
// it lives.
class HotKeyFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the server (with a cookie when asked) and points DISPLAY at it.
    void startServer(bool withCookie = false);
    // Runs xdotool with `arguments` on the test's display.
    void xdotool(const std::vector<std::string>& arguments);
    qltest::CommandResult xmodmap(const std::vector<std::string>& arguments);

    std::unique_ptr<qltest::XServer> x_;
};

// Fired hotkey ids in order, waited for by count.
class Fired {
public:
    void record(const std::string& id);
    // Waits (bounded) until `id` has fired `count` times in all.
    bool waitFor(const std::string& id, size_t count);
    size_t count(const std::string& id) const;
    std::vector<std::string> order() const;

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> ids_;
};

// The key of the installation's hotkey queue, computed from the daemon
// file's device and inode and the project id 'K' by hand.
long expectedQueueKey();

}  // namespace hotkeytest

#endif
