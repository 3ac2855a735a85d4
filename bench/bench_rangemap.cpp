// Range-map lookups on a map of one million ranges laid out like the functions
// of a large binary: exact and nearest lookups per second, build and removal
// time, and memory per entry.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "QLCore/QLRangeMap2.h"

using Quellora::QLRange;
using Quellora::QLRangeMap;

namespace {

typedef QLRangeMap<unsigned long, int> Map;
typedef QLRange<unsigned long> Range;

const int kEntries = 1000000;

// Ranges of 16 to 1039 bytes separated by gaps of 0 to 63 bytes.
const std::vector<Range>& ranges() {
    static const std::vector<Range> list = [] {
        std::vector<Range> out;
        std::mt19937_64 rng(7);
        unsigned long at = 0x400000;
        for (int i = 0; i < kEntries; ++i) {
            const unsigned long length = 16 + rng() % 1024;
            out.emplace_back(at, length);
            at += length + rng() % 64;
        }
        return out;
    }();
    return list;
}

std::vector<Range> shuffled() {
    std::vector<Range> list = ranges();
    std::shuffle(list.begin(), list.end(), std::mt19937_64(11));
    return list;
}

const Map& bigMap() {
    static const Map map = [] {
        Map m;
        const std::vector<Range> list = shuffled();
        for (size_t i = 0; i < list.size(); ++i) m.setValueForRange(int(i), list[i]);
        return m;
    }();
    return map;
}

std::vector<unsigned long> randomAddresses(size_t count) {
    const Range all = bigMap().enclosingRange();
    std::mt19937_64 rng(3);
    std::vector<unsigned long> out(count);
    for (auto& x : out) x = all.location() + rng() % all.length();
    return out;
}

// Addresses in the gaps between entries (nearest lookups that find no
// containing entry), and the worst gap for a walk of the subtree below the
// root: the one right after the root's entry.
std::vector<unsigned long> gapAddresses(size_t count) {
    std::vector<unsigned long> out;
    const std::vector<Range>& list = ranges();
    std::mt19937_64 rng(5);
    while (out.size() < count) {
        const size_t i = rng() % (list.size() - 1);
        const unsigned long gap = list[i + 1].location() - list[i].end();
        if (gap > 0) out.push_back(list[i].end() + rng() % gap);
    }
    return out;
}

void BM_Build(benchmark::State& state) {
    const std::vector<Range> list = state.range(0) ? shuffled() : ranges();
    for (auto _ : state) {
        Map map;
        for (size_t i = 0; i < list.size(); ++i) map.setValueForRange(int(i), list[i]);
        benchmark::DoNotOptimize(map.size());
        state.PauseTiming();
        {
            Map gone;
            std::swap(gone, map);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(list.size()));
    state.SetLabel(state.range(0) ? "shuffled order" : "address order");
}
BENCHMARK(BM_Build)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MemoryPerEntry(benchmark::State& state) {
    const Map& map = bigMap();
    for (auto _ : state) benchmark::DoNotOptimize(map.size());
    state.counters["bytes_per_entry"] = double(map.tree().intervalNodePool().reservedBytes()) / double(map.size());
    state.counters["node_bytes"] = double(sizeof(Map::IntervalNode));
}
BENCHMARK(BM_MemoryPerEntry)->Iterations(1);

void BM_ExactLookup(benchmark::State& state) {
    const Map& map = bigMap();
    const std::vector<unsigned long> xs = randomAddresses(1 << 20);
    size_t i = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        hits += map.valueForLocation(xs[i++ & (xs.size() - 1)]) != 0;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExactLookup);

// Sample addresses arrive with locality: a sweep through the address space.
void BM_ExactLookupSweep(benchmark::State& state) {
    const Map& map = bigMap();
    const Range all = map.enclosingRange();
    unsigned long x = all.location();
    int64_t hits = 0;
    for (auto _ : state) {
        hits += map.valueForLocation(x) != 0;
        x += 97;
        if (x >= all.end()) x = all.location();
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExactLookupSweep);

void BM_NearestLookup(benchmark::State& state) {
    const Map& map = bigMap();
    const std::vector<unsigned long> xs = state.range(0) ? gapAddresses(1 << 20) : randomAddresses(1 << 20);
    size_t i = 0;
    int64_t sum = 0;
    for (auto _ : state) sum += map.valueForLocation(xs[i++ & (xs.size() - 1)], false);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "addresses in gaps" : "random addresses");
}
BENCHMARK(BM_NearestLookup)->Arg(0)->Arg(1);

// The worst case of a walk of the subtree below the node where the descent
// stops: the gap right after the root's entry. The map answers it from the
// in-order neighbours; the tree's own walk visits the root's whole subtree.
void BM_NearestWorstGap(benchmark::State& state) {
    const Map& map = bigMap();
    const Range rootRange = map.tree().root()->key;
    const Range next = map.rangeAfterLocation(rootRange.end() - 1);
    unsigned long x = rootRange.end();
    if (next.location() > x + 1) x = rootRange.end() + (next.location() - rootRange.end()) / 2;
    int64_t sum = 0;
    for (auto _ : state) {
        if (state.range(0))
            sum += map.tree().searchNearest(x)->value;
        else
            sum += map.valueForLocation(x, false);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "subtree walk" : "range map");
}
BENCHMARK(BM_NearestWorstGap)->Arg(0)->Arg(1);

// Removing every entry one range at a time: n log n, not quadratic.
void BM_RemoveAll(benchmark::State& state) {
    const std::vector<Range> list = shuffled();
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Map map;
        for (int i = 0; i < n; ++i) map.setValueForRange(i, list[size_t(i)]);
        state.ResumeTiming();
        for (int i = 0; i < n; ++i) map.removeRange(list[size_t(i)]);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RemoveAll)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RemoveValue(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Map map;
        for (int i = 0; i < n; ++i) map.setValueForRange(i % 2, ranges()[size_t(i)]);
        state.ResumeTiming();
        map.removeValue(1);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * n / 2);
}
BENCHMARK(BM_RemoveValue)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
