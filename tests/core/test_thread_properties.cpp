// Per-thread property maps: a thread marks itself, other threads read the
// marks through its thread id.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "QLCore/QLThreadProperties.h"

using namespace Quellora;

namespace {

// One value handed from one thread to another.
template <class T>
class Handoff {
public:
    // There is room for one value: a second put before a take overwrites the first, so the tests
    // pair each put with one take.
    void put(const T& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = value;
        ready_ = true;
        changed_.notify_all();
    }
    // Blocks until a value is there, then clears the flag so that the next take waits for a new
    // put. Testing ready_ in the wait covers both a put that came before the take and a spurious
    // wakeup.
    T take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return ready_; });
        ready_ = false;
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    T value_{};
};

}  // namespace

TEST(ThreadProperties, OwnMapIsKeptForTheThread) {
    QLPropertyMap* first = nullptr;
    bool firstEmpty = false, secondSame = false, keptValue = false;
    // A fresh thread gives a map that nothing has written to yet. Its findings go into plain
    // locals, which the main thread may read because join orders the writes before the reads.
    std::thread([&] {
        QLPropertyMap& map = CurrentThreadProperties();
        first = &map;
        firstEmpty = map.isEmpty();
        map.setStringForKey("v", "k");
        secondSame = &CurrentThreadProperties() == first;
        keptValue = CurrentThreadProperties().stringForKey("k") == "v";
    }).join();
    EXPECT_TRUE(firstEmpty);
    EXPECT_TRUE(secondSame);
    EXPECT_TRUE(keptValue);
    // Another thread has a map of its own.
    EXPECT_NE(&CurrentThreadProperties(), first);
}

// The first thread stores its marks before it hands over its id, so whoever receives the id can
// rely on the marks being there.
TEST(ThreadProperties, SecondThreadReadsTheFirstThreadsMarks) {
    Handoff<const QLThreadId*> marked;
    Handoff<bool> done;
    std::thread first([&] {
        QLPropertyMap& mine = CurrentThreadProperties();
        mine.setBooleanForKey(true, KeyThreadExcludeFromProfile);
        mine.setStringForKey("QLTimerImplBoostAsio", KeyThreadOwnerClass);
        marked.put(&QLThreadId::currentThreadId());
        done.take();  // stays alive while the other thread reads
    });
    const QLThreadId* firstId = marked.take();
    QLPropertyMap seen;
    bool exclude = false;
    std::thread second([&] {
        GetThreadProperties(*firstId, seen);
        seen.booleanForKey(KeyThreadExcludeFromProfile, exclude);
    });
    // The reader is joined before done releases the first thread, which keeps the first thread
    // alive during the whole read.
    second.join();
    done.put(true);
    first.join();
    EXPECT_TRUE(exclude);
    EXPECT_EQ(seen.stringForKey(KeyThreadExcludeFromProfile), "true");
    EXPECT_EQ(seen.stringForKey(KeyThreadOwnerClass), "QLTimerImplBoostAsio");
    EXPECT_EQ(KeyThreadExcludeFromProfile, "KeyThreadExcludeFromProfile");
    EXPECT_EQ(KeyThreadOwnerClass, "KeyThreadOwnerClass");

    // The map outlives its thread.
    QLPropertyMap later;
    // The thread has been joined by now, so this also needs the QLThreadId behind firstId to
    // outlive the thread it names.
    GetThreadProperties(*firstId, later);
    EXPECT_EQ(later.stringForKey(KeyThreadOwnerClass), "QLTimerImplBoostAsio");
}

// The handoffs force one order: id published, map read while still empty, value stored by its
// owner, map read again. The second read finds "late" only if the first read and the owner's store
// lead to the same entry.
TEST(ThreadProperties, ReadingBeforeTheThreadStoresMakesTheEntryItWillUse) {
    Handoff<const QLThreadId*> known;
    Handoff<bool> entryMade, stored, done;
    std::thread worker([&] {
        known.put(&QLThreadId::currentThreadId());
        entryMade.take();
        CurrentThreadProperties().setStringForKey("yes", "late");
        stored.put(true);
        done.take();
    });
    const QLThreadId* id = known.take();
    QLPropertyMap copy;
    copy.setStringForKey("old", "stale");
    GetThreadProperties(*id, copy);
    EXPECT_TRUE(copy.isEmpty());  // earlier entries are dropped
    entryMade.put(true);
    stored.take();
    GetThreadProperties(*id, copy);
    EXPECT_EQ(copy.stringForKey("late"), "yes");
    EXPECT_FALSE(copy.hasValueForKey("stale"));
    done.put(true);
    worker.join();
}

TEST(ThreadProperties, UnknownThreadHasAnEmptyMap) {
    // An id put together by hand, with a machine name that belongs to no real thread.
    const QLThreadId stranger(QLProcessId(QLSystemId("props-machine", 1ul), 1, 1ul), 99, 1ul);
    QLPropertyMap map;
    map.setStringForKey("v", "k");
    GetThreadProperties(stranger, map);
    EXPECT_TRUE(map.isEmpty());
}
