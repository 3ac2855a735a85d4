// A debugger that walks a thread's stack again takes the outer frames from
// the thread's last walk when it meets one of that walk's frames unchanged.
// The target's stacks are over sixty frames deep and keep moving near the
// leaf and in the middle, so that a later walk often meets the same inner
// frames under another caller. One debugger walks every thread again and
// again; each of its walks is compared, at the same stop, with the walk of
// a debugger that has kept nothing, and now and then with eu-stack. A
// capture of all threads at once gives a thread that has not been on a
// processor since its last walk that walk again: a thread woken meanwhile
// is walked where it is now.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "FixturePrograms.h"
#include "LinuxTargets.h"
#include "ProcTasks.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLSymbol/QLSymbol.h"
#include "TempDir.h"
#include "UnwindTargets.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

struct MovingStackCase {
    const char* name;
    std::vector<std::string> options;
    int threads;
};

void PrintTo(const MovingStackCase& param, std::ostream* os) { *os << param.name; }

// One walk: every frame's address and function ("" for none).
struct Walk {
    std::vector<uint64_t> addresses;
    std::vector<std::string> names;
};

Walk WalkOf(QLDebugger& debugger, const QLThreadId& thread) {
    Walk walk;
    boost::shared_ptr<QLAbstractCallStack> stack;
    if (!debugger.getThreadCallStack(thread, stack, 512)) return walk;
    for (int i = 0; i < stack->size(); ++i) {
        const QLAbstractCallFrame& frame = *stack->frameAtIndex(i);
        QLRange<unsigned long> range;
        const boost::shared_ptr<QLSymbol> symbol = frame.symbol(range);
        walk.addresses.push_back(frame.address());
        walk.names.push_back(symbol ? symbol->mangledName() : std::string());
    }
    return walk;
}

std::string Describe(const std::vector<uint64_t>& addresses, const std::vector<std::string>& names = {}) {
    std::ostringstream text;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        text << "\n  #" << i << " 0x" << std::hex << addresses[i] << std::dec << " "
             << (i < names.size() ? names[i] : std::string());
    return text.str();
}

// The address of the frame in `middle`: the call site the inner recursion
// returns to. 0 when the walk has none.
uint64_t MiddleCallSite(const Walk& walk) {
    for (std::size_t i = 0; i < walk.names.size(); ++i)
        if (walk.names[i] == "middle") return walk.addresses[i];
    return 0;
}

// The processor time the process has used, in clock ticks.
long ProcessorTicks(int pid) { return std::atol(StatField(pid, 14).c_str()) + std::atol(StatField(pid, 15).c_str()); }

class WalkReuseUnwindTest : public ProfileRegistryTest, public ::testing::WithParamInterface<MovingStackCase> {};

TEST_P(WalkReuseUnwindTest, EveryWalkEqualsAWalkThatKeptNothing) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("eu-stack", "elfutils"));
    const MovingStackCase& param = GetParam();
    qltest::TempDir dir;
    const std::string program = dir.path() + "/moving_stack";
    std::vector<std::string> arguments = param.options;
    arguments.insert(arguments.end(), {"-pthread", "-o", program, FixtureSource("moving_stack_target.c")});
    ASSERT_EQ(Compile(arguments), "");
    FixtureProgram target(program, {std::to_string(param.threads)}, dir.path());
    ASSERT_EQ(target.error(), "");
    const std::vector<long> tasks = qltest::taskIds(target.pid());
    ASSERT_EQ(tasks.size(), static_cast<std::size_t>(param.threads));
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid(), true);
    ASSERT_TRUE(process);
    // The one debugger whose walks keep what they found.
    const boost::shared_ptr<QLDebugger> debugger = process->debugger();
    ASSERT_TRUE(debugger);

    // Walks that met the inner frames of the thread's last walk, as deep,
    // under the other call site of `middle`: those a kept walk must not
    // answer with its outer frames.
    int movedMiddles = 0;
    std::set<std::string> leaves;
    std::map<long, Walk> last;
    int round = 0;
    for (; round < 400 && (round < 30 || movedMiddles < 10); ++round) {
        ASSERT_EQ(kill(target.pid(), SIGSTOP), 0);
        ASSERT_TRUE(qltest::waitUntil([&] { return TaskState(target.pid()) == 'T'; }, std::chrono::seconds(5)));
        std::map<long, std::vector<uint64_t>> euStack;
        std::string euStackOutput;
        if (round % 10 == 0) euStack = qltest::EuStackFrames(target.pid(), &euStackOutput);
        QLDebuggerLinux fresh(*process, true, false);
        for (const long task : tasks) {
            const QLThreadId& thread = QLThreadIdFromNativeIdentifier(process->processId(), task);
            const Walk kept = WalkOf(*debugger, thread);
            const Walk plain = WalkOf(fresh, thread);
            ASSERT_FALSE(plain.addresses.empty()) << "round " << round << ", task " << task;
            ASSERT_EQ(kept.addresses, plain.addresses)
                << "round " << round << ", task " << task << "\nwalked again:" << Describe(kept.addresses, kept.names)
                << "\nwalked afresh:" << Describe(plain.addresses, plain.names);
            if (!euStack.empty()) {
                ASSERT_EQ(kept.addresses, euStack[task])
                    << "round " << round << ", task " << task << "\nours:" << Describe(kept.addresses, kept.names)
                    << "\neu-stack:" << euStackOutput;
            }
            leaves.insert(kept.names.front());
            const auto previous = last.find(task);
            if (previous != last.end() && previous->second.addresses.size() == kept.addresses.size() &&
                MiddleCallSite(previous->second) != MiddleCallSite(kept))
                ++movedMiddles;
            last[task] = kept;
        }
        kill(target.pid(), SIGCONT);
        // The target runs on for a few ticks of processor time before the
        // next stop, however busy the machine.
        const long ticks = ProcessorTicks(target.pid());
        qltest::waitUntil([&] { return ProcessorTicks(target.pid()) >= ticks + 2; }, std::chrono::seconds(2));
    }
    EXPECT_GE(movedMiddles, 10) << "after " << round << " rounds";
    EXPECT_EQ(leaves.count("leaf_a"), 1u);
    EXPECT_EQ(leaves.count("leaf_b"), 1u);
}

// The parked target (its threads sleep in a read, in parked_a or parked_b)
// and its debugger.
class WalkReuseParkedTest : public ProfileRegistryTest {
protected:
    void SetUp() override {
        ProfileRegistryTest::SetUp();
        QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
        program_ = dir_.path() + "/parked";
        ASSERT_EQ(Compile({"-O1", "-g", "-pthread", "-o", program_, FixtureSource("parked_target.c")}), "");
        target_.reset(new FixtureProgram(program_, {"3"}, dir_.path()));
        ASSERT_EQ(target_->error(), "");
        tasks_ = qltest::taskIds(target_->pid());
        ASSERT_EQ(tasks_.size(), 4u);
        process_ = QLProcess::processWithNativeIdentifier(target_->pid(), true);
        ASSERT_TRUE(process_);
        debugger_ = process_->debugger();
        ASSERT_TRUE(debugger_);
        ASSERT_TRUE(allAsleep());
    }

    // Whether every thread sleeps, waiting at most a few seconds.
    bool allAsleep() {
        return qltest::waitUntil(
            [&] {
                for (const long task : tasks_)
                    if (TaskState(static_cast<int>(task)) != 'S') return false;
                return true;
            },
            std::chrono::seconds(10));
    }

    // Every thread's stack from one capture of all at once, as addresses,
    // and the parked_ function each sleeps in ("" for none).
    void capture(std::map<long, std::vector<uint64_t>>& addresses, std::map<long, std::string>& parkedIn) {
        addresses.clear();
        parkedIn.clear();
        QLDebugger::CallStackMap stacks;
        ASSERT_TRUE(debugger_->getProcessCallStacks(stacks, 64));
        for (const auto& entry : stacks) {
            const long task = static_cast<long>(entry.first.nativeIdentifier());
            std::string& in = parkedIn[task];
            for (int i = 0; i < entry.second->size(); ++i) {
                const QLAbstractCallFrame& frame = *entry.second->frameAtIndex(i);
                addresses[task].push_back(frame.address());
                QLRange<unsigned long> range;
                const boost::shared_ptr<QLSymbol> symbol = frame.symbol(range);
                if (in.empty() && symbol && symbol->mangledName().compare(0, 7, "parked_") == 0)
                    in = symbol->mangledName();
            }
        }
    }

    qltest::TempDir dir_;
    std::string program_;
    std::unique_ptr<FixtureProgram> target_;
    std::vector<long> tasks_;
    boost::shared_ptr<QLProcess> process_;
    boost::shared_ptr<QLDebugger> debugger_;
};

// A thread woken between two captures is walked again where it sleeps now;
// the others keep their stacks.
TEST_F(WalkReuseParkedTest, AThreadThatRanSinceItsWalkIsWalkedAgain) {
    std::map<long, std::vector<uint64_t>> addresses, previous;
    std::map<long, std::string> parkedIn, previousIn;
    ASSERT_NO_FATAL_FAILURE(capture(previous, previousIn));
    std::map<long, int> turns;
    for (int round = 0; round < 9; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The parked threads by turns (the main thread sleeps in pause).
        long task = 0;
        for (std::size_t i = 0, seen = 0; i < tasks_.size(); ++i) {
            if (tasks_[i] == target_->pid()) continue;
            if (seen++ == static_cast<std::size_t>(round) % (tasks_.size() - 1)) task = tasks_[i];
        }
        const int turn = ++turns[task];
        const std::string function = turn % 2 == 0 ? "parked_a" : "parked_b";
        ASSERT_EQ(syscall(SYS_tgkill, target_->pid(), static_cast<pid_t>(task), SIGUSR1), 0);
        const std::string line = std::to_string(task) + " " + function + " " + std::to_string(turn);
        ASSERT_TRUE(qltest::waitUntil([&] { return target_->report().find(line) != std::string::npos; },
                                      std::chrono::seconds(10)))
            << target_->report();
        ASSERT_TRUE(allAsleep());
        ASSERT_NO_FATAL_FAILURE(capture(addresses, parkedIn));
        EXPECT_EQ(parkedIn[task], function) << "task " << task;
        for (const long other : tasks_) {
            if (other == task) continue;
            EXPECT_EQ(addresses[other], previous[other]) << "task " << other;
            EXPECT_EQ(parkedIn[other], previousIn[other]) << "task " << other;
        }
        previous = addresses;
        previousIn = parkedIn;
    }
}

// A thread asleep in a call that a capture broke off is run back into the
// call and left asleep there: later captures give its walk again without
// stopping it until it runs. Each stop of such a thread costs it three
// voluntary switches (its stop, its stop on the way back into the call, its
// sleep there); ten captures that stopped it each time would cost thirty.
TEST_F(WalkReuseParkedTest, AThreadAsleepInACallIsNotStoppedAgainUntilItRuns) {
    std::map<long, std::vector<uint64_t>> first, addresses;
    std::map<long, std::string> firstIn, parkedIn;
    ASSERT_NO_FATAL_FAILURE(capture(first, firstIn));
    ASSERT_TRUE(allAsleep());
    const auto switches = [](long task) {
        QLTaskInfoLinux::QLProcStatusValues status(static_cast<int>(task));
        return status.update() ? static_cast<long>(status.voluntaryContextSwitches) : -1L;
    };
    std::map<long, long> before;
    for (const long task : tasks_) before[task] = switches(task);
    const int captures = 10;
    for (int round = 0; round < captures; ++round) {
        ASSERT_NO_FATAL_FAILURE(capture(addresses, parkedIn));
        EXPECT_EQ(addresses, first) << "round " << round;
        EXPECT_EQ(parkedIn, firstIn) << "round " << round;
        ASSERT_TRUE(allAsleep());
    }
    for (const long task : tasks_) {
        ASSERT_GE(before[task], 0);
        EXPECT_LT(switches(task) - before[task], 2 * captures) << "task " << task << " was stopped at every capture";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, WalkReuseUnwindTest,
    ::testing::Values(MovingStackCase{"FramePointersO0", {"-O0", "-fno-omit-frame-pointer"}, 1},
                      MovingStackCase{"TablesO2", {"-O2", "-fomit-frame-pointer", "-fasynchronous-unwind-tables"}, 1},
                      MovingStackCase{
                          "TablesO2ThreeThreads", {"-O2", "-fomit-frame-pointer", "-fasynchronous-unwind-tables"}, 3}),
    [](const ::testing::TestParamInfo<MovingStackCase>& info) { return std::string(info.param.name); });

}  // namespace
