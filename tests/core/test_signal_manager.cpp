/*
 * Exercises the process-wide signal manager with real signals, sent by exiting children or by the
 * process to itself. A test registers listeners, starts the manager, triggers signals and waits on
 * shared state that the listeners update from the dispatch thread. Listeners stay registered after
 * their test, so the state they write is held by shared pointers, and a local guard stops the
 * manager however the test ends. The tests also compare signal actions, log lines and the count of
 * dropped records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LogSwitches.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLSignalManager.h"
#include "Text.h"

using namespace Quellora;
using ::testing::HasSubstr;

namespace {

// Whether /proc/self/status lists the signal as caught.
bool signalCaught(int signal) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The SigCgt line holds a hexadecimal mask in which signal n is bit n - 1. Signal 17, for
    // example, is bit 16, or 0x10000. The seven skipped characters are the label, and stoull
    // passes over the tab after it.
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    ADD_FAILURE() << "no SigCgt line";
    return false;
}

// Records the deliveries a listener sees.
struct Deliveries {
    std::mutex lock;
    std::condition_variable changed;
    // Entry i of infos and entry i of threads describe the same delivery. Both are guarded by
    // lock.
    std::vector<siginfo_t> infos;
    std::vector<pid_t> threads;

    void add(const siginfo_t& info) {
        std::lock_guard<std::mutex> guard(lock);
        infos.push_back(info);
        // Taken inside the listener call, so this is the id of the thread that runs the listeners.
        threads.push_back(::gettid());
        changed.notify_all();
    }
    // Waits until `pred` holds over the recorded infos (at most 10 s).
    template <typename P>
    bool waitFor(P pred) {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate runs with lock held and must not take it again. The result is false if the
        // time runs out before it holds.
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return pred(infos); });
    }
};

// A failed ASSERT returns from the test early. The destructor still stops the manager then, so the
// next test does not find it running.
struct Stopper {
    ~Stopper() { QLSignalManager::defaultManager().stop(); }
};

void earlierHandler(int) {}

size_t count(const std::string& text, const std::string& what) { return qltest::countOccurrences(text, what); }

}  // namespace

TEST(SignalManager, DispatchesChildExitsOnItsOwnThreadAndRestoresActions) {
    QLSignalManager& manager = QLSignalManager::defaultManager();
    Stopper stopper;
    auto seenPtr = std::make_shared<Deliveries>();  // listeners stay registered for good
    Deliveries& seen = *seenPtr;
    ASSERT_FALSE(manager.isRunning());
    // The state before is recorded, not assumed, because the test runner may have installed its
    // own action.
    const bool caughtBefore = signalCaught(SIGCHLD);
    manager.addListener(SIGCHLD, [seenPtr](const siginfo_t& info) { seenPtr->add(info); });
    EXPECT_EQ(signalCaught(SIGCHLD), caughtBefore) << "registration alone installs nothing";

    manager.start();
    EXPECT_TRUE(signalCaught(SIGCHLD));
    const pid_t child = ::fork();
    // _exit skips exit handlers and stdio flushing, which would otherwise repeat the parent's work
    // in the child.
    if (child == 0) ::_exit(3);
    // Looks for this child's pid among the records, since other children could raise SIGCHLD too.
    ASSERT_TRUE(seen.waitFor([&](const std::vector<siginfo_t>& v) {
        for (const auto& i : v)
            if (i.si_pid == child) return true;
        return false;
    }));
    int status = 0;
    // Had the child been reaped already, waitpid would return -1 here.
    ASSERT_EQ(::waitpid(child, &status, 0), child) << "the manager must not reap";
    {
        // The manager is still running and could add records, so the lock is needed while reading.
        std::lock_guard<std::mutex> guard(seen.lock);
        for (size_t i = 0; i < seen.infos.size(); ++i) {
            if (seen.infos[i].si_pid != child) continue;
            EXPECT_EQ(seen.infos[i].si_signo, SIGCHLD);
            EXPECT_EQ(seen.infos[i].si_code, CLD_EXITED);
            EXPECT_EQ(seen.infos[i].si_status, 3);
            EXPECT_NE(seen.threads[i], ::gettid()) << "listeners run on the dispatch thread";
        }
    }

    manager.stop();
    EXPECT_FALSE(manager.isRunning());
    EXPECT_EQ(signalCaught(SIGCHLD), caughtBefore);
    manager.stop();  // stopping a stopped manager changes nothing
    EXPECT_FALSE(manager.isRunning());
}

TEST(SignalManager, ListenersInOrderRestartForANewSignalAndEarlierActionBack) {
    QLSignalManager& manager = QLSignalManager::defaultManager();
    Stopper stopper;
    // Registrations last for the life of the process: each run takes two
    // signals that have never had a listener.
    static int nextSignal = SIGRTMIN + 4;
    // The static counter moves on by two for each repetition in the same process, until the
    // real-time range is used up. It starts just above SIGRTMIN + 3, the signal of the full-pipe
    // test.
    ASSERT_LE(nextSignal + 1, SIGRTMAX);
    const int sigA = nextSignal++, sigB = nextSignal++;
    struct sigaction earlier = {};
    earlier.sa_handler = &earlierHandler;
    ASSERT_EQ(::sigaction(sigA, &earlier, nullptr), 0);
    // signal returns the previous action, so this also shows that sigB was at its default. The two
    // signals get different earlier actions, a handler and "ignore", and stop must bring back
    // both.
    ASSERT_EQ(::signal(sigB, SIG_IGN), SIG_DFL);

    auto orderPtr = std::make_shared<std::vector<std::string>>();
    auto seenPtr = std::make_shared<Deliveries>();
    Deliveries& seen = *seenPtr;
    manager.addListener(sigA, [orderPtr](const siginfo_t&) { orderPtr->push_back("first"); });
    // Throws something that is not a std::exception. The third listener must still be called.
    manager.addListener(sigA, [](const siginfo_t&) { throw 1; });
    // Notes its turn before adding the delivery, so once the wait below succeeds the order list is
    // complete for this signal.
    manager.addListener(sigA, [orderPtr, seenPtr](const siginfo_t& info) {
        orderPtr->push_back("third");
        seenPtr->add(info);
    });

    const bool savedDebug = QLSignalManager::debug_;
    QLSignalManager::debug_ = true;
    qltest::LogCapture capture;
    _QLLogDebug = true;
    _QLPrintDebug = false;
    manager.start();
    manager.start();  // already running: nothing happens
    ASSERT_EQ(::kill(::getpid(), sigA), 0);
    ASSERT_TRUE(seen.waitFor([](const std::vector<siginfo_t>& v) { return v.size() == 1; }));
    EXPECT_EQ(seen.infos[0].si_pid, ::getpid());

    // The first listener of another signal restarts the manager; a further
    // listener of a signal that has listeners does not.
    manager.addListener(sigB, [seenPtr](const siginfo_t& info) { seenPtr->add(info); });
    manager.addListener(sigB, [](const siginfo_t&) {});
    EXPECT_TRUE(manager.isRunning());
    EXPECT_TRUE(signalCaught(sigA));
    EXPECT_TRUE(signalCaught(sigB));
    ASSERT_EQ(::kill(::getpid(), sigB), 0);
    ASSERT_TRUE(seen.waitFor([](const std::vector<siginfo_t>& v) { return v.size() == 2; }));
    EXPECT_EQ(seen.infos[1].si_signo, sigB);
    manager.stop();
    // Captured only after stop, so that the exit line of the last dispatch thread is included.
    const std::string log = capture.stop();
    QLSignalManager::debug_ = savedDebug;

    EXPECT_EQ(*orderPtr, (std::vector<std::string>{"first", "third"}));
    // One thread comes from the first start and one from the restart for sigB. The second start
    // call and the second sigB listener add none.
    EXPECT_EQ(count(log, "started signal handler thread "), 2u) << log;
    EXPECT_EQ(count(log, "exiting signal handler thread "), 2u) << log;
    EXPECT_THAT(log, HasSubstr("received signal #" + std::to_string(sigA) + " - " + ::strsignal(sigA)));
    EXPECT_THAT(log, HasSubstr("installing handler for signal #" + std::to_string(sigB)));
    EXPECT_EQ(count(log, "ERROR"), 0u) << "a throwing listener leaves no log line";

    // With a null new action, sigaction only reports the current one.
    struct sigaction now = {};
    ::sigaction(sigA, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &earlierHandler);
    ::sigaction(sigB, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::signal(sigA, SIG_DFL);
    ::signal(sigB, SIG_DFL);
}

TEST(SignalManager, DebugLineForAChildExit) {
    QLSignalManager& manager = QLSignalManager::defaultManager();
    Stopper stopper;
    auto seenPtr = std::make_shared<Deliveries>();
    Deliveries& seen = *seenPtr;
    manager.addListener(SIGCHLD, [seenPtr](const siginfo_t& info) { seenPtr->add(info); });
    const bool savedDebug = QLSignalManager::debug_;
    QLSignalManager::debug_ = true;
    qltest::LogSwitches switches;
    _QLLogDebug = true;
    manager.start();
    qltest::LogCapture capture;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_TRUE(seen.waitFor([&](const std::vector<siginfo_t>& v) {
        for (const auto& i : v)
            if (i.si_pid == child) return true;
        return false;
    }));
    // The capture ends as soon as the listener has seen the exit, so the debug line has to be
    // written before the listeners are called.
    const std::string log = capture.stop();
    ::waitpid(child, nullptr, 0);
    QLSignalManager::debug_ = savedDebug;
    EXPECT_THAT(log, HasSubstr("DEBUG: received signal #17 - " + std::string(::strsignal(17)) + "  [QLSignalManager:"));
}

// With the listener held up the pipe fills; the handler gives up on a full
// pipe instead of spinning, and counts what it dropped.
TEST(SignalManager, FullPipeDropsAndCountsRecords) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer defers and merges the signals sent to the process";
#endif
    QLSignalManager& manager = QLSignalManager::defaultManager();
    Stopper stopper;
    const int signal = SIGRTMIN + 3;
    struct Shared {
        std::mutex gate;
        std::atomic<int> received{0};
    };
    // Each run has its own gate and counter, so a listener left from an earlier run does not
    // disturb this one.
    auto shared = std::make_shared<Shared>();
    std::mutex& gate = shared->gate;
    std::atomic<int>& received = shared->received;
    // Locked before the manager starts, so that the first delivery blocks the dispatch thread and
    // nothing more is read from the pipe.
    gate.lock();
    manager.addListener(signal, [shared](const siginfo_t&) {
        // Only the first delivery waits, and it is counted before it does. The guard is released
        // at once, so later deliveries pass freely.
        if (shared->received++ == 0) std::lock_guard<std::mutex> wait(shared->gate);
    });
    manager.start();
    // The counter is not reset between tests, so only the difference counts.
    const uint64_t droppedBefore = QLSignalManager::droppedRecords();
    // More queued signals than the pipe holds (64 KiB of 128-byte records).
    const int sent = 1200;
    int queued = 0;
    for (int i = 0; i < sent; ++i) {
        union sigval value;
        value.sival_int = i;
        // Real-time signals are queued one by one and not merged, but sigqueue fails once the
        // limit on pending signals is reached. Only accepted signals enter the sum.
        if (::sigqueue(::getpid(), signal, value) == 0) ++queued;
    }
    // Opened before the possible skip, because stopping the manager needs a dispatch thread that
    // is not stuck in the listener.
    gate.unlock();
    if (queued < 600) GTEST_SKIP() << "only " << queued << " real-time signals could be queued";
    // Everything sent was either delivered or counted as dropped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received + static_cast<int>(QLSignalManager::droppedRecords() - droppedBefore) < queued &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint64_t dropped = QLSignalManager::droppedRecords() - droppedBefore;
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(received + static_cast<int>(dropped), queued);
    manager.stop();
    ::signal(signal, SIG_DFL);
}
