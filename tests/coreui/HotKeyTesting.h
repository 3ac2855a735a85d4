// What the hotkey tests share: a private X server and System V IPC
// namespace per test, an installation root holding the daemon, key presses
// through xdotool, and a recorder of fired callbacks.
#ifndef QLTESTS_COREUI_HOTKEYTESTING_H
#define QLTESTS_COREUI_HOTKEYTESTING_H

#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QLHotKeyProtocol.h"
#include "QLTestSupport.h"
#include "WaitUntil.h"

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

// The whole text of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

// A client of the queue that builds its messages byte by byte.
class RawClient {
public:
    // Waits for the daemon's queue and its answer to a ping.
    bool connect(pid_t daemon) {
        return qltest::waitUntil(
            [&] {
                queue_ = ::msgget(::ftok(daemonPath().c_str(), 'K'), 0);
                return queue_ != -1 && request(Quellora::HOTKEY_PING, std::string(8, '\0')) == daemon;
            },
            std::chrono::seconds(20));
    }
    // Sends type and body, answers the result of the reply (whose type must
    // be the request's with bit 30), or -100 when none came.
    int request(long type, const std::string& body) {
        std::vector<char> message(sizeof(long) + body.size());
        std::memcpy(message.data(), &type, sizeof type);
        std::memcpy(message.data() + sizeof type, body.data(), body.size());
        if (::msgsnd(queue_, message.data(), body.size(), 0) != 0) return -200;
        Quellora::hotkey_reply_t reply;
        ssize_t n = -1;
        qltest::waitUntil(
            [&] {
                n = ::msgrcv(queue_, &reply, Quellora::HOTKEY_REPLY_BODY, type | Quellora::HOTKEY_REPLY_BIT,
                             IPC_NOWAIT);
                return n >= 0;
            },
            std::chrono::seconds(20));
        if (n != static_cast<ssize_t>(Quellora::HOTKEY_REPLY_BODY)) return -100;
        return reply.result;
    }
    static std::string addBody(uint32_t flags, const std::string& key, const std::string& id) {
        std::string body(Quellora::HOTKEY_ADD_BODY, '\0');
        std::memcpy(&body[0], &flags, 4);
        body.replace(4, key.size(), key);
        body.replace(36, id.size(), id);
        return body;
    }
    // The next event's id, or "<none>" within the bound.
    std::string event() {
        Quellora::hotkey_event_t event;
        ssize_t n = -1;
        qltest::waitUntil(
            [&] {
                n = ::msgrcv(queue_, &event, Quellora::HOTKEY_EVENT_BODY, Quellora::HOTKEY_EVENT_TYPE, IPC_NOWAIT);
                return n >= 0;
            },
            std::chrono::seconds(20));
        return n == static_cast<ssize_t>(Quellora::HOTKEY_EVENT_BODY) ? std::string(event.id) : "<none>";
    }
    int queue() const { return queue_; }

private:
    int queue_ = -1;
};

// The key of the installation's hotkey queue, computed from the daemon
// file's device and inode and the project id 'K' by hand.
long expectedQueueKey();

}  // namespace hotkeytest

#endif
