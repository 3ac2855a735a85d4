// The callback lists of a hotkey manager, with the listener's calls made
// from a thread of the test: callbacks run without the manager's lock, a
// removal returns only after a call of what it removed has ended, and an
// entry removed during a press is not called any more.
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QLCoreUI/QLHotKeyManager.h"
#include "WaitUntil.h"

namespace {

using namespace Quellora;
using std::chrono::seconds;

// A manager without keys whose presses the test makes.
class PressedByTheTest : public QLHotKeyManager {
public:
    bool addHotKey(const std::string&, bool, bool, bool, bool, const std::string&) override { return true; }
    bool isHotKeyValid(const std::string&, bool, bool, bool, bool) const override { return true; }
    bool isActive() const override { return true; }
    bool removeHotKey(const std::string&) override { return true; }
    void removeAllHotKeys() override {}

    void press(const std::string& id) const { _fire(id); }
    void add(const std::string& id, const void* bound, QLHotKeyCallback::Function function) {
        boost::lock_guard<boost::recursive_mutex> guard(lock());
        callbacks()[id].emplace_back(bound, std::move(function));
    }
    size_t listed(const std::string& id) const {
        boost::lock_guard<boost::recursive_mutex> guard(lock());
        return callbacksFor(id).size();
    }
};

// Events in the order they happened.
class Events {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(event);
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

TEST(HotKeyManager, CallbackWaitingForAnotherThreadThatChangesTheListsCompletes) {
    PressedByTheTest manager;
    Events events;
    int other = 0;
    std::thread changer;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    manager.add("waits", &events, [&](const QLHotKeyManager&, const std::string&) {
        // Another thread adds an entry and removes one: both take the lock.
        changer = std::thread([&manager, &other, &done] {
            manager.add("later", &other, [](const QLHotKeyManager&, const std::string&) {});
            manager.removeCallbacks(&other);
            done.set_value();
        });
        events.add(finished.wait_for(seconds(20)) == std::future_status::ready ? "other thread done"
                                                                               : "other thread blocked");
    });
    manager.press("waits");
    changer.join();
    EXPECT_EQ(events.all(), std::vector<std::string>{"other thread done"});
}

TEST(HotKeyManager, RemovalReturnsAfterTheCallOfWhatItRemoved) {
    PressedByTheTest manager;
    Events events;
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    manager.add("slow", &events, [&](const QLHotKeyManager&, const std::string&) {
        started.set_value();
        released.wait_for(seconds(20));
        events.add("call ended");
    });
    std::thread listener([&] { manager.press("slow"); });
    ASSERT_EQ(started.get_future().wait_for(seconds(20)), std::future_status::ready);
    std::future<size_t> removal = std::async(std::launch::async, [&] {
        const size_t removed = manager.removeCallbacks(&events);
        events.add("removal returned");
        return removed;
    });
    // Removed from the list while the call still runs.
    EXPECT_TRUE(qltest::waitUntil([&] { return manager.listed("slow") == 0; }, seconds(20)));
    release.set_value();
    EXPECT_EQ(removal.get(), 1u);
    listener.join();
    EXPECT_EQ(events.all(), (std::vector<std::string>{"call ended", "removal returned"}));
}

TEST(HotKeyManager, EntryRemovedDuringAPressIsNotCalledAndMayRemoveItself) {
    PressedByTheTest manager;
    Events events;
    int first = 0, second = 0, third = 0;
    // The first removes the second; the third removes itself (no wait for
    // its own call on its own thread).
    manager.add("id", &first, [&](const QLHotKeyManager&, const std::string&) {
        events.add("first");
        manager.removeCallbacks(&second);
    });
    manager.add("id", &second, [&](const QLHotKeyManager&, const std::string&) { events.add("second"); });
    manager.add("id", &third, [&](const QLHotKeyManager&, const std::string&) {
        events.add("third");
        manager.removeCallbacks(&third);
    });
    manager.press("id");
    manager.press("id");
    EXPECT_EQ(events.all(), (std::vector<std::string>{"first", "third", "first"}));
}

}  // namespace
