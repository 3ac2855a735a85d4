// The signal-mask functions with the library loaded: the sampling signal
// never gets blocked, in this process (which links the library) and in
// preloaded programs that block everything or wait with every signal
// blocked; the obsolete functions warn once; and the listener is taken down
// at exit without a hitch, run after run.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "Commands.h"
#include "LogCapture.h"
#include "LogSwitches.h"
#include "PreloadedProgram.h"
#include "WaitUntil.h"

#include "QLCore/QLLogging.h"
#include "QLProfile/QLSessionProfile.h"

#include "QLVeskProcess/QLVeskProcessThreadSampler.h"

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

std::vector<long> numbers(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::vector<long> result;
    for (long n; in >> n;) result.push_back(n);
    return result;
}

// Runs `body` on a fresh thread, so the test's own mask stays as it was.
void onThread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(SignalInterposers, SigmaskCallsKeepTheSamplingSignal) {
    const int sampling = QLVeskProcessThreadSampler::samplingSignal();
    onThread([&] {
        qltest::LogSwitches switches;
        _QLLogDebug = true;
        sigset_t all;
        sigfillset(&all);
        sigset_t old;
        std::string log = qltest::LogCapture::during([&] { ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &all, &old), 0); });
        sigset_t now;
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
        EXPECT_EQ(sigismember(&now, sampling), 0);
        EXPECT_EQ(sigismember(&now, SIGTERM), 1);
        EXPECT_EQ(sigismember(&now, SIGRTMAX), 1);
        std::ostringstream expected;
        expected << "DEBUG: refusing to block sampling signal \"" << strsignal(sampling)
                 << "\" with pthread_sigmask() on tid:" << syscall(SYS_gettid);
        EXPECT_NE(log.find(expected.str()), std::string::npos) << log;
        EXPECT_NE(log.find("[interpose:"), std::string::npos) << log;

        // Taking it out is passed through, and logs nothing.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sampling);
        log = qltest::LogCapture::during([&] { ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &only, nullptr), 0); });
        EXPECT_EQ(log.find("refusing"), std::string::npos) << log;

        // SIG_SETMASK with it installs the set without it and hands back the
        // mask before.
        sigset_t some;
        sigemptyset(&some);
        sigaddset(&some, SIGUSR1);
        sigaddset(&some, sampling);
        sigset_t before;
        log = qltest::LogCapture::during([&] { ASSERT_EQ(sigprocmask(SIG_SETMASK, &some, &before), 0); });
        EXPECT_EQ(maskBits(before), maskBits(now));
        EXPECT_NE(log.find("with sigprocmask() on tid:"), std::string::npos) << log;
        ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &now), 0);
        EXPECT_EQ(maskBits(now), bitOf(SIGUSR1));
    });
}

TEST(SignalInterposers, PpollWaitsWithTheSamplingSignalOpen) {
    const uint64_t sampling = bitOf(QLVeskProcessThreadSampler::samplingSignal());
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    std::atomic<long> waiter(0);
    std::atomic<int> result(0);
    std::thread thread([&] {
        sigset_t all;
        sigfillset(&all);
        waiter = syscall(SYS_gettid);
        pollfd entry = {wake[0], POLLIN, 0};
        timespec limit = {60, 0};
        result = ppoll(&entry, 1, &limit, &all);
    });
    // While it waits, the kernel shows the mask it waits with.
    uint64_t waiting = 0;
    EXPECT_TRUE(qltest::waitUntil(
        [&] {
            const auto tasks = blockedByTask(getpid());
            const auto found = tasks.find(waiter.load());
            waiting = found == tasks.end() ? 0 : found->second;
            return (waiting & bitOf(SIGTERM)) != 0;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(waiting & sampling, 0u);
    EXPECT_NE(waiting & bitOf(SIGRTMAX), 0u);
    ASSERT_EQ(write(wake[1], "x", 1), 1);
    thread.join();
    EXPECT_EQ(result.load(), 1);
    close(wake[0]);
    close(wake[1]);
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
    for (long tid : tids) {
        ASSERT_EQ(blocked.count(tid), 1u) << tid;
        EXPECT_EQ(blocked.at(tid), plain & ~sampling) << tid;
    }
    for (const auto& task : blocked) EXPECT_EQ(task.second & sampling, 0u) << task.first;
    EXPECT_TRUE(program.waitForLog("refusing to block sampling signal"));

    // And its threads are sampled.
    const qltest::CommandResult owner = qltest::runOwner(
        space_, program.pid(), {"open", "configure=0.005", "start", "run=600", "stop", "collect", "close"});
    EXPECT_EQ(owner.out, "open 0\nconfigure 0\nstart 0\nstop 0\ncollect 0\nclose 0\n");
    const std::string file = "/tmp/vesk_process_" + std::to_string(program.pid()) + ".vesk";
    EXPECT_TRUE(program.waitForLog("wrote session file"));
    const std::string log = program.log();
    EXPECT_EQ(log.find("failed to signal"), std::string::npos) << log;
    std::remove(file.c_str());
}

TEST_F(PreloadedSignals, WaitingThreadsAreSampled) {
    qltest::PreloadedProgram program(space_, {QL_VESK_TARGET_PATH, "wait"});
    ASSERT_EQ(program.readLine(), "ready");
    const qltest::CommandResult owner = qltest::runOwner(
        space_, program.pid(), {"open", "configure=0.005", "start", "run=600", "stop", "collect", "close"});
    EXPECT_EQ(owner.out, "open 0\nconfigure 0\nstart 0\nstop 0\ncollect 0\nclose 0\n");
    const std::string file = "/tmp/vesk_process_" + std::to_string(program.pid()) + ".vesk";
    // Each waiting thread woke for its samples: the handler ran in the
    // frames of both wait functions.
    Quellora::QLSessionProfile profile;
    ASSERT_TRUE(qltest::readSession(file, profile));
    std::remove(file.c_str());
    std::map<std::string, int> counts = qltest::samplesThrough(profile, QL_VESK_TARGET_PATH);
    EXPECT_GT(counts["ql_target_wait_ppoll"], 10);
    EXPECT_GT(counts["ql_target_wait_sigsuspend"], 10);
    // Both wait with every signal blocked but the sampling signal.
    const uint64_t sampling = bitOf(QLVeskProcessThreadSampler::samplingSignal());
    int waitingWithAllBlocked = 0;
    for (const auto& task : blockedByTask(program.pid())) {
        EXPECT_EQ(task.second & sampling, 0u) << task.first;
        if (task.second & bitOf(SIGTERM)) ++waitingWithAllBlocked;
    }
    EXPECT_EQ(waitingWithAllBlocked, 2);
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
