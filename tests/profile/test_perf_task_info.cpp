// The perf back end's task bookkeeping against the process and thread
// registries: records found and linked by (pid, tid) and by (comm, tid),
// tasks the registries lack made and registered, and the kernel's task.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "Linux/QLPerfTaskInfoManager.h"
#include "LogCapture.h"
#include "LogSwitches.h"
#include "ParkedThreads.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLThreadLinuxKernel.h"

using namespace Quellora;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A pid that no process holds now: a child that has ended and been reaped.
int endedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

class PerfTaskInfoTest : public ProfileTest::ProfileRegistryTest {
protected:
    boost::shared_ptr<QLSessionConfig> config_{new QLSessionConfig()};
    QLPerfTaskInfoManager manager_{config_};
};

TEST_F(PerfTaskInfoTest, AnUnknownTaskIsRegisteredAsProcessAndThread) {
    const int pid = endedPid();
    ASSERT_FALSE(QLProcess::processWithNativeIdentifier(pid));
    qltest::LogSwitches switches;
    _QLLogDebug = true;
    qltest::LogCapture capture;
    QLPerfTaskInfo* info = manager_.findAddTaskInfo(pid, pid + 1, "gone");
    const std::string log = capture.stop();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pid, pid);
    EXPECT_EQ(info->tid, pid + 1);
    EXPECT_EQ(info->comm, "gone");
    ASSERT_TRUE(info->threadId && info->threadId->isValid());

    const QLProcessId& processId = info->threadId->asProcessId();
    EXPECT_EQ(processId.asSystemId(), QLSystemId::currentSystemId());
    EXPECT_EQ(processId.order(), QLProcessId(QLSystemId::currentSystemId(), pid, LocalMachineBootTime()).order());
    EXPECT_EQ(info->threadId->order(), processId.order());
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(processId);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->name(), "gone");
    EXPECT_EQ(process->executablePath(), "");
    ASSERT_TRUE(QLThread::threadWithId(*info->threadId));
    EXPECT_TRUE(contains(log, "registered missing process: ")) << log;
    EXPECT_TRUE(contains(log, "registered missing thread: ")) << log;

    // Both maps hold a record; the answer is the comm map's.
    ASSERT_EQ(manager_.idMap().size(), 1u);
    ASSERT_EQ(manager_.commMap().size(), 1u);
    EXPECT_EQ(manager_.commMap().begin()->second.get(), info);
    EXPECT_NE(manager_.idMap().begin()->second.get(), info);
    EXPECT_EQ(manager_.idMap().begin()->first, QLPerfTaskInfoManager::IdKey(pid, pid + 1));

    // Seen again, nothing is registered anew.
    qltest::LogCapture again;
    EXPECT_EQ(manager_.findAddTaskInfo(pid, pid + 1, "gone"), manager_.idMap().begin()->second.get());
    EXPECT_FALSE(contains(again.stop(), "registered missing"));
}

TEST_F(PerfTaskInfoTest, ALiveThreadKeepsTheRegistrysId) {
    qltest::ParkedThreads parked(1);
    QLThread::updateThreadListForProcess(QLProcessId::currentProcessId(), false);
    const int tid = static_cast<int>(::syscall(SYS_gettid));
    const boost::shared_ptr<QLThread> thread = QLThread::threadWithNativeIdentifier(::getpid(), tid);
    ASSERT_TRUE(thread);
    QLPerfTaskInfo* info = manager_.findAddTaskInfo(::getpid(), tid, "");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->threadId, &thread->threadId());
    EXPECT_EQ(info->comm, "");
    EXPECT_TRUE(manager_.commMap().empty());
    // The same task without a name: the id map's record as it is.
    EXPECT_EQ(manager_.findAddTaskInfo(::getpid(), tid, ""), info);
    EXPECT_TRUE(manager_.commMap().empty());
}

TEST_F(PerfTaskInfoTest, NamesArriveLaterAndAreNeverOverwritten) {
    const int pid = endedPid();
    QLPerfTaskInfo* first = manager_.findAddTaskInfo(pid, pid, "");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(manager_.commMap().empty());

    // A comm record for the task: linked under (comm, tid), name filled in.
    qltest::LogSwitches switches;
    _QLLogDebug = true;
    qltest::LogCapture capture;
    EXPECT_EQ(manager_.findAddTaskInfo(pid, pid, "one"), first);
    EXPECT_TRUE(contains(capture.stop(), "filled in missing comm for task info"));
    EXPECT_EQ(first->comm, "one");
    ASSERT_EQ(manager_.commMap().count({"one", pid}), 1u);

    // Without a name: the record with its name.
    EXPECT_EQ(manager_.findAddTaskInfo(pid, pid, "")->comm, "one");
    // A new name: the first stays; the new key gets a copy carrying it.
    EXPECT_EQ(manager_.findAddTaskInfo(pid, pid, "two"), first);
    EXPECT_EQ(first->comm, "one");
    ASSERT_EQ(manager_.commMap().count({"two", pid}), 1u);
    const QLPerfTaskInfo* copy = manager_.commMap().at({"two", pid}).get();
    EXPECT_NE(copy, first);
    EXPECT_EQ(copy->comm, "one");
    EXPECT_EQ(copy->threadId, first->threadId);

    // Known by both keys: the id map's record.
    EXPECT_EQ(manager_.findAddTaskInfo(pid, pid, "two"), first);
    // Known only by name: the comm map's record, linked under the thread's
    // process id.
    EXPECT_EQ(manager_.findAddTaskInfo(-1, pid, "two"), copy);
}

// Names follow the records' times, not their order in the files: a fork
// hands the child the name its parent has then, a COMM record names its task
// from its time on. A process made after its fork is named so at once; once
// the files are read, an ended process takes its main thread's last name
// and a live one keeps the name /proc gives it.
TEST_F(PerfTaskInfoTest, EndedProcessesTakeTheirMainThreadsLastName) {
    const int parent = endedPid(), execed = endedPid(), forked = endedPid(), orphan = endedPid(), unknown = endedPid(),
              self = ::getpid();
    QLThread::updateThreadListForProcess(QLProcessId::currentProcessId(), false);
    const boost::shared_ptr<QLProcess> own = QLProcess::processWithId(QLProcessId::currentProcessId());
    ASSERT_TRUE(own);
    const std::string ownName = own->name();
    const auto nameOf = [this](int pid) {
        const QLPerfTaskInfo* task = manager_.findAddTaskInfo(pid, pid, "");
        const boost::shared_ptr<QLProcess> process =
            task && task->threadId ? QLProcess::processWithId(task->threadId->asProcessId()) : nullptr;
        return process ? process->name() : std::string("(none)");
    };

    // Known by a full name before the kernel's cut of it comes.
    const int longer = endedPid();
    ASSERT_NE(manager_.findAddTaskInfo(longer, longer, "a-longer-program"), nullptr);

    // In file order.
    manager_.noteComm(longer, longer, "a-longer-progra", 5);
    manager_.noteComm(execed, execed, "execed", 30);  // before its fork
    manager_.noteComm(parent, parent, "first", 10);
    manager_.noteFork(execed, execed, parent, parent, 20);
    manager_.noteFork(forked, forked, parent, parent, 40);
    manager_.noteFork(forked, forked + 1, forked, forked, 50);
    manager_.noteComm(forked, forked + 1, "thread", 55);  // its second thread alone
    manager_.noteComm(parent, parent, "second", 60);
    manager_.noteFork(orphan, orphan, unknown, unknown, 65);
    manager_.noteComm(self, self, "not-this", 70);

    ASSERT_NE(manager_.findAddTaskInfo(forked, forked + 1, ""), nullptr);
    EXPECT_EQ(nameOf(forked), "first");
    EXPECT_EQ(nameOf(execed), "first");
    for (const int pid : {parent, orphan, self}) ASSERT_NE(manager_.findAddTaskInfo(pid, pid, ""), nullptr);
    manager_.nameEndedProcesses();
    const struct {
        int pid;
        const char* name;
    } cases[] = {{parent, "second"}, {execed, "execed"}, {forked, "first"}, {orphan, ""}, {longer, "a-longer-program"}};
    for (const auto& c : cases) EXPECT_EQ(nameOf(c.pid), c.name) << c.pid;
    EXPECT_EQ(nameOf(self), ownName);
}

TEST_F(PerfTaskInfoTest, ATidAloneMatchesTheLowestPid) {
    const int low = 40001, high = 40002, tid = 40003;
    ASSERT_NE(manager_.findAddTaskInfo(high, tid, ""), nullptr);
    QLPerfTaskInfo* lowRecord = manager_.findAddTaskInfo(low, tid, "");
    ASSERT_NE(lowRecord, nullptr);
    qltest::LogSwitches switches;
    _QLLogDebug = true;
    qltest::LogCapture capture;
    EXPECT_EQ(manager_.findAddTaskInfo(-1, tid, "switcher"), lowRecord);
    EXPECT_TRUE(
        contains(capture.stop(), "matched task info for tid:40003 pid:-1 comm:switcher on tid alone - exited task?"));
    EXPECT_EQ(lowRecord->comm, "switcher");
    ASSERT_EQ(manager_.commMap().count({"switcher", tid}), 1u);
    EXPECT_EQ(manager_.commMap().at({"switcher", tid})->pid, low);
    // Linked now: found by name without the walk.
    qltest::LogCapture second;
    EXPECT_NE(manager_.findAddTaskInfo(-1, tid, "switcher"), nullptr);
    EXPECT_FALSE(contains(second.stop(), "on tid alone"));
}

TEST_F(PerfTaskInfoTest, LookUpsByIdsAnswerTheIdMapsRecord) {
    // Two processes that held the same thread id in turn, asked for in
    // alternation: each answer is its own key's record.
    const int first = 40011, second = 40012, tid = 40013;
    QLPerfTaskInfo* const a = manager_.findAddTaskInfo(first, tid, "");
    QLPerfTaskInfo* const b = manager_.findAddTaskInfo(second, tid, "");
    ASSERT_TRUE(a && b);
    ASSERT_NE(a, b);
    const int order[] = {first, second, second, first, first, second};
    for (const int pid : order) {
        EXPECT_EQ(manager_.findAddTaskInfo(pid, tid, ""), manager_.idMap().at({pid, tid}).get()) << pid;
        EXPECT_EQ(manager_.findAddTaskInfo(pid, tid, "")->pid, pid);
    }

    // A key linked from a record found by name answers that link.
    const int named = 40021, other = 40022, namedTid = 40023;
    ASSERT_NE(manager_.findAddTaskInfo(named, namedTid, "named"), nullptr);
    ASSERT_NE(manager_.findAddTaskInfo(other, namedTid, "named"), nullptr);
    ASSERT_EQ(manager_.idMap().count({other, namedTid}), 1u);
    EXPECT_EQ(manager_.findAddTaskInfo(other, namedTid, ""), manager_.idMap().at({other, namedTid}).get());

    // Cleared: the record last answered is not answered again.
    manager_.findAddTaskInfo(first, tid, "");
    manager_.clear();
    QLPerfTaskInfo* const again = manager_.findAddTaskInfo(first, tid, "");
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(manager_.idMap().size(), 1u);
    EXPECT_EQ(again, manager_.idMap().at({first, tid}).get());
}

TEST_F(PerfTaskInfoTest, TooLittleToGoOnGivesAWarningAndNothing) {
    const int ended = endedPid();
    const struct {
        int pid, tid;
        const char* comm;
    } cases[] = {{-1, ended, "nobody"}, {0, ended, "nobody"}, {ended, -1, "nobody"}, {-1, -1, ""}};
    for (const auto& c : cases) {
        qltest::LogCapture capture;
        EXPECT_EQ(manager_.findAddTaskInfo(c.pid, c.tid, c.comm), nullptr) << c.pid << " " << c.tid;
        const std::string expected = "insufficient information to create task info for tid:" + std::to_string(c.tid) +
                                     " pid:" + std::to_string(c.pid) + " comm:" + c.comm;
        const std::string log = capture.stop();
        EXPECT_TRUE(contains(log, "WARNING: " + expected)) << log;
    }
    EXPECT_TRUE(manager_.idMap().empty());
    EXPECT_TRUE(manager_.commMap().empty());
    EXPECT_FALSE(QLProcess::processWithNativeIdentifier(ended));
}

TEST_F(PerfTaskInfoTest, TheKernelsTaskTakesItsNameLater) {
    // This machine's kernel process is made once per process; an earlier
    // test's flush may have dropped it and its thread from the registries.
    const boost::shared_ptr<QLProcess> kernelProcess =
        QLProcess::kernelProcessForSystem(QLSystemId::currentSystemId(), false);
    ASSERT_TRUE(kernelProcess);
    QLProcess::registerOrGetProcess(kernelProcess);
    QLThread::flushRegisteredThreads();
    qltest::LogSwitches switches;
    _QLLogDebug = true;
    {
        // Without a thread: nothing entered, nothing logged.
        qltest::LogCapture capture;
        manager_.addKernelTaskInfo(false);
        EXPECT_EQ(capture.stop(), "");
        EXPECT_TRUE(manager_.idMap().empty());
    }
    QLThread::registerOrGetThread(boost::shared_ptr<QLThread>(
        new QLThreadLinuxKernel(QLThreadId::uniqueThreadId(kernelProcess->processId(), 0, LocalMachineBootTime()))));
    qltest::LogCapture capture;
    manager_.addKernelTaskInfo(false);
    EXPECT_TRUE(contains(capture.stop(), "added kernel thread pid:0 tid:0"));
    ASSERT_EQ(manager_.idMap().size(), 1u);
    EXPECT_TRUE(manager_.commMap().empty());
    QLPerfTaskInfo* kernel = manager_.idMap().begin()->second.get();
    EXPECT_EQ(kernel->comm, "");
    ASSERT_TRUE(kernel->threadId);
    EXPECT_EQ(kernel->threadId->asProcessId(),
              QLProcess::kernelProcessForSystem(QLSystemId::currentSystemId())->processId());

    EXPECT_EQ(manager_.findAddTaskInfo(0, 0, "swapper/0"), kernel);
    EXPECT_EQ(kernel->comm, "swapper/0");
    // Entered again: the record stays (with its name).
    manager_.addKernelTaskInfo(false);
    EXPECT_EQ(manager_.idMap().begin()->second.get(), kernel);
    EXPECT_EQ(kernel->comm, "swapper/0");
}

TEST_F(PerfTaskInfoTest, SetConfigAndClearEmptyBothMaps) {
    const int pid = endedPid();
    ASSERT_NE(manager_.findAddTaskInfo(pid, pid, "a"), nullptr);
    manager_.setConfig(config_);
    EXPECT_TRUE(manager_.idMap().empty());
    EXPECT_TRUE(manager_.commMap().empty());
    EXPECT_EQ(manager_.config(), config_);
    ASSERT_NE(manager_.findAddTaskInfo(pid, pid, "a"), nullptr);
    manager_.clear();
    EXPECT_TRUE(manager_.idMap().empty() && manager_.commMap().empty());
    // What was registered stays registered.
    EXPECT_TRUE(QLProcess::processWithNativeIdentifier(pid));
}

}  // namespace
