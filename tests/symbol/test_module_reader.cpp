// The module reader base: the loading protocol its questions keep with the
// format reader's loaders, alien sections and symbols, symbol adding with
// overlap refusal and zero-length finalisation, symbol bytes and section
// bytes bounded by the image, relocation sub-maps, the section look-ups, the
// name index and the forwarding of a separate debug file onto the owner's
// sections of the same name.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLTestSupport.h"
#include "TableReader.h"

using namespace Quellora;
using namespace SymbolTest;
using ::testing::HasSubstr;

namespace {

// Byte i is (7 * i + 3) modulo 256: the first bytes are 3 and 10, byte 36 is 255 and byte 37 wraps
// round to 6. As 7 is odd, 256 successive bytes are all different.
std::vector<unsigned char> Pattern(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return bytes;
}

const unsigned int kCode = QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE;
const unsigned int kData = QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_WRITABLE;
// Marks sections that take up addresses but have no bytes in the file. The debug-file fixture also
// combines it with the other two sets.
const unsigned int kNoBits = QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_NO_FILE_CONTENTS;

// 0x100 bytes of headers, .text, .data, and a .bss without bytes: 0x600
// bytes in all.
class ModuleReaderTest : public RegistryTest {
protected:
    ModuleReaderTest() {
        // addSection() gives back the section's position in the reader's list, which the tests use
        // to name a section. The file ranges join up: [0x100, 0x500), [0x500, 0x600), and an empty
        // one at 0x600.
        text = reader.addSection(".text", kCode, QLRange<unsigned long>(0x1000, 0x400), QLRange<long>(0x100, 0x400));
        data = reader.addSection(".data", kData, QLRange<unsigned long>(0x2000, 0x100), QLRange<long>(0x500, 0x100));
        bss = reader.addSection(".bss", kNoBits, QLRange<unsigned long>(0x3000, 0x80), QLRange<long>(0x600, 0));
    }
    // Takes a position in the list and not the index in a section id; the two differ for an
    // archive member. The position is not checked.
    const QLSection& section(int position) const { return *reader.sections()[std::size_t(position)]; }
    // Gives null where no symbol covers the offset. Asking is also what makes the reader load its
    // defined symbols, so some tests call this for that effect and ignore the answer.
    boost::shared_ptr<QLSymbol> at(int position, int offset) const {
        boost::shared_ptr<QLSymbol> symbol;
        QLRange<int> range;
        reader.getSymbolAtSectionOffset(section(position), offset, symbol, range);
        return symbol;
    }

    const QLModuleId& module = ModuleId("/usr/lib/libtable.so");
    // The id and the image stand before the reader because members are initialised in the order of
    // their declaration, and the reader is built from both.
    std::vector<unsigned char> image = Pattern(0x600);
    TableReader reader{module, "/usr/lib/libtable.so", image.data(), image.size()};
    int text = -1;
    int data = -1;
    int bss = -1;
};

}  // namespace

// ---- the loading protocol ----

TEST_F(ModuleReaderTest, SectionsOfAnotherModuleAreRefusedBeforeAnythingLoads) {
    reader.define(text, QLRange<int>(0, 0x10), "f");
    // Index, name, flags and ranges are those of the reader's own .text, so the module in the id
    // is the one thing that can give the section away.
    const QLSection alien(SectionId(ModuleId("/usr/lib/libother.so"), text), ".text", kCode,
                          QLRange<unsigned long>(0x1000, 0x400), QLRange<long>(0x100, 0x400));
    boost::shared_ptr<QLSymbol> symbol;
    QLRange<int> range;
    QLRangeMap<int, boost::shared_ptr<QLSymbol>> symbols;
    std::vector<boost::shared_ptr<QLLabel>> labels;
    QLRangeMap<int, QLReloc> relocations;
    // Kept as callables so that the same checks of message, origin and counters apply to the four
    // questions alike.
    const std::function<void()> questions[] = {
        [&] { reader.getSymbolAtSectionOffset(alien, 0, symbol, range); },
        [&] { reader.getSymbolMapForSection(alien, symbols, true); },
        [&] { reader.getLabelsForSection(alien, labels, false); },
        [&] { reader.getRelocationEntriesForSection(alien, relocations, false); },
    };
    for (const auto& question : questions) {
        std::string file;
        EXPECT_EQ(qltest::ThrownMessage(question, &file), "alien section identifier");
        EXPECT_EQ(file, "QLModuleReader");
    }
    // The counters are read after the last question: a refusal that came after loading would have
    // left a trace in one of them.
    EXPECT_EQ(reader.symbolRuns, 0);
    EXPECT_EQ(reader.relocationRuns, 0);
    EXPECT_EQ(reader.debugFileRuns, 0);
}

TEST_F(ModuleReaderTest, ALoaderThatThrowsRunsAgainOnTheNextQuestionAndThenNeverAgain) {
    std::vector<boost::shared_ptr<QLSymbol>> symbols;
    for (int i = 0; i < 4; ++i)
        symbols.push_back(reader.define(text, QLRange<int>(i * 0x20, 0x10), "f" + std::to_string(i)));
    // Makes the next run of the loader throw after it has added some of the symbols, which leaves
    // the map half filled.
    reader.failNextDefinedRun = true;
    // The exception reaches the one who asked, and the loaded flag stays false, so the next
    // question starts the loader again instead of trusting half a map.
    EXPECT_THROW(at(text, 0x60), std::runtime_error);
    EXPECT_FALSE(reader.definedLoaded());

    EXPECT_EQ(at(text, 0x60), symbols[3]);
    EXPECT_TRUE(reader.definedLoaded());
    // The symbols added before the failure are held once, by their first
    // entry.
    EXPECT_EQ(reader.symbolMap(text).size(), 4);
    // Owners are set for the four symbols, whether they were added by the failed run or by the
    // second one.
    for (const auto& symbol : symbols) EXPECT_EQ(symbol->symbolOwner(), &reader);
    // One failed run and one complete run. The questions after this line must not add a third.
    EXPECT_EQ(reader.symbolRuns, 2);
    EXPECT_EQ(reader.symbolWithName("f2"), symbols[2]);
    QLRangeMap<int, boost::shared_ptr<QLSymbol>> map;
    reader.getSymbolMapForSection(section(text), map, false);
    EXPECT_EQ(map.size(), 4);
    EXPECT_EQ(reader.symbolRuns, 2);
}

// Stops a load halfway in one thread and asks from another. The second thread has to wait for the
// end of the load and must not answer from the part already there.
TEST_F(ModuleReaderTest, AQuestionAskedDuringALoadSeesTheWholeLoad) {
    std::vector<boost::shared_ptr<QLSymbol>> symbols;
    for (int i = 0; i < 8; ++i)
        symbols.push_back(reader.define(text, QLRange<int>(i * 0x20, 0x10), "g" + std::to_string(i)));
    reader.holdNextDefinedRun();
    std::thread first([&] { EXPECT_EQ(at(text, 0), symbols[0]); });
    // Without this wait, the second thread might come first and start the load itself, and the
    // test would no longer check what it is meant to.
    reader.waitUntilHeld();
    // Half the symbols are in, and the flag still says not loaded.
    EXPECT_FALSE(reader.definedLoaded());
    // Atomic because this thread reads it while the second one may be writing.
    std::atomic<bool> answered{false};
    boost::shared_ptr<QLSymbol> last;
    std::thread second([&] {
        // Offset 0xe0 is 7 * 0x20, the last of the eight symbols. It is in the half not yet added,
        // so an answer given too early would be null.
        last = at(text, 0xe0);
        answered = true;
    });
    // Gives a wrong reader time to answer. On a slow machine the pause may be too short to expose
    // a fault, but it cannot make a correct reader fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered.load());
    reader.release();
    first.join();
    second.join();
    EXPECT_EQ(last, symbols[7]);
    // The waiting thread must use the first thread's load and not start another one after it.
    EXPECT_EQ(reader.symbolRuns, 1);
}

// Follows the run counters: symbolRuns goes up by one for labels, for undefined symbols and for
// defined symbols, while relocations have their own counter.
TEST_F(ModuleReaderTest, EachCategoryLoadsOnceOnTheFirstQuestionThatNeedsIt) {
    reader.define(text, QLRange<int>(0, 0x10), "f");
    reader.label(text, 4, "f.loop");
    reader.undefined("malloc");
    reader.relocation(text, QLRange<int>(4, 4), QLReloc(4, 0, 1, 0, "malloc", 0, 0, 0));
    std::vector<boost::shared_ptr<QLLabel>> labels;
    reader.getLabelsForSection(section(text), labels, false);
    EXPECT_EQ(labels.size(), 1u);
    // Asking for labels leaves the defined symbols unloaded; they wait for the first question that
    // needs them, at(text, 3) below.
    EXPECT_FALSE(reader.definedLoaded());
    EXPECT_EQ(reader.undefinedSymbols(), std::vector<std::string>{"malloc"});
    EXPECT_EQ(reader.symbolRuns, 2);
    EXPECT_TRUE(at(text, 3));
    EXPECT_EQ(reader.symbolRuns, 3);
    QLRangeMap<int, QLReloc> relocations;
    reader.getRelocationEntriesForSection(section(text), relocations, false);
    // Asked twice, with the same single entry as the result: the second call replaces the content
    // of the map and does not run the loader again.
    reader.getRelocationEntriesForSection(section(text), relocations, false);
    EXPECT_EQ(relocations.size(), 1);
    // Asked again, every category answers from what it loaded.
    reader.getLabelsForSection(section(text), labels, false);
    reader.undefinedSymbols();
    at(text, 3);
    reader.debugInfoFile();
    EXPECT_EQ(reader.symbolRuns, 3);
    EXPECT_EQ(reader.relocationRuns, 1);
    // The debug file was looked for once, by the first load.
    EXPECT_EQ(reader.debugFileRuns, 1);
}

TEST_F(ModuleReaderTest, LabelsAreCopiedOrAppendedEachTimeTheyAreAskedFor) {
    const boost::shared_ptr<QLLabel> a = reader.label(text, 4, "a");
    const boost::shared_ptr<QLLabel> b = reader.label(text, 8, "b");
    std::vector<boost::shared_ptr<QLLabel>> labels;
    // The last argument decides between adding to what the caller's vector holds and replacing it.
    // Two calls with true give the pair twice, and the call with false below brings it back to
    // one.
    reader.getLabelsForSection(section(text), labels, true);
    reader.getLabelsForSection(section(text), labels, true);
    EXPECT_EQ(labels, (std::vector<boost::shared_ptr<QLLabel>>{a, b, a, b}));
    reader.getLabelsForSection(section(text), labels, false);
    EXPECT_EQ(labels, (std::vector<boost::shared_ptr<QLLabel>>{a, b}));
}

// ---- adding symbols ----

TEST_F(ModuleReaderTest, OverlappingSymbolsKeepTheFirstAdded) {
    // The ranges are [0x20, 0x40), [0x30, 0x50) and [0x20, 0x28). The second overlaps the first in
    // part and the third lies within it, and both are refused.
    const auto first = reader.define(text, QLRange<int>(0x20, 0x20), "first");
    const auto overlapping = reader.define(text, QLRange<int>(0x30, 0x20), "overlapping");
    const auto again = reader.define(text, QLRange<int>(0x20, 0x8), "again");
    EXPECT_EQ(at(text, 0x38), first);
    // 0x48 was covered by the refused symbol alone. It stays a gap, so an overlapping symbol is
    // not cut down to its free part.
    EXPECT_FALSE(at(text, 0x48));
    EXPECT_EQ(reader.symbolMap(text).size(), 1);
    EXPECT_EQ(first->symbolOwner(), &reader);
    // An owner is set when a symbol is entered, so a refused symbol is left without one.
    EXPECT_EQ(overlapping->symbolOwner(), nullptr);
    EXPECT_EQ(again->symbolOwner(), nullptr);
}

// Gives the reader lists of symbols in the order of adding and compares the map after
// finalisation. It shows how zero-length symbols grow, when they give way to sized ones and when a
// sized symbol is refused.
TEST_F(ModuleReaderTest, ZeroLengthSymbolsReachTheNextSymbolAndSizedOnesKeepTheirRanges) {
    // In the first case, the symbol at 0x10 grows to the one at 0x40 and gets length 0x30, while
    // the one at 0x200 reaches the section's end at 0x400. In the fourth, [0x20, 0x30) pushes out
    // the zero-length symbols at 0x20 and 0x28. In the last, the same range meets the sized [0x24,
    // 0x28), so it is refused as a whole and the zero-length symbol at 0x20 stays and grows to 4.
    struct Case {
        const char* what;
        std::vector<QLRange<int>> added;
        std::vector<QLRange<int>> held;
        std::vector<std::string> names;  // of the held symbols, in order
    };
    // .text holds 0x400 bytes.
    const Case cases[] = {
        {"zero-length symbols reach the next symbol or the end; sized ones keep their size",
         {{0x10, 0}, {0x40, 0}, {0x80, 0x10}, {0x200, 0}},
         {{0x10, 0x30}, {0x40, 0x40}, {0x80, 0x10}, {0x200, 0x200}},
         {"s0", "s1", "s2", "s3"}},
        {"a section without a zero-length symbol keeps every range",
         {{0x10, 0x8}, {0x80, 0x10}},
         {{0x10, 0x8}, {0x80, 0x10}},
         {"s0", "s1"}},
        {"a dropped zero-length symbol changes nothing", {{0x20, 0x10}, {0x24, 0}}, {{0x20, 0x10}}, {"s0"}},
        {"a sized symbol takes the place of zero-length ones at and inside it",
         {{0x20, 0}, {0x28, 0}, {0x20, 0x10}, {0x30, 0}},
         {{0x20, 0x10}, {0x30, 0x3d0}},
         {"s2", "s3"}},
        {"a sized symbol over a sized one is still dropped",
         {{0x20, 0}, {0x24, 0x4}, {0x20, 0x10}},
         {{0x20, 0x4}, {0x24, 0x4}},
         {"s0", "s1"}},
    };
    for (const Case& c : cases) {
        // A new reader for each case, so that no symbol of an earlier case stands in the way of a
        // later one.
        TableReader table(module, "/usr/lib/libtable.so", image.data(), image.size());
        const int position =
            table.addSection(".text", kCode, QLRange<unsigned long>(0x1000, 0x400), QLRange<long>(0x100, 0x400));
        int made = 0;
        // The number in the name is the position in the list of added symbols, so the names show
        // which of them were kept.
        for (const QLRange<int>& range : c.added) table.define(position, range, "s" + std::to_string(made++));
        boost::shared_ptr<QLSymbol> symbol;
        QLRange<int> range;
        // Asked just to start the loading and the finalisation behind it; the symbol found is not
        // looked at.
        table.getSymbolAtSectionOffset(*table.sections()[0], 0, symbol, range);
        std::vector<QLRange<int>> held;
        std::vector<std::string> names;
        for (auto it = table.symbolMap(position).begin(); it != table.symbolMap(position).end(); ++it) {
            held.push_back(it.range());
            names.push_back(it.value()->mangledName());
        }
        EXPECT_EQ(held, c.held) << c.what;
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST_F(ModuleReaderTest, SymbolsDroppedAtAKeptSymbolsStartAreFoundByName) {
    TableReader table(module, "/usr/lib/libtable.so", image.data(), image.size());
    const int position =
        table.addSection(".text", kCode, QLRange<unsigned long>(0x1000, 0x400), QLRange<long>(0x100, 0x400));
    // Three symbols begin at 0x20 and the first of them gets the map entry. The other two stay
    // reachable by name, the zero-length marker among them.
    const boost::shared_ptr<QLSymbol> kept = table.define(position, QLRange<int>(0x20, 0x10), "__environ");
    const boost::shared_ptr<QLSymbol> alias = table.define(position, QLRange<int>(0x20, 0x10), "environ");
    const boost::shared_ptr<QLSymbol> marker = table.define(position, QLRange<int>(0x20, 0), "marker");
    table.define(position, QLRange<int>(0x24, 0x10), "inside");
    const boost::shared_ptr<QLSymbol> same = table.define(position, QLRange<int>(0x40, 0x8), "same");
    // Dropped at the start of "same", and with a name that an entry at 0x20 already has. The
    // look-up below must still give the entry in the map.
    table.define(position, QLRange<int>(0x40, 0x8), "__environ");
    EXPECT_EQ(table.symbolWithName("__environ"), kept);
    EXPECT_EQ(table.symbolWithName("environ"), alias);
    EXPECT_EQ(table.symbolWithName("marker"), marker);
    EXPECT_EQ(table.symbolWithName("same"), same);
    // Only symbols that start where a kept one does.
    EXPECT_FALSE(table.symbolWithName("inside"));
    // One entry at 0x20 and one at 0x40: the names kept for dropped symbols do not bring them back
    // into the map.
    EXPECT_EQ(table.symbolMap(position).size(), 2);
}

// Symbols added in one batch end as those added one by one in the same
// order: the same entries, owners, zero-length growth and names found, in
// each of the sections the batch reaches.
TEST_F(ModuleReaderTest, SymbolsAddedInABatchEndAsThoseAddedOneByOne) {
    // The lists mix zero-length symbols, exact duplicates, partial overlaps and descending
    // offsets, since a batch could handle its symbols in another order than they came in.
    // 0x7fffffff is the largest int, where even a length of one would put the end of the range out
    // of reach.
    const std::vector<std::vector<QLRange<int>>> cases = {
        {{0x10, 0}, {0x40, 0}, {0x80, 0x10}, {0x200, 0}, {0x48, 0x8}, {0x90, 0}},
        {{0x20, 0x10}, {0x24, 0}, {0x30, 0x4}},
        {{0x20, 0}, {0x28, 0}, {0x20, 0x10}, {0x30, 0}, {0x30, 0x8}, {0x31, 0x2}},
        {{0x20, 0}, {0x24, 0x4}, {0x20, 0x10}, {0x28, 0}, {0x24, 0x4}},
        {{0x20, 0x10}, {0x20, 0x10}, {0x20, 0}, {0x24, 0x10}, {0x40, 0x8}, {0x40, 0x8}, {0x44, 0}},
        {{0x300, 0x10}, {0x10, 0x8}, {0x18, 0x8}, {0x3ff, 0}, {0x3ff, 1}, {0x0, 0x400}, {0x7fffffff, 0}},
        {{0x30, 0x20}, {0x20, 0x20}, {0x40, 0x20}, {0x100, 0}, {0x100, 0}, {0x60, 0x10}},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        TableReader single(module, "/usr/lib/libtable.so", image.data(), image.size());
        TableReader batch(module, "/usr/lib/libtable.so", image.data(), image.size());
        // Each reader gets its own symbol objects, because the owner is recorded in the symbol and
        // one object could not show two results.
        std::vector<boost::shared_ptr<QLSymbol>> made[2];
        TableReader::FoundSymbols found;
        for (TableReader* table : {&single, &batch}) {
            table->addSection(".text", kCode, QLRange<unsigned long>(0x1000, 0x400), QLRange<long>(0x100, 0x400));
            table->addSection(".data", kData, QLRange<unsigned long>(0x2000, 0x100), QLRange<long>(0x500, 0x100));
            const int which = table == &single ? 0 : 1;
            for (std::size_t i = 0; i < cases[n].size(); ++i) {
                // Every third symbol in .data.
                const int position = i % 3 == 2 ? 1 : 0;
                const QLSymbolId& id =
                    QLSymbolId::uniqueSymbolId(table->sections()[position]->sectionId(), cases[n][i].location());
                made[which].push_back(MakeSymbol(id, "s" + std::to_string(i), QLSymbol::QLSymbolTypeText));
                // A copy, because addDefined() may change the range it is given and the second
                // reader has to start from the same values.
                QLRange<int> range = cases[n][i];
                if (which == 0)
                    single.addDefined(made[0].back(), range);
                else
                    found.emplace_back(made[1].back(), range);
            }
        }
        batch.addDefinedBatch(found);
        // The symbols were added directly and not by a loader, so the finalisation that would
        // follow a load has to be called here.
        single.finalize();
        batch.finalize();
        for (const int position : {0, 1}) {
            // Ranges and names are collected in map order. Symbols cannot be compared by pointer,
            // as the two readers hold different objects.
            std::vector<std::pair<QLRange<int>, std::string>> held[2];
            for (const int which : {0, 1}) {
                const TableReader::SymbolMap& map = (which == 0 ? single : batch).symbolMap(position);
                for (auto it = map.begin(); it != map.end(); ++it)
                    held[which].emplace_back(it.range(), it.value()->mangledName());
            }
            EXPECT_EQ(held[1], held[0]) << "section " << position;
        }
        for (std::size_t i = 0; i < cases[n].size(); ++i) {
            const std::string name = "s" + std::to_string(i);
            // Compares two yes-or-no answers: a symbol must be owned by its reader in both or in
            // neither.
            EXPECT_EQ(made[1][i]->symbolOwner() == &batch, made[0][i]->symbolOwner() == &single) << name;
            const boost::shared_ptr<QLSymbol> one = single.symbolWithName(name);
            const boost::shared_ptr<QLSymbol> other = batch.symbolWithName(name);
            // A name must be found by both readers or by neither, which covers names of dropped
            // symbols too.
            EXPECT_EQ(bool(other), bool(one)) << name;
            if (one && other) {
                EXPECT_EQ(other->mangledName(), one->mangledName()) << name;
            }
        }
    }
}

// A zero-length symbol in .bss gets length one on entry. The finalisation leaves it so, although
// the section runs on to 0x80, because this section has no file contents.
TEST_F(ModuleReaderTest, AZeroLengthSymbolEntersWithLengthOneAndKeepsItWithoutFileContents) {
    const boost::shared_ptr<QLSymbol> symbol =
        MakeSymbol(SymbolId(module, bss, 0x10), "counter", QLSymbol::QLSymbolTypeData);
    // A named variable, since addDefined() takes the range by reference and writes the length it
    // used back into it.
    QLRange<int> range(0x10, 0);
    reader.addDefined(symbol, range);
    // The caller's range is the one entered.
    EXPECT_EQ(range, QLRange<int>(0x10, 1));
    reader.finalize();
    EXPECT_EQ(reader.symbolMap(bss).rangeForLocation(0x10), QLRange<int>(0x10, 1));
    EXPECT_EQ(symbol->symbolOwner(), &reader);
}

// ---- bytes ----

TEST_F(ModuleReaderTest, SymbolBytesAreViewsIntoTheImageUpToItsLastByte) {
    // .data covers the last 0x100 bytes of the image.
    const auto lastBytes = reader.define(data, QLRange<int>(0xf0, 0x10), "last", QLSymbol::QLSymbolTypeData);
    // Loads the symbols first: the byte range is taken from the symbol's entry in the map, as the
    // test with a symbol outside the map shows.
    at(data, 0);
    boost::shared_ptr<QLData> bytes;
    ASSERT_TRUE(reader.getDataForSymbol(*lastBytes, bytes));
    ASSERT_TRUE(bytes);
    // The pointer itself is compared, so a copy of the bytes would fail. The data therefore
    // depends on the image staying alive.
    EXPECT_EQ(bytes->bytes(), image.data() + 0x5f0);
    EXPECT_EQ(bytes->size(), 0x10u);

    // A symbol one byte longer than what the image holds.
    TableReader shortImage(module, "/usr/lib/libtable.so", image.data(), 0x5ff);
    // This reader is told that its image has 0x5ff bytes, one fewer than the section claims, so
    // the same symbol range now ends one byte outside.
    const int position =
        shortImage.addSection(".data", kData, QLRange<unsigned long>(0x2000, 0x100), QLRange<long>(0x500, 0x100));
    const auto past = shortImage.define(position, QLRange<int>(0xf0, 0x10), "past", QLSymbol::QLSymbolTypeData);
    boost::shared_ptr<QLSymbol> found;
    QLRange<int> range;
    shortImage.getSymbolAtSectionOffset(*shortImage.sections()[0], 0xf0, found, range);
    qltest::LogCapture capture;
    // The call still answers true, but with the shared empty data object, so a caller cannot take
    // true to mean that there are bytes.
    EXPECT_TRUE(shortImage.getDataForSymbol(*past, bytes));
    EXPECT_EQ(bytes, QLData::EMPTY_DATA_PTR);
    EXPECT_THAT(capture.stop(),
                HasSubstr("ERROR: not caching contents of \"past [global, data]\" as symbol range "
                          "[     0x5f0,      0x600) exceeds module data range: [         0,      0x5ff)"));
}

// Text symbols give bytes up to 262144 of them (256 KiB) and none beyond that. Data symbols are
// not held to this limit, and a section without file contents gives none.
TEST_F(ModuleReaderTest, SymbolBytesFollowTypeSizeAndSectionRules) {
    // 1 MiB of data after 0x100 bytes of headers.
    std::vector<unsigned char> big = Pattern(0x100 + 0x100000 + 0x10);
    TableReader large(module, "/usr/lib/libtable.so", big.data(), big.size());
    const int code =
        large.addSection(".text", kCode, QLRange<unsigned long>(0x1000, 0x100010), QLRange<long>(0x100, 0x100010));
    const int bytesless =
        large.addSection(".bss", kNoBits, QLRange<unsigned long>(0x200000, 0x10), QLRange<long>(0, 0));
    struct Case {
        int section;
        QLRange<int> range;
        QLSymbol::QLSymbolType type;
        bool answer;
        long size;  // -1: no blob
    };
    // 262144 and 262145 sit on both sides of the limit for text. The data symbol has 0x70000 =
    // 458752 bytes, well above it, and still answers. The ranges do not overlap, so none of the
    // symbols is refused on entry.
    const Case cases[] = {
        {code, {0, 262144}, QLSymbol::QLSymbolTypeText, true, 262144},
        {code, {262144, 262145}, QLSymbol::QLSymbolTypeText, false, -1},
        {code, {0x90000, 0x70000}, QLSymbol::QLSymbolTypeData, true, 0x70000},
        {bytesless, {0, 8}, QLSymbol::QLSymbolTypeData, false, -1},
    };
    std::vector<boost::shared_ptr<QLSymbol>> symbols;
    for (const Case& c : cases) symbols.push_back(large.define(c.section, c.range, "s", c.type));
    boost::shared_ptr<QLSymbol> found;
    QLRange<int> range;
    large.getSymbolAtSectionOffset(*large.sections()[0], 0, found, range);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        // Starts out holding a one-byte object, which shows that a negative answer also clears
        // what the caller passed in.
        boost::shared_ptr<QLData> bytes(new QLData(1));
        EXPECT_EQ(large.getDataForSymbol(*symbols[i], bytes), cases[i].answer) << i;
        if (cases[i].size < 0) {
            EXPECT_FALSE(bytes) << i;
            continue;
        }
        ASSERT_TRUE(bytes) << i;
        EXPECT_EQ(long(bytes->size()), cases[i].size);
        // 0x100 is where the section starts in the image, and the symbol's offset within the
        // section is added to it.
        EXPECT_EQ(bytes->bytes(), big.data() + 0x100 + cases[i].range.location());
    }
    // A whole data symbol of 1 MiB.
    TableReader mega(module, "/usr/lib/libtable.so", big.data(), big.size());
    const int megaData =
        mega.addSection(".data", kData, QLRange<unsigned long>(0x1000, 0x100000), QLRange<long>(0x100, 0x100000));
    // Fills its section completely and is 1 MiB long, four times the limit that applies to text.
    const auto table = mega.define(megaData, QLRange<int>(0, 0x100000), "table", QLSymbol::QLSymbolTypeData);
    mega.getSymbolAtSectionOffset(*mega.sections()[0], 0, found, range);
    boost::shared_ptr<QLData> bytes;
    EXPECT_TRUE(mega.getDataForSymbol(*table, bytes));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 0x100000u);
}

TEST_F(ModuleReaderTest, SymbolsOfAnotherModuleOrOutsideTheMapGetNoOrEmptyBytes) {
    reader.define(text, QLRange<int>(0x10, 0x10), "f");
    at(text, 0x10);
    boost::shared_ptr<QLData> bytes;
    // Carries the index and offset of the reader's own symbol, so nothing but the module marks it
    // as alien.
    const auto alien = MakeSymbol(SymbolId(ModuleId("/usr/lib/libother.so"), text, 0x10), "f");
    qltest::LogCapture capture;
    EXPECT_FALSE(reader.getDataForSymbol(*alien, bytes));
    EXPECT_FALSE(bytes);
    EXPECT_THAT(capture.stop(), HasSubstr("WARNING: unable to cache contents of alien symbol \"f [global, text]\""));
    // An offset no entry holds: zero bytes at the start of the section.
    const auto stray = MakeSymbol(SymbolId(module, text, 0x200), "stray");
    EXPECT_TRUE(reader.getDataForSymbol(*stray, bytes));
    ASSERT_TRUE(bytes);
    // The answer was true, so here too a caller has to look at the size before reading. The
    // pointer is valid but stands for no bytes.
    EXPECT_EQ(bytes->size(), 0u);
    EXPECT_EQ(bytes->bytes(), image.data() + 0x100);
}

TEST_F(ModuleReaderTest, ArchiveMembersTakeTheirBytesFromTheirOwnImage) {
    // A member whose image starts at file offset 0x200; its section file
    // offsets count from the start of the file.
    TableReader member(module, "/usr/lib/libtable.a", image.data() + 0x200, 0x400, nullptr, 0x200, 3);
    // The position is 0, as this is the reader's first section, while its section id gets index 3,
    // the last constructor argument. Symbol questions go by the id, sectionData() by the position.
    const int position =
        member.addSection(".text", kCode, QLRange<unsigned long>(0, 0x100), QLRange<long>(0x240, 0x100));
    EXPECT_EQ(member.sections()[0]->sectionId().index(), 3);
    const auto f = member.define(position, QLRange<int>(0x10, 0x20), "f");
    boost::shared_ptr<QLSymbol> found;
    QLRange<int> range;
    member.getSymbolAtSectionOffset(*member.sections()[0], 0x10, found, range);
    EXPECT_EQ(found, f);
    boost::shared_ptr<QLData> bytes;
    EXPECT_TRUE(member.getDataForSymbol(*f, bytes));
    ASSERT_TRUE(bytes);
    // File offset 0x240 + 0x10 = 0x250. The member's image starts at 0x200, so the reader has to
    // look at byte 0x50 of its own image; leaving out the subtraction would take it 0x200 bytes
    // too far.
    EXPECT_EQ(bytes->bytes(), image.data() + 0x250);
    unsigned long size = 0;
    EXPECT_EQ(member.sectionData(0, size), image.data() + 0x240);
    EXPECT_EQ(size, 0x100u);
    // Section ids of the module's other images are not this reader's.
    const QLSection other(SectionId(module, 1), ".text", kCode, QLRange<unsigned long>(0, 0x10),
                          QLRange<long>(0, 0x10));
    // The module is the right one, so this is not the alien-section error: index 1 lies below the
    // reader's first index, 3, and is refused as out of range.
    EXPECT_THROW(member.getSymbolAtSectionOffset(other, 0, found, range), std::out_of_range);
}

TEST_F(ModuleReaderTest, SectionBytesStayInsideTheImage) {
    // Ends at 0x610, 0x10 bytes past the image, although it starts inside.
    const int past =
        reader.addSection(".past", kData, QLRange<unsigned long>(0x4000, 0x20), QLRange<long>(0x5f0, 0x20));
    const int before =
        reader.addSection(".before", kData, QLRange<unsigned long>(0x5000, 0x20), QLRange<long>(-0x10, 0x20));
    // Start plus length does not fit a long here, so a bounds check that simply adds the two could
    // wrap round and accept the range.
    const int huge = reader.addSection(".huge", kData, QLRange<unsigned long>(0x6000, 0x20),
                                       QLRange<long>(0x7ffffffffffffff0L, 0x20));
    struct Case {
        int position;
        const unsigned char* bytes;
        unsigned long size;
        bool warned;
    };
    // .bss starts at 0x600, the very end of the image, but has no bytes in the file. It gives a
    // null pointer and size 0 without a warning, unlike the three ranges that are wrong.
    const Case cases[] = {
        {text, image.data() + 0x100, 0x400, false},
        {data, image.data() + 0x500, 0x100, false},
        {bss, nullptr, 0, false},
        {past, nullptr, 0, true},
        {before, nullptr, 0, true},
        {huge, nullptr, 0, true},
    };
    for (const Case& c : cases) {
        qltest::LogCapture capture;
        // A value that no case expects, so a size left untouched would show.
        unsigned long size = 99;
        EXPECT_EQ(reader.sectionData(c.position, size), c.bytes) << c.position;
        EXPECT_EQ(size, c.size) << c.position;
        const std::string log = capture.stop();
        EXPECT_EQ(qltest::countOccurrences(log, "WARNING: "), c.warned ? 1u : 0u) << log;
        if (c.warned) {
            EXPECT_THAT(log, HasSubstr("outside the module data range [         0,      0x600)"));
        }
    }
    unsigned long size = 0;
    // A position outside the list is an error of the caller and throws, whereas a section with a
    // bad file range gives a warning and no bytes.
    EXPECT_THROW(reader.sectionData(-1, size), std::out_of_range);
    EXPECT_THROW(reader.sectionData(int(reader.sections().size()), size), std::out_of_range);
}

// ---- relocation entries ----

TEST_F(ModuleReaderTest, ATextSymbolsRelocationEntriesAreThoseOverlappingItsRange) {
    // f covers [0x20, 0x40). The entries at [0x1c, 0x24) and [0x3e, 0x42) overlap its ends and
    // count, as does the one inside. The entry at [0x50, 0x54) lies between f and g and belongs to
    // neither.
    const auto f = reader.define(text, QLRange<int>(0x20, 0x20), "f");
    const auto g = reader.define(text, QLRange<int>(0x60, 0x10), "g");
    const auto table = reader.define(data, QLRange<int>(0, 0x10), "table", QLSymbol::QLSymbolTypeData);
    const QLReloc straddlingStart(0x1c, 1, 2, 0, "a", 0, 0, 0);
    const QLReloc inside(0x30, 2, 2, 1, "b", 0, 0, 0);
    const QLReloc straddlingEnd(0x3e, 3, 2, 2, "c", 0, 0, 0);
    reader.relocation(text, QLRange<int>(0x1c, 8), straddlingStart);
    reader.relocation(text, QLRange<int>(0x30, 4), inside);
    reader.relocation(text, QLRange<int>(0x3e, 4), straddlingEnd);
    reader.relocation(text, QLRange<int>(0x50, 4), QLReloc(0x50, 4, 2, 3, "d", 0, 0, 0));
    reader.relocation(data, QLRange<int>(0, 8), QLReloc(0, 5, 1, 4, "e", 0, 0, 0));

    // Only text symbols have entries; asking for another loads nothing.
    std::vector<QLReloc> entries{QLReloc()};
    // The vector came in with one element. It has to be emptied even though the answer is false
    // and nothing was loaded.
    EXPECT_FALSE(reader.getRelocationEntriesForSymbol(*table, entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(reader.haveRelocationEntriesForSymbol(*table));
    EXPECT_EQ(reader.relocationRuns, 0);
    EXPECT_EQ(reader.symbolRuns, 0);

    // Asked before the entries themselves, so this question has to load what it needs on its own.
    EXPECT_TRUE(reader.haveRelocationEntriesForSymbol(*f));
    ASSERT_TRUE(reader.getRelocationEntriesForSymbol(*f, entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].getSymbolName(), "a");
    // The entry keeps its own offset, 0x1c, and is not cut to the start of f at 0x20. A caller
    // must be ready for an offset before the symbol.
    EXPECT_EQ(entries[0].getOffset(), 0x1c);
    EXPECT_EQ(entries[1].getSymbolName(), "b");
    EXPECT_EQ(entries[2].getSymbolName(), "c");
    EXPECT_FALSE(reader.haveRelocationEntriesForSymbol(*g));
    // The three entries of f are still in the vector at this point and must be gone afterwards.
    EXPECT_FALSE(reader.getRelocationEntriesForSymbol(*g, entries));
    EXPECT_TRUE(entries.empty());
    const auto alien = MakeSymbol(SymbolId(ModuleId("/usr/lib/libother.so"), text, 0x20), "f");
    qltest::LogCapture capture;
    EXPECT_FALSE(reader.getRelocationEntriesForSymbol(*alien, entries));
    EXPECT_FALSE(reader.haveRelocationEntriesForSymbol(*alien));
    const std::string log = capture.stop();
    EXPECT_THAT(log, HasSubstr("WARNING: unable to get relocation entries for alien symbol \"f [global, text]\""));
    EXPECT_THAT(log,
                HasSubstr("WARNING: unable to check for relocation entries for alien symbol \"f [global, text]\""));

    // The section's whole map, copied or added.
    QLRangeMap<int, QLReloc> relocations;
    // Lies at 0x200, away from the section's four entries, so that adding them gives 1 + 4 = 5 and
    // replacing gives 4. The entry of .data is in neither count.
    relocations.setValueForRange(QLReloc(), QLRange<int>(0x200, 4));
    reader.getRelocationEntriesForSection(section(text), relocations, true);
    EXPECT_EQ(relocations.size(), 5);
    reader.getRelocationEntriesForSection(section(text), relocations, false);
    EXPECT_EQ(relocations.size(), 4);
}

// ---- look-ups ----

TEST_F(ModuleReaderTest, SectionLookUpsTakeTheFirstSectionHoldingTheValue) {
    // Covers addresses [0x1200, 0x2200) and file offsets [0x200, 0x600), so it shares some of both
    // with .text and .data. It was added last and loses wherever one of them also matches.
    const int overlap =
        reader.addSection(".overlap", kData, QLRange<unsigned long>(0x1200, 0x1000), QLRange<long>(0x200, 0x400));
    const int empty = reader.addSection(".empty", kData, QLRange<unsigned long>(0x7000, 0), QLRange<long>(0x700, 0));
    (void)empty;
    struct AddressCase {
        unsigned long address;
        int position;
    };
    // 0x1400 is just past .text and is left to .overlap, while 0x2000 is in both .data and
    // .overlap and goes to .data. 0x3080 is the end of .bss, which is exclusive, and 0x7000 is the
    // start of an empty section, which holds nothing.
    for (const AddressCase& c :
         {AddressCase{0x1000, text}, AddressCase{0x13ff, text}, AddressCase{0x1400, overlap}, AddressCase{0x2000, data},
          AddressCase{0x3080, -1}, AddressCase{0x7000, -1}, AddressCase{0xfff, -1}})
        EXPECT_EQ(reader.indexOfSectionAtAddress(c.address), c.position) << std::hex << c.address;
    struct OffsetCase {
        long offset;
        int position;
    };
    // 0x600 is where .bss starts in the file, but with a length of 0 it holds no offset, and
    // .overlap ends right there. A negative offset is answered with -1 like the others.
    for (const OffsetCase& c : {OffsetCase{0x100, text}, OffsetCase{0x4ff, text}, OffsetCase{0x500, data},
                                OffsetCase{0x5ff, data}, OffsetCase{0x200, text}, OffsetCase{0x600, -1},
                                OffsetCase{0x700, -1}, OffsetCase{-1, -1}, OffsetCase{0xff, -1}})
        EXPECT_EQ(reader.indexOfSectionAtFileOffset(c.offset), c.position) << std::hex << c.offset;
    EXPECT_EQ(reader.indexOfSectionWithName(".data"), data);
    // A prefix of .data is not enough: the whole name has to match.
    EXPECT_EQ(reader.indexOfSectionWithName(".dat"), -1);
    EXPECT_EQ(reader.indexOfSectionWithName(""), -1);
}

TEST_F(ModuleReaderTest, SymbolsByNameComeFromTheFirstSectionAndItsHigherOffset) {
    // Sections are searched in their order, so .text wins for "twice". Within one section the
    // symbol at the higher offset wins, 0x40 over 0x20 for "dup", although it was added later.
    const auto inText = reader.define(text, QLRange<int>(0x10, 0x10), "twice");
    reader.define(data, QLRange<int>(0x10, 0x10), "twice", QLSymbol::QLSymbolTypeData);
    reader.define(data, QLRange<int>(0x20, 0x10), "dup", QLSymbol::QLSymbolTypeData);
    const auto higher = reader.define(data, QLRange<int>(0x40, 0x10), "dup", QLSymbol::QLSymbolTypeData);
    EXPECT_EQ(reader.symbolWithName("twice"), inText);
    EXPECT_EQ(reader.symbolWithName("dup"), higher);
    EXPECT_FALSE(reader.symbolWithName("missing"));
    EXPECT_FALSE(reader.symbolWithName(""));
}

// ---- separate debug files ----

namespace {

// The module's reader with .text, .data and .bss, and a debug-file reader
// over a debug image with .note, .text, .data, .bss and .comment.
class DebugFileTest : public ModuleReaderTest {
protected:
    DebugFileTest() {
        debugReader.reset(
            new TableReader(module, "/usr/lib/debug/libtable.so.debug", debugImage.data(), debugImage.size(), &reader));
        debugReader->addSection(".note", 0, QLRange<unsigned long>(0, 0), QLRange<long>(0x40, 0x20));
        // The debug file has a .text with the same addresses but no bytes, so its symbols can be
        // placed while the bytes must come from the owner's image.
        debugText = debugReader->addSection(".text", kCode | kNoBits, QLRange<unsigned long>(0x1000, 0x400),
                                            QLRange<long>(0x60, 0));
        debugReader->addSection(".data", kData | kNoBits, QLRange<unsigned long>(0x2000, 0x100),
                                QLRange<long>(0x60, 0));
        debugBss =
            debugReader->addSection(".bss", kNoBits, QLRange<unsigned long>(0x3000, 0x80), QLRange<long>(0x60, 0));
        comment = debugReader->addSection(".comment", 0, QLRange<unsigned long>(0, 0), QLRange<long>(0x60, 0x40));
        // Called once the sections are in, because their names are what the section map is made
        // from. The owner's sections already exist by then, as the base class was constructed
        // first.
        debugReader->finishConstruction();
        QLDebugInfoFile record(module, "abcdef", "libtable.so.debug", 0x1234, "/usr/lib/debug/libtable.so.debug");
        reader.setDebugFile(record, debugReader);
    }
    std::vector<unsigned char> debugImage = Pattern(0x100);
    boost::shared_ptr<TableReader> debugReader;
    int debugText = -1;
    int debugBss = -1;
    int comment = -1;
};

}  // namespace

TEST_F(DebugFileTest, DebugFileSectionsMapToTheOwnersSectionsOfTheSameName) {
    const std::vector<const QLSectionId*>& map = debugReader->debugSectionMap();
    // One entry per debug section, in their order, with the invalid id for .note and .comment,
    // which the owner does not have.
    ASSERT_EQ(map.size(), 5u);
    EXPECT_EQ(map[0], &QLSectionId::invalidSectionId());
    // Addresses are compared, as the map holds pointers to the owner's own section ids and not to
    // equal ones.
    EXPECT_EQ(map[1], &section(text).sectionId());
    EXPECT_EQ(map[2], &section(data).sectionId());
    // Also a section without bytes in the image: its symbols are found.
    EXPECT_EQ(map[3], &section(bss).sectionId());
    EXPECT_EQ(map[4], &QLSectionId::invalidSectionId());
    // Handed to the owner as it was made.
    EXPECT_EQ(reader.debugSectionMap(), map);
}

TEST_F(DebugFileTest, DebugFileSymbolsAndLabelsLandOnTheOwnersSections) {
    const auto f = debugReader->define(debugText, QLRange<int>(0x10, 0x20), "f");
    // .comment has no counterpart in the owner, so this symbol and the label below have no place
    // to go.
    const auto orphan = debugReader->define(comment, QLRange<int>(0, 4), "orphan");
    const auto loop = debugReader->label(debugText, 0x18, "f.loop");
    const auto orphanLabel = debugReader->label(comment, 2, "orphan.label");
    const auto own = reader.define(text, QLRange<int>(0x100, 0x10), "own");
    const auto counter = debugReader->define(debugBss, QLRange<int>(0x8, 8), "counter", QLSymbol::QLSymbolTypeData);

    // The switch is static and shared with other tests, so its value is put back after the
    // questions.
    const bool saved = QLModuleReader::debugFileDebug_;
    QLModuleReader::debugFileDebug_ = true;
    qltest::LogCapture capture;
    // The first question loads the symbols of both readers, and the capture has to be running by
    // then to catch the warnings. Offset 0x20 falls into f, which covers [0x10, 0x30).
    EXPECT_EQ(at(text, 0x20), f);
    std::vector<boost::shared_ptr<QLLabel>> labels;
    reader.getLabelsForSection(section(text), labels, false);
    const std::string log = capture.stop();
    QLModuleReader::debugFileDebug_ = saved;

    // The symbol was defined under the debug file's section. Its id now names the owner's section
    // with the same offset, 0x10, and the symbol object is still the one that was defined.
    EXPECT_EQ(&f->symbolId(), &QLSymbolId::uniqueSymbolId(section(text).sectionId(), 0x10));
    EXPECT_EQ(f->symbolOwner(), &reader);
    EXPECT_EQ(reader.symbolWithName("f"), f);
    EXPECT_EQ(at(text, 0x100), own);
    // The symbol covers [0x8, 0x10) in .bss, which shows that a section without bytes in the image
    // takes part as well.
    EXPECT_EQ(at(bss, 0xc), counter);
    EXPECT_EQ(reader.symbolWithName("counter"), counter);
    EXPECT_EQ(&counter->symbolId(), &QLSymbolId::uniqueSymbolId(section(bss).sectionId(), 0x8));
    EXPECT_FALSE(reader.symbolWithName("orphan"));
    // A symbol without a section in the owner is not entered anywhere, so it has no owner and
    // cannot be found by name.
    EXPECT_EQ(orphan->symbolOwner(), nullptr);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0], loop);
    // Like the symbol, the label now carries the owner's section id and keeps its offset, 0x18.
    EXPECT_EQ(&loop->sectionId(), &section(text).sectionId());
    EXPECT_EQ(loop->sectionOffset(), 0x18);
    (void)orphanLabel;
    EXPECT_THAT(log, HasSubstr("WARNING: skipping symbol orphan from debug file section "));
    EXPECT_THAT(log, HasSubstr("WARNING: skipping label orphan.label from debug file section "));
    // The debug file was found and opened once; its own record stays the
    // default one and it searches nothing itself.
    EXPECT_EQ(reader.searches, 1);
    EXPECT_EQ(reader.debugFileReader(), debugReader);
    EXPECT_EQ(reader.debugInfoFile().debugLink(), "libtable.so.debug");
    // The record with the debug link belongs to the owner. The debug reader has a default one with
    // the invalid module id.
    EXPECT_EQ(&debugReader->debugInfoFile().moduleId(), &QLModuleId::invalidModuleId());
    EXPECT_EQ(debugReader->searches, 0);
    EXPECT_EQ(debugReader->debugFileRuns, 0);
}

TEST_F(DebugFileTest, OrphanedDebugSymbolsAreDroppedSilentlyWithoutTheSwitch) {
    debugReader->define(comment, QLRange<int>(0, 4), "orphan");
    const bool saved = QLModuleReader::debugFileDebug_;
    QLModuleReader::debugFileDebug_ = false;
    // The null answer is for offset 0, where nothing is defined. The question still loads the
    // debug file's symbols and so passes over the orphan, this time without a message.
    const std::string log = qltest::LogCapture::during([&] { EXPECT_FALSE(at(text, 0)); });
    QLModuleReader::debugFileDebug_ = saved;
    EXPECT_EQ(log, "");
}
