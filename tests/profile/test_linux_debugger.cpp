// The Linux debugger on target programs the tests start: signals, attaching
// with a bounded wait, and memory read and written through /proc/<pid>/mem,
// each compared with what /proc and dd show.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "LinuxTargets.h"
#include "LogCapture.h"
#include "ProcTasks.h"
#include "ProfileTestSupport.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLProfile/QLProcessLinux.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

class LinuxDebuggerTest : public ProfileRegistryTest {
protected:
    // The registered process of the target and its debugger.
    QLDebuggerLinux& debuggerOf(const Target& target) {
        process_ = QLProcess::processWithNativeIdentifier(target.pid(), true);
        EXPECT_TRUE(process_);
        debugger_ = boost::dynamic_pointer_cast<QLDebuggerLinux>(process_->debugger());
        EXPECT_TRUE(debugger_);
        return *debugger_;
    }
    const QLThreadId& mainThread(const Target& target) {
        return QLThreadIdFromNativeIdentifier(QLProcessIdFromNativeIdentifier(target.pid()), target.pid());
    }

    boost::shared_ptr<QLProcess> process_;
    boost::shared_ptr<QLDebuggerLinux> debugger_;
};

// Whether no task of the process is traced or stopped.
void ExpectUntracedAndRunning(int pid, const std::string& after) {
    for (long task : qltest::taskIds(pid)) {
        EXPECT_EQ(StatusField(static_cast<int>(task), "TracerPid"), "0") << after << ", task " << task;
        const char state = TaskState(static_cast<int>(task));
        EXPECT_TRUE(state == 'S' || state == 'R') << after << ", task " << task << " in state " << state;
    }
}

// Whether no task of the process still alive is traced or stopped; tasks
// that end while they are looked at are passed over.
void ExpectNoneHeld(int pid, const std::string& after) {
    for (long task : qltest::taskIds(pid)) {
        const std::string tracer = StatusField(static_cast<int>(task), "TracerPid");
        const char state = TaskState(static_cast<int>(task));
        EXPECT_TRUE(tracer == "0" || tracer.empty()) << after << ", task " << task << " traced by " << tracer;
        EXPECT_TRUE(state != 't' && state != 'T') << after << ", task " << task << " in state " << state;
    }
}

// The bytes dd reads from /proc/<pid>/mem at the address.
std::string DdMemory(int pid, uint64_t address, size_t size) {
    return qltest::runCommand({"dd", "if=/proc/" + std::to_string(pid) + "/mem", "bs=" + std::to_string(size),
                               "count=1", "iflag=skip_bytes", "skip=" + std::to_string(address), "status=none"})
        .out;
}

// The descriptors of this program open on /proc/<pid>/mem.
std::vector<int> MemoryDescriptors(int pid) {
    std::vector<int> found;
    const std::string wanted = "/proc/" + std::to_string(pid) + "/mem";
    DIR* directory = opendir("/proc/self/fd");
    if (!directory) return found;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        char target[256];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == wanted)
            found.push_back(std::stoi(entry->d_name));
    }
    closedir(directory);
    return found;
}

}  // namespace

TEST_F(LinuxDebuggerTest, MemoryReadsAndWritesReachTheTarget) {
    Target target("memory");
    ASSERT_TRUE(target.waitFor("ready"));
    QLDebuggerLinux& debugger = debuggerOf(target);
    const QLThreadId& thread = mainThread(target);

    const uint64_t marker = target.value("marker");
    char bytes[32] = {};
    ASSERT_TRUE(debugger.readMemory(bytes, marker, sizeof bytes, thread));
    EXPECT_EQ(std::string(bytes, sizeof bytes), DdMemory(target.pid(), marker, sizeof bytes));
    EXPECT_EQ(std::string(bytes), "QLMARKER-memory-of-the-target!!");
    ExpectUntracedAndRunning(target.pid(), "a read");

    // Each read sees the target as it is now.
    const uint64_t counter = target.value("counter");
    uint64_t first = 0, second = 0;
    ASSERT_TRUE(debugger.readMemory(&first, counter, sizeof first, thread));
    EXPECT_TRUE(
        waitUntil([&] { return debugger.readMemory(&second, counter, sizeof second, thread) && second != first; },
                  std::chrono::seconds(10)));
    ExpectUntracedAndRunning(target.pid(), "two reads");
    // The reads share one descriptor, opened for reading and writing.
    const std::vector<int> descriptors = MemoryDescriptors(target.pid());
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(fcntl(descriptors[0], F_GETFL) & O_ACCMODE, O_RDWR);

    // A write is in the target when writeMemory answers.
    const uint64_t value = 4242;
    ASSERT_TRUE(debugger.writeMemory(target.value("flag"), &value, sizeof value, thread));
    EXPECT_TRUE(target.waitFor("seen 4242"));
    ExpectUntracedAndRunning(target.pid(), "a write");

    // The target still runs: its counter grows.
    uint64_t later = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string now = DdMemory(target.pid(), counter, sizeof later);
            if (now.size() != sizeof later) return false;
            memcpy(&later, now.data(), sizeof later);
            return later > second;
        },
        std::chrono::seconds(10)));
}

TEST_F(LinuxDebuggerTest, MemoryAccessesThatCannotBeDone) {
    Target target("memory");
    ASSERT_TRUE(target.waitFor("ready"));
    QLDebuggerLinux& debugger = debuggerOf(target);
    const QLThreadId& thread = mainThread(target);
    const uint64_t marker = target.value("marker");
    alignas(8) char bytes[16] = {};

    qltest::LogCapture capture;
    // Nothing to transfer is no whole transfer.
    EXPECT_FALSE(debugger.readMemory(bytes, marker, 0, thread));
    EXPECT_FALSE(debugger.writeMemory(marker, bytes, 0, thread));
    // An unmapped page.
    EXPECT_FALSE(debugger.readMemory(bytes, 0x1000, 8, thread));
    EXPECT_FALSE(debugger.writeMemory(0x1000, bytes, 8, thread));
    // A thread that does not exist is never attached: no error entry.
    EXPECT_FALSE(debugger.readMemory(bytes, marker, 8, QLThreadId::invalidThreadId()));
    std::string log = capture.stop();
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

    // From 2^63 up: read word by word with ptrace, refused for writing.
    qltest::LogCapture high;
    EXPECT_FALSE(debugger.readMemory(bytes, 0x8000000000000000ull, 8, thread));
    EXPECT_FALSE(debugger.writeMemory(0x8000000000000000ull, bytes, 8, thread));
    log = high.stop();
    EXPECT_NE(log.find("ERROR: failed to PTRACE_PEEKDATA at address 0x8000000000000000 in "), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: failed to seek to memory address 0x8000000000000000 in "), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid argument"), std::string::npos) << log;
    EXPECT_NE(log.find("[Linux/QLDebuggerLinux:"), std::string::npos) << log;

    ExpectUntracedAndRunning(target.pid(), "failed accesses");
    // The process still reads after all of it.
    EXPECT_TRUE(debugger.readMemory(bytes, marker, 8, thread));
}

// The threads of a process read its memory through one descriptor; one that
// another thread opened before the process executed a program is opened
// again through the thread that reads.
TEST_F(LinuxDebuggerTest, EveryThreadReadsThroughOneMemoryFile) {
    Target target("threads", {"3"});
    ASSERT_TRUE(target.waitFor("ready"));
    QLDebuggerLinux& debugger = debuggerOf(target);
    const uint64_t marker = target.value("marker");
    const std::vector<long> tasks = qltest::taskIds(target.pid());
    ASSERT_EQ(tasks.size(), 3u);
    for (long task : tasks) {
        char bytes[32] = {};
        const QLThreadId& thread = QLThreadIdFromNativeIdentifier(QLProcessIdFromNativeIdentifier(target.pid()), task);
        ASSERT_TRUE(debugger.readMemory(bytes, marker, sizeof bytes, thread)) << task;
        EXPECT_EQ(std::string(bytes), "QLMARKER-memory-of-the-target!!") << task;
    }
    std::size_t descriptors = 0;
    for (long task : tasks) descriptors += MemoryDescriptors(static_cast<int>(task)).size();
    EXPECT_EQ(descriptors, 1u);
    ExpectUntracedAndRunning(target.pid(), "reads through every thread");

    // Read through the second thread, which the program's exec ends.
    qltest::TempDir dir;
    const std::string go = dir.path() + "/go";
    Target executing("exec", {go});
    ASSERT_TRUE(executing.waitFor("ready"));
    QLDebuggerLinux& reader = debuggerOf(executing);
    const QLThreadId& other = QLThreadIdFromNativeIdentifier(QLProcessIdFromNativeIdentifier(executing.pid()),
                                                             static_cast<long>(executing.value("thread")));
    char bytes[32] = {};
    ASSERT_TRUE(reader.readMemory(bytes, executing.value("marker"), sizeof bytes, other));
    EXPECT_EQ(std::string(bytes), "QLMARKER-memory-of-the-target!!");
    ASSERT_EQ(qltest::runCommand({"touch", go}).status, 0);
    // The program it runs reports its marker again.
    ASSERT_TRUE(executing.waitFor("counter"));
    const uint64_t executed = executing.nthValue("marker", 1);
    ASSERT_NE(executed, 0u);
    char after[32] = {};
    ASSERT_TRUE(reader.readMemory(after, executed, sizeof after, mainThread(executing)));
    EXPECT_EQ(std::string(after), "QLMARKER-memory-of-the-target!!");
    EXPECT_EQ(std::string(after), DdMemory(executing.pid(), executed, sizeof after).c_str());
}

TEST_F(LinuxDebuggerTest, AttachingEveryThreadAndDetachingThem) {
    Target target("threads", {"3"});
    ASSERT_TRUE(target.waitFor("ready"));
    QLDebuggerLinux& debugger = debuggerOf(target);
    ASSERT_TRUE(debugger.attach());
    const std::vector<long> tasks = qltest::taskIds(target.pid());
    ASSERT_EQ(tasks.size(), 3u);
    for (long task : tasks) {
        EXPECT_NE(StatusField(static_cast<int>(task), "TracerPid"), "0") << task;
        EXPECT_EQ(TaskState(static_cast<int>(task)), 't') << task;
    }
    EXPECT_TRUE(debugger.detach());
    ExpectUntracedAndRunning(target.pid(), "detach");
    // Detaching a thread that is not attached fails.
    EXPECT_FALSE(debugger.detachThread(mainThread(target)));
}

// Threads that start and end all the time: once attach() is done every
// thread still there is stopped and traced, threads started meanwhile
// included; after detach(), and after a capture of every stack at once, none
// is left traced or stopped.
TEST_F(LinuxDebuggerTest, AttachingThreadsThatStartAndEndMeanwhile) {
    Target target("churn", {"3"});
    ASSERT_TRUE(target.waitFor("ready"));
    QLDebuggerLinux& debugger = debuggerOf(target);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(debugger.attach());
        for (long task : qltest::taskIds(target.pid())) {
            const char state = TaskState(static_cast<int>(task));
            EXPECT_EQ(state, 't') << task;
            EXPECT_NE(StatusField(static_cast<int>(task), "TracerPid"), "0") << task << " in state " << state;
        }
        EXPECT_TRUE(debugger.detach());
        ExpectNoneHeld(target.pid(), "detach");
        QLDebugger::CallStackMap stacks;
        EXPECT_TRUE(debugger.getProcessCallStacks(stacks, 4));
        ExpectNoneHeld(target.pid(), "capture");
    }
}

TEST_F(LinuxDebuggerTest, SignalsAndRunningState) {
    Target target("threads", {"2"});
    ASSERT_TRUE(target.waitFor("ready"));
    QLDebuggerLinux& debugger = debuggerOf(target);
    const QLThreadId& thread = mainThread(target);
    EXPECT_TRUE(debugger.isProcessRunning());
    EXPECT_TRUE(debugger.isThreadRunning(thread));
    EXPECT_FALSE(debugger.isThreadRunning(ThreadId(process_->processId(), 0x7FFFFFF0)));

    ASSERT_TRUE(debugger.suspendProcess());
    EXPECT_TRUE(waitUntil([&] { return TaskState(target.pid()) == 'T'; }, std::chrono::seconds(5)));
    ASSERT_TRUE(debugger.resumeProcess());
    EXPECT_TRUE(waitUntil([&] { return TaskState(target.pid()) != 'T'; }, std::chrono::seconds(5)));

    ASSERT_TRUE(debugger.terminateProcess());
    target.child().end();
    EXPECT_FALSE(debugger.isProcessRunning());
    EXPECT_FALSE(debugger.isThreadRunning(thread));
    EXPECT_FALSE(debugger.suspendProcess());
    EXPECT_FALSE(debugger.suspendThread(thread));
    EXPECT_FALSE(debugger.isProcessRunning());
}

// A pid given to a newer task between a look-up and a signal: the id names
// a task that started earlier, so nothing reaches the task now at the pid.
TEST_F(LinuxDebuggerTest, APidReusedByANewerTaskIsNotSignalled) {
    Target target("threads", {"2"});
    ASSERT_TRUE(target.waitFor("ready"));
    const QLProcessId& live = QLProcessIdFromNativeIdentifier(target.pid());
    ASSERT_TRUE(live.isValid());
    const QLProcessId earlier(live.asSystemId(), target.pid(), live.order() - 5);
    QLProcessLinux old(earlier, "old", "");
    QLDebugger& debugger = *old.debugger();
    const std::vector<long> tasks = qltest::taskIds(target.pid());
    ASSERT_EQ(tasks.size(), 2u);
    const QLThreadId oldThread(earlier, tasks[1], live.order() - 5);
    EXPECT_FALSE(debugger.suspendThread(oldThread));
    EXPECT_FALSE(debugger.terminateThread(oldThread));
    EXPECT_FALSE(debugger.suspendProcess());
    EXPECT_FALSE(debugger.terminateProcess());
    EXPECT_FALSE(debugger.isProcessRunning());
    // Still running, neither stopped nor killed.
    ExpectUntracedAndRunning(target.pid(), "signals to an earlier task of the pid");

    // The task's own ids reach it.
    QLDebuggerLinux& current = debuggerOf(target);
    const QLThreadId& thread = QLThreadIdFromNativeIdentifier(live, tasks[1]);
    ASSERT_TRUE(current.suspendThread(thread));
    EXPECT_TRUE(
        qltest::waitUntil([&] { return TaskState(static_cast<int>(tasks[1])) == 'T'; }, std::chrono::seconds(5)));
    ASSERT_TRUE(current.resumeThread(thread));
    EXPECT_TRUE(
        qltest::waitUntil([&] { return TaskState(static_cast<int>(tasks[1])) != 'T'; }, std::chrono::seconds(5)));
}

// Asked for pid 0 before its kernel process exists, a fresh program makes no
// user process of it; the kernel process made afterwards has its sections;
// no signal operation reaches pid 0 or a negative pid (the probe runs in its
// own process group, which kill(0, ...) would end).
TEST_F(LinuxDebuggerTest, PidZeroIsTheKernelAndNoSignalReachesAProcessGroup) {
    QLTEST_SKIP_IF(qltest::missingTool("strace", "strace"));
    QLTEST_SKIP_IF(qltest::missingTool("setsid", "util-linux"));
    QLTEST_SKIP_IF(qltest::missingRoot("reading the kernel's symbol addresses"));
    qltest::TempDir dir;
    const std::string trace = dir.path() + "/trace";
    const qltest::CommandResult run =
        qltest::runCommand({"setsid", "-w", "strace", "-f", "-qq", "-o", trace, "-e",
                            "trace=kill,tkill,tgkill,pidfd_send_signal", QL_PID_ZERO_PROBE_PATH},
                           {{"ASAN_OPTIONS", std::string("detect_leaks=0")}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("native-before null\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("id-before null\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("name-before 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("native-after kernel\n"), std::string::npos) << run.out;
    const std::size_t kernel = run.out.find("kernel kernel ");
    ASSERT_NE(kernel, std::string::npos) << run.out;
    EXPECT_GT(std::stol(run.out.substr(kernel + 14)), 0) << "the kernel process has no sections: " << run.out;
    for (const char* pid : {"0", "-1", "-7"})
        EXPECT_NE(run.out.find(std::string("signals ") + pid + " 0\n"), std::string::npos) << run.out;
    // No kill of a pid at or below 0, and no thread signal to a tid there.
    const std::string calls = ReadFile(trace);
    for (const std::string& line : qltest::lines(calls)) {
        const std::size_t open = line.find("kill(");
        if (open == std::string::npos) continue;
        const std::string first = line.substr(open + 5, line.find_first_of(",)", open) - open - 5);
        EXPECT_GT(std::stol(first), 0) << line;
        if (line.find("tgkill(") != std::string::npos) {
            const std::size_t comma = line.find(", ", open);
            EXPECT_GT(std::stol(line.substr(comma + 2)), 0) << line;
        }
    }
}

// A vfork parent cannot stop until its child has gone: the attach gives up
// within its bound, and the library's tracer detaches the thread once the
// stop comes, whether the debugger still exists or not.
TEST_F(LinuxDebuggerTest, AThreadThatCannotStopIsReleasedLater) {
    const int childSleep = QLDebuggerLinux::ATTACH_STOP_TIMEOUT_MS + 1500;
    for (const bool destroyFirst : {false, true}) {
        SCOPED_TRACE(destroyFirst ? "debugger destroyed before the child exits" : "debugger kept");
        Target target("vfork", {std::to_string(childSleep)});
        ASSERT_TRUE(target.waitFor("child "));
        const QLProcessId& id = QLProcessIdFromNativeIdentifier(target.pid());
        std::unique_ptr<QLProcessLinux> process(new QLProcessLinux(id, "", ""));
        std::unique_ptr<QLDebuggerLinux> debugger(new QLDebuggerLinux(*process, false, false));

        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(debugger->attachThread(QLThreadIdFromNativeIdentifier(id, target.pid())));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_LE(waited, std::chrono::milliseconds(QLDebuggerLinux::ATTACH_STOP_TIMEOUT_MS + 1000));
        EXPECT_TRUE(target.find("resumed").empty()) << "the child ended before the attach gave up";

        if (destroyFirst) {
            debugger.reset();
            process.reset();
        }
        ASSERT_TRUE(target.waitFor("resumed", std::chrono::milliseconds(childSleep + 5000)));
        EXPECT_TRUE(waitUntil(
            [&] {
                const char state = TaskState(target.pid());
                return (state == 'S' || state == 'R') && StatusField(target.pid(), "TracerPid") == "0";
            },
            std::chrono::seconds(2)))
            << "state " << TaskState(target.pid()) << ", TracerPid " << StatusField(target.pid(), "TracerPid");
    }
}
