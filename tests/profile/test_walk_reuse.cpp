// A debugger that walks a thread's stack again takes the outer frames from
// the thread's last walk when it meets one of that walk's frames unchanged.
// The target's stacks are over sixty frames deep and keep moving near the
// leaf and in the middle, so that a later walk often meets the same inner
// frames under another caller. One debugger walks every thread again and
// again; each of its walks is compared, at the same stop, with the walk of
// a debugger that has kept nothing, and now and then with eu-stack.
#include <signal.h>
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

INSTANTIATE_TEST_SUITE_P(
    Builds, WalkReuseUnwindTest,
    ::testing::Values(MovingStackCase{"FramePointersO0", {"-O0", "-fno-omit-frame-pointer"}, 1},
                      MovingStackCase{"TablesO2", {"-O2", "-fomit-frame-pointer", "-fasynchronous-unwind-tables"}, 1},
                      MovingStackCase{
                          "TablesO2ThreeThreads", {"-O2", "-fomit-frame-pointer", "-fasynchronous-unwind-tables"}, 3}),
    [](const ::testing::TestParamInfo<MovingStackCase>& info) { return std::string(info.param.name); });

}  // namespace
