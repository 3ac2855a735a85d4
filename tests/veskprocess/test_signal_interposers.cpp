// The signal-mask functions with the library loaded: the sampling signal
// never gets blocked while a thread runs, in this process (which links the
// library) and in preloaded programs that block everything, and it is held
// off while a thread waits, so that no wait ends early; timed waits last as
// long recorded as not; the obsolete functions warn once; and the listener
// is taken down at exit without a hitch, run after run.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "Commands.h"
#include "PreloadedProgram.h"
#include "WaitUntil.h"

#include "QLCore/QLLogging.h"
#include "QLProfile/QLContextTenure.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"

#include "QLVeskProcess/QLVeskProcessThreadSampler.h"

using qltest::numbers;
using Quellora::QLVeskProcessThreadSampler;

namespace {

uint64_t bitOf(int signal) { return 1ull << (signal - 1); }

uint64_t maskBits(const sigset_t& set) {
    uint64_t bits = 0;
    for (int signal = 1; signal <= 64; ++signal) {
        if (sigismember(&set, signal) == 1) bits |= bitOf(signal);
    }
    return bits;
}

// SigBlk of every task of the process, by thread id.
std::map<long, uint64_t> blockedByTask(pid_t pid) {
    std::map<long, uint64_t> result;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (!tasks) return result;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(dir + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) result[atol(entry->d_name)] = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    closedir(tasks);
    return result;
}

// ThreadSanitizer's runtime sets the masks of the program's threads itself:
// its own thread blocks everything, and a handler it runs late runs with
// everything blocked. The kernel's view of the masks is not the program's.
#ifdef __SANITIZE_THREAD__
constexpr bool kMasksAreTheProgramsOwn = false;
#else
constexpr bool kMasksAreTheProgramsOwn = true;
#endif
const char* const kForeignMasks = "ThreadSanitizer's runtime changes the masks of the program's threads itself";

// Runs `body` on a fresh thread, so the test's own mask stays as it was.
void onThread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(SignalInterposers, SigmaskCallsKeepTheSamplingSignal) {
    const int sampling = QLVeskProcessThreadSampler::samplingSignal();
    onThread([&] {
        sigset_t all;
        sigfillset(&all);
        sigset_t old;
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &all, &old), 0);
        sigset_t now;
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
        EXPECT_EQ(sigismember(&now, sampling), 0);
        EXPECT_EQ(sigismember(&now, SIGTERM), 1);
        EXPECT_EQ(sigismember(&now, SIGRTMAX), 1);

        // Taking it out is passed through.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sampling);
        ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &only, nullptr), 0);

        // SIG_SETMASK with it installs the set without it and hands back the
        // mask before.
        sigset_t some;
        sigemptyset(&some);
        sigaddset(&some, SIGUSR1);
        sigaddset(&some, sampling);
        sigset_t before;
        ASSERT_EQ(sigprocmask(SIG_SETMASK, &some, &before), 0);
        EXPECT_EQ(maskBits(before), maskBits(now));
        ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &now), 0);
        EXPECT_EQ(maskBits(now), bitOf(SIGUSR1));
    });
}

// A wait runs with the sampling signal held off, as the program asked or
// not: a sampling request can never end it early.
TEST(SignalInterposers, WaitsHoldTheSamplingSignalOff) {
    const uint64_t sampling = bitOf(QLVeskProcessThreadSampler::samplingSignal());
    struct Case {
        const char* what;
        std::function<int(int)> wait;  // waits on the descriptor
    };
    const std::vector<Case> cases = {
        {"ppoll, every signal blocked",
         [](int fd) {
             sigset_t all;
             sigfillset(&all);
             pollfd entry = {fd, POLLIN, 0};
             timespec limit = {60, 0};
             return ppoll(&entry, 1, &limit, &all);
         }},
        {"ppoll, nothing blocked",
         [](int fd) {
             sigset_t none;
             sigemptyset(&none);
             pollfd entry = {fd, POLLIN, 0};
             timespec limit = {60, 0};
             return ppoll(&entry, 1, &limit, &none);
         }},
        {"poll",
         [](int fd) {
             pollfd entry = {fd, POLLIN, 0};
             return poll(&entry, 1, 60000);
         }},
        {"select",
         [](int fd) {
             fd_set readable;
             FD_ZERO(&readable);
             FD_SET(fd, &readable);
             timeval limit = {60, 0};
             return select(fd + 1, &readable, nullptr, nullptr, &limit);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int wake[2];
        ASSERT_EQ(pipe(wake), 0);
        std::atomic<long> waiter(0);
        std::atomic<int> result(0);
        std::thread thread([&] {
            waiter = syscall(SYS_gettid);
            result = c.wait(wake[0]);
        });
        // While it waits, the kernel shows the mask it waits with.
        uint64_t waiting = 0;
        EXPECT_TRUE(qltest::waitUntil(
            [&] {
                const auto tasks = blockedByTask(getpid());
                const auto found = tasks.find(waiter.load());
                waiting = found == tasks.end() ? 0 : found->second;
                return (waiting & sampling) != 0;
            },
            std::chrono::seconds(30)));
        ASSERT_EQ(write(wake[1], "x", 1), 1);
        thread.join();
        EXPECT_EQ(result.load(), 1);
        // Afterwards the thread takes requests again.
        sigset_t now;
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
        EXPECT_EQ(sigismember(&now, QLVeskProcessThreadSampler::samplingSignal()), 0);
        close(wake[0]);
        close(wake[1]);
    }
}

class PreloadedSignals : public ::testing::Test {
protected:
    void SetUp() override {
        if (!space_.failure().empty()) GTEST_SKIP() << space_.failure();
    }
    qltest::QueueNamespace space_;
};

TEST_F(PreloadedSignals, ProgramBlockingEverythingKeepsTheSamplingSignal) {
    const uint64_t sampling = bitOf(QLVeskProcessThreadSampler::samplingSignal());
    // What blocking everything gives on this machine without the library.
    uint64_t plain = 0;
    {
        qltest::PreloadedProgram program(space_, {QL_VESK_TARGET_PATH, "blockall", "3"}, false);
        const std::vector<long> tids = numbers(program.readLine());
        ASSERT_EQ(tids.size(), 4u);
        const auto blocked = blockedByTask(program.pid());
        ASSERT_EQ(blocked.count(tids[0]), 1u);
        plain = blocked.at(tids[0]);
        ASSERT_NE(plain & sampling, 0u);
    }
    qltest::PreloadedProgram program(space_, {QL_VESK_TARGET_PATH, "blockall", "3"});
    const std::vector<long> tids = numbers(program.readLine());
    ASSERT_EQ(tids.size(), 4u);
    const auto blocked = blockedByTask(program.pid());
    if (kMasksAreTheProgramsOwn) {
        for (long tid : tids) {
            ASSERT_EQ(blocked.count(tid), 1u) << tid;
            EXPECT_EQ(blocked.at(tid), plain & ~sampling) << tid;
        }
        for (const auto& task : blocked) EXPECT_EQ(task.second & sampling, 0u) << task.first;
    }
    for (long tid : tids) {
        std::ostringstream expected;
        expected << "DEBUG: refusing to block sampling signal \""
                 << strsignal(QLVeskProcessThreadSampler::samplingSignal())
                 << "\" with pthread_sigmask() on tid:" << tid << "  [interpose:";
        EXPECT_TRUE(program.waitForLog(expected.str())) << program.log();
    }

    // And its threads are sampled.
    const qltest::CommandResult owner = qltest::runOwner(
        space_, program.pid(), {"open", "configure=0.005", "start", "run=600", "stop", "collect", "close"});
    EXPECT_EQ(owner.out, "open 0\nconfigure 0\nstart 0\nstop 0\ncollect 0\nclose 0\n");
    const std::string file = "/tmp/vesk_process_" + std::to_string(program.pid()) + ".vesk";
    EXPECT_TRUE(program.waitForLog("wrote session file"));
    const std::string log = program.log();
    EXPECT_EQ(log.find("failed to signal"), std::string::npos) << log;
    std::remove(file.c_str());
    if (!kMasksAreTheProgramsOwn) GTEST_SKIP() << kForeignMasks;
}

// A refusal may happen inside a signal handler, where nothing may be
// written: its entry comes later, from a thread that may log, by the exit at
// the latest. Taking the signal out is passed through and logs nothing.
TEST_F(PreloadedSignals, RefusalsAreLoggedOutsideTheCall) {
    const int sampling = QLVeskProcessThreadSampler::samplingSignal();
    qltest::PreloadedProgram program(space_, {QL_VESK_TARGET_PATH, "masks", std::to_string(sampling)});
    const std::vector<long> tid = numbers(program.readLine());
    ASSERT_EQ(tid.size(), 1u);
    ASSERT_TRUE(program.wait());
    ASSERT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 0) << program.log();
    const std::string log = program.log();
    std::ostringstream expected;
    expected << "DEBUG: refusing to block sampling signal \"" << strsignal(sampling)
             << "\" with sigprocmask() on tid:" << tid[0] << "  [interpose:";
    EXPECT_NE(log.find(expected.str()), std::string::npos) << log;
    EXPECT_EQ(log.find("with pthread_sigmask() on tid:" + std::to_string(tid[0])), std::string::npos) << log;
}

// Threads that wait for the whole recording are never woken by it: their
// calls never return, and their time is in the session, counted as waiting.
TEST_F(PreloadedSignals, WaitingThreadsAreCountedWithoutBeingWoken) {
    qltest::PreloadedProgram program(space_, {QL_VESK_TARGET_PATH, "wait"});
    const std::vector<long> tids = numbers(program.readLine());
    ASSERT_EQ(tids.size(), 2u);
    const qltest::CommandResult owner = qltest::runOwner(
        space_, program.pid(), {"open", "configure=0.005", "start", "run=600", "stop", "collect", "close"});
    EXPECT_EQ(owner.out, "open 0\nconfigure 0\nstart 0\nstop 0\ncollect 0\nclose 0\n");
    EXPECT_EQ(program.readLine(std::chrono::milliseconds(200)), "");
    const std::string file = "/tmp/vesk_process_" + std::to_string(program.pid()) + ".vesk";
    Quellora::QLSessionProfile profile;
    ASSERT_TRUE(qltest::readSession(file, profile));
    std::remove(file.c_str());
    ASSERT_TRUE(profile.callStackData());
    std::map<long, uint64_t> waitingTicks;
    for (const auto& sample : profile.callStackData()->samples()) {
        const auto* tenure = dynamic_cast<const Quellora::QLContextTenure*>(sample.get());
        ASSERT_NE(tenure, nullptr);
        const long tid = tenure->context().threadId().nativeIdentifier();
        if (tid != tids[0] && tid != tids[1]) continue;
        EXPECT_EQ(tenure->context().threadState(), Quellora::QLContext::OTHER);
        waitingTicks[tid] += sample->endTick() - sample->beginTick();
    }
    // Most of the recording, for each of them.
    for (long tid : tids) EXPECT_GT(waitingTicks[tid], profile.callStackData()->durationTicks() / 2) << tid;
    if (!kMasksAreTheProgramsOwn) GTEST_SKIP() << kForeignMasks;
    // Both wait with every signal blocked, as they asked.
    int waitingWithAllBlocked = 0;
    for (const auto& task : blockedByTask(program.pid())) {
        if (task.second & bitOf(SIGTERM)) {
            ++waitingWithAllBlocked;
            EXPECT_NE(task.second & bitOf(QLVeskProcessThreadSampler::samplingSignal()), 0u) << task.first;
        }
    }
    EXPECT_EQ(waitingWithAllBlocked, 2);
}

// ThreadSanitizer's own work for every sampling request, at 1 ms, delays
// whatever the program does, its wake-ups too.
#ifdef __SANITIZE_THREAD__
constexpr bool kSamplingCostsTheProgramLittle = false;
#else
constexpr bool kSamplingCostsTheProgramLittle = true;
#endif

// Every wait of a program recorded at a 1 ms interval lasts as long as
// unrecorded and none fails with EINTR; the waiting thread's time is in the
// session.
TEST_F(PreloadedSignals, TimedWaitsLastAsLongRecordedAsNot) {
    const auto timings = [](qltest::PreloadedProgram& program, std::vector<std::string>& names) {
        std::vector<double> millis;
        for (;;) {
            const std::string line = program.readLine(std::chrono::seconds(60));
            if (line.empty() || line == "done") break;
            std::istringstream in(line);
            std::string name;
            double taken = 0;
            int error = 0;
            in >> name >> taken >> error;
            EXPECT_EQ(error, 0) << line;
            names.push_back(name);
            millis.push_back(taken);
        }
        return millis;
    };
    // Each call is measured by the program on its own monotonic clock.
    const auto askedOf = [](const std::string& name) { return name == "sleep" ? 1000.0 : 500.0; };
    // One recorded run, with unrecorded runs of the same waits at the same
    // time, on the same machine under the same load: how late a wait can
    // end here now. Answers each recorded call's lateness beyond 5% plus
    // the longest lateness of the unrecorded runs; empty when the run
    // failed.
    const auto attempt = [&]() -> std::map<std::string, double> {
        const int kPlainRuns = 3;
        std::vector<std::unique_ptr<qltest::PreloadedProgram>> plainPrograms;
        for (int run = 0; run < kPlainRuns; ++run) {
            plainPrograms.emplace_back(
                new qltest::PreloadedProgram(space_, {QL_VESK_TARGET_PATH, "timed", "1000"}, false));
        }
        qltest::PreloadedProgram program(space_, {QL_VESK_TARGET_PATH, "timed", "1000"});
        const std::vector<long> tids = numbers(program.readLine());
        EXPECT_EQ(tids.size(), 2u);
        if (tids.size() != 2) return {};
#ifdef __SANITIZE_THREAD__
        // Under ThreadSanitizer the collect of 5.5 s at 1 ms takes several
        // times as long as the owner's usual limit.
        const std::string limit = "limit=100000";
#else
        const std::string limit = "limit=20000";
#endif
        qltest::PreloadedProgram owner(space_,
                                       {QL_VESK_OWNER_PATH, std::to_string(program.pid()), limit, "open",
                                        "configure=0.001", "start", "run=5500", "stop", "collect", "close"},
                                       false);
        std::vector<std::string> names;
        const std::vector<double> recorded = timings(program, names);
        EXPECT_EQ(names.size(), 6u);
        double lateness = 0.0;
        for (auto& plainProgram : plainPrograms) {
            EXPECT_EQ(numbers(plainProgram->readLine()).size(), 2u);
            std::vector<std::string> plainNames;
            const std::vector<double> plain = timings(*plainProgram, plainNames);
            EXPECT_EQ(plainNames, names);
            for (size_t i = 0; i < plainNames.size(); ++i)
                lateness = std::max(lateness, plain[i] - askedOf(plainNames[i]));
        }
        // Never shorter than asked (the fault: a sampling request ended it).
        std::map<std::string, double> beyond;
        for (size_t i = 0; i < names.size(); ++i) {
            const double asked = askedOf(names[i]);
            EXPECT_GE(recorded[i], asked - 1.0) << names[i];
            beyond[names[i]] = recorded[i] - (1.05 * asked + lateness);
        }
        for (const char* step : {"open 0", "configure 0", "start 0", "stop 0", "collect 0", "close 0"}) {
            EXPECT_EQ(owner.readLine(std::chrono::seconds(60)), step);
        }
        const std::string file = "/tmp/vesk_process_" + std::to_string(program.pid()) + ".vesk";
        Quellora::QLSessionProfile profile;
        EXPECT_TRUE(qltest::readSession(file, profile));
        std::remove(file.c_str());
        EXPECT_TRUE(profile.callStackData());
        if (!profile.callStackData()) return {};
        uint64_t waited = 0;
        for (const auto& sample : profile.callStackData()->samples()) {
            const auto* tenure = dynamic_cast<const Quellora::QLContextTenure*>(sample.get());
            if (tenure && tenure->context().threadId().nativeIdentifier() == tids[1] &&
                tenure->context().threadState() == Quellora::QLContext::OTHER) {
                waited += sample->endTick() - sample->beginTick();
            }
        }
        // The waits fill most of the recording.
        EXPECT_GT(waited, profile.callStackData()->durationTicks() / 2);
        return beyond;
    };
    // A wait that sampling lengthens is late in every run; a busy machine
    // makes one late now and then, recorded or not. So a call is too late
    // only when it is in each of three runs.
    std::map<std::string, double> least;
    for (int run = 0; run < 3; ++run) {
        const std::map<std::string, double> beyond = attempt();
        if (beyond.empty() || ::testing::Test::HasFailure()) return;
        bool late = false;
        for (const auto& call : beyond) {
            least[call.first] = run == 0 ? call.second : std::min(least[call.first], call.second);
            late = late || least[call.first] > 0.0;
        }
        if (!late) break;
    }
    if (kSamplingCostsTheProgramLittle) {
        for (const auto& call : least) EXPECT_LE(call.second, 0.0) << call.first << ": ms beyond the bound";
    }
    if (!kSamplingCostsTheProgramLittle) {
        GTEST_SKIP() << "ThreadSanitizer's work for each sampling request delays the program: no bound on lateness";
    }
}

TEST_F(PreloadedSignals, ObsoleteFunctionsWarnOnce) {
    qltest::PreloadedProgram program(space_, {QL_VESK_TARGET_PATH, "obsolete"});
    ASSERT_EQ(program.readLine(), "ready");
    ASSERT_TRUE(program.wait());
    const std::string log = program.log();
    for (const std::string name : {"sigsetmask", "sigblock"}) {
        const std::string text =
            "WARNING: detected use of obsolete signal function " + name + "() which is not interposed";
        const size_t first = log.find(text);
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(text, first + 1), std::string::npos) << log;
        EXPECT_NE(log.find("DEBUG: interposed " + name + "()"), std::string::npos) << log;
    }
}

// At exit the listener, waiting for a request, is cancelled and joined, and
// the queue goes with it, a hundred times in a row; and a hundred times
// right after the start, while the listener may still write its first entry.
TEST_F(PreloadedSignals, ExitTakesTheListenerDownEveryTime) {
    for (int run = 0; run < 200; ++run) {
        qltest::PreloadedProgram program(space_, {QL_VESK_TARGET_PATH, run % 2 ? "quick" : "exit"});
        ASSERT_TRUE(program.wait()) << "run " << run;
        ASSERT_TRUE(WIFEXITED(program.status())) << "run " << run << " signal " << WTERMSIG(program.status()) << "\n"
                                                 << program.log();
        ASSERT_EQ(WEXITSTATUS(program.status()), 0) << "run " << run << "\n" << program.log();
        const std::string log = program.log();
        ASSERT_NE(log.find("destroyed message queue"), std::string::npos) << log;
        struct stat status;
        ASSERT_NE(lstat(space_.shmPath("vesk-process-client-" + std::to_string(program.pid())).c_str(), &status), 0);
    }
}

}  // namespace
