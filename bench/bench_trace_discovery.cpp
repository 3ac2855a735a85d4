// Tracepoint discovery over the running kernel's tracing tree (every format
// file read and parsed, the three picked formats looked up), beside
// `find <events> -name format -print0 | xargs -0 cat > /dev/null` run as a
// child on the same tree in the same run; the median wall-clock ratio is
// printed. The program mounts debugfs in a private mount namespace of its
// own first, so the machine is left as it was; it needs root.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "Median.h"
#include "Linux/QLPerfTraceEventFormat.h"
#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "QLCore/QLLogging.h"

using namespace Quellora;

namespace {

const std::string Events = QLPerfTraceRecorderLinux::TraceEventsDirectory;

void resetTables() {
    QLPerfTraceRecorderLinux::traceEventIdFormatMap_.clear();
    QLPerfTraceRecorderLinux::traceEventNameFormatMap_.clear();
    QLPerfTraceRecorderLinux::schedSwitchEventFormat_.reset();
    QLPerfTraceRecorderLinux::rawSyscallEnterEventFormat_.reset();
    QLPerfTraceRecorderLinux::rawSyscallExitEventFormat_.reset();
    QLPerfTraceRecorderLinux::schedSwitchEventId_ = std::numeric_limits<uint64_t>::max();
    QLPerfTraceRecorderLinux::rawSyscallEnterEventId_ = std::numeric_limits<uint64_t>::max();
    QLPerfTraceRecorderLinux::rawSyscallExitEventId_ = std::numeric_limits<uint64_t>::max();
}

double discoverOnce() {
    resetTables();
    const auto start = std::chrono::steady_clock::now();
    QLPerfTraceRecorderLinux::_initPerfTraceEventFormats();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peerOnce() {
    const std::string script = "find " + Events + " -name format -print0 | xargs -0 cat > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Discovery(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(discoverOnce());
    state.counters["formats"] = static_cast<double>(QLPerfTraceRecorderLinux::traceEventIdFormatMap_.size());
}
BENCHMARK(BM_Discovery)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FindXargsCat(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(peerOnce());
}
BENCHMARK(BM_FindXargsCat)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::cerr << "bench_trace_discovery: needs root (to mount debugfs in a private mount namespace)" << std::endl;
        return 1;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("bench_trace_discovery: private mount namespace");
        return 1;
    }
    if (::mount("none", "/sys/kernel/debug", "debugfs", 0, nullptr) != 0) {
        std::perror("bench_trace_discovery: mount debugfs");
        return 1;
    }
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // Warm both (the kernel builds the tree's entries on first access), then
    // alternate so that both see the same machine load.
    discoverOnce();
    peerOnce();
    std::vector<double> ours, peer;
    for (int i = 0; i < 9; ++i) {
        ours.push_back(discoverOnce());
        peer.push_back(peerOnce());
    }
    std::printf("trace discovery: %zu formats, ours %.2f ms, find|xargs cat %.2f ms, ratio %.2f (goal <= 2)\n",
                QLPerfTraceRecorderLinux::traceEventIdFormatMap_.size(), median(ours) * 1e3, median(peer) * 1e3,
                median(ours) / median(peer));
    benchmark::Shutdown();
    return 0;
}
