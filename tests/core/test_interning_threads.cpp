// Interning from many threads at once: every thread must get the same
// canonical instances, whichever thread interns a value first and whatever
// order the threads take.
#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QLCore/QLContext.h"
#include "QLCore/QLDiskId.h"
#include "QLCore/QLNetworkId.h"
#include "QLCore/QLProcessorId.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLThreadProperties.h"

using namespace Quellora;

namespace {

// The start barrier in InternAll waits for this same count, so starting fewer workers than this
// would leave them spinning forever.
constexpr int kThreads = 8;
constexpr int kValues = 400;

// The canonical instances one thread got for value number i, built from
// fresh temporaries so that every link of each chain is interned too.
struct Canonicals {
    // Position i holds the address for value number i, not for the i-th value interned, so vectors
    // from threads that worked in different orders compare directly. Addresses are kept because
    // the test is about identity, not equality.
    std::vector<const void*> contexts, threads, processes, systems, symbols, sections, modules, files, processors,
        disks, networks;
    // The test dereferences this after the workers have been joined, so the canonical id has to
    // outlive its thread.
    const QLThreadId* current = nullptr;
    const QLPropertyMap* properties = nullptr;
};

void InternAll(int seed, std::atomic<int>& ready, Canonicals& out) {
    std::vector<int> order(kValues);
    for (int i = 0; i < kValues; ++i) order[i] = i;
    // Each seed gives its thread another order, so different threads can be the first to intern
    // different values.
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (auto* v : {&out.contexts, &out.threads, &out.processes, &out.systems, &out.symbols, &out.sections,
                    &out.modules, &out.files, &out.processors, &out.disks, &out.networks})
        v->assign(kValues, nullptr);

    // Each worker counts itself in and waits for the rest, so that the interning can overlap
    // instead of one thread finishing before another starts.
    ready.fetch_add(1);
    while (ready.load() < kThreads) std::this_thread::yield();

    for (int i : order) {
        // The moduli make values share links: i = 0 and i = 21 give the same system, and i = 0 and
        // i = 231 the same process. The 2000 + i below keeps each thread id, and so each context,
        // distinct.
        const QLSystemId system("interning-machine-" + std::to_string(i % 7), static_cast<unsigned long>(i % 3));
        const QLProcessId process(system, 1000 + i % 11, 5ul);
        const QLThreadId thread(process, 2000 + i, 6ul);
        const QLContext& context = QLContext::uniqueContext(thread, i % 4, static_cast<QLContext::ThreadState>(i % 4));
        out.contexts[i] = &context;
        out.threads[i] = &context.threadId();
        out.processes[i] = &context.threadId().asProcessId();
        out.systems[i] = &context.threadId().asSystemId();
        // Interning the id directly must lead to the very instance the context refers to.
        EXPECT_EQ(&QLThreadId::uniqueThreadId(thread), out.threads[i]);

        const QLSymbolId& symbol = QLSymbolId::uniqueSymbolId(
            QLSectionId(QLModuleId(QLFileId(system, "/lib/l" + std::to_string(i % 13) + ".so", 1ul),
                                   i % 2 ? QLArchitectureX86_64 : QLArchitectureI386),
                        i % 5),
            i);
        out.symbols[i] = &symbol;
        out.sections[i] = &symbol.asSectionId();
        out.modules[i] = &symbol.asModuleId();
        out.files[i] = &symbol.asModuleId().asFileId();
        out.processors[i] = &QLProcessorId::uniqueProcessorId(system, i % 9);
        out.disks[i] = &QLDiskId::uniqueDiskId(system, "sd" + std::to_string(i % 9));
        out.networks[i] = &QLNetworkId::uniqueNetworkId(system, "eth" + std::to_string(i % 9));
    }
    out.current = &QLThreadId::currentThreadId();
    out.properties = &CurrentThreadProperties();
}

}  // namespace

TEST(InterningThreads, EightThreadsGetTheSameCanonicalInstances) {
    std::vector<Canonicals> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // The vector has its full size before the first thread starts and each worker writes only to
    // its own element, so no lock is needed. The index is captured by value because the loop
    // changes it while workers run.
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { InternAll(t + 1, ready, results[t]); });
    for (std::thread& t : threads) t.join();

    // Identity is transitive, so comparing each thread with thread 0 covers all pairs.
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(results[t].contexts, results[0].contexts) << "thread " << t;
        EXPECT_EQ(results[t].threads, results[0].threads) << "thread " << t;
        EXPECT_EQ(results[t].processes, results[0].processes) << "thread " << t;
        EXPECT_EQ(results[t].systems, results[0].systems) << "thread " << t;
        EXPECT_EQ(results[t].symbols, results[0].symbols) << "thread " << t;
        EXPECT_EQ(results[t].sections, results[0].sections) << "thread " << t;
        EXPECT_EQ(results[t].modules, results[0].modules) << "thread " << t;
        EXPECT_EQ(results[t].files, results[0].files) << "thread " << t;
        EXPECT_EQ(results[t].processors, results[0].processors) << "thread " << t;
        EXPECT_EQ(results[t].disks, results[0].disks) << "thread " << t;
        EXPECT_EQ(results[t].networks, results[0].networks) << "thread " << t;
    }
    // Equal values share one instance; distinct values do not.
    std::vector<const void*> contexts = results[0].contexts;
    // Sorting puts equal addresses side by side for unique(), and it works on a copy because
    // positions in results carry meaning.
    std::sort(contexts.begin(), contexts.end());
    EXPECT_EQ(std::unique(contexts.begin(), contexts.end()) - contexts.begin(), kValues);

    // Each thread has an id and a property map of its own.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(results[t].current->isValid());
        EXPECT_EQ(&results[t].current->asProcessId(), &QLProcessId::currentProcessId());
        for (int u = t + 1; u < kThreads; ++u) {
            EXPECT_NE(results[t].current, results[u].current);
            EXPECT_NE(results[t].properties, results[u].properties);
        }
    }
}
