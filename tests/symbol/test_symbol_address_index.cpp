// Look-ups by section offset before an ELF module's symbols are loaded make
// only the symbols asked for. Each answer must be what the load gives (the
// same symbol object, the same range, the same bytes), over an assembled
// library with aliases, nested, overlapping and zero-length symbols and over
// libc with its debug file.
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QLCore/QLData.h"
#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "QLSymbol/QLModuleReader.h"
#include "QLTestSupport.h"

using namespace Quellora;

namespace {

// Whether a reader has loaded its defined symbols.
struct LoadState : QLModuleReader {
    static bool definedLoaded(const QLModuleReader& reader) {
        return (reader.*(&LoadState::definedSymbolsLoaded_)).load();
    }
};

// The module of the file at path, opened and registered with nothing else
// registered.
boost::shared_ptr<QLModule> OpenAlone(const std::string& path) {
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
    const QLElfHeader header(path, 0);
    const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path), header.architecture());
    const boost::shared_ptr<QLModule> module(new QLModuleElf(id, path, 0, ""));
    QLModule::registerModule(module);
    return module;
}

// Aliases of one start (same and smaller sizes), a symbol nested in another,
// two that overlap partly, zero-length symbols before a sized one at their
// start and in gaps, one at the section's end, local symbols, a label, a
// sized symbol without a type, mangled names the table walk passes over
// (ending in a dot) or keeps, and data objects with an alias and one
// without bytes.
const char* const kFixture =
    ".text\n"
    ".type local_first,@function\nlocal_first:\n.zero 8\n.size local_first,8\n"
    ".globl alpha\n.type alpha,@function\nalpha:\n.zero 16\n.size alpha,16\n"
    ".globl alpha_same\n.type alpha_same,@function\n.set alpha_same,alpha\n.size alpha_same,16\n"
    ".globl alpha_short\n.type alpha_short,@function\n.set alpha_short,alpha\n.size alpha_short,4\n"
    ".globl outer\n.type outer,@function\nouter:\n.zero 48\n.size outer,48\n"
    ".globl inner\n.type inner,@function\n.set inner,outer+16\n.size inner,8\n"
    ".globl left\n.type left,@function\nleft:\n.zero 16\n.size left,16\n"
    ".globl right\n.type right,@function\n.set right,left+8\n.size right,24\n"
    ".zero 16\n"
    ".globl mark\n.type mark,@function\nmark:\n.size mark,0\n"
    ".globl marked\n.type marked,@function\n.set marked,mark\n.size marked,12\n"
    ".zero 12\n"
    ".globl lone_mark\n.type lone_mark,@function\nlone_mark:\n.size lone_mark,0\n"
    ".zero 20\n"
    ".globl a_label\na_label:\n"
    ".zero 4\n"
    ".type local_last,@function\nlocal_last:\n.zero 8\n.size local_last,8\n"
    ".globl _Z4dropv.\n.type _Z4dropv.,@function\n_Z4dropv.:\n.zero 8\n.size _Z4dropv.,8\n"
    ".globl _Z4keepv\n.type _Z4keepv,@function\n_Z4keepv:\n.zero 8\n.size _Z4keepv,8\n"
    ".globl _Z.\n.type _Z.,@function\n_Z.:\n.zero 4\n.size _Z.,4\n"
    ".globl untyped\nuntyped:\n.zero 8\n.size untyped,8\n"
    ".globl end_mark\n.type end_mark,@function\nend_mark:\n.size end_mark,0\n"
    ".data\n"
    ".globl counter\n.type counter,@object\ncounter:\n.long 1\n.size counter,4\n"
    ".globl counter_alias\n.type counter_alias,@object\n.set counter_alias,counter\n.size counter_alias,4\n"
    ".zero 8\n"
    ".globl no_bytes\n.type no_bytes,@object\nno_bytes:\n.size no_bytes,0\n"
    ".zero 4\n"
    ".globl table\n.type table,@object\ntable:\n.zero 32\n.size table,32\n";

struct Answer {
    int offset;
    boost::shared_ptr<QLSymbol> symbol;
    QLRange<int> range;
};

// Looks up each offset of each section in `offsets` before the load (the
// reader must not have loaded meanwhile), then loads everything and expects
// the reader's maps to hold the very symbols answered, with their ranges.
// Answers the symbols found.
std::vector<boost::shared_ptr<QLSymbol>> ExpectLookupsAsTheLoad(
    const QLModule& module, const std::map<std::string, std::vector<int>>& offsets) {
    std::vector<boost::shared_ptr<QLSymbol>> symbols;
    std::map<std::string, std::vector<Answer>> answers;
    for (const boost::shared_ptr<QLSection>& section : module.sections()) {
        const auto wanted = offsets.find(section->name());
        if (wanted == offsets.end()) continue;
        for (const int offset : wanted->second) {
            QLRange<int> range(7, 7);
            const boost::shared_ptr<QLSymbol> symbol = section->symbolAtSectionOffset(offset, range, false);
            answers[section->name()].push_back({offset, symbol, range});
            // The bytes of a text symbol found ahead are those of its range.
            if (symbol && symbol->type() == QLSymbol::QLSymbolTypeText &&
                range.length() <= int(QLSymbol::maxDataSize())) {
                EXPECT_EQ(symbol->data()->size(), uint64_t(range.length())) << symbol->mangledName();
            }
        }
        EXPECT_FALSE(LoadState::definedLoaded(*section->moduleReader())) << section->name();
    }
    EXPECT_EQ(answers.size(), offsets.size());

    const_cast<QLModule&>(module).loadAllSymbols();
    for (const boost::shared_ptr<QLSection>& section : module.sections()) {
        const auto asked = answers.find(section->name());
        if (asked == answers.end()) continue;
        EXPECT_TRUE(LoadState::definedLoaded(*section->moduleReader()));
        QLSection::SymbolMap loaded;
        section->moduleReader()->getSymbolMapForSection(*section, loaded, false);
        for (const Answer& answer : asked->second) {
            SCOPED_TRACE(section->name() + " offset " + std::to_string(answer.offset));
            QLRange<int> range;
            const boost::shared_ptr<QLSymbol> symbol = loaded.valueAndRangeForLocation(answer.offset, range, true);
            EXPECT_EQ(answer.symbol, symbol) << (symbol ? symbol->mangledName() : std::string("none")) << " instead of "
                                             << (answer.symbol ? answer.symbol->mangledName() : std::string("none"));
            EXPECT_EQ(answer.range, range);
            // The section and the registry hold the same object.
            QLRange<int> cachedRange;
            EXPECT_EQ(section->symbolAtSectionOffset(answer.offset, cachedRange, false), symbol);
            EXPECT_EQ(cachedRange, range);
            if (!symbol) continue;
            if (symbols.empty() || symbols.back() != symbol) symbols.push_back(symbol);
            EXPECT_EQ(QLSymbol::symbolWithId(symbol->symbolId()), symbol);
            EXPECT_EQ(symbol->symbolOwner(), section->moduleReader());
        }
    }
    EXPECT_FALSE(symbols.empty());
    return symbols;
}

// Every byte of a section and a few past its end.
std::vector<int> EveryOffset(const QLModule& module, const std::string& name) {
    std::vector<int> offsets;
    for (const boost::shared_ptr<QLSection>& section : module.sections())
        if (section->name() == name)
            for (long i = -1; i < long(section->addressRange().length()) + 4; ++i) offsets.push_back(int(i));
    return offsets;
}

}  // namespace

TEST(SymbolAddressIndex, FixtureLookupsAnswerAsTheLoad) {
    QLTEST_SKIP_IF(qltest::missingTool("as", "binutils"));
    QLTEST_SKIP_IF(qltest::missingTool("ld", "binutils"));
    qltest::TempDir dir;
    const std::string source = dir.file("index.s");
    ASSERT_TRUE(qltest::writeFile(source, kFixture));
    const std::string object = dir.file("index.o");
    const qltest::CommandResult assembled = qltest::runCommand({"as", "--64", "-o", object, source});
    ASSERT_EQ(assembled.status, 0) << assembled.err;
    const std::string library = dir.file("libindex.so");
    const qltest::CommandResult linked = qltest::runCommand({"ld", "-shared", "-o", library, object});
    ASSERT_EQ(linked.status, 0) << linked.err;
    for (const std::string& path : {object, library}) {
        SCOPED_TRACE(path);
        const boost::shared_ptr<QLModule> module = OpenAlone(path);
        const std::vector<boost::shared_ptr<QLSymbol>> found = ExpectLookupsAsTheLoad(
            *module, {{".text", EveryOffset(*module, ".text")}, {".data", EveryOffset(*module, ".data")}});
        // Each name (one symbol's in this file) finds the symbol made ahead.
        for (const boost::shared_ptr<QLSymbol>& symbol : found)
            EXPECT_EQ(module->symbolWithName(symbol->mangledName()), symbol) << symbol->mangledName();
    }
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
}

TEST(SymbolAddressIndex, LibcLookupsAnswerAsTheLoad) {
    const std::string path = qltest::mappedLibrary("libc.so.6");
    QLTEST_SKIP_IF(path.empty() ? "libc.so.6 is not mapped" : "");
    const boost::shared_ptr<QLModule> module = OpenAlone(path);
    // Seeded random offsets of the code and data sections, and their first
    // and last bytes.
    std::map<std::string, std::vector<int>> offsets;
    std::mt19937 random(38);
    for (const boost::shared_ptr<QLSection>& section : module->sections()) {
        const std::string& name = section->name();
        if (name != ".text" && name != ".data" && name != ".rodata" && name != ".bss") continue;
        const int length = int(section->addressRange().length());
        ASSERT_GT(length, 0) << name;
        std::vector<int>& list = offsets[name];
        list = {0, length - 1, length};
        for (int i = 0; i < 5000; ++i) list.push_back(int(random() % unsigned(length)));
    }
    ASSERT_EQ(offsets.size(), 4u);
    ExpectLookupsAsTheLoad(*module, offsets);
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
}

namespace {

// The symbols around each offset of the named sections, told before the
// load, are those the loaded maps hold around it.
void ExpectSymbolsAroundAsTheLoad(const QLModule& module, const std::vector<std::string>& names) {
    std::map<std::string, std::vector<QLModuleReader::PlacedSymbols>> told;
    for (const std::string& name : names)
        for (const boost::shared_ptr<QLSection>& section : module.sections())
            if (section->name() == name)
                for (const int offset : EveryOffset(module, name)) {
                    told[name].emplace_back();
                    EXPECT_TRUE(
                        section->moduleReader()->getSymbolsAroundSectionOffset(*section, offset, told[name].back()));
                }
    ASSERT_EQ(told.size(), names.size());
    EXPECT_FALSE(LoadState::definedLoaded(*module.sections()[1]->moduleReader()));
    const_cast<QLModule&>(module).loadAllSymbols();
    for (const boost::shared_ptr<QLSection>& section : module.sections()) {
        const auto asked = told.find(section->name());
        if (asked == told.end()) continue;
        const std::vector<int> offsets = EveryOffset(module, section->name());
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            SCOPED_TRACE(section->name() + " offset " + std::to_string(offsets[i]));
            QLModuleReader::PlacedSymbols loaded;
            EXPECT_TRUE(section->moduleReader()->getSymbolsAroundSectionOffset(*section, offsets[i], loaded));
            EXPECT_EQ(asked->second[i], loaded);
        }
    }
}

}  // namespace

TEST(SymbolAddressIndex, FixtureSymbolsAroundAnOffsetAreTheLoadedOnes) {
    QLTEST_SKIP_IF(qltest::missingTool("as", "binutils"));
    QLTEST_SKIP_IF(qltest::missingTool("ld", "binutils"));
    qltest::TempDir dir;
    const std::string source = dir.file("index.s");
    ASSERT_TRUE(qltest::writeFile(source, kFixture));
    const std::string object = dir.file("index.o");
    ASSERT_EQ(qltest::runCommand({"as", "--64", "-o", object, source}).status, 0);
    const std::string library = dir.file("libindex.so");
    ASSERT_EQ(qltest::runCommand({"ld", "-shared", "-o", library, object}).status, 0);
    for (const std::string& path : {object, library}) {
        SCOPED_TRACE(path);
        ExpectSymbolsAroundAsTheLoad(*OpenAlone(path), {".text", ".data"});
    }
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
}

// A library's PLT entries, named from its relocations, are found before the
// load as the load places them, whole and stripped to its dynamic symbols.
TEST(SymbolAddressIndex, PltLookupsAnswerAsTheLoad) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("strip", "binutils"));
    qltest::TempDir dir;
    const std::string source = dir.file("calls.c");
    ASSERT_TRUE(qltest::writeFile(source,
                                  "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
                                  "int calls(const char* text) { char copy[64]; strncpy(copy, text, 63);\n"
                                  "  copy[63] = 0; puts(copy); return atoi(copy) + (int)strlen(text); }\n"));
    const std::string library = dir.file("libcalls.so");
    const std::string stripped = dir.file("libcalls-stripped.so");
    const qltest::CommandResult built = qltest::runCommand({"gcc", "-O1", "-shared", "-fPIC", "-o", library, source});
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_EQ(qltest::runCommand({"strip", "-o", stripped, library}).status, 0);
    for (const std::string& path : {library, stripped}) {
        SCOPED_TRACE(path);
        const boost::shared_ptr<QLModule> module = OpenAlone(path);
        ExpectLookupsAsTheLoad(*module, {{".plt", EveryOffset(*module, ".plt")}});
        ExpectSymbolsAroundAsTheLoad(*OpenAlone(path), {".plt", ".text"});
    }
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
}

// Code that no symbol covers is scavenged between the symbols around it as
// if every symbol were loaded, without loading them: the same answers, in
// the same order of look-ups, as after the load, over a stripped library
// whose static functions left gaps between its exported ones (one of which
// ends in a jump, so that a search back from the gap after it runs into it).
TEST(SymbolAddressIndex, ScavengedLookupsAnswerAsAfterTheLoad) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("strip", "binutils"));
    qltest::TempDir dir;
    const std::string source = dir.file("gaps.c");
    ASSERT_TRUE(qltest::writeFile(source,
                                  "volatile int sink;\n"
                                  "static __attribute__((noinline)) void hidden1(int n) { while (n--) sink += n; }\n"
                                  "static __attribute__((noinline)) int hidden2(int n) { return n ? n * sink : 3; }\n"
                                  "int shown1(int n) { hidden1(n); return hidden2(n); }\n"
                                  "static __attribute__((noinline)) void hidden3(int n) { sink = n ^ sink; }\n"
                                  "int shown2(int n) { hidden3(n); return shown1(n + 1); }\n"
                                  "static __attribute__((noinline)) int hidden4(int n) { return n > 4 ? 1 : 2; }\n"
                                  "int shown3(int n) { return hidden4(n) + shown2(n); }\n"
                                  "static __attribute__((noinline)) int hidden5(int n) { return n * 7 + sink; }\n"
                                  "int shown4(int n) { sink = n; return hidden5(n + 1); }\n"
                                  "static __attribute__((noinline)) int hidden6(int n) { return n - sink; }\n"
                                  "int shown5(int n) { return hidden6(n) * 3; }\n"));
    const std::string library = dir.file("libgaps.so");
    const qltest::CommandResult built = qltest::runCommand({"gcc", "-O2", "-shared", "-fPIC", "-o", library, source});
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_EQ(qltest::runCommand({"strip", library}).status, 0);
    struct Found {
        std::string name;
        QLSymbol::QLSymbolVisibility visibility;
        QLRange<int> range;
        bool operator==(const Found& o) const {
            return name == o.name && visibility == o.visibility && range == o.range;
        }
    };
    // Every byte of .text, once before and once after the load.
    const auto lookUp = [&](bool loadFirst) {
        const boost::shared_ptr<QLModule> module = OpenAlone(library);
        if (loadFirst) module->loadAllSymbols();
        std::vector<Found> found;
        for (const boost::shared_ptr<QLSection>& section : module->sections()) {
            if (section->name() != ".text") continue;
            for (int offset = 0; offset < int(section->addressRange().length()); ++offset) {
                QLRange<int> range;
                const boost::shared_ptr<QLSymbol> symbol = section->symbolAtSectionOffset(offset, range, true);
                found.push_back({symbol ? symbol->mangledName() : "-",
                                 symbol ? symbol->visibility() : QLSymbol::QLSymbolVisibilityUnknown, range});
            }
            EXPECT_EQ(LoadState::definedLoaded(*section->moduleReader()), loadFirst);
        }
        QLModule::flushRegisteredModules();
        QLSymbol::flushRegisteredSymbols();
        return found;
    };
    const std::vector<Found> lazily = lookUp(false);
    const std::vector<Found> loaded = lookUp(true);
    ASSERT_EQ(lazily.size(), loaded.size());
    ASSERT_FALSE(lazily.empty());
    bool scavenged = false;
    for (std::size_t i = 0; i < lazily.size(); ++i) {
        EXPECT_TRUE(lazily[i] == loaded[i]) << "look-up " << i << ": " << lazily[i].name << " " << lazily[i].range
                                            << " against " << loaded[i].name << " " << loaded[i].range;
        scavenged = scavenged || loaded[i].visibility == QLSymbol::QLSymbolVisibilityScavenged;
    }
    EXPECT_TRUE(scavenged);
}

// Look-ups from several threads while another loads everything: each answer,
// made ahead or taken from the load, is the loaded map's.
TEST(SymbolAddressIndex, LibcLookupsBesideTheLoadAnswerAsTheLoad) {
    const std::string path = qltest::mappedLibrary("libc.so.6");
    QLTEST_SKIP_IF(path.empty() ? "libc.so.6 is not mapped" : "");
    const boost::shared_ptr<QLModule> module = OpenAlone(path);
    boost::shared_ptr<QLSection> text;
    for (const boost::shared_ptr<QLSection>& section : module->sections())
        if (section->name() == ".text") text = section;
    ASSERT_TRUE(text);
    const int length = int(text->addressRange().length());
    const int kThreads = 4;
    std::vector<std::vector<Answer>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 2000; ++i) {
                const int offset = int(random() % unsigned(length));
                QLRange<int> range;
                const boost::shared_ptr<QLSymbol> symbol = text->symbolAtSectionOffset(offset, range, false);
                answers[std::size_t(t)].push_back({offset, symbol, range});
            }
        });
    threads.emplace_back([&] { module->loadAllSymbols(); });
    for (std::thread& thread : threads) thread.join();
    QLSection::SymbolMap loaded;
    text->moduleReader()->getSymbolMapForSection(*text, loaded, false);
    for (const std::vector<Answer>& list : answers)
        for (const Answer& answer : list) {
            QLRange<int> range;
            EXPECT_EQ(loaded.valueAndRangeForLocation(answer.offset, range, true), answer.symbol) << answer.offset;
            EXPECT_EQ(range, answer.range) << answer.offset;
        }
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
}
