// Linux processes and threads refreshed from /proc, checked against ps and
// /proc for target programs the tests start.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "Commands.h"
#include "LinuxTargets.h"
#include "LogCapture.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLProfile/QLThreadLinux.h"
#include "QLProfile/QLThreadLinuxKernel.h"
#include "TempDir.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

class LinuxProcessTest : public ProfileRegistryTest {};

// The machine's boot time (btime of /proc/stat).
boost::posix_time::ptime BootTime() {
    // The file is read word by word, so the numbers and names of the other lines pass through key
    // as well until the word btime turns up; the word after it is the value. Without a btime line
    // seconds stays 0 and the result is the start of 1970.
    std::istringstream lines(ReadFile("/proc/stat"));
    std::string key;
    long long seconds = 0;
    while (lines >> key) {
        if (key == "btime") {
            lines >> seconds;
            break;
        }
    }
    return boost::posix_time::from_time_t(static_cast<time_t>(seconds));
}

// Boot time plus the task's start in clock ticks over CLK_TCK.
boost::posix_time::ptime ProcStartTime(int task) {
    // Whole seconds and the remaining ticks are added separately so that the fraction survives the
    // integer division. With 100 ticks a second, 12345 ticks give 123 seconds and 45 * 1000000 /
    // 100 = 450000 microseconds.
    const long long ticks = std::stoll(StatField(task, 22));
    const long hz = sysconf(_SC_CLK_TCK);
    return BootTime() + boost::posix_time::seconds(static_cast<long>(ticks / hz)) +
           boost::posix_time::microseconds((ticks % hz) * 1000000LL / hz);
}

// The smaller time is taken from the larger, so the order of the arguments does not matter, and up
// to 1000 microseconds apart passes. The ASSERT leaves just this helper when the first time is
// unset; the calling test goes on.
void ExpectCloseTimes(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) {
    ASSERT_FALSE(a.is_not_a_date_time());
    const boost::posix_time::time_duration difference = a > b ? a - b : b - a;
    EXPECT_LE(difference.total_microseconds(), 1000) << a << " vs " << b;
}

struct PsLine {
    long pid, lwp, ppid, uid;
};

// ps lists the threads of the whole system and the loop keeps those of the one pid, one entry per
// thread. If ps gives no output the list is empty, so check its size before reading lines[0].
std::vector<PsLine> PsThreads(int pid) {
    const qltest::CommandResult ps = qltest::runCommand({"ps", "-eLo", "pid,lwp,ppid,uid", "--no-headers"});
    std::vector<PsLine> lines;
    std::istringstream in(ps.out);
    PsLine line;
    while (in >> line.pid >> line.lwp >> line.ppid >> line.uid)
        if (line.pid == pid) lines.push_back(line);
    return lines;
}

// Starts the target program with the wanted pid (clone3 with set_tid);
// the pid, or -1 with errno.
pid_t SpawnWithPid(pid_t wanted, const std::vector<std::string>& arguments) {
    // The kernel reads this structure by position: eleven 64-bit fields, 88 bytes, with the size
    // passed to the call. Fields must not be reordered or narrowed. Everything not set below stays
    // 0, and with flags 0 the child gets its own copy of the memory, as after fork.
    struct CloneArgs {
        uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size,
            cgroup;
    } args = {};
    pid_t tids[1] = {wanted};
    // With SIGCHLD as its exit signal the new process is an ordinary child, which a plain waitpid
    // can reap.
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uintptr_t>(tids);
    args.set_tid_size = 1;
    // The argument array is complete before the clone, so the child has nothing to allocate. The
    // pointers borrow the strings in arguments, and execve needs the null entry at the end.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const long pid = syscall(SYS_clone3, &args, sizeof args);
    // The child makes raw system calls and nothing else: a lock another thread held at the clone
    // would stay locked in its copy. execve returns on failure alone, and then SYS_exit ends the
    // child with 127 without running this program's exit handlers or the rest of the tests.
    if (pid == 0) {
        syscall(SYS_execve, argv[0], argv.data(), environ);
        syscall(SYS_exit, 127);
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

TEST_F(LinuxProcessTest, RefreshRegistersEveryThreadAsPsShowsIt) {
    Target target("threads", {"4"});
    ASSERT_TRUE(target.waitFor("ready"));
    QLThread::updateThreadList(false);
    const std::vector<PsLine> lines = PsThreads(target.pid());
    // The argument 4 counts the main thread too, so ps has to show four lines and not five. The
    // ASSERT also guards the reads of lines[0] below.
    ASSERT_EQ(lines.size(), 4u);
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid());
    ASSERT_TRUE(process);
    EXPECT_TRUE(boost::dynamic_pointer_cast<QLProcessLinux>(process));
    EXPECT_EQ(process->parentProcessId().nativeIdentifier(), lines[0].ppid);
    // The target is a direct child of this test program, which gives a second check of the parent
    // that does not depend on ps.
    EXPECT_EQ(process->parentProcessId().nativeIdentifier(), getpid());
    EXPECT_EQ(process->userIdentifier(), static_cast<uint32_t>(lines[0].uid));
    // The name has 17 characters, more than the 15 the kernel keeps as a task's command name, so
    // the full name is expected here and not the shortened one.
    EXPECT_EQ(process->name(), "ql_profile_target");
    EXPECT_EQ(process->executablePath(), QL_PROFILE_TARGET_PATH);
    EXPECT_EQ(process->properties().stringForKey(QLProcess::PROPERTY_PROCESS_TYPE), "user");
    ExpectCloseTimes(process->startTime(), ProcStartTime(target.pid()));
    EXPECT_TRUE(process->isRunning());

    QLThread::ThreadIdSet ids;
    QLThread::getThreadIdsForProcess(ids, process->processId(), false, false, false);
    EXPECT_EQ(ids.size(), lines.size());
    for (const PsLine& line : lines) {
        const boost::shared_ptr<QLThread> thread = QLThread::threadWithNativeIdentifier(target.pid(), line.lwp);
        ASSERT_TRUE(thread) << line.lwp;
        EXPECT_TRUE(boost::dynamic_pointer_cast<QLThreadLinux>(thread));
        EXPECT_EQ(thread->threadId().asProcessId(), process->processId());
        // The main thread is the one whose thread number equals the pid; the other three are
        // expected as "user".
        EXPECT_EQ(thread->properties().stringForKey(QLThread::PROPERTY_THREAD_TYPE),
                  line.lwp == line.pid ? "main" : "user");
        ExpectCloseTimes(thread->startTime(), ProcStartTime(static_cast<int>(line.lwp)));
        EXPECT_TRUE(thread->isRunning());
        EXPECT_TRUE(thread->exitTime().is_not_a_date_time());
    }
}

TEST_F(LinuxProcessTest, PerProcessRefreshAndLookUpsThatRefresh) {
    Target target("threads", {"3"});
    ASSERT_TRUE(target.waitFor("ready"));
    const QLProcessId& id = QLProcessIdFromNativeIdentifier(target.pid());
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(id, true);
    ASSERT_TRUE(process);
    EXPECT_EQ(QLProcess::updateProcessList(target.pid(), false), id);
    // Comparing the pointers shows that the refresh kept the registered object instead of putting
    // a new one in its place.
    EXPECT_EQ(QLProcess::processWithId(id), process);
    for (const PsLine& line : PsThreads(target.pid())) {
        const QLThreadId& tid = QLThreadIdFromNativeIdentifier(id, line.lwp);
        EXPECT_TRUE(QLThread::threadWithId(tid, true)) << line.lwp;
    }
    QLThread::ThreadIdSet ids;
    QLThread::getThreadIdsForProcess(ids, id, true, true, false);
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(LinuxProcessTest, InvalidPidRegistersNothing) {
    // Pid -1 must give an invalid id, and the listing after it shows that no process was
    // registered by the attempt. This relies on the registry being empty when the test starts.
    EXPECT_FALSE(QLProcess::updateProcessList(-1, false).isValid());
    QLProcess::ProcessIdSet ids;
    QLProcess::getProcessIdsForSystem(QLSystemId(), ids, false, false, false);
    EXPECT_TRUE(ids.empty());
}

TEST_F(LinuxProcessTest, ExitTimeIsSetOnceTheReapedTaskHasGone) {
    Target target("threads", {"2"});
    ASSERT_TRUE(target.waitFor("ready"));
    // The process and thread objects are fetched while the target lives; the rest of the test
    // watches these same two objects through its end.
    QLThread::updateThreadListForProcess(QLProcessIdFromNativeIdentifier(target.pid()), false);
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid());
    const boost::shared_ptr<QLThread> thread = QLThread::threadWithNativeIdentifier(target.pid(), target.pid());
    ASSERT_TRUE(process && thread);

    // A zombie still counts as running.
    target.child().makeZombie();
    // A zombie has ended but keeps its pid and its /proc entry until its parent reaps it, which is
    // the state the next checks need.
    ASSERT_EQ(TaskState(target.pid()), 'Z');
    EXPECT_TRUE(process->exitTime().is_not_a_date_time());
    EXPECT_TRUE(process->isRunning());
    EXPECT_TRUE(thread->exitTime().is_not_a_date_time());

    // Both bounds come from a clock of whole seconds, like the exit time. With a finer clock,
    // before could be 10.7 while an exit in the same second reads 10, and the comparison would
    // fail.
    const boost::posix_time::ptime before = boost::posix_time::second_clock::universal_time();
    target.child().end();
    const boost::posix_time::ptime exit = process->exitTime();
    const boost::posix_time::ptime threadExit = thread->exitTime();
    const boost::posix_time::ptime after = boost::posix_time::second_clock::universal_time();
    ASSERT_FALSE(exit.is_not_a_date_time());
    EXPECT_GE(exit, before);
    EXPECT_LE(exit, after);
    EXPECT_EQ(exit.time_of_day().fractional_seconds(), 0);
    ASSERT_FALSE(threadExit.is_not_a_date_time());
    EXPECT_EQ(threadExit.time_of_day().fractional_seconds(), 0);
    EXPECT_FALSE(process->isRunning());
    // Read again in a later second of the clock the exit time comes from.
    ASSERT_TRUE(
        waitUntil([&] { return boost::posix_time::second_clock::universal_time() > exit; }, std::chrono::seconds(10)));
    // A later second has begun by now, so an exit time taken afresh at each reading would differ;
    // equality shows that the first one was kept.
    EXPECT_EQ(process->exitTime(), exit);
    EXPECT_EQ(thread->exitTime(), threadExit);
}

TEST_F(LinuxProcessTest, KernelThreadsAreTypedKernel) {
    // pid 2 is the kernel's thread creator: no executable.
    const QLProcessId& id = QLProcessIdFromNativeIdentifier(2);
    // The test needs the machine's own pid numbering. In a separate pid namespace, pid 2 would be
    // some other task or none.
    ASSERT_TRUE(id.isValid());
    QLThread::updateThreadListForProcess(id, false);
    const boost::shared_ptr<QLThread> thread = QLThread::threadWithNativeIdentifier(2, 2);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->properties().stringForKey(QLThread::PROPERTY_THREAD_TYPE), "kernel");
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(id);
    ASSERT_TRUE(process);
    // With no executable to take a name from, the name is expected in square brackets, the form ps
    // uses as well.
    EXPECT_EQ(process->name(), "[kthreadd]");
    EXPECT_TRUE(process->executablePath().empty());
    ExpectCloseTimes(process->startTime(), ProcStartTime(2));

    // The kernel pseudo-thread: "idle" for process 0, "kernel" otherwise,
    // running on its own system only.
    const QLThreadLinuxKernel idle(ThreadId(ProcessId(0), 0));
    EXPECT_EQ(idle.properties().stringForKey(QLThread::PROPERTY_THREAD_TYPE), "idle");
    EXPECT_TRUE(idle.isRunning());
    const QLThreadLinuxKernel other(ThreadId(ProcessId(0, 5000, OtherSystem()), 7));
    EXPECT_FALSE(other.isRunning());
    const QLThreadLinuxKernel kernel(ThreadId(ProcessId(5), 5));
    EXPECT_EQ(kernel.properties().stringForKey(QLThread::PROPERTY_THREAD_TYPE), "kernel");
}

TEST_F(LinuxProcessTest, ObjectsMadeForEndedTasksAndFromRecords) {
    // A thread made with times keeps them and gets no type.
    const boost::posix_time::ptime start = Time("2020-01-02 03:04:05");
    // The id belongs to this running program, so a live task could be looked up; the checks show
    // that the given start is kept all the same.
    const QLThreadLinux recorded(QLThreadIdFromNativeIdentifier(QLProcessId::currentProcessId(), getpid()), start,
                                 boost::posix_time::not_a_date_time);
    EXPECT_EQ(recorded.startTime(), start);
    EXPECT_FALSE(recorded.properties().hasValueForKey(QLThread::PROPERTY_THREAD_TYPE));

    // An ended task keeps the name, path and start time it was given, and
    // its exit time is set at the first reading.
    Target target("threads", {"1"});
    ASSERT_TRUE(target.waitFor("ready"));
    // The id is taken while the target is alive, because it depends on the task's start time as
    // well as on the pid.
    const QLProcessId& id = QLProcessIdFromNativeIdentifier(target.pid());
    target.child().end();
    QLProcessLinux::ModuleAddrMap modules;
    const QLModuleId& module =
        QLModuleId::uniqueModuleId(QLFileId(ThisSystem(), "/lib/ql-a.so", 1UL), QLArchitecturePPC64);
    modules[module] = 0x400000;
    const QLProcessLinux ended(id, "given", "/given/path", start, boost::posix_time::not_a_date_time, modules,
                               QLProcess::SectionMap());
    EXPECT_EQ(ended.name(), "given");
    EXPECT_EQ(ended.executablePath(), "/given/path");
    EXPECT_EQ(ended.startTime(), start);
    EXPECT_FALSE(ended.exitTime().is_not_a_date_time());
    EXPECT_EQ(ended.moduleStartAddress(module), 0x400000u);

    // The debugger knows no module start yet: 0, and nothing is kept.
    QLProcessLinux live(QLProcessId::currentProcessId(), "", "");
    const QLModuleId& other =
        QLModuleId::uniqueModuleId(QLFileId(ThisSystem(), "/lib/ql-b.so", 1UL), QLArchitectureARM);
    EXPECT_EQ(live.moduleStartAddress(other), 0u);
    EXPECT_TRUE(live.moduleAddrMap().empty());
    live.setModuleStartAddress(other, 0x1000);
    EXPECT_EQ(live.moduleStartAddress(other), 0x1000u);
    // Setting a map replaces the whole content, so an empty map also drops the start set one step
    // before.
    live.setModuleAddrMap(QLProcessLinux::ModuleAddrMap());
    EXPECT_TRUE(live.moduleAddrMap().empty());
    EXPECT_TRUE(live.debugger());
    // Repeated calls must return the same debugger object, not a new one each time.
    EXPECT_EQ(live.debugger(), live.debugger());
    EXPECT_TRUE(live.isRunning());
}

TEST_F(LinuxProcessTest, AReusedPidAnswersTheNewerProcess) {
    Target first("threads", {"1"});
    ASSERT_TRUE(first.waitFor("ready"));
    const pid_t pid = first.pid();
    const boost::shared_ptr<QLProcess> older = QLProcess::processWithNativeIdentifier(pid, true);
    ASSERT_TRUE(older);
    const QLThreadId& olderThread = QLThreadIdFromNativeIdentifier(older->processId(), pid);
    ASSERT_TRUE(QLThread::threadWithId(olderThread, true));
    // This debugger exists before the pid is reused, while fresh below is made afterwards; both
    // have to notice that the pid now belongs to another task.
    const boost::shared_ptr<QLDebugger> olderDebugger = older->debugger();
    ASSERT_TRUE(olderDebugger->isProcessRunning());

    // A process id orders by its start second, so the newer task must start
    // in a later second than the first: wait until a task started now would.
    const boost::posix_time::ptime firstStart = older->startTime();
    const long firstSecond = (firstStart - LocalMachineBootTime()).total_seconds();
    ASSERT_TRUE(waitUntil(
        [&] {
            // CLOCK_BOOTTIME counts from boot, as the start times in /proc do. If the first task
            // started 500.9 seconds after boot, firstSecond is 500 and the wait ends once the
            // clock shows 501.
            timespec now{};
            clock_gettime(CLOCK_BOOTTIME, &now);
            return now.tv_sec > firstSecond;
        },
        std::chrono::seconds(10)));
    // The first process must be gone and reaped before its pid can be given out again. Ending it
    // after the wait keeps short the time in which an unrelated process could take the pid.
    first.child().end();
    qltest::TempDir dir;
    const pid_t reused = SpawnWithPid(pid, {QL_PROFILE_TARGET_PATH, "threads", dir.path() + "/report", "1"});
    // Choosing a pid takes privileges and kernel support, and the pid may have been taken
    // meanwhile, so a failed clone skips the test.
    if (reused < 0) GTEST_SKIP() << "clone3 with set_tid " << pid << " failed: " << strerror(errno);
    // No Target object owns this child, so the destructor ends and reaps it on each way out of the
    // test, a failed ASSERT included. The kill has to come first, or waitpid would wait for a
    // program still running.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{reused};
    ASSERT_EQ(reused, pid);
    ASSERT_TRUE(waitUntil([&] { return ReadFile(dir.path() + "/report").find("ready") != std::string::npos; },
                          std::chrono::seconds(10)));

    const boost::shared_ptr<QLProcess> newer = QLProcess::processWithNativeIdentifier(pid, true);
    ASSERT_TRUE(newer);
    EXPECT_NE(newer, older);
    EXPECT_GT(newer->processId().order(), older->processId().order());
    EXPECT_GT(newer->startTime(), firstStart);
    const boost::shared_ptr<QLThread> newerThread = QLThread::threadWithNativeIdentifier(pid, pid, true);
    ASSERT_TRUE(newerThread);
    EXPECT_EQ(newerThread->threadId().asProcessId(), newer->processId());

    // The older process has ended, for every way of asking.
    EXPECT_FALSE(older->isRunning());
    EXPECT_FALSE(older->exitTime().is_not_a_date_time());
    EXPECT_FALSE(olderDebugger->isProcessRunning());
    QLDebuggerLinux fresh(*older, false, false);
    EXPECT_FALSE(fresh.isProcessRunning());
    // The older thread id carries the same pid as the newer process. The attach must fail, and the
    // TracerPid of 0 read below shows that the newer process was not left traced.
    EXPECT_FALSE(fresh.attachThread(olderThread));
    EXPECT_FALSE(fresh.attach());
    EXPECT_EQ(StatusField(pid, "TracerPid"), "0");
    EXPECT_NE(TaskState(pid), 'T');
    EXPECT_TRUE(newer->isRunning());
}

TEST_F(LinuxProcessTest, LookUpsThatRefreshBesideWholeRefreshesFinish) {
    Target target("threads", {"4"});
    ASSERT_TRUE(target.waitFor("ready"));
    const std::vector<PsLine> lines = PsThreads(target.pid());
    ASSERT_EQ(lines.size(), 4u);
    const QLProcessId& id = QLProcessIdFromNativeIdentifier(target.pid());
    std::vector<const QLThreadId*> threadIds;
    // Just the addresses are kept, so the ids returned by reference must stay valid while the
    // workers refresh the registry.
    for (const PsLine& line : lines) threadIds.push_back(&QLThreadIdFromNativeIdentifier(id, line.lwp));

    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> workers;
    // The refreshing thread has to stay at index 0: it runs until stop is set, and the joiner
    // treats it apart from the four look-up threads.
    workers.emplace_back([&] {
        while (!stop) QLThread::updateThreadList(false);
    });
    for (int worker = 0; worker < 4; ++worker) {
        // worker is captured by value because the loop changes it while the threads run; the
        // shared objects are captured by reference and must outlive the threads.
        workers.emplace_back([&, worker] {
            for (int round = 0; round < 20; ++round) {
                // The offset makes the workers ask for different threads in the same round: worker
                // 1 goes through indexes 1, 2, 3, 0 and starts again.
                const QLThreadId& thread = *threadIds[(worker + round) % threadIds.size()];
                if (!QLProcess::processWithNativeIdentifier(target.pid(), true)) ++misses;
                if (!QLProcess::processWithId(id, true)) ++misses;
                if (!QLThread::threadWithId(thread, true)) ++misses;
                // The look-up by number runs in every fifth round, shifted by worker: worker 1
                // does it in rounds 1, 6, 11 and 16.
                if (round % 5 == worker % 5 &&
                    !QLThread::threadWithNativeIdentifier(target.pid(), thread.nativeIdentifier(), true))
                    ++misses;
                QLThread::ThreadIdSet ids;
                QLThread::getThreadIdsForProcess(ids, id, true, true, false);
                // The target's threads do not change, so a set of another size means that a
                // look-up saw a list half refreshed.
                if (ids.size() != threadIds.size()) ++misses;
            }
        });
    }
    std::promise<void> finished;
    // join has no time limit, so a separate thread does the joining and the test waits on the
    // promise instead, for at most 120 seconds.
    std::thread joiner([&] {
        // The look-up threads are joined first so that whole refreshes go on beside them to the
        // end. stop must be set before workers[0] is joined, or that join would not return.
        for (size_t i = 1; i < workers.size(); ++i) workers[i].join();
        stop = true;
        workers[0].join();
        finished.set_value();
    });
    const bool done = finished.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    if (!done) {
        ADD_FAILURE() << "look-ups and refreshes did not finish: a deadlock";
        // Threads that are stuck cannot be joined and still use the locals of this test by
        // reference, so returning is not possible; abort ends the whole test program.
        std::abort();
    }
    joiner.join();
    EXPECT_EQ(misses, 0);
}
