// Thread lists against /proc/<pid>/task, the monitor's rebuild decisions seen
// through its trace lines in a fresh child, and the lists of processes that
// have ended.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "FiguresProbe.h"
#include "Files.h"
#include "ParkedThreads.h"
#include "ProcTasks.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLCore/QLTaskInfoMonitorLinux.h"
#include "Text.h"

using namespace Quellora;

namespace {

std::set<long> listedThreads(int pid) {
    const std::vector<long> tids = qltest::taskIds(pid);
    return std::set<long>(tids.begin(), tids.end());
}

std::set<long> nativeIds(const QLTaskInfoLinux::ThreadIdSet& threads) {
    std::set<long> tids;
    for (const QLThreadId& t : threads) tids.insert(t.nativeIdentifier());
    return tids;
}

using Sleepers = qltest::ParkedThreads;

// The text written to standard error between the markers of refresh `n`.
std::string refreshText(const std::string& err, int n) {
    const std::string begin = "refresh " + std::to_string(n) + " begin\n";
    const auto from = err.find(begin);
    const auto to = err.find("refresh " + std::to_string(n) + " size ", from);
    if (from == std::string::npos || to == std::string::npos) return "<missing refresh " + std::to_string(n) + ">";
    return err.substr(from + begin.size(), to - from - begin.size());
}

// The threads the monitor probe had before its own ("threads N" on standard
// error) beyond its main thread: a sanitizer runtime's, where there is one.
size_t probeRuntimeThreads(const std::string& err) {
    const auto at = err.find("threads ");
    if (at == std::string::npos) return 0;
    const long threads = std::strtol(err.c_str() + at + 8, nullptr, 10);
    return threads > 1 ? static_cast<size_t>(threads - 1) : 0;
}

}  // namespace

TEST(ThreadListMonitor, ThreadSetEqualsTheTaskDirectory) {
    Sleepers sleepers(3);
    const int self = ::getpid();
    const QLProcessId& process = QLProcessIdFromNativeIdentifier(self);
    QLTaskInfoLinux::ThreadIdSet threads;
    for (int round = 0; round < 3; ++round) {
        QLTaskInfoLinux::getThreadIdsForProcess(process, threads, false);
        EXPECT_EQ(nativeIds(threads), listedThreads(self)) << "round " << round;
    }
    for (const QLThreadId& t : threads) {
        EXPECT_TRUE(t.isValid());
        EXPECT_EQ(&t.asProcessId(), &QLProcessId::uniqueProcessId(process));
        // The start time the checks read is the one /proc/<tid>/stat shows.
        const std::string field =
            qltest::runShellPipeline("sed 's/.*) //' /proc/" + std::to_string(t.nativeIdentifier()) +
                                     "/stat | awk '{print $20}'")
                .out;
        EXPECT_EQ(std::to_string(QLTaskInfoLinux(static_cast<int>(t.nativeIdentifier())).startTimeJiffies()) + "\n",
                  field);
    }
    // Appending adds to what is there.
    QLTaskInfoLinux::ThreadIdSet appended;
    appended.insert(QLThreadId::uniqueThreadId(process, 0x3ffffffe, 1ul));
    QLTaskInfoLinux::getThreadIdsForProcess(process, appended, true);
    EXPECT_EQ(appended.size(), threads.size() + 1);

    // Every thread of the machine: this process's threads are among them.
    QLTaskInfoLinux::ThreadIdSet all;
    QLTaskInfoLinux::getThreadIds(all, false);
    for (const QLThreadId& t : threads) EXPECT_TRUE(all.count(t)) << t.nativeIdentifier();

    // A thread's id taken for a process's has no threads, though its task
    // directory lists its whole group as the leader's does.
    for (const long tid : listedThreads(self)) {
        if (tid == self) continue;
        const QLProcessId& notLeader = QLProcessIdFromNativeIdentifier(static_cast<int>(tid));
        ASSERT_TRUE(notLeader.isValid()) << tid;
        QLTaskInfoLinux::ThreadIdSet none;
        QLTaskInfoLinux::getThreadIdsForProcess(notLeader, none, false);
        EXPECT_TRUE(none.empty()) << tid;
    }
}

TEST(ThreadListMonitor, EndedProcessKeepsItsLastList) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // Once it waits, the child's threads are what /proc lists: itself, and
    // a thread of the sanitizer's runtime where a sanitizer restarts one.
    for (int i = 0; i < 1000 && qltest::processState(child) != 'S'; ++i) ::usleep(2000);
    const std::set<long> listed = listedThreads(child);
    EXPECT_TRUE(listed.count(child));
    QLTaskInfoLinux::ThreadIdSet threads;
    const QLProcessId* process = &QLProcessIdFromNativeIdentifier(child);
    QLTaskInfoLinux::getThreadIdsForProcess(*process, threads, false);
    EXPECT_EQ(nativeIds(threads), listed);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (int round = 0; round < 2; ++round) {
        QLTaskInfoLinux::ThreadIdSet again;
        QLTaskInfoLinux::getThreadIdsForProcess(*process, again, false);
        EXPECT_EQ(again, threads);
    }

    // A process asked for only after it ended has no threads.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    QLTaskInfoLinux::ThreadIdSet none;
    QLTaskInfoLinux::getThreadIdsForProcess(QLProcessIdFromNativeIdentifier(gone), none, false);
    EXPECT_TRUE(none.empty());
}

// One process refreshes its own list: three times alone, three times with a
// second thread, twice after it ended. Traces tell why each rebuild happened.
TEST(ThreadListMonitor, RebuildsOnlyWhenTheListMayHaveChanged) {
    const auto r =
        qltest::runCommand({qltest::figuresProbe(), "monitor-self"},
                           {{"QL_TRACE_TASK_CACHE", ""}, {"QL_PRINT_DEBUG", "1"}, {"QL_TIMESTAMPS_NONE", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t runtime = probeRuntimeThreads(r.err);
    const std::string later = "DEBUG: need thread list update - found later thread time in /proc/";
    const std::string count = "DEBUG: need thread list update - thread count has changed in /proc/";
    const std::string trace = "need thread list update";
    struct Expect {
        size_t size;
        std::string trace;  // empty: no trace
    };
    // A runtime's thread, there from the start, takes one more refresh to
    // be seen as started.
    std::vector<Expect> expected = {{1, ""}};  // rebuilt: no thread known yet
    // Rebuilt: no start time recorded yet, then one started later.
    for (size_t i = 0; i <= runtime; ++i) expected.push_back({1, later});
    expected.insert(expected.end(), {
                                        {1, ""},     // cached
                                        {2, ""},     // rebuilt: an unknown thread id
                                        {2, later},  // rebuilt: the new thread started later
                                        {2, ""},     // cached
                                        {1, count},  // rebuilt: a thread ended
                                        {1, ""},     // cached
                                    });
    for (size_t index = 0; index < expected.size(); ++index) {
        Expect e = expected[index];
        e.size += runtime;
        const int refresh = static_cast<int>(index) + 1;
        const std::string text = refreshText(r.err, refresh);
        SCOPED_TRACE("refresh " + std::to_string(refresh) + ": " + text);
        EXPECT_THAT(r.err, ::testing::HasSubstr("refresh " + std::to_string(refresh) + " size " +
                                                std::to_string(e.size) + "\n"));
        if (e.trace.empty()) {
            EXPECT_EQ(qltest::countOccurrences(text, trace), 0u);
        } else {
            EXPECT_EQ(qltest::countOccurrences(text, trace), 1u);
            EXPECT_THAT(text, ::testing::HasSubstr(e.trace));
            EXPECT_THAT(text, ::testing::HasSubstr("/task  [Linux/QLTaskInfoMonitorLinux:"));
        }
    }
}

TEST(ThreadListMonitor, NoTracesWithoutDebugOutputOrWithoutTheVariable) {
    for (const std::string env : {"QL_TRACE_TASK_CACHE", "QL_PRINT_DEBUG"}) {
        const auto r = qltest::runCommand({qltest::figuresProbe(), "monitor-self"}, {{env, "1"}});
        EXPECT_EQ(r.status, 0) << r.err;
        const size_t runtime = probeRuntimeThreads(r.err);
        EXPECT_THAT(r.err, ::testing::HasSubstr("refresh " + std::to_string(8 + runtime) + " size " +
                                                std::to_string(1 + runtime) + "\n"));
        EXPECT_EQ(qltest::countOccurrences(r.err, "need thread list update"), 0u) << env << "\n" << r.err;
    }
}
