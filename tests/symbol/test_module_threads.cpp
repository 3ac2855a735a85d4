// Threads that meet on one module: symbol look-ups by section offset and by
// name and the debug-info records, asked at once before anything is loaded.
// Every thread sees the same answers and each category loads once.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SymbolTestSupport.h"
#include "ReaderModule.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

constexpr int kThreads = 8;
constexpr int kSymbols = 64;

struct Seen {
    // Entry k in both lists is the answer to round k, so an odd thread's lists run from the last
    // symbol to the first.
    std::vector<boost::shared_ptr<QLSymbol>> byOffset;
    std::vector<boost::shared_ptr<QLSymbol>> byName;
    // The address is kept, not a copy, so that threads can be compared on which list they were
    // given.
    const std::vector<QLDebugInfoFile>* records = nullptr;
    // Read inside the thread, so it records how full the list was at the moment of asking, not
    // after the join.
    std::size_t recordCount = 0;
};

}  // namespace

TEST_F(RegistryTest, EightThreadsAskingOneModuleSeeTheSameSymbolsAndRecords) {
    const QLModuleId& id = ModuleId("/usr/lib/libshared-by-threads.so");
    // 0x100 leading bytes, then 64 * 0x20 = 0x800 for the section, whose file range starts at
    // 0x100.
    const std::vector<unsigned char> image(0x100 + kSymbols * 0x20, 0xc3);
    boost::shared_ptr<TableReader> reader(
        new TableReader(id, "/usr/lib/libshared-by-threads.so", image.data(), image.size()));
    const int text =
        reader->addSection(".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE,
                           QLRange<unsigned long>(0x1000, kSymbols * 0x20), QLRange<long>(0x100, kSymbols * 0x20));
    std::vector<boost::shared_ptr<QLSymbol>> symbols;
    // The symbols tile the section without gaps: number 3 covers 0x60 to 0x7f.
    for (int i = 0; i < kSymbols; ++i)
        symbols.push_back(reader->define(text, QLRange<int>(i * 0x20, 0x20), "function" + std::to_string(i)));
    reader->setDebugFile(QLDebugInfoFile(id, "0123", "libshared-by-threads.so.debug", 5, ""),
                         boost::shared_ptr<TableReader>());
    boost::shared_ptr<ReaderModule> module(new ReaderModule(id, image.data(), image.size()));
    module->attach(reader);
    QLModule::registerModule(module);
    // The threads meet inside the loader.
    reader->holdNextDefinedRun();

    // Sized before any thread starts and never resized, so each thread can write its own element
    // without a lock.
    std::vector<Seen> seen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A spinning start gate: nobody asks anything until all eight threads are running.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            const boost::shared_ptr<QLModule> shared = QLModule::moduleWithId(id);
            const QLSection& section = *shared->sections()[0];
            Seen& mine = seen[std::size_t(t)];
            for (int k = 0; k < kSymbols; ++k) {
                // Half the threads walk backwards, and each starts with
                // another question.
                const int i = t % 2 ? kSymbols - 1 - k : k;
                // The remainder picks the first question. In round 0, thread 0 asks for records,
                // thread 1 for a name and thread 2 for an offset.
                if ((t + k) % 3 == 0) {
                    mine.records = &shared->debugInfoFiles();
                    mine.recordCount = mine.records->size();
                }
                QLRange<int> range;
                if ((t + k) % 3 == 1) mine.byName.push_back(shared->symbolWithName("function" + std::to_string(i)));
                // Offset 4 falls inside the symbol, not on its start: for i = 3, 0x64 must give
                // the range starting at 0x60.
                mine.byOffset.push_back(section.symbolAtSectionOffset(i * 0x20 + 4, range, true));
                // Exactly one of the two name look-ups runs per round, which keeps byName in step
                // with byOffset.
                if ((t + k) % 3 != 1) mine.byName.push_back(shared->symbolWithName("function" + std::to_string(i)));
                EXPECT_EQ(range, QLRange<int>(i * 0x20, 0x20));
            }
        });
    reader->waitUntilHeld();
    reader->release();
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        const Seen& mine = seen[std::size_t(t)];
        // Fatal, because the loop below indexes by k.
        ASSERT_EQ(mine.byOffset.size(), std::size_t(kSymbols));
        for (int k = 0; k < kSymbols; ++k) {
            const int i = t % 2 ? kSymbols - 1 - k : k;
            EXPECT_EQ(mine.byOffset[std::size_t(k)], symbols[std::size_t(i)]) << t << " " << k;
            EXPECT_EQ(mine.byName[std::size_t(k)], symbols[std::size_t(i)]) << t << " " << k;
        }
        EXPECT_EQ(mine.records, &module->debugInfoFiles());
        EXPECT_EQ(mine.recordCount, 1u);
    }
    // The counters are read only after the joins, when no thread can still change them.
    EXPECT_EQ(reader->symbolRuns, 1);
    EXPECT_EQ(reader->debugFileRuns, 1);
    EXPECT_EQ(reader->searches, 1);
    for (const auto& symbol : symbols) EXPECT_EQ(QLSymbol::symbolWithId(symbol->symbolId()), symbol);
}
