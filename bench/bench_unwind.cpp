// Unwinds per second of a 30-frame stack in another process through the
// Linux debugger, beside eu-stack taking the same stack: both attach, walk
// and detach the one thread of the target (compiled here from the unwinding
// tests' fixture at -O2 without frame pointers). Every rate is per second of
// wall-clock time (eu-stack runs as a child, whose time the benchmark's own
// CPU clock does not see); BM_BesideEuStack takes one stack each way per
// iteration and prints eu-stack's time over ours (above 1: we are faster).
#include <benchmark/benchmark.h>

#include <chrono>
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
BENCHMARK(BM_DebuggerUnwind)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_EuStack)->UseRealTime()->Unit(benchmark::kMillisecond);

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BesideEuStack(benchmark::State& state) {
    if (!target().error().empty()) {
        state.SkipWithError(target().error().c_str());
        return;
    }
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target().pid(), true);
    const QLThreadId& thread = QLThreadIdFromNativeIdentifier(process->processId(), target().pid());
    double ours = 0, peer = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        boost::shared_ptr<QLAbstractCallStack> stack;
        if (!process->debugger()->getThreadCallStack(thread, stack, 512)) {
            state.SkipWithError("unwind failed");
            return;
        }
        const double seconds = SecondsSince(start);
        ours += seconds;
        state.SetIterationTime(seconds);
        start = std::chrono::steady_clock::now();
        if (qltest::EuStackFrames(target().pid()).empty()) {
            state.SkipWithError("eu-stack failed");
            return;
        }
        peer += SecondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_stacks/s"] = n / ours;
    state.counters["eu-stack_stacks/s"] = n / peer;
    state.counters["eu-stack_over_ours"] = peer / ours;
}
BENCHMARK(BM_BesideEuStack)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
