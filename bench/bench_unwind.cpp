// Unwinds per second of a 30-frame stack in another process through the
// Linux debugger, beside eu-stack taking the same stack: both attach, walk
// and detach the one thread of the target (compiled here from the unwinding
// tests' fixture at -O2 without frame pointers).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Commands.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLDebugger.h"
#include "QLProfile/QLProcess.h"
#include "UnwindTargets.h"

using namespace Quellora;

namespace {

// 30 frames: park, recurse x24, level3, level2, level1, main and the C
// library's start (the last frames as the unwinder finds them).
const int kDepth = 23;

qltest::UnwindTarget& target() {
    // Killed when the program exits.
    static qltest::UnwindTarget made({"-O2", "-fomit-frame-pointer", "-fasynchronous-unwind-tables"}, 1, kDepth);
    return made;
}

void BM_DebuggerUnwind(benchmark::State& state) {
    if (!target().error().empty()) {
        state.SkipWithError(target().error().c_str());
        return;
    }
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target().pid(), true);
    const QLThreadId& thread = QLThreadIdFromNativeIdentifier(process->processId(), target().pid());
    int frames = 0;
    for (auto _ : state) {
        boost::shared_ptr<QLAbstractCallStack> stack;
        if (!process->debugger()->getThreadCallStack(thread, stack, 512)) {
            state.SkipWithError("unwind failed");
            return;
        }
        frames = stack->size();
    }
    state.counters["frames"] = frames;
    state.counters["stacks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DebuggerUnwind)->Unit(benchmark::kMicrosecond);

void BM_EuStack(benchmark::State& state) {
    if (!target().error().empty()) {
        state.SkipWithError(target().error().c_str());
        return;
    }
    std::size_t frames = 0;
    for (auto _ : state) {
        const auto stacks = qltest::EuStackFrames(target().pid());
        if (stacks.empty()) {
            state.SkipWithError("eu-stack failed");
            return;
        }
        frames = stacks.begin()->second.size();
    }
    state.counters["frames"] = double(frames);
    state.counters["stacks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EuStack)->Unit(benchmark::kMillisecond);

}  // namespace
