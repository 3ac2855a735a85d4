// Threads that meet on the same symbols, labels and sections: every thread
// sees the same members and the owner is asked once per member.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SymbolTestSupport.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

// Eight also bounds the thread number: the section look-up adds it to an offset inside a 32-byte
// symbol, so the count must stay at or below 32 there.
constexpr int kThreads = 8;

// Starts the threads together and joins them.
template <class Body>
void RunTogether(Body body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A start barrier: the count reaches kThreads when the last thread arrives, so no body
            // runs while others are still being created. The thread number is captured by value
            // because the loop changes it; the rest can be captured by reference because the joins
            // below come before the return.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            body(t);
        });
    for (std::thread& thread : threads) thread.join();
}

// What one thread was handed for one symbol. Members are kept as addresses because the test is
// about identity: equal contents in two separately loaded objects would still be a failure.
struct Seen {
    const QLData* data = nullptr;
    const QLSourceLocationMap<int>* lines = nullptr;
    const std::vector<QLReloc>* relocations = nullptr;
    const QLPropertyMap* properties = nullptr;
    bool haveLines = false;
    bool haveRelocations = false;
};

class SymbolThreadsTest : public RegistryTest {
protected:
    const QLModuleId& module = ModuleId("/lib/libthreads.so");
    // Must stay declared after module, since members are initialized in declaration order and this
    // initializer uses it.
    CountingReader owner{module, std::vector<unsigned char>(0x1000, 0x90)};
};

}  // namespace

TEST_F(SymbolThreadsTest, EightThreadsLoadingTheSameSymbolsSeeTheSameMembers) {
    constexpr int kSymbols = 32;
    owner.haveLines = true;
    owner.haveRelocations = true;
    // Long enough for the threads to meet inside the owner.
    owner.fillDelay = std::chrono::microseconds(200);
    std::vector<boost::shared_ptr<QLSymbol>> symbols;
    for (int i = 0; i < kSymbols; ++i) {
        symbols.push_back(MakeSymbol(SymbolId(module, 1, i * 16), "s" + std::to_string(i)));
        symbols.back()->setSymbolOwner(&owner);
    }
    // Sized in full before the threads start, so nothing reallocates, and a thread writes just its
    // own row. That makes the recording itself free of races without a lock.
    std::vector<std::vector<Seen>> seen(kThreads, std::vector<Seen>(kSymbols));
    RunTogether([&](int t) {
        for (int k = 0; k < kSymbols; ++k) {
            // Half the threads walk backwards, so that they meet in the middle too.
            const int i = t % 2 ? kSymbols - 1 - k : k;
            const QLSymbol& symbol = *symbols[std::size_t(i)];
            Seen& s = seen[std::size_t(t)][std::size_t(i)];
            // The line flag is asked before the line map, the relocation flag after the relocation
            // entries, so the flags are checked on both sides of a load.
            s.haveLines = symbol.haveSourceLocationInfo();
            s.data = symbol.data().get();
            s.lines = &symbol.sourceLocationMap();
            s.relocations = &symbol.relocationEntries();
            s.properties = &symbol.properties();
            s.haveRelocations = symbol.haveRelocationEntries();
            EXPECT_EQ(s.relocations->size(), 1u);
            EXPECT_EQ(s.properties->stringForKey("origin"), "counted");
            EXPECT_FALSE(s.lines->empty());
            // The reader is expected to supply as many bytes as the mangled name has characters: 2
            // for "s7", 3 for "s12".
            EXPECT_EQ(symbol.data()->size(), symbol.mangledName().size());
        }
    });
    // Runs after the joins, so the rows can be read without locking. Thread 0 serves as the
    // reference for the other seven.
    for (int i = 0; i < kSymbols; ++i) {
        const Seen& first = seen[0][std::size_t(i)];
        EXPECT_NE(first.data, nullptr);
        for (int t = 1; t < kThreads; ++t) {
            const Seen& s = seen[std::size_t(t)][std::size_t(i)];
            EXPECT_EQ(s.data, first.data) << "symbol " << i << " thread " << t;
            EXPECT_EQ(s.lines, first.lines);
            EXPECT_EQ(s.relocations, first.relocations);
            EXPECT_EQ(s.properties, first.properties);
            EXPECT_TRUE(s.haveLines);
            EXPECT_TRUE(s.haveRelocations);
        }
    }
    // Eight threads ask for 32 symbols, which makes 256 requests per kind of member, yet the owner
    // may be asked 32 times. A higher count means two threads both loaded the same member.
    EXPECT_EQ(owner.count(CountingReader::Data), kSymbols);
    EXPECT_EQ(owner.count(CountingReader::SourceLocations), kSymbols);
    EXPECT_EQ(owner.count(CountingReader::SymbolRelocations), kSymbols);
    EXPECT_EQ(owner.count(CountingReader::Properties), kSymbols);
}

TEST_F(SymbolThreadsTest, EightThreadsDemanglingTheSameLabelsShareOneText) {
    constexpr int kLabels = 64;
    std::vector<boost::shared_ptr<QLLabel>> labels;
    for (int i = 0; i < kLabels; ++i)
        labels.push_back(boost::shared_ptr<QLLabel>(
            new QLLabel(SectionId(module, 1), i, "_ZN2ns4markEi" + std::string(i % 2 ? "@plt" : ""),
                        QLSymbol::QLSymbolTypeUnknown, QLSymbol::QLSymbolVisibilityLocal)));
    std::vector<std::vector<const std::string*>> seen(kThreads, std::vector<const std::string*>(kLabels));
    RunTogether([&](int t) {
        for (int i = 0; i < kLabels; ++i)
            seen[std::size_t(t)][std::size_t(i)] = &labels[std::size_t(i)]->demangledName();
    });
    for (int i = 0; i < kLabels; ++i) {
        EXPECT_EQ(*seen[0][std::size_t(i)], i % 2 ? "ns::mark(int)@plt" : "ns::mark(int)");
        // Compares addresses, not text: a thread that had demangled a label into a string of its
        // own would fail here even with the right words.
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[std::size_t(t)][std::size_t(i)], seen[0][std::size_t(i)]);
    }
}

TEST_F(SymbolThreadsTest, EightThreadsLookingUpOneSectionGetTheSameSymbols) {
    constexpr int kSymbols = 64;
    const int text = owner.addSection(".text", QLSection::ATTRIBUTE_EXECUTABLE, QLRange<unsigned long>(0x1000, 0x1000),
                                      QLRange<long>(0, 0x1000));
    std::vector<boost::shared_ptr<QLSymbol>> symbols;
    // 64 symbols of 32 bytes lie end to end over the first 0x800 bytes of the section, so an
    // offset below that belongs to exactly one symbol.
    for (int i = 0; i < kSymbols; ++i) symbols.push_back(owner.addSymbol(text, QLRange<int>(i * 32, 32), "f"));
    RegisterModule(module, "libthreads.so", owner.sections());
    const QLSection& section = *owner.sections()[std::size_t(text)];
    RunTogether([&](int t) {
        for (int k = 0; k < kSymbols; ++k) {
            // Threads start seven symbols apart and wrap around: thread 1 begins at symbol 7,
            // thread 7 at symbol 49. They overlap on the same symbols without walking in step.
            const int i = (k + t * 7) % kSymbols;
            QLRange<int> range;
            // The offset points t bytes into the symbol. Thread 3 asks for symbol 2 at 67, which
            // lies in [64, 96), and must get the whole range back, not one starting at 67.
            EXPECT_EQ(section.symbolAtSectionOffset(i * 32 + t, range, true), symbols[std::size_t(i)]);
            EXPECT_EQ(range, QLRange<int>(i * 32, 32));
            // A symbol asks its section for its range, under the same lock.
            EXPECT_EQ(symbols[std::size_t(i)]->addressRange(), QLRange<unsigned long>(0x1000 + i * 32, 32));
            EXPECT_EQ(QLSymbol::symbolWithId(symbols[std::size_t(i)]->symbolId()), symbols[std::size_t(i)]);
        }
    });
    // 512 look-ups at differing offsets may cost one question per symbol, so an answer has to
    // serve the symbol's whole range and not just the offset asked for.
    EXPECT_EQ(owner.count(CountingReader::SymbolAtOffset), kSymbols);
}

TEST_F(SymbolThreadsTest, LookUpsStaySafeWhileTheRegistriesAreFlushed) {
    const int text = owner.addSection(".text", 0, QLRange<unsigned long>(0x1000, 0x100), QLRange<long>(0, 0x100));
    // This pointer keeps the symbol alive while the registries drop theirs, so it can be
    // registered again and compared with what the readers find.
    boost::shared_ptr<QLSymbol> symbol = owner.addSymbol(text, QLRange<int>(0, 16), "f");
    std::atomic<bool> stop{false};
    std::thread flusher([&] {
        while (!stop.load()) {
            QLModule::flushRegisteredModules();
            QLSymbol::flushRegisteredSymbols();
            RegisterModule(module, "libthreads.so", owner.sections());
            QLSymbol::registerSymbol(symbol);
        }
    });
    RunTogether([&](int) {
        for (int i = 0; i < 2000; ++i) {
            // A look-up can fall between a flush and the next registration, so null is a valid
            // answer here and for the symbol and module below. What is found must still be the
            // right object.
            const boost::shared_ptr<QLSection> section = QLSection::sectionWithId(SectionId(module, text));
            if (section) {
                EXPECT_EQ(section->name(), ".text");
            }
            const boost::shared_ptr<QLSymbol> found = QLSymbol::symbolWithId(symbol->symbolId());
            if (found) {
                EXPECT_EQ(found, symbol);
            }
            const boost::shared_ptr<QLModule> m = QLModule::moduleWithId(module);
            if (m) {
                EXPECT_EQ(m->name(), "libthreads.so");
            }
        }
    });
    // Set after the readers have finished, so flushing goes on for as long as they look up. The
    // join must come before the captured locals go away.
    stop = true;
    flusher.join();
}
