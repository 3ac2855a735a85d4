// Interning on the sample path: looking up an existing context or thread id
// (one thread and eight), asking for the calling thread's id, and the memory
// that a million interned symbol ids take.
#include <malloc.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "QLCore/QLContext.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLThreadId.h"

using namespace Quellora;

namespace {

// Heap bytes in use, small blocks and mapped ones alike.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

const QLProcessId& BenchProcess() { return QLProcessId::uniqueProcessId(QLSystemId("bench-machine", 1ul), 4000, 1ul); }

// A spread of existing threads and contexts, as a recording meets them.
const std::vector<QLThreadId>& Threads() {
    static const std::vector<QLThreadId> threads = [] {
        std::vector<QLThreadId> v;
        for (long tid = 0; tid < 64; ++tid) v.push_back(QLThreadId::uniqueThreadId(BenchProcess(), 4000 + tid, 1ul));
        return v;
    }();
    return threads;
}

const std::vector<QLContext>& Contexts() {
    static const std::vector<QLContext> contexts = [] {
        std::vector<QLContext> v;
        for (const QLThreadId& t : Threads())
            for (unsigned cpu = 0; cpu < 4; ++cpu) v.push_back(QLContext::uniqueContext(t, cpu, QLContext::USER));
        return v;
    }();
    return contexts;
}

}  // namespace

// uniqueThreadId of a copy of an existing value (its hash already cached).
static void BM_UniqueThreadIdExisting(benchmark::State& state) {
    const std::vector<QLThreadId>& threads = Threads();
    size_t i = state.thread_index();
    for (auto _ : state) {
        benchmark::DoNotOptimize(&QLThreadId::uniqueThreadId(threads[i++ & 63]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UniqueThreadIdExisting)->Threads(1)->Threads(8)->UseRealTime();

// uniqueContext of a copy of an existing context.
static void BM_UniqueContextExisting(benchmark::State& state) {
    const std::vector<QLContext>& contexts = Contexts();
    size_t i = state.thread_index();
    for (auto _ : state) {
        benchmark::DoNotOptimize(&QLContext::uniqueContext(contexts[i++ & 255]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UniqueContextExisting)->Threads(1)->Threads(8)->UseRealTime();

// The samplers' form: a context built from a canonical thread id, a
// processor and a mode, then looked up.
static void BM_UniqueContextFromValues(benchmark::State& state) {
    const std::vector<QLThreadId>& threads = Threads();
    Contexts();
    const std::vector<const QLThreadId*> canonical = [&] {
        std::vector<const QLThreadId*> v;
        for (const QLThreadId& t : threads) v.push_back(&QLThreadId::uniqueThreadId(t));
        return v;
    }();
    size_t i = state.thread_index();
    for (auto _ : state) {
        ++i;
        benchmark::DoNotOptimize(&QLContext::uniqueContext(*canonical[i & 63], i & 3, QLContext::USER));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UniqueContextFromValues)->Threads(1)->Threads(8)->UseRealTime();

static void BM_CurrentThreadId(benchmark::State& state) {
    QLThreadId::currentThreadId();
    for (auto _ : state) {
        benchmark::DoNotOptimize(&QLThreadId::currentThreadId());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurrentThreadId)->Threads(1)->Threads(8);

// Heap bytes taken by one million distinct interned symbol ids (1000
// sections of 1000 symbols each in one module).
static void BM_InternMillionSymbolIds(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        const QLModuleId module(QLFileId(QLSystemId("bench-machine", 1ul), "/bench/" + std::to_string(round++), 1ul),
                                QLArchitectureX86_64);
        malloc_trim(0);
        const size_t before = HeapInUse();
        for (int section = 0; section < 1000; ++section) {
            const QLSectionId& s = QLSectionId::uniqueSectionId(module, section);
            for (int offset = 0; offset < 1000; ++offset)
                benchmark::DoNotOptimize(&QLSymbolId::uniqueSymbolId(s, offset * 16));
        }
        // One million ids: megabytes per million equal bytes per id.
        state.counters["MB_per_million"] = static_cast<double>(HeapInUse() - before) / 1e6;
    }
}
BENCHMARK(BM_InternMillionSymbolIds)->Iterations(1)->Unit(benchmark::kMillisecond);
