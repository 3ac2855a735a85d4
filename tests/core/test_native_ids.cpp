// Identifiers of the running system's tasks and files, checked against /proc,
// ps and stat.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Capabilities.h"
#include "ChildProcess.h"
#include "Commands.h"
#include "Files.h"
#include "LogCapture.h"
#include "ParkedThreads.h"
#include "ProcTasks.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLThreadId.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Boot time from /proc/stat plus the task's start in clock ticks (field 22
// of its stat file), in whole seconds since 1970.
uint64_t StartSecondsFromProc(const std::string& statPath) {
    // The kernel gives a task's start relative to boot, so the boot second from the "btime" line
    // is the base that makes it an absolute time.
    std::ifstream stat("/proc/stat");
    std::string line;
    uint64_t boot = 0;
    while (std::getline(stat, line))
        if (line.compare(0, 6, "btime ") == 0) boot = std::stoull(line.substr(6));
    std::string text = qltest::readFile(statPath);
    // The command name in field 2 stands in parentheses and may itself hold blanks or a ")", so
    // the split starts after the last ")" in the text. Skipping two characters passes the ")" and
    // the blank behind it.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // Twenty extractions, for i from 3 to 22, leave field 22 in `field`.
    for (int i = 3; i <= 22; ++i) fields >> field;  // the first field here is number 3
    // The integer division drops the part of a second: 12345 ticks at 100 ticks a second add 123
    // to the boot time.
    return boot + std::stoull(field) / sysconf(_SC_CLK_TCK);
}

// The start time that ps reports, in seconds since 1970.
uint64_t StartSecondsFromPs(pid_t pid) {
    // The "=" after lstart suppresses the heading, so only the date is printed. UTC and the C
    // locale fix the zone and the English day and month names that the strptime format below
    // expects.
    const qltest::CommandResult r =
        qltest::runCommand({"ps", "-o", "lstart=", "-p", std::to_string(pid)}, {{"TZ", "UTC"}, {"LC_ALL", "C"}});
    EXPECT_EQ(r.status, 0) << r.err;
    struct tm parts = {};
    if (!::strptime(qltest::trimmed(r.out).c_str(), "%a %b %d %H:%M:%S %Y", &parts)) {
        ADD_FAILURE() << "ps printed no start time: " << r.out;
        return 0;
    }
    // timegm reads the broken-down time as UTC, which matches the TZ given to ps; mktime would
    // apply the local zone of the test run.
    return static_cast<uint64_t>(::timegm(&parts));
}

// A child that sleeps until killed.
class Sleeper : public qltest::ChildProcess {
public:
    // The sleep ends by itself after 60 seconds, so a test can count on the pid naming a running
    // process only for that long.
    Sleeper() : ChildProcess("/bin/sleep", {"sleep", "60"}) {}
};

using qltest::ParkedThreads;

}  // namespace

TEST(NativeIds, EveryTaskOfThisProcessGivesAValidThreadId) {
    ParkedThreads parked(3);
    const QLProcessId& process = QLProcessIdFromNativeIdentifier(getpid());
    ASSERT_TRUE(process.isValid());
    const std::vector<long> tids = qltest::taskIds(getpid());
    // The three parked threads and the main thread make four. More are allowed, since the process
    // may run other threads.
    ASSERT_GE(tids.size(), 4u);
    // Ids are compared by address here: a repeated lookup must return the same object, and
    // different tasks must have different ones.
    std::set<const QLThreadId*> distinct;
    for (long tid : tids) {
        const QLThreadId& thread = QLThreadIdFromNativeIdentifier(process, tid);
        EXPECT_TRUE(thread.isValid()) << tid;
        EXPECT_EQ(thread.nativeIdentifier(), tid);
        EXPECT_EQ(&thread.asProcessId(), &process);
        // A thread's order is the start second of its own task, so it is read from the task's stat
        // file and not from the process's.
        EXPECT_EQ(thread.order(), StartSecondsFromProc("/proc/self/task/" + std::to_string(tid) + "/stat"));
        EXPECT_EQ(&thread, &QLThreadIdFromNativeIdentifier(process, tid));
        distinct.insert(&thread);
    }
    EXPECT_EQ(distinct.size(), tids.size());
}

TEST(NativeIds, ProcessOrderIsItsStartTime) {
    QLTEST_SKIP_IF(qltest::missingTool("ps", "procps"));
    Sleeper child;
    ASSERT_GT(child.pid(), 0);
    // The test process, a child started just now and pid 1 cover starts from early in the system's
    // life up to the present second.
    for (pid_t pid : {getpid(), child.pid(), static_cast<pid_t>(1)}) {
        const QLProcessId& process = QLProcessIdFromNativeIdentifier(pid);
        ASSERT_TRUE(process.isValid()) << pid;
        EXPECT_EQ(process.nativeIdentifier(), pid);
        EXPECT_EQ(&process.asSystemId(), &QLSystemId::currentSystemId());
        // ps prints whole seconds from a boot time it derives itself, so its
        // answer may lie one second from the start truncated.
        EXPECT_NEAR(static_cast<double>(process.order()), static_cast<double>(StartSecondsFromPs(pid)), 1.0) << pid;
        // No tolerance is needed against /proc: the helper cuts the same tick count down to whole
        // seconds that the order is expected to hold.
        EXPECT_EQ(process.order(), StartSecondsFromProc("/proc/" + std::to_string(pid) + "/stat")) << pid;
        EXPECT_EQ(&process, &QLProcessIdFromNativeIdentifier(pid));
    }
}

TEST(NativeIds, SpecialPids) {
    // Invalid ids are single shared objects, so comparing addresses tells more than isValid()
    // would.
    EXPECT_EQ(&QLProcessIdFromNativeIdentifier(-1), &QLProcessId::invalidProcessId());
    EXPECT_EQ(&QLThreadIdFromNativeIdentifier(QLProcessIdFromNativeIdentifier(getpid()), -1),
              &QLThreadId::invalidThreadId());
    // The group is not checked: a thread that does not lead its group still
    // names a valid process.
    ParkedThreads parked(1);
    for (long tid : qltest::taskIds(getpid())) {
        // The task whose id equals the pid leads the group and is the ordinary process, which the
        // checks below do not concern.
        if (tid == getpid()) continue;
        const QLProcessId& byThread = QLProcessIdFromNativeIdentifier(static_cast<int>(tid));
        EXPECT_TRUE(byThread.isValid());
        EXPECT_EQ(byThread.nativeIdentifier(), tid);
        // Its task directory lists the whole group, but the group's tasks
        // are not its threads.
        EXPECT_FALSE(QLThreadIdFromNativeIdentifier(byThread, getpid()).isValid());
        // Even the thread's own id is refused: its group id is getpid(), which differs from the
        // tid that byThread carries.
        EXPECT_FALSE(QLThreadIdFromNativeIdentifier(byThread, tid).isValid());
    }
}

TEST(NativeIds, ThreadOfAnotherProcessIsRejected) {
    Sleeper child;
    ASSERT_GT(child.pid(), 0);
    const QLProcessId& self = QLProcessIdFromNativeIdentifier(getpid());
    qltest::LogCapture capture;
    // The mismatch is reported at debug level, so the flag has to be on before the lookup for the
    // capture to hold the message.
    _QLLogDebug = true;
    EXPECT_EQ(&QLThreadIdFromNativeIdentifier(self, child.pid()), &QLThreadId::invalidThreadId());
    const std::string log = capture.stop();
    // With child 4321 and test process 4000 the text reads "group id mismatch: 4321 != 4000 for
    // thread 4321". It stops after the colon behind the source name, so whatever follows there is
    // not compared.
    std::ostringstream expected;
    expected << "DEBUG: group id mismatch: " << child.pid() << " != " << getpid() << " for thread " << child.pid()
             << "  [Linux/QLPlatformLinux:";
    EXPECT_THAT(log, HasSubstr(expected.str()));
}

TEST(NativeIds, EndedTaskGivesInvalidThreadIdSilently) {
    const pid_t child = fork();
    // _exit leaves the child without running exit handlers or flushing output buffers copied from
    // the test process, which would otherwise print twice.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // An ended child stays in /proc as a zombie until it is waited for, so the lookup must come
    // after this call to meet a pid without a task.
    waitpid(child, nullptr, 0);
    qltest::LogCapture capture;
    _QLLogDebug = true;
    EXPECT_EQ(&QLThreadIdFromNativeIdentifier(QLProcessIdFromNativeIdentifier(getpid()), child),
              &QLThreadId::invalidThreadId());
    // The missing message means something only because debug output was switched on above.
    EXPECT_THAT(capture.stop(), Not(HasSubstr("group id mismatch")));
}

TEST(CurrentIds, EachThreadKnowsItsOwnId) {
    const QLThreadId& mine = QLThreadId::currentThreadId();
    EXPECT_EQ(&mine, &QLThreadId::currentThreadId());
    EXPECT_TRUE(mine.isValid());
    EXPECT_EQ(mine.nativeIdentifier(), syscall(SYS_gettid));
    EXPECT_EQ(&mine.asProcessId(), &QLProcessId::currentProcessId());

    const QLThreadId* other = nullptr;
    const QLThreadId* otherAgain = nullptr;
    long otherTid = 0;
    // The thread writes the three locals by reference, and join() orders those writes before the
    // reads below, so no lock is needed. The checks also use the id after its thread has ended, so
    // the object must outlive the thread.
    std::thread([&] {
        other = &QLThreadId::currentThreadId();
        otherAgain = &QLThreadId::currentThreadId();
        otherTid = syscall(SYS_gettid);
    }).join();
    EXPECT_NE(other, &mine);
    EXPECT_EQ(other, otherAgain);
    EXPECT_EQ(other->nativeIdentifier(), otherTid);
    EXPECT_EQ(&other->asProcessId(), &QLProcessId::currentProcessId());
}

TEST(CurrentIds, ProcessIdOrderedByBootTime) {
    const QLProcessId& current = QLProcessId::currentProcessId();
    const QLProcessId& registered = QLProcessIdFromNativeIdentifier(getpid());
    // The current process id carries the boot time as its order, while the one looked up by pid
    // carries the process's start time.
    EXPECT_EQ(current.order(), QLSystemId::currentSystemId().order());
    EXPECT_EQ(registered.nativeIdentifier(), current.nativeIdentifier());
    // The two orders agree only if the process started in the boot second. In that case nothing is
    // claimed about the ids being different.
    if (registered.order() != current.order()) {
        EXPECT_NE(&registered, &current);
        EXPECT_NE(registered, current);
    }
}

TEST(CurrentIds, UnresolvableThreadKeepsTheInvalidIdAndWarnsOnce) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    const qltest::CommandResult r = qltest::runCommand(
        {QL_THREAD_ID_PROBE_PATH}, {{"QL_PRINT_WARNING", std::nullopt}, {"QL_LOG_WARNING", std::nullopt}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "invalid same\n");
    // The probe is a process of its own, so no earlier warning of this test run can disturb the
    // count of exactly one.
    EXPECT_EQ(qltest::countOccurrences(r.err, "WARNING: unable to create identifier for current thread "), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[QLThreadId:"));
}

TEST(FileIdOnDisk, OrderIsTheModificationTime) {
    qltest::TempDir dir;
    const std::string fresh = dir.path() + "/fresh", old = dir.path() + "/old";
    qltest::writeFile(fresh, "x");
    qltest::writeFile(old, "y");
    // One file gets a fixed time in the past and the other keeps the time of its writing, so an
    // order taken from the current clock would fail for the old one.
    ASSERT_EQ(qltest::runCommand({"touch", "-d", "@1325376000", old}).status, 0);
    for (const std::string& path : {fresh, old}) {
        const qltest::CommandResult stat = qltest::runCommand({"stat", "-c", "%Y", path});
        ASSERT_EQ(stat.status, 0);
        const QLFileId file(path);
        EXPECT_EQ(file.order(), std::stoull(stat.out)) << path;
        EXPECT_EQ(&file.asSystemId(), &QLSystemId::currentSystemId());
        EXPECT_TRUE(file.isValid());
        // Looking up by path and by an equal file id must lead to one object, which holds while
        // the modification time stays the same between the calls.
        EXPECT_EQ(&QLFileId::uniqueFileId(path), &QLFileId::uniqueFileId(file));
    }
    EXPECT_EQ(QLFileId(old).order(), 1325376000u);

    // A new modification makes a new file id for the same path.
    const QLFileId& before = QLFileId::uniqueFileId(old);
    // The new time is 3600 seconds after the first, so the change shows in an order counted in
    // whole seconds.
    ASSERT_EQ(qltest::runCommand({"touch", "-d", "@1325379600", old}).status, 0);
    const QLFileId& after = QLFileId::uniqueFileId(old);
    EXPECT_NE(&before, &after);
    EXPECT_EQ(after.order(), 1325379600u);
}

TEST(FileIdOnDisk, MissingFileTakesTheBootTime) {
    // A file that cannot be found has no modification time; its id is still valid and falls back
    // to the order of the system id.
    const QLFileId missing("/nonexistent/ql-file-id-test");
    EXPECT_TRUE(missing.isValid());
    EXPECT_EQ(missing.order(), QLSystemId::currentSystemId().order());
}
