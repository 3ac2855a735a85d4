// A section's symbol look-up by offset against a table of expected answers
// (first and last bytes, one past the end, gaps, aliases at one start, a
// symbol split by a nested one, zero-length symbols), whichever way the cache
// was filled: symbol by symbol as look-ups miss, all at once by
// loadAllSymbols, changed afterwards, and from several threads while the
// symbols load.
#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <mutex>

#include <gtest/gtest.h>

#include "ScavengingSection.h"
#include "SymbolTestSupport.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

// Lets a test hand the section a scavenger of its own.
using qltest::ScavengingSection;

struct Row {
    int offset;
    const char* name;  // null: no symbol
    QLRange<int> range;
};

// The reader's table, set in this order: "alias" replaces "wide" at 0x80
// and "inner" splits "outer" in two; "empty" has no length and is never
// cached.
const Row kRows[] = {
    {INT_MIN, nullptr, {0, 0}},      {-1, nullptr, {0, 0}},           {0x0, "first", {0x0, 0x10}},
    {0xf, "first", {0x0, 0x10}},     {0x10, "second", {0x10, 0x30}},  {0x3f, "second", {0x10, 0x30}},
    {0x40, nullptr, {0, 0}},         {0x7f, nullptr, {0, 0}},         {0x80, "alias", {0x80, 0x20}},
    {0x9f, "alias", {0x80, 0x20}},   {0xa0, nullptr, {0, 0}},         {0xd0, nullptr, {0, 0}},
    {0xff, nullptr, {0, 0}},         {0x100, "outer", {0x100, 0x10}}, {0x10f, "outer", {0x100, 0x10}},
    {0x110, "inner", {0x110, 0x10}}, {0x11f, "inner", {0x110, 0x10}}, {0x120, "outer", {0x120, 0x20}},
    {0x13f, "outer", {0x120, 0x20}}, {0x140, nullptr, {0, 0}},        {0xfef, nullptr, {0, 0}},
    {0xff0, "last", {0xff0, 0x10}},  {0xfff, "last", {0xff0, 0x10}},  {0x1000, nullptr, {0, 0}},
    {INT_MAX, nullptr, {0, 0}},
};

class SectionLookupTest : public RegistryTest {
protected:
    SectionLookupTest() {
        text = reader.addSection<ScavengingSection>(
            ".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE,
            QLRange<unsigned long>(0x401000, 0x1000), QLRange<long>(0x1000, 0x1000));
        reader.addSymbol(text, QLRange<int>(0x0, 0x10), "first");
        reader.addSymbol(text, QLRange<int>(0x10, 0x30), "second");
        reader.addSymbol(text, QLRange<int>(0x80, 0x20), "wide");
        reader.addSymbol(text, QLRange<int>(0x80, 0x20), "alias");
        reader.addSymbol(text, QLRange<int>(0xd0, 0), "empty");
        reader.addSymbol(text, QLRange<int>(0x100, 0x40), "outer");
        reader.addSymbol(text, QLRange<int>(0x110, 0x10), "inner");
        reader.addSymbol(text, QLRange<int>(0xff0, 0x10), "last");
    }
    ScavengingSection& section() { return static_cast<ScavengingSection&>(*reader.sections()[std::size_t(text)]); }

    // Every row answered as expected.
    void expectRows(const char* when) {
        for (const Row& row : kRows) {
            SCOPED_TRACE(std::string(when) + ", offset " + std::to_string(row.offset));
            QLRange<int> range(7, 7);
            const boost::shared_ptr<QLSymbol> symbol = section().symbolAtSectionOffset(row.offset, range, false);
            if (!row.name) {
                EXPECT_FALSE(symbol);
            } else {
                ASSERT_TRUE(symbol);
                EXPECT_EQ(symbol->mangledName(), row.name);
                EXPECT_EQ(QLSymbol::symbolWithId(symbol->symbolId()), symbol);
            }
            EXPECT_EQ(range, row.range);
        }
    }

    void lookUpWhileLoading(int loadAfter);

    const QLModuleId& module = ModuleId("/usr/lib/lookup.so");
    CountingReader reader{module, std::vector<unsigned char>(0x2000, 0xc3)};
    int text = -1;
};

int hitRows() {
    return int(std::count_if(std::begin(kRows), std::end(kRows), [](const Row& row) { return row.name != nullptr; }));
}

int missRows() { return int(sizeof kRows / sizeof kRows[0]) - hitRows(); }

}  // namespace

TEST_F(SectionLookupTest, AnswersAsSymbolsAreLookedUpOneByOne) {
    expectRows("first round");
    // Each of the 7 entries the rows hit was asked for once, and every miss.
    EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset), 7 + missRows());
    expectRows("second round");
    EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset), 7 + 2 * missRows());
    // Enough hits for the cache to index itself; the answers stay.
    for (int round = 0; round < 100; ++round) {
        QLRange<int> range;
        for (const Row& row : kRows)
            if (row.name) section().symbolAtSectionOffset(row.offset, range);
    }
    EXPECT_TRUE(section().symbolMap().hasLookupIndex());
    expectRows("indexed");
    EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset), 7 + 3 * missRows());
}

TEST_F(SectionLookupTest, AnswersOnceAllSymbolsAreLoaded) {
    section().loadAllSymbols();
    EXPECT_TRUE(section().symbolMap().hasLookupIndex());
    expectRows("loaded");
    // Hits never reach the owner; misses still do.
    EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset), missRows());
}

TEST_F(SectionLookupTest, AnswersFollowChangesAfterTheLoad) {
    section().loadAllSymbols();
    expectRows("loaded");

    // The owner learns of a symbol in a gap: the miss caches it.
    const boost::shared_ptr<QLSymbol> late = reader.addSymbol(text, QLRange<int>(0x40, 0x20), "late");
    QLRange<int> range;
    EXPECT_EQ(section().symbolAtSectionOffset(0x5f, range), late);
    EXPECT_EQ(range, QLRange<int>(0x40, 0x20));
    const int asked = reader.count(CountingReader::SymbolAtOffset);
    EXPECT_EQ(section().symbolAtSectionOffset(0x40, range), late);
    EXPECT_FALSE(section().symbolAtSectionOffset(0x60, range));
    EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset), asked + 1);

    // A scavenged symbol in another gap.
    FixedScavenger scavenger(QLRange<int>(0x200, 0x40));
    ASSERT_TRUE(section().scavenge(scavenger, 0x210, range));
    const boost::shared_ptr<QLSymbol> scavenged = section().symbolAtSectionOffset(0x23f, range);
    ASSERT_TRUE(scavenged);
    EXPECT_EQ(scavenged->visibility(), QLSymbol::QLSymbolVisibilityScavenged);
    EXPECT_EQ(range, QLRange<int>(0x200, 0x40));
    EXPECT_EQ(section().symbolAtSectionOffset(0x1ff, range), nullptr);
    EXPECT_EQ(section().symbolAtSectionOffset(0x240, range), nullptr);

    // Changed through the mutable map, unknown to the owner.
    const int before = reader.count(CountingReader::SymbolAtOffset);
    section().mutableSymbolMap().removeRange(QLRange<int>(0x0, 0x8));
    section().mutableSymbolMap().setValueForRange(late, QLRange<int>(0x400, 0x10));
    EXPECT_EQ(section().symbolAtSectionOffset(0x8, range)->mangledName(), "first");
    EXPECT_EQ(range, QLRange<int>(0x8, 0x8));
    EXPECT_EQ(section().symbolAtSectionOffset(0x405, range), late);
    EXPECT_EQ(range, QLRange<int>(0x400, 0x10));
    EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset), before);

    // Replaced: the new map's answers.
    QLSection::SymbolMap replacement;
    replacement.setValueForRange(late, QLRange<int>(0x300, 0x10));
    section().setSymbolMap(replacement);
    EXPECT_EQ(section().symbolAtSectionOffset(0x30f, range), late);
    EXPECT_EQ(range, QLRange<int>(0x300, 0x10));
    EXPECT_FALSE(section().symbolAtSectionOffset(0x310, range));
    EXPECT_FALSE(section().symbolAtSectionOffset(0x2ff, range));
    // The owner fills what the new map lacks.
    EXPECT_EQ(section().symbolAtSectionOffset(0xfff, range)->mangledName(), "last");
}

// Look-ups from several threads while one loads every symbol after some
// rounds: each answer is the table's, cached or not, indexed or not.
void SectionLookupTest::lookUpWhileLoading(int loadAfter) {
    const unsigned threads = std::max(4u, std::thread::hardware_concurrency());
    const std::size_t rows = sizeof kRows / sizeof kRows[0];
    std::atomic<int> wrong{0};
    std::atomic<int> rounds{0};
    std::vector<std::thread> lookers;
    for (unsigned t = 0; t < threads; ++t) {
        lookers.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                for (std::size_t i = 0; i < rows; ++i) {
                    const Row& row = kRows[(i + t) % rows];
                    QLRange<int> range;
                    const boost::shared_ptr<QLSymbol> symbol = section().symbolAtSectionOffset(row.offset, range);
                    const bool right = row.name ? symbol && symbol->mangledName() == row.name && range == row.range
                                                : !symbol && range == QLRange<int>(0, 0);
                    if (!right) ++wrong;
                }
                ++rounds;
            }
        });
    }
    while (rounds.load() < loadAfter) std::this_thread::yield();
    section().loadAllSymbols();
    for (std::thread& looker : lookers) looker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(section().symbolMap().hasLookupIndex());
    expectRows("after the threads");
}

TEST_F(SectionLookupTest, ConcurrentLookupsWhileTheSymbolsLoadAtOnce) { lookUpWhileLoading(0); }

TEST_F(SectionLookupTest, ConcurrentLookupsWhileTheSymbolsLoadLater) { lookUpWhileLoading(100); }
