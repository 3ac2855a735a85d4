// Unwinds per second of a 30-frame stack in another process through the
// Linux debugger, beside eu-stack taking the same stack: both attach, walk
// and detach the one thread of the target (compiled here from the unwinding
// tests' fixture at -O2 without frame pointers). Every rate is per second of
// wall-clock time (eu-stack runs as a child, whose time the benchmark's own
// CPU clock does not see); BM_BesideEuStack takes one stack each way per
// iteration and prints eu-stack's time over ours (above 1: we are faster).
// BM_OneShotCaptureBesideEuStack times a whole capture by a new process:
// ql_capture and eu-stack -p each start, attach, unwind the eight threads of
// a target (28 frames each), name every frame and
// exit, in turns; it prints the medians and eu-stack's over ours, with each
// side's processor time and page faults beside the wall clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Median.h"
#include "PinnedToCurrentProcessor.h"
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

// read, park, recurse x20, level3, level2, level1 and the thread's three
// start frames: 28.
const int kCaptureThreads = 8;
const int kCaptureDepth = 19;

qltest::UnwindTarget& captureTarget() {
    static qltest::UnwindTarget made({"-O2", "-fomit-frame-pointer", "-fasynchronous-unwind-tables"}, kCaptureThreads,
                                     kCaptureDepth);
    return made;
}

// The frame lines ("#<n> ...") of a capture's output.
long FrameLines(const std::string& text) {
    long lines = text.compare(0, 1, "#") == 0 ? 1 : 0;
    for (std::size_t at = text.find("\n#"); at != std::string::npos; at = text.find("\n#", at + 1)) ++lines;
    return lines;
}

void BM_OneShotCaptureBesideEuStack(benchmark::State& state) {
    if (!captureTarget().error().empty()) {
        state.SkipWithError(captureTarget().error().c_str());
        return;
    }
    const std::string pid = std::to_string(captureTarget().pid());
    std::vector<double> ours, peer, ourCpu, peerCpu, ourFaults, peerFaults;
    long ourFrames = 0, peerFrames = 0;
    bool peerFirst = false;
    for (auto _ : state) {
        const qltest::PinnedToCurrentProcessor pinned;
        // Each goes first in every other round, so neither always finds the
        // other's files warm.
        for (int turn = 0; turn < 2; ++turn) {
            const bool peerTurn = (turn == 0) == peerFirst;
            const auto start = std::chrono::steady_clock::now();
            const qltest::CommandResult result =
                peerTurn ? qltest::runCommand({"eu-stack", "-p", pid}) : qltest::runCommand({QL_CAPTURE_PATH, pid});
            const double seconds = SecondsSince(start);
            if (result.status != 0) {
                state.SkipWithError(peerTurn ? "eu-stack failed" : "ql_capture failed");
                return;
            }
            (peerTurn ? peer : ours).push_back(seconds);
            (peerTurn ? peerCpu : ourCpu).push_back(result.cpuSeconds);
            (peerTurn ? peerFaults : ourFaults).push_back(double(result.pageFaults));
            (peerTurn ? peerFrames : ourFrames) = FrameLines(result.out);
            if (!peerTurn) state.SetIterationTime(seconds);
        }
        peerFirst = !peerFirst;
    }
    state.counters["frames"] = double(ourFrames);
    state.counters["eu-stack_frames"] = double(peerFrames);
    state.counters["ours_s"] = median(ours);
    state.counters["eu-stack_s"] = median(peer);
    state.counters["eu-stack_over_ours"] = median(peer) / median(ours);
    state.counters["ours_cpu_ms"] = median(ourCpu) * 1e3;
    state.counters["eu-stack_cpu_ms"] = median(peerCpu) * 1e3;
    state.counters["ours_faults"] = median(ourFaults);
    state.counters["eu-stack_faults"] = median(peerFaults);
}
BENCHMARK(BM_OneShotCaptureBesideEuStack)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
