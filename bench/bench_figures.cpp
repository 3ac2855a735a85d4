// Cost of the /proc and /sys readers: a refresh of every task on the machine,
// the refresh of one process's thread list (steady against a fresh rebuild)
// for growing thread counts, and one update of the system-wide, task, disk
// and network-interface figures.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <vector>

#include "QLCore/QLDiskInfoLinux.h"
#include "QLCore/QLNetworkInfoLinux.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLCore/QLTaskInfoMonitorLinux.h"

#include "ParkedThreads.h"

using namespace Quellora;

// Every thread of every process, through the per-process monitors (warm: the
// first refreshes have built and settled them).
static void BM_RefreshAllTasks(benchmark::State& state) {
    QLTaskInfoLinux::ThreadIdSet threads;
    for (int i = 0; i < 20; ++i) QLTaskInfoLinux::getThreadIds(threads, false);
    for (auto _ : state) {
        QLTaskInfoLinux::getThreadIds(threads, false);
        benchmark::DoNotOptimize(threads.size());
    }
    state.counters["tasks"] = static_cast<double>(threads.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(threads.size()));
}
BENCHMARK(BM_RefreshAllTasks)->Unit(benchmark::kMillisecond);

// One process with range(0) extra threads: the refresh of an unchanged list
// once the latest start time is recorded.
static void BM_RefreshUnchangedThreadList(benchmark::State& state) {
    qltest::ParkedThreads parked(static_cast<int>(state.range(0)));
    QLTaskInfoMonitorLinux monitor(QLProcessIdFromNativeIdentifier(::getpid()));
    for (int i = 0; i < 50; ++i) monitor.getThreadIds();
    size_t size = 0;
    for (auto _ : state) size = monitor.getThreadIds().size();
    state.counters["threads"] = static_cast<double>(size);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_RefreshUnchangedThreadList)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same list read by a new monitor each time: a full rebuild.
static void BM_RebuildThreadList(benchmark::State& state) {
    qltest::ParkedThreads parked(static_cast<int>(state.range(0)));
    const QLProcessId& self = QLProcessIdFromNativeIdentifier(::getpid());
    size_t size = 0;
    for (auto _ : state) {
        QLTaskInfoMonitorLinux monitor(self);
        size = monitor.getThreadIds().size();
    }
    state.counters["threads"] = static_cast<double>(size);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_RebuildThreadList)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

static void BM_SystemFiguresUpdate(benchmark::State& state) {
    QLSystemInfoLinux reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.update());
}
BENCHMARK(BM_SystemFiguresUpdate)->Unit(benchmark::kMicrosecond);

static void BM_TaskFiguresUpdate(benchmark::State& state) {
    QLTaskInfoLinux task(::getpid());
    for (auto _ : state) benchmark::DoNotOptimize(task.update());
}
BENCHMARK(BM_TaskFiguresUpdate)->Unit(benchmark::kMicrosecond);

static void BM_StartTimeJiffies(benchmark::State& state) {
    const int self = ::getpid();
    for (auto _ : state) benchmark::DoNotOptimize(QLTaskInfoLinux(self).startTimeJiffies());
}
BENCHMARK(BM_StartTimeJiffies)->Unit(benchmark::kMicrosecond);

static void BM_DiskFiguresUpdate(benchmark::State& state) {
    QLDiskInfoLinux::DiskIdSet disks;
    QLDiskInfoLinux::getDiskIds(disks, false);
    std::vector<QLDiskInfoLinux> readers;
    for (const QLDiskId& d : disks) readers.emplace_back(d);
    for (auto _ : state)
        for (auto& r : readers) benchmark::DoNotOptimize(r.update());
    state.counters["disks"] = static_cast<double>(readers.size());
}
BENCHMARK(BM_DiskFiguresUpdate)->Unit(benchmark::kMicrosecond);

static void BM_NetworkFiguresUpdate(benchmark::State& state) {
    QLNetworkInfoLinux::NetworkIdSet networks;
    QLNetworkInfoLinux::getNetworkIds(networks, false);
    std::vector<std::unique_ptr<QLNetworkInfoLinux>> readers;
    for (const QLNetworkId& n : networks) readers.emplace_back(new QLNetworkInfoLinux(n));
    for (auto _ : state)
        for (auto& r : readers) benchmark::DoNotOptimize(r->update());
    state.counters["interfaces"] = static_cast<double>(readers.size());
}
BENCHMARK(BM_NetworkFiguresUpdate)->Unit(benchmark::kMicrosecond);
