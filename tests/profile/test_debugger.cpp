// The debugger interface's own operation: capturing the call stacks of every
// running thread of its process.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ProfileTestSupport.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

// Registers process 2000 with a FakeDebugger attached, threads 2000 to 2002 under it, and thread
// 2099 under process 2099. Each test scripts the fake through runningThreads and stacks, calls
// getProcessCallStacks, and checks the returned flag, the map, the log and maxFramesSeen, where
// the fake notes the frame limit of each thread it is asked for.
class DebuggerTest : public ProfileRegistryTest {
protected:
    DebuggerTest() {
        process->setDebugger(debugger);
        for (long tid : {2000, 2001, 2002}) RegisterThread(ThreadId(ProcessId(2000), tid));
        RegisterThread(ThreadId(ProcessId(2099), 2099));
    }

    // Must stay above debugger: members are initialised in declaration order, and the fake is
    // built from *process.
    boost::shared_ptr<QLProcess> process = RegisterProcess(ProcessId(2000));
    boost::shared_ptr<FakeDebugger> debugger{new FakeDebugger(*process)};
};

}  // namespace

TEST_F(DebuggerTest, CapturesEveryRunningThreadAfterARefresh) {
    InstallCountingRefreshes();
    // 2099 is running and registered, but under another process, so it must not appear among the
    // two stacks below.
    debugger->runningThreads = {2000, 2001, 2099};
    debugger->stacks[2000] = {0x10, 0x20};
    debugger->stacks[2001] = {0x30};
    debugger->stacks[2002] = {0x40};  // not running: not asked
    QLDebugger::CallStackMap stacks;
    // A stale entry of process 1; the size of 2 below shows that the call drops what the map held
    // before.
    stacks[ThreadId(ProcessId(1), 1)];
    ASSERT_TRUE(debugger->getProcessCallStacks(stacks, 64));
    EXPECT_EQ(RefreshLog::threadListForProcess, 1);
    ASSERT_EQ(stacks.size(), 2u);
    // Frames print with falling indexes: of two frames the first, 0x10, is [1] and the last is
    // [0].
    EXPECT_EQ(Text(stacks[ThreadId(ProcessId(2000), 2000)]), "[1] 0x10 \n  [0] 0x20 \n");
    EXPECT_EQ(stacks[ThreadId(ProcessId(2000), 2001)]->size(), 1);
    // Two entries for two unwinds, so neither 2002 nor 2099 was asked.
    EXPECT_EQ(debugger->maxFramesSeen, (std::vector<uint64_t>{64, 64}));
}

TEST_F(DebuggerTest, ThreadsThatFailToUnwindAreWarnedAboutAndSkipped) {
    // No stacks are set, so all three threads fail, and with nothing captured the call returns
    // false.
    debugger->runningThreads = {2000, 2001, 2002};
    qltest::LogCapture capture;
    QLDebugger::CallStackMap stacks;
    EXPECT_FALSE(debugger->getProcessCallStacks(stacks, 5));
    EXPECT_TRUE(stacks.empty());
    const std::string log = capture.stop();
    for (long tid : {2000, 2001, 2002}) {
        const std::string warning =
            "WARNING: failed to get callstack for running thread " + Text(ThreadId(ProcessId(2000), tid));
        EXPECT_NE(log.find(warning), std::string::npos) << log;
    }
    EXPECT_NE(log.find("[QLDebugger:"), std::string::npos) << log;

    // One captured stack is enough for true, although 2000 and 2002 still fail.
    debugger->stacks[2001] = {0x1};
    EXPECT_TRUE(debugger->getProcessCallStacks(stacks, 5));
    EXPECT_EQ(stacks.size(), 1u);
}

TEST_F(DebuggerTest, AProcessWithoutRunningThreadsGivesNothing) {
    QLDebugger::CallStackMap stacks;
    EXPECT_FALSE(debugger->getProcessCallStacks(stacks, 5));
    EXPECT_TRUE(stacks.empty());
    EXPECT_TRUE(debugger->maxFramesSeen.empty());
    EXPECT_FALSE(debugger->debug());
    debugger->setDebug(true);
    EXPECT_TRUE(debugger->debug());
    EXPECT_EQ(&debugger->process(), process.get());
}
