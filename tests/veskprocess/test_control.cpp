// The library preloaded into real programs and driven by the stand-in owner
// over real queues: the whole recording, every result code, peers that
// misbehave, the queue's life beside the program's, and the session file's
// samples placed by nm in the functions that ran.
#include <gtest/gtest.h>

#include <errno.h>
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

#include "QLProfile/QLContextTenure.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"

using namespace Quellora;
using qltest::numbers;
using qltest::PreloadedProgram;
using qltest::QueueNamespace;

namespace {

const std::string kTarget = QL_VESK_TARGET_PATH;

// ThreadSanitizer runs a signal's handler only at the thread's next
// intercepted call: a thread that spins is not sampled where it spins.
#ifdef __SANITIZE_THREAD__
constexpr bool kSpinningThreadsSampled = false;
#else
constexpr bool kSpinningThreadsSampled = true;
#endif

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

// The frames of every sample of one thread, innermost first; only those
// taken while it ran when `running`.
std::vector<std::vector<uint64_t>> samplesOf(const QLSessionProfile& profile, long tid, bool running = false) {
    std::vector<std::vector<uint64_t>> result;
    if (!profile.callStackData()) return result;
    for (const auto& sample : profile.callStackData()->samples()) {
        const QLContextTenure* tenure = dynamic_cast<const QLContextTenure*>(sample.get());
        if (!tenure || tenure->context().threadId().nativeIdentifier() != tid) continue;
        if (running && tenure->context().threadState() != QLContext::USER) continue;
        std::vector<uint64_t> frames;
        sample->getFrames(frames);
        result.push_back(frames);
    }
    return result;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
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
    if (kSpinningThreadsSampled) {
        EXPECT_GT(counts["ql_target_spin_a"], 20);
        EXPECT_GT(counts["ql_target_spin_b"], 20);
    }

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
    // The warnings about a processor or virtual machine the tables do not
    // know, where this machine gives them, go to the recording's log: the
    // program's standard error is its own.
    for (const char* text : {"Unrecognized x86 processor", "Unrecognized processor", "unknown virtual machine"}) {
        EXPECT_EQ(log.find(text), std::string::npos) << text;
    }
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

// A program that forks hundreds of children during a recording, most of
// them ending with exit(), some running another program: no child hangs in
// the library's exit, and the parent's recording keeps its samples.
TEST_F(ControlProtocol, ForkedChildrenLeaveTheRecordingAlone) {
    PreloadedProgram program(space_, {kTarget, "forks", "360", "60", "5500"});
    const std::vector<long> ids = numbers(program.readLine());
    ASSERT_EQ(ids.size(), 3u);
    const pid_t pid = program.pid();
    // Writing the session of 1,800 samples takes a while on a busy machine.
    EXPECT_EQ(
        drive(space_, pid, {"limit=90000", "open", "configure=0.01", "start", "run=6000", "stop", "collect", "close"}),
        (std::vector<std::string>{"open 0", "configure 0", "start 0", "stop 0", "collect 0", "close 0"}));
    // A hung child's stacks are in the log.
    EXPECT_EQ(program.readLine(std::chrono::seconds(60)), "forked 360 hung 0") << program.log();
    QLSessionProfile profile;
    ASSERT_TRUE(qltest::readSession(sessionFileOf(pid), profile));
    std::remove(sessionFileOf(pid).c_str());
    ASSERT_TRUE(profile.callStackData());
    // Each spinning thread has a sample for (nearly) every tick the recording
    // made: the ticks are the ends of the samples of all threads.
    std::set<uint64_t> ticks;
    for (const auto& sample : profile.callStackData()->samples()) ticks.insert(sample->endTick());
    EXPECT_GT(ticks.size(), 300u);
    for (long thread : {ids[1], ids[2]}) {
        if (kSpinningThreadsSampled) {
            EXPECT_GE(samplesOf(profile, thread).size(), 0.9 * ticks.size()) << "thread " << thread;
        }
    }
    // The parent still has its queue.
    EXPECT_TRUE(exists(space_.shmPath(queueOf(pid))));
}

// Sample files removed while the program is recorded: the session is still
// written, COLLECT answers ENODATA rather than success, and the session says
// how many samples were lost. A recording that keeps its files loses none.
TEST_F(ControlProtocol, LostSamplesMakeCollectAnError) {
    std::unique_ptr<PreloadedProgram> program = startSpinning(2);
    const pid_t pid = program->pid();
    PreloadedProgram owner(space_,
                           {QL_VESK_OWNER_PATH, std::to_string(pid), "open", "configure=0.002", "start", "run=1000",
                            "stop", "collect", "close"},
                           false);
    ASSERT_EQ(owner.readLine(), "open 0");
    ASSERT_EQ(owner.readLine(), "configure 0");
    ASSERT_EQ(owner.readLine(), "start 0");
    const qltest::CommandResult removed =
        qltest::runCommand({"sh", "-c", "rm -v /tmp/" + std::to_string(pid) + "_*_callstacks.*"});
    EXPECT_NE(removed.out.find("_callstacks."), std::string::npos) << removed.out << removed.err;
    EXPECT_EQ(owner.readLine(), "stop 0");
    EXPECT_EQ(owner.readLine(), "collect " + std::to_string(ENODATA));
    EXPECT_EQ(owner.readLine(), "close 0");
    QLSessionProfile lost;
    ASSERT_TRUE(qltest::readSession(sessionFileOf(pid), lost));
    ASSERT_TRUE(lost.callStackData());
    EXPECT_GT(lost.callStackData()->lostSamples(), 100u);
    EXPECT_TRUE(program->waitForLog("samples of the recording were lost"));

    EXPECT_EQ(drive(space_, pid, {"open", "configure=0.002", "start", "run=300", "stop", "collect", "close"}),
              (std::vector<std::string>{"open 0", "configure 0", "start 0", "stop 0", "collect 0", "close 0"}));
    QLSessionProfile whole;
    ASSERT_TRUE(qltest::readSession(sessionFileOf(pid), whole));
    std::remove(sessionFileOf(pid).c_str());
    ASSERT_TRUE(whole.callStackData());
    EXPECT_EQ(whole.callStackData()->lostSamples(), 0u);
    EXPECT_GT(whole.callStackData()->samples().size(), 0u);
}

// A sample starts at the frame the signal interrupted: in a 200-deep
// recursion every sample's innermost frame lies in the leaf, and no frame of
// the handler or its trampoline comes before it.
TEST_F(ControlProtocol, SamplesStartAtTheInterruptedFrame) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer runs signal handlers later from its own frames: no interrupted frame to compare";
#endif
    PreloadedProgram program(space_, {kTarget, "recurse", "200"});
    const std::vector<long> ids = numbers(program.readLine());
    ASSERT_EQ(ids.size(), 2u);
    const pid_t pid = program.pid();
    EXPECT_EQ(drive(space_, pid, {"open", "configure=0.005", "start", "run=1000", "stop", "collect", "close"}),
              (std::vector<std::string>{"open 0", "configure 0", "start 0", "stop 0", "collect 0", "close 0"}));
    QLSessionProfile profile;
    ASSERT_TRUE(qltest::readSession(sessionFileOf(pid), profile));
    std::remove(sessionFileOf(pid).c_str());
    const std::string nm = qltest::runCommand({"nm", "-S", "--defined-only", kTarget}).out;
    std::map<std::string, std::pair<uint64_t, uint64_t>> functions;
    std::istringstream in(nm);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string address, size, type, name;
        if (fields >> address >> size >> type >> name) {
            const uint64_t start = std::stoull(address, nullptr, 16);
            functions[name] = {start, start + std::stoull(size, nullptr, 16)};
        }
    }
    const auto within = [&](const std::string& name, uint64_t address) {
        const auto found = functions.find(name);
        return found != functions.end() && address >= found->second.first && address < found->second.second;
    };
    const std::vector<std::vector<uint64_t>> samples = samplesOf(profile, ids[1], true);
    ASSERT_GT(samples.size(), 20u);
    for (const std::vector<uint64_t>& frames : samples) {
        ASSERT_GE(frames.size(), 201u);
        // Self time in the leaf, then the 200 levels of the recursion.
        EXPECT_TRUE(within("ql_target_hot_leaf", frames[0])) << std::hex << frames[0];
        for (size_t level = 1; level <= 200; ++level) {
            EXPECT_TRUE(within("ql_target_recurse", frames[level] - 1)) << level << " " << std::hex << frames[level];
        }
    }
}

// An owner that talks to a program that has exited, was killed, or exits
// while it talks: every request ends within its limit, and says the
// program has gone rather than waiting for a reply that cannot come.
TEST_F(ControlProtocol, OwnerLearnsThatItsProgramHasGone) {
    struct Run {
        int kind;  // 0 exits normally, 1 killed, 2 exits while the owner talks
        std::unique_ptr<PreloadedProgram> program;
        std::unique_ptr<PreloadedProgram> owner;
    };
    const std::vector<std::string> tail = {"stop", "collect", "close"};
    // Under ThreadSanitizer the programs and owners start several times
    // slower: a program that is to end after the owner's OPEN lives longer,
    // and so does the owner's wait for a killed one.
#ifdef __SANITIZE_THREAD__
    const int slowdown = 5;
#else
    const int slowdown = 1;
#endif
    for (int batch = 0; batch < 5; ++batch) {
        std::vector<Run> runs(10);
        for (int i = 0; i < 10; ++i) {
            Run& run = runs[i];
            run.kind = (batch * 10 + i) % 3;
            const std::string millis = run.kind == 0 ? std::to_string(1000 * slowdown) : run.kind == 1 ? "0" : "300";
            run.program.reset(new PreloadedProgram(space_, {kTarget, "spin", "1", millis}));
            ASSERT_EQ(run.program->readLine().rfind("ready", 0), 0u);
            std::vector<std::string> steps = {QL_VESK_OWNER_PATH, std::to_string(run.program->pid()),
                                              "limit=" + std::to_string(10000 * slowdown), "open"};
            steps.push_back(run.kind == 2 ? "run=250" : "waitgone");
            steps.insert(steps.end(), tail.begin(), tail.end());
            if (run.kind == 2) steps.insert(steps.end(), tail.begin(), tail.end());
            run.owner.reset(new PreloadedProgram(space_, steps, false));
        }
        for (Run& run : runs) {
            const std::string opened = run.owner->readLine();
            if (run.kind != 2) {
                EXPECT_EQ(opened, "open 0");
            }
            if (run.kind == 1) run.program->kill(SIGKILL);
        }
        for (Run& run : runs) {
            SCOPED_TRACE("kind " + std::to_string(run.kind));
            // A program that collected before it went leaves its session.
            const struct Session {
                std::string path;
                ~Session() { std::remove(path.c_str()); }
            } session{sessionFileOf(run.program->pid())};
            const size_t steps = run.kind == 2 ? 6 : 3;
            bool gone = false;
            for (size_t step = 0; step < steps; ++step) {
                const std::string line = run.owner->readLine(std::chrono::seconds(30));
                const std::string& name = tail[step % 3];
                ASSERT_EQ(line.rfind(name + " ", 0), 0u) << line;
                const std::string answer = line.substr(name.size() + 1);
                // While it exits a request may still be answered; once the
                // program is gone every one says so.
                if (run.kind != 2 || gone) {
                    EXPECT_EQ(answer, "gone");
                }
                EXPECT_NE(answer, "none");
                gone = gone || answer == "gone";
            }
            ASSERT_TRUE(run.owner->wait());
            EXPECT_TRUE(WIFEXITED(run.owner->status()) && WEXITSTATUS(run.owner->status()) == 0);
            if (run.kind != 1) {
                ASSERT_TRUE(run.program->wait());
                EXPECT_TRUE(WIFEXITED(run.program->status()) && WEXITSTATUS(run.program->status()) == 0);
                EXPECT_FALSE(exists(space_.shmPath(queueOf(run.program->pid()))));
            }
        }
    }
}

// A launcher that becomes the program (taskset, env) keeps the library for
// it: the program is recorded and answers on its queue, the launcher's queue
// is gone with its image, and a child the program starts runs without it.
TEST_F(ControlProtocol, LaunchersKeepTheLibraryForTheProgram) {
    for (const char* tool : {"taskset", "env"}) {
        if (qltest::findOnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    {
        PreloadedProgram program(space_, {qltest::findOnPath("taskset"), "-c", "0", kTarget, "spin", "2", "0"});
        ASSERT_EQ(program.readLine().rfind("ready", 0), 0u);
        const pid_t pid = program.pid();
        EXPECT_TRUE(qltest::waitUntil([&] { return exists(space_.shmPath(queueOf(pid))); }, std::chrono::seconds(30)));
        EXPECT_EQ(drive(space_, pid, {"open", "configure=0.005", "start", "run=500", "stop", "collect", "close"}),
                  (std::vector<std::string>{"open 0", "configure 0", "start 0", "stop 0", "collect 0", "close 0"}));
        QLSessionProfile profile;
        ASSERT_TRUE(qltest::readSession(sessionFileOf(pid), profile));
        std::remove(sessionFileOf(pid).c_str());
        std::map<std::string, int> counts = qltest::samplesThrough(profile, kTarget);
        if (kSpinningThreadsSampled) {
            EXPECT_GT(counts["ql_target_spin_a"], 10);
        }
        // The queue was made twice, by taskset and by the program, and
        // removed once, before the exec.
        const std::string log = program.log();
        EXPECT_EQ(countOf(log, "[" + queueOf(pid) + "] created message queue"), 2u);
        EXPECT_EQ(countOf(log, "[" + queueOf(pid) + "] destroyed message queue"), 1u);
    }
    const std::string plainFail = qltest::plainProgramsFailWithPrefix();
    if (!plainFail.empty()) GTEST_SKIP() << plainFail;
    {
        PreloadedProgram program(space_, {qltest::findOnPath("env"), kTarget, "shell"});
        EXPECT_EQ(program.readLine(), "[" + qltest::preloadPrefix() + "]");
        ASSERT_TRUE(program.wait());
        EXPECT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 0);
        // env and the program each started the library, and the program
        // took its queue down at its exit.
        EXPECT_EQ(countOf(program.log(), "[" + queueOf(program.pid()) + "] created message queue"), 2u);
        EXPECT_FALSE(exists(space_.shmPath(queueOf(program.pid()))));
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

// A queue name another user holds leaves the program unrecorded: it says so
// once, as an ERROR on its standard error, and runs on. The id comes back
// through a private pid namespace.
TEST(ControlQueues, QueueNameOfAnotherUserIsAnError) {
    if (geteuid() != 0) GTEST_SKIP() << "private namespaces need root";
    if (qltest::findOnPath("setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
    if (!qltest::preloadPrefix().empty()) GTEST_SKIP() << "another user cannot read the sanitizer's output paths";
    const std::string script =
        "mount -t tmpfs -o mode=1777 tmpfs /dev/shm\n"
        "touch /dev/shm/vesk-process-client-100\n"
        "echo 99 > /proc/sys/kernel/ns_last_pid\n"
        "setpriv --reuid=65534 --regid=65534 --clear-groups env LD_PRELOAD='" +
        std::string(QL_VESK_LIBRARY_PATH) + "' " + kTarget +
        " spin 1 100 > /dev/null 2> /tmp/err.$$\n"
        "echo status $?\n"
        "grep -c 'ERROR: \\[vesk-process-client-100\\] failed to create message queue' /tmp/err.$$\n"
        "rm -f /tmp/err.$$\n";
    const qltest::CommandResult result = qltest::runInMountNamespace(script, {}, {"-pf", "--mount-proc"});
    EXPECT_EQ(result.out, "status 0\n1\n") << result.err;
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
