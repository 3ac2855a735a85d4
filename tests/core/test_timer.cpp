/*
 * Checks when QLTimer starts, expires, cancels and restarts, and what its thread looks like from
 * outside. Most tests add an observer to the timer's delegate, start the timer and poll atomics
 * that the observer writes on the timer thread. The recorded thread ids are then looked up under
 * /proc/self/task, in the ps listing or in the thread properties. The tests of clock steps and
 * missing permission run a separate probe program, because they need another environment or user,
 * and read the figures it prints.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "Capabilities.h"
#include "Commands.h"
#include "LogCapture.h"
#include "ProcTasks.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLThreadProperties.h"
#include "QLCore/QLTimer.h"
#include "TempFile.h"

using namespace Quellora;
using ::testing::HasSubstr;

namespace {

// Expiries seen by a short observer.
struct Expiries {
    std::atomic<int> count{0};
    std::atomic<pid_t> tid{0};
    std::atomic<const QLThreadId*> threadId{nullptr};
    void onExpire(QLTimer&) {
        // Only the first expiry records its thread, so after a restart tid still names the earlier
        // one. The count rises before the ids are stored: a test that needs an id should wait for
        // threadId, which is written last.
        if (count++ == 0) {
            tid = ::gettid();
            threadId = &QLThreadId::currentThreadId();
        }
    }
};

// Polls until pred holds, at most 10 s.
template <typename P>
bool eventually(P pred) {
    // The steady clock keeps the limit independent of wall clock changes. The condition is tested
    // before the deadline, so it is tried at least once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Linux keeps a directory here for each live thread of the process and removes it when the thread
// has ended.
bool taskExists(pid_t tid) { return FileExists("/proc/self/task/" + std::to_string(tid)); }

size_t taskCount() { return qltest::taskIds(::getpid()).size(); }

}  // namespace

TEST(Timer, SettingsAndStartsThatDoNothing) {
    // Compared with the count after the refused starts, so nothing else in the process may start
    // or end a thread in between.
    const size_t tasks = taskCount();
    QLTimer timer(0.0, false);
    EXPECT_TRUE(timer.cancel()) << "cancel answers true on a timer never started";
    EXPECT_FALSE(timer.start()) << "interval 0";
    // NaN compares false with every number, so a test for an interval of zero or less would not
    // catch it.
    timer.setInterval(std::nan(""));
    EXPECT_FALSE(timer.start()) << "a NaN interval";
    timer.setInterval(-1.0);
    EXPECT_FALSE(timer.start());
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(taskCount(), tasks) << "no thread was started";

    timer.setIntervalRandomization(1.0);
    EXPECT_EQ(timer.intervalRandomization(), 1.0);
    // The range includes its ends: 1.0 was accepted above, while 1.01 throws. A rejected value
    // must leave the earlier 1.0 in place.
    for (double bad : {-0.01, 1.01, std::nan("")}) {
        try {
            timer.setIntervalRandomization(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const QLException& e) {
            EXPECT_EQ(e.message, "amount of interval randomization must be a fraction [0.0..1.0]");
            EXPECT_EQ(e.file, "QLTimer");
        }
        EXPECT_EQ(timer.intervalRandomization(), 1.0);
    }
    timer.setRepeats(true);
    EXPECT_TRUE(timer.repeats());
    timer.setInterval(2.5);
    EXPECT_EQ(timer.interval(), 2.5);
}

TEST(Timer, OneShotFiresOnceUntilCancelled) {
    // The observer's lambda holds its own reference, so the counters live as long as the observer
    // does.
    auto seen = std::make_shared<Expiries>();
    QLTimer timer(0.01, false);
    timer.delegate().addObserver([seen](QLTimer& t) { seen->onExpire(t); });
    ASSERT_TRUE(timer.start());
    EXPECT_FALSE(timer.start()) << "already active";
    ASSERT_TRUE(eventually([&] { return seen->count == 1; }));
    // Its thread runs out of work and ends; the timer stays active.
    ASSERT_TRUE(eventually([&] { return !taskExists(seen->tid); }));
    EXPECT_EQ(seen->count, 1);
    EXPECT_TRUE(timer.isActive());
    EXPECT_FALSE(timer.start());
    EXPECT_TRUE(timer.cancel());
    EXPECT_FALSE(timer.isActive());
    // Works only because of the cancel before it: an expired one-shot timer counts as active and
    // refuses to start. The observer stays attached, so the count goes on from 1 to 2.
    ASSERT_TRUE(timer.start());
    ASSERT_TRUE(eventually([&] { return seen->count == 2; }));
    // Five intervals of 10 ms, long enough for an unwanted repeat to show.
    pause(50);
    EXPECT_EQ(seen->count, 2);
}

TEST(Timer, RepeatingTimerFiresUntilCancelled) {
    auto seen = std::make_shared<Expiries>();
    QLTimer timer(0.005, true);
    timer.delegate().addObserver([seen](QLTimer& t) { seen->onExpire(t); });
    ASSERT_TRUE(timer.start());
    ASSERT_TRUE(eventually([&] { return seen->count >= 5; }));
    EXPECT_TRUE(timer.cancel());
    EXPECT_FALSE(taskExists(seen->tid)) << "cancel joins the timer thread";
    // Can be read once and kept, since cancel has already joined the thread that raises it. The
    // pause below spans six intervals.
    const int after = seen->count;
    pause(30);
    EXPECT_EQ(seen->count, after);
}

TEST(Timer, CancelFromAnObserverAndRestartFromAnother) {
    struct State {
        std::atomic<int> calls{0};
        std::atomic<pid_t> tid{0};
    };
    auto state = std::make_shared<State>();
    QLTimer timer(0.002, true);
    timer.delegate().addObserver([state](QLTimer& t) {
        state->tid = ::gettid();
        // Here cancel runs on the timer's own thread, which cannot join itself. That is why the
        // test polls for the thread's end below, rather than expecting it as soon as cancel
        // returns.
        if (++state->calls == 3) t.cancel();
    });
    ASSERT_TRUE(timer.start());
    ASSERT_TRUE(eventually([&] { return state->calls == 3; }));
    // No further expiry, no deadlock, and the thread ends after the observer.
    ASSERT_TRUE(eventually([&] { return !taskExists(state->tid); }));
    pause(20);
    EXPECT_EQ(state->calls, 3);
    EXPECT_FALSE(timer.isActive());

    // An observer that cancels and restarts its one-shot timer keeps it going
    // on the same thread.
    auto restarts = std::make_shared<State>();
    QLTimer oneShot(0.002, false);
    oneShot.delegate().addObserver([restarts](QLTimer& t) {
        restarts->tid = ::gettid();
        // Calls 1 to 3 restart the timer and call 4 does not, so the count settles at 4. The
        // cancel must come first, because the expired timer is still active and start would return
        // false.
        if (++restarts->calls < 4) {
            t.cancel();
            t.start();
        }
    });
    ASSERT_TRUE(oneShot.start());
    ASSERT_TRUE(eventually([&] { return restarts->calls == 4; }));
    pause(20);
    EXPECT_EQ(restarts->calls, 4);
    EXPECT_TRUE(oneShot.cancel());
}

TEST(Timer, ThrowingObserverIsLoggedAndTheTimerGoesOn) {
    auto seen = std::make_shared<Expiries>();
    QLTimer timer(0.003, true);
    timer.delegate().addObserver([](QLTimer&) { throw std::runtime_error("observer failed"); });
    // Added after the observer that throws, so its count shows that one observer's exception stops
    // neither the other observer nor later expiries.
    timer.delegate().addObserver([seen](QLTimer& t) { seen->onExpire(t); });
    qltest::LogCapture capture;
    ASSERT_TRUE(timer.start());
    // Kept in a variable and asserted only after the timer is cancelled and the capture stopped,
    // so a timeout does not leave the test before both are done.
    const bool fired = eventually([&] { return seen->count >= 3; });
    timer.cancel();
    const std::string log = capture.stop();
    ASSERT_TRUE(fired);
    EXPECT_THAT(log, HasSubstr("ERROR: caught exception during delegate callback - observer failed"));
}

TEST(Timer, ThreadIsRealTimeAndMarkedAsExcluded) {
    auto seen = std::make_shared<Expiries>();
    QLTimer timer(0.01, true);
    timer.delegate().addObserver([seen](QLTimer& t) { seen->onExpire(t); });
    ASSERT_TRUE(timer.start());
    // threadId is stored after tid, so once it is set the tid used in the ps lookup below is valid
    // too.
    ASSERT_TRUE(eventually([&] { return seen->threadId.load() != nullptr; }));

    QLPropertyMap properties;
    GetThreadProperties(*seen->threadId.load(), properties);
    bool excluded = false;
    properties.booleanForKey(KeyThreadExcludeFromProfile, excluded);
    EXPECT_TRUE(excluded);
    EXPECT_EQ(properties.stringForKey(KeyThreadOwnerClass), "QLTimerImplBoostAsio");

    QLTEST_SKIP_IF(qltest::missingTool("ps", "procps"));
    const std::string realTime = qltest::missingRealTimeScheduling();
    // The option -L gives one row per thread, and the "=" after each column name drops the header.
    // Priorities are read as text because ps prints "-" for threads without a real-time priority.
    const std::string ps =
        qltest::runCommand({"ps", "-L", "-o", "tid=,cls=,rtprio=", "-p", std::to_string(::getpid())}).out;
    // Must come after ps has run: cancel ends the timer thread, which would then be missing from
    // the listing.
    timer.cancel();
    std::string line;
    std::istringstream lines(ps);
    std::string cls, rtprio;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        long tid = 0;
        std::string c, r;
        fields >> tid >> c >> r;
        if (tid == seen->tid) {
            cls = c;
            rtprio = r;
        }
    }
    ASSERT_FALSE(cls.empty()) << "timer thread " << seen->tid << " not in\n" << ps;
    // Skipping only here lets the property checks and the thread lookup count even where real-time
    // scheduling is not available.
    QLTEST_SKIP_IF(realTime);
    // RR is the round-robin real-time class, and 99 is the highest real-time priority on Linux.
    EXPECT_EQ(cls, "RR");
    EXPECT_EQ(rtprio, "99");
}

// The expiries run on the steady clock: stepping the wall clock back an hour
// must not stall the timer, and forward must not burst it.
TEST(Timer, WallClockStepsNeitherStallNorBurst) {
    const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!FileExists(faketime)) GTEST_SKIP() << "libfaketime is not installed (" << faketime << ")";
    const qltest::TempFile offsetFile("+0\n");
    // Under AddressSanitizer the preloaded library comes before its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Appended to the inherited options, so those stay in force and this setting, coming last,
    // wins.
    const std::string asanOptions = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    // ThreadSanitizer reports races inside libfaketime itself.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const std::string tsanOptions = std::string(tsan ? tsan : "") + ":report_bugs=0";
    // A preloaded library takes effect only when a program starts, hence the probe. The offset
    // file begins at "+0", the real time, and without caching a change to it counts at once.
    // DONT_FAKE_MONOTONIC leaves the steady clock alone, so only the wall clock moves.
    const auto r =
        qltest::runCommand({QL_TIMER_PROBE_PATH, "0.02", "0.4"}, {{"LD_PRELOAD", faketime},
                                                                  {"ASAN_OPTIONS", asanOptions},
                                                                  {"TSAN_OPTIONS", tsanOptions},
                                                                  {"FAKETIME_TIMESTAMP_FILE", offsetFile.path()},
                                                                  {"FAKETIME_NO_CACHE", "1"},
                                                                  {"DONT_FAKE_MONOTONIC", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    long wall = 0, count = 0;
    double maxGap = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "wall %ld\ncount %ld\nmaxgap %lf", &wall, &count, &maxGap), 3) << r.out;
    // An hour back is about -3600 s, so a figure above -3000 means the step did not happen and the
    // run proves nothing.
    if (wall > -3000) GTEST_SKIP() << "libfaketime did not step the wall clock (moved " << wall << " s)";
    // 1.2 s at 20 ms makes 60 expiries.
    EXPECT_LT(maxGap, 0.3) << r.out;
    // Half and double the expected 60 leave room for a loaded machine, and the gap limit of 0.3 s
    // is 15 intervals. A stall or burst lasting an hour would go far beyond them.
    EXPECT_GT(count, 30) << r.out;
    EXPECT_LT(count, 120) << r.out;
}

// A process that may not use real-time scheduling keeps a working timer at
// its ordinary priority, without a log line.
TEST(Timer, WorksQuietlyWithoutRealTimePermission) {
    // Only root may switch to another user id, which setpriv does below.
    QLTEST_SKIP_IF(qltest::missingRoot("starting the probe as an unprivileged user"));
    const auto r = qltest::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                                       QL_TIMER_PROBE_PATH, "0.01", "0.1"},
                                      {{"FAKETIME_TIMESTAMP_FILE", std::nullopt}});
    // Status 126 is the customary answer for a program that was found but could not be executed,
    // for instance in a build directory closed to other users.
    if (r.status == 126 || r.err.find("Permission denied") != std::string::npos)
        GTEST_SKIP() << "user nobody cannot run the probe here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    long wall = 0, count = 0;
    // Reads just the first two figures; the gap is not judged here.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "wall %ld\ncount %ld", &wall, &count), 2) << r.out;
    EXPECT_GT(count, 10);
    // Being refused real-time priority must leave standard error empty, not just keep the timer
    // running.
    EXPECT_EQ(r.err, "");
}
