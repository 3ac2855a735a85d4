// The library preloaded into real programs and driven by the stand-in owner
// over real queues: the whole recording, every result code, peers that
// misbehave, the queue's life beside the program's, and the session file's
// samples placed by nm in the functions that ran.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "PreloadedProgram.h"
#include "Text.h"
#include "WaitUntil.h"

#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"

using namespace Quellora;
using qltest::PreloadedProgram;
using qltest::QueueNamespace;

namespace {

const std::string kTarget = QL_VESK_TARGET_PATH;

std::string queueOf(pid_t pid) { return "vesk-process-client-" + std::to_string(pid); }
std::string sessionFileOf(pid_t pid) { return "/tmp/vesk_process_" + std::to_string(pid) + ".vesk"; }

bool exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// The owner's lines for `steps`, which must all have run.
std::vector<std::string> drive(const QueueNamespace& space, pid_t target, const std::vector<std::string>& steps) {
    const qltest::CommandResult result = qltest::runOwner(space, target, steps);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    return lines(result.out);
}

class ControlProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        if (!space_.failure().empty()) GTEST_SKIP() << space_.failure();
    }
    // A spinning program ready for requests.
    std::unique_ptr<PreloadedProgram> startSpinning(int threads) {
        std::unique_ptr<PreloadedProgram> program(
            new PreloadedProgram(space_, {kTarget, "spin", std::to_string(threads), "0"}));
        ready_ = program->readLine();
        EXPECT_EQ(ready_.rfind("ready", 0), 0u);
        EXPECT_TRUE(qltest::waitUntil([&] { return exists(space_.shmPath(queueOf(program->pid()))); },
                                      std::chrono::seconds(30)));
        EXPECT_TRUE(program->waitForLog("started listener thread"));
        return program;
    }

    QueueNamespace space_;
    std::string ready_;
};

TEST_F(ControlProtocol, WholeRecordingAndAnotherOne) {
    std::unique_ptr<PreloadedProgram> program = startSpinning(4);
    const pid_t pid = program->pid();
    const std::vector<std::string> expected = {"open 0", "configure 0", "start 0", "stop 0", "collect 0", "close 0"};
    EXPECT_EQ(drive(space_, pid, {"open", "configure=0.005", "start", "run=1500", "stop", "collect", "close"}),
              expected);
    QLSessionProfile first;
    ASSERT_TRUE(qltest::readSession(sessionFileOf(pid), first));
    EXPECT_EQ(first.notes, "Recorded using signal-driven thread time profiling.");
    ASSERT_TRUE(first.config() && first.config()->timerConfig);
    EXPECT_DOUBLE_EQ(first.config()->timerConfig->interval, 0.005);
    std::map<std::string, int> counts = qltest::samplesThrough(first, kTarget);
    EXPECT_GT(counts["ql_target_spin_a"], 20);
    EXPECT_GT(counts["ql_target_spin_b"], 20);

    // START again, by a new owner: the old file goes, a new one comes.
    EXPECT_EQ(drive(space_, pid, {"open", "start", "run=300", "stop", "collect", "collect", "close"}),
              (std::vector<std::string>{"open 0", "start 0", "stop 0", "collect 0", "collect 0", "close 0"}));
    QLSessionProfile second;
    ASSERT_TRUE(qltest::readSession(sessionFileOf(pid), second));
    EXPECT_EQ(
        second.notes,
        "Recorded using signal-driven thread time profiling. Recorded using signal-driven thread time profiling.");
    EXPECT_DOUBLE_EQ(second.config()->timerConfig->interval, 0.005);
    std::remove(sessionFileOf(pid).c_str());

    const std::string log = program->log();
    for (const char* text : {"received QL_VESK_PROCESS_OPEN message", "received QL_VESK_PROCESS_CONFIGURE message",
                             "received QL_VESK_PROCESS_COLLECT message", "received QL_VESK_PROCESS_CLOSE message",
                             "] destroyed message queue",
                             // The listener is never sampled.
                             "created by QLVeskProcessServer<vesk_process_request_t>"}) {
        EXPECT_NE(log.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(log.find("has disappeared"), std::string::npos);
    // The main thread only waits: the unwinder's own masks inside the
    // sampling handler, many per sample, are passed through unlogged.
    const std::string mainThread = ready_.substr(6, ready_.find(' ', 6) - 6);
    EXPECT_EQ(log.find("on tid:" + mainThread + "  ["), std::string::npos) << log.substr(0, 4000);
}

TEST_F(ControlProtocol, ResultCodes) {
    std::unique_ptr<PreloadedProgram> program = startSpinning(1);
    const pid_t pid = program->pid();
    struct Case {
        std::vector<std::string> steps;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        // Nobody owns the library yet.
        {{"configure=0.01", "start", "close"}, {"configure 67", "start 67", "close 67"}},
        {{"open", "cmd=7", "cmd=1000", "close"}, {"open 0", "cmd=7 74", "cmd=1000 74", "close 0"}},
        {{"open", "start", "collect", "stop", "close"}, {"open 0", "start 0", "collect 22", "stop 0", "close 0"}},
        // Nothing recording: nothing to refuse.
        {{"open", "stop", "close"}, {"open 0", "stop 0", "close 0"}},
        {{"open", "close", "start"}, {"open 0", "close 0", "start 67"}},
        {{"open", "open", "start", "open", "collect", "abort", "close"},
         {"open 0", "open 0", "start 0", "open 0", "collect 0", "abort 0", "close 0"}},
        // Only a finite interval the timer can keep is taken.
        {{"open", "configure=0.02", "configure=0", "configure=-1", "configure=nan", "configure=inf", "configure=1e9",
          "configure=0.0001", "start", "configure=0.5", "stop", "collect", "close"},
         {"open 0", "configure 0", "configure 22", "configure 22", "configure 22", "configure 22", "configure 22",
          "configure 22", "start 0", "configure 22", "stop 0", "collect 0", "close 0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drive(space_, pid, c.steps), c.replies) << c.steps.front() << " ... " << c.steps.back();
    }
    // The refused intervals never reached the configuration the recording
    // was made with.
    QLSessionProfile profile;
    ASSERT_TRUE(qltest::readSession(sessionFileOf(pid), profile));
    EXPECT_DOUBLE_EQ(profile.config()->timerConfig->interval, 0.02);
    std::remove(sessionFileOf(pid).c_str());

    // A sender with no queue of its own gets only a WARNING.
    EXPECT_EQ(drive(space_, pid, {"noqueue", "as=2147483000", "send=2"}), std::vector<std::string>{});
    EXPECT_TRUE(program->waitForLog("WARNING: failed to connect to process 2147483000"));
    const std::string log = program->log();
    EXPECT_NE(log.find("received QL_VESK_PROCESS_UNKNOWN (1000) message"), std::string::npos);
    EXPECT_NE(log.find("received QL_VESK_PROCESS_UNKNOWN (7) message"), std::string::npos);
}

TEST_F(ControlProtocol, SecondLiveOwnerIsRefusedUntilTheFirstIsGone) {
    std::unique_ptr<PreloadedProgram> program = startSpinning(1);
    const pid_t pid = program->pid();
    PreloadedProgram first(space_, {QL_VESK_OWNER_PATH, std::to_string(pid), "open", "pause"}, false);
    ASSERT_EQ(first.readLine(), "open 0");
    ASSERT_EQ(first.readLine(), "paused");

    const qltest::CommandResult refused = qltest::runOwner(space_, pid, {"open"});
    EXPECT_EQ(refused.out, "open 16\n");
    EXPECT_TRUE(program->waitForLog(" but already owned by process " + std::to_string(first.pid())));
    EXPECT_NE(program->log().find("attempted connection from process "), std::string::npos);

    first.kill(SIGKILL);
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(drive(space_, pid, {"open", "close"}), (std::vector<std::string>{"open 0", "close 0"}));
    EXPECT_TRUE(program->waitForLog("owner process " + std::to_string(first.pid()) + " has disappeared"));
}

TEST_F(ControlProtocol, BadPeersNeitherBlockNorEndTheProgram) {
    std::unique_ptr<PreloadedProgram> program = startSpinning(2);
    const pid_t pid = program->pid();
    const std::string name = queueOf(pid);

    // A message of the wrong length and a thousand records of noise: the
    // next valid request is answered.
    EXPECT_EQ(drive(space_, pid, {"short", "open", "close"}), (std::vector<std::string>{"open 0", "close 0"}));
    EXPECT_TRUE(program->waitForLog("[" + name + "] message not received"));
    EXPECT_TRUE(program->waitForLog("WARNING: failed to receive message"));
    EXPECT_EQ(drive(space_, pid, {"garbage=1000", "open", "close"}), (std::vector<std::string>{"open 0", "close 0"}));

    // The owner's queue removed while it owns the library: replies go to
    // the queue the library still holds until it is full, then time out.
    EXPECT_EQ(drive(space_, pid,
                    {"open", "rmqueue", "send=5", "send=5", "send=5", "send=5", "send=5", "send=5", "send=5", "send=5",
                     "send=5"}),
              std::vector<std::string>{"open 0"});
    EXPECT_TRUE(program->waitForLog("WARNING: failed to send reply to process "));

    // An owner that never reads its full queue, then one killed while it
    // waits for a reply: both hold up nothing.
    {
        PreloadedProgram silent(space_,
                                {QL_VESK_OWNER_PATH, std::to_string(pid), "open", "send=5", "send=5", "send=5",
                                 "send=5", "send=5", "send=5", "send=5", "send=5", "send=5", "send=5", "pause"},
                                false);
        ASSERT_EQ(silent.readLine(), "open 0");
        ASSERT_EQ(silent.readLine(), "paused");
        EXPECT_EQ(drive(space_, pid, {"open"}), std::vector<std::string>{"open 16"});
    }
    {
        PreloadedProgram waiting(space_, {QL_VESK_OWNER_PATH, std::to_string(pid), "open", "send=4", "pause"}, false);
        ASSERT_EQ(waiting.readLine(), "open 0");
        ASSERT_EQ(waiting.readLine(), "paused");
    }
    EXPECT_TRUE(program->running());
    EXPECT_EQ(drive(space_, pid, {"open", "configure=0.005", "start", "run=200", "stop", "collect", "close"}),
              (std::vector<std::string>{"open 0", "configure 0", "start 0", "stop 0", "collect 0", "close 0"}));
    std::remove(sessionFileOf(pid).c_str());
    EXPECT_TRUE(program->running());
}

TEST_F(ControlProtocol, QueuesOfOtherUsersAreRefused) {
    if (qltest::findOnPath("setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
    std::unique_ptr<PreloadedProgram> program = startSpinning(1);
    const pid_t pid = program->pid();
    struct stat status;
    ASSERT_EQ(stat(space_.shmPath(queueOf(pid)).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // Another user can neither drive the library nor have it open a queue
    // of that user's own.
    const qltest::CommandResult other =
        qltest::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QL_VESK_OWNER_PATH,
                            std::to_string(pid), "mode=0666", "open"},
                           {}, [&] { return space_.enter(); });
    EXPECT_NE(other.status, 0);
    EXPECT_NE(other.out.find("error"), std::string::npos) << other.out;

    PreloadedProgram foreign(space_,
                             {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              QL_VESK_OWNER_PATH, "0", "mode=0666", "pause"},
                             false);
    ASSERT_EQ(foreign.readLine(), "paused");
    // As root, send an OPEN that names the other user's queue for replies.
    EXPECT_EQ(drive(space_, pid, {"as=" + std::to_string(foreign.pid()), "send=0"}), std::vector<std::string>{});
    EXPECT_TRUE(program->waitForLog("failed to connect to new client process " + std::to_string(foreign.pid())));
    EXPECT_NE(program->log().find("belongs to user 65534"), std::string::npos);
}

TEST_F(ControlProtocol, QueueLivesAsLongAsTheProgram) {
    {
        PreloadedProgram program(space_, {kTarget, "spin", "1", "300"});
        ASSERT_EQ(program.readLine().rfind("ready", 0), 0u);
        EXPECT_TRUE(exists(space_.shmPath(queueOf(program.pid()))));
        ASSERT_TRUE(program.wait());
        EXPECT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 0);
        EXPECT_FALSE(exists(space_.shmPath(queueOf(program.pid()))));
    }
    {
        // A forked child that exits leaves the parent's queue and listener.
        PreloadedProgram program(space_, {kTarget, "fork"});
        ASSERT_EQ(program.readLine(), "ready 0");
        EXPECT_TRUE(exists(space_.shmPath(queueOf(program.pid()))));
        EXPECT_EQ(drive(space_, program.pid(), {"open", "close"}), (std::vector<std::string>{"open 0", "close 0"}));
    }
    {
        // Foreign programs carry it too.
        PreloadedProgram program(space_, {"/bin/sleep", "1000"});
        ASSERT_TRUE(qltest::waitUntil([&] { return exists(space_.shmPath(queueOf(program.pid()))); },
                                      std::chrono::seconds(30)));
        EXPECT_EQ(drive(space_, program.pid(), {"open", "close"}), (std::vector<std::string>{"open 0", "close 0"}));
        program.kill(SIGKILL);
        ASSERT_TRUE(program.wait());
        // Killed, it leaves its queue behind.
        EXPECT_TRUE(exists(space_.shmPath(queueOf(program.pid()))));
    }
}

// A program that opens the library itself, rather than having it preloaded,
// ends as cleanly: the listener and recorder go before the statics they use.
TEST_F(ControlProtocol, OpenedWithDlopenEndsCleanly) {
    const std::string python = "/usr/bin/python3";
    if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << python << " is not installed";
    PreloadedProgram program(space_,
                             {python, "-c", "import ctypes, sys; ctypes.CDLL(sys.argv[1]); print('loaded', flush=True)",
                              QL_VESK_LIBRARY_PATH},
                             false);
    ASSERT_EQ(program.readLine(), "loaded");
    ASSERT_TRUE(program.wait());
    EXPECT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 0) << program.log();
    EXPECT_TRUE(program.waitForLog("destroyed message queue"));
    EXPECT_FALSE(exists(space_.shmPath(queueOf(program.pid()))));
}

// A start that fails (no /proc to read the program's threads from) is
// logged and leaves the library inert; the program runs on to its end.
TEST(ControlStart, FailedStartLeavesTheProgramRunning) {
    if (geteuid() != 0) GTEST_SKIP() << "private namespaces need root";
    if (!qltest::preloadPrefix().empty()) GTEST_SKIP() << "the sanitizer runtime itself needs /proc to start a program";
    const std::string script =
        "mount -t tmpfs tmpfs /dev/shm\n"
        "mount -t tmpfs tmpfs /proc\n"
        "out=$(QL_PRINT_ERROR=1 LD_PRELOAD='" +
        std::string(QL_VESK_LIBRARY_PATH) + "' " + kTarget +
        " spin 1 100)\n"
        "echo status $?\n"
        "echo \"$out\" | grep -c '^ready '\n"
        "ls /dev/shm | wc -l\n";
    const qltest::CommandResult result = qltest::runInMountNamespace(script);
    EXPECT_EQ(result.out, "status 0\n1\n0\n") << result.err;
    EXPECT_NE(result.err.find("ERROR: failed to start the in-process sampler - "), std::string::npos) << result.err;
}

// After SIGKILL the queue stays; the next process with that id removes it
// and makes its own. The id comes back through a private pid namespace.
TEST(ControlQueues, SamePidReplacesAStaleQueue) {
    if (geteuid() != 0) GTEST_SKIP() << "private namespaces need root";
    const std::string prefix = qltest::preloadPrefix();
    const std::string preload = (prefix.empty() ? "" : prefix + " ") + QL_VESK_LIBRARY_PATH;
    const std::string script =
        "set -e\n"
        "mount -t tmpfs tmpfs /dev/shm\n"
        "export ASAN_OPTIONS=detect_leaks=0\n"
        "waitfor() { i=0; while ! eval \"$1\"; do i=$((i+1)); [ $i -lt 3000 ] || return 1; sleep 0.01; done; }\n"
        "LD_PRELOAD='" +
        preload + "' " + kTarget +
        " spin 1 0 > /dev/null &\n"
        "pid=$!\n"
        "q=/dev/shm/vesk-process-client-$pid\n"
        "waitfor '[ -e $q ]'\n"
        "first=$(stat -c %i $q)\n"
        "kill -9 $pid; wait $pid || true\n"
        "[ -e $q ] && echo stale-kept\n"
        "echo $((pid - 1)) > /proc/sys/kernel/ns_last_pid\n"
        "LD_PRELOAD='" +
        preload + "' " + kTarget +
        " spin 1 1000 > /dev/null &\n"
        "again=$!\n"
        "[ $again = $pid ] && echo same-pid\n"
        "waitfor '[ -e $q ] && [ $(stat -c %i $q) != $first ]' && echo replaced\n"
        "wait $again && echo exited\n"
        "[ -e $q ] || echo removed\n";
    const qltest::CommandResult result = qltest::runInMountNamespace(script, {}, {"-pf", "--mount-proc"});
    EXPECT_EQ(result.out, "stale-kept\nsame-pid\nreplaced\nexited\nremoved\n") << result.err;
}

}  // namespace
