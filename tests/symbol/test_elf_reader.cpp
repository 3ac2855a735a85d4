// The ELF readers against binutils: sections (readelf -S), symbols (nm),
// PLT entries (objdump), relocations (readelf -r) and base addresses
// (readelf -l) of real files and of fixtures compiled at test time.
#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "Elf/QLElfReader.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "ElfReference.h"
#include "ElfTestSupport.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLTestSupport.h"

using namespace Quellora;

namespace {

// The architecture in the ELF header is part of the module id, so the header is parsed before the
// module can be constructed. A new QLModuleElf is made on each call, but the tests flush the
// registered modules and symbols themselves where earlier state could influence the answers.
boost::shared_ptr<QLModule> Open(const std::string& path) {
    const QLElfHeader header(path, 0);
    const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path), header.architecture());
    return boost::shared_ptr<QLModule>(new QLModuleElf(id, path, 0, ""));
}

// Sections of a plain image against readelf -S -W.
void ExpectSectionsLikeReadelf(const QLModule& module, const std::string& path, bool linked) {
    SCOPED_TRACE(path);
    // An empty reference list would let the loop below pass without comparing anything, so it is
    // rejected first.
    const std::vector<ElfReference::Section> expected = ElfReference::Sections(path)[""];
    ASSERT_FALSE(expected.empty());
    // The loop indexes sections() with readelf's own index and operator[] does not check it, so a
    // differing count has to end the check here.
    ASSERT_EQ(module.sections().size(), expected.size());
    for (const ElfReference::Section& e : expected) {
        const QLSection& s = *module.sections()[std::size_t(e.index)];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s.sectionId().index(), e.index);
        EXPECT_EQ(s.name(), e.name);
        // Section 0 is the reserved null entry of the ELF section table. Its index and name are
        // compared, but it has no contents, flags or properties to check.
        if (e.index == 0) continue;
        // A NOBITS section has a size but occupies no bytes in the file. With a size of 64, the
        // file range must have length 0, while in a linked image the address range below must
        // still have length 64.
        const bool noBits = e.type == "NOBITS";
        EXPECT_EQ(s.fileOffsetRange().location(), long(e.offset));
        EXPECT_EQ(s.fileOffsetRange().length(), noBits ? 0 : long(e.size));
        EXPECT_EQ(bool(s.attributes() & QLSection::ATTRIBUTE_ALLOCATED), e.flags.find('A') != std::string::npos);
        EXPECT_EQ(bool(s.attributes() & QLSection::ATTRIBUTE_WRITABLE), e.flags.find('W') != std::string::npos);
        EXPECT_EQ(bool(s.attributes() & QLSection::ATTRIBUTE_EXECUTABLE), e.flags.find('X') != std::string::npos);
        EXPECT_EQ(bool(s.attributes() & QLSection::ATTRIBUTE_NO_FILE_CONTENTS), noBits);
        EXPECT_EQ(s.properties().isEmpty(), false);
        // In a relocatable object the section headers carry no real addresses and the reader
        // assigns a layout of its own, which RelocatableLayoutAndBase checks. Only linked images
        // can be compared with readelf's address column.
        if (linked) {
            EXPECT_EQ(s.addressRange().location(), e.address);
            EXPECT_EQ(s.addressRange().length(), e.size);
        }
    }
}

// Every nm FUNC/OBJECT symbol with a size in an allocated section is found
// at its start, under its name or an alias's; sizes equal nm's where aliases
// agree.
void ExpectSymbolsLikeNm(const QLModule& module, const std::string& path, bool dynamic, bool linked) {
    SCOPED_TRACE(path + (dynamic ? " (dynamic)" : ""));
    const std::vector<ElfReference::Symbol> symbols = ElfReference::NmSymbols(path, dynamic);
    ASSERT_FALSE(symbols.empty());
    // The key pairs the section name with the value because values in a relocatable object count
    // from the start of their section, so .text and .data can both have a symbol at 0. Aliases of
    // one place collect in the same set.
    std::map<std::pair<std::string, uint64_t>, std::set<std::string>> names;
    std::map<std::pair<std::string, uint64_t>, std::set<uint64_t>> sizes;
    for (const ElfReference::Symbol& s : symbols) {
        if ((s.type != "FUNC" && s.type != "OBJECT") || !s.sized || s.size == 0) continue;
        names[{s.section, s.value}].insert(s.name);
        sizes[{s.section, s.value}].insert(s.size);
    }
    // Symbols read from an accepted debug file (those of .bss included) may
    // be aliases that only its own table lists, with their version kept.
    for (const QLDebugInfoFile& record : module.debugInfoFiles()) {
        if (record.path().empty() || record.problem() != QLDebugInfoFile::PROBLEM_NONE) continue;
        for (const ElfReference::Symbol& s : ElfReference::NmSymbols(record.path(), false)) {
            const auto at = names.find({s.section, s.value});
            // Debug file names are added only to places already found in the reference table. They
            // widen the accepted aliases and never add a place that the module must name.
            if (at != names.end()) at->second.insert(s.name);
        }
    }
    // Counts the places really compared. Entries can be skipped below, and without the final check
    // a run that skipped all of them would pass.
    int checked = 0;
    for (const auto& entry : names) {
        const std::string& sectionName = entry.first.first;
        const uint64_t value = entry.first.second;
        boost::shared_ptr<QLSection> section;
        for (const boost::shared_ptr<QLSection>& s : module.sections())
            if (s->name() == sectionName) section = s;
        ASSERT_TRUE(section) << sectionName;
        // Descriptors in .opd stand for code elsewhere (checked on their own).
        if (!(section->attributes() & QLSection::ATTRIBUTE_ALLOCATED) || sectionName == ".opd") continue;
        // In a linked image nm prints addresses, so the section's start is subtracted: 0x1139 in a
        // .text at 0x1040 gives offset 0xf9. In a relocatable object the value already is the
        // offset.
        const long offset = linked ? long(value - section->addressRange().location()) : long(value);
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> found = section->symbolAtSectionOffset(int(offset), range);
        ASSERT_TRUE(found) << *entry.second.begin() << " at 0x" << std::hex << value;
        // A lookup may also answer with a symbol that merely covers the offset. Comparing the
        // start proves that a symbol begins exactly here.
        EXPECT_EQ(range.location(), offset) << *entry.second.begin();
        // Drops a version suffix, so "memcpy@@GLIBC_2.14" is looked up as "memcpy". Without an
        // '@', find returns npos and substr keeps the whole name.
        const std::string foundName = found->mangledName().substr(0, found->mangledName().find('@'));
        EXPECT_TRUE(entry.second.count(foundName)) << found->mangledName() << " for " << *entry.second.begin();
        // The set holds distinct sizes, so aliases of equal size leave one element. With two or
        // more, the expected length would depend on which alias the reader chose, and nothing is
        // compared.
        const std::set<uint64_t>& lengths = sizes[entry.first];
        if (lengths.size() == 1) {
            EXPECT_EQ(uint64_t(range.length()), *lengths.begin()) << *entry.second.begin();
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// PLT symbols against objdump's <name@plt> labels.
void ExpectPltLikeObjdump(const QLModule& module, const std::string& path) {
    SCOPED_TRACE(path);
    const std::map<uint64_t, std::string> labels = ElfReference::PltLabels(path);
    ASSERT_FALSE(labels.empty());
    boost::shared_ptr<QLSection> plt;
    // The section stays null when the module has no .plt, and the assertion stops the check before
    // it is dereferenced.
    for (const boost::shared_ptr<QLSection>& s : module.sections())
        if (s->name() == ".plt") plt = s;
    ASSERT_TRUE(plt);
    // Counts the reader's own @plt names over the whole section. Together with the lookup of each
    // label below this works in both directions: no label may be missing, and no additional PLT
    // symbol may have been made up.
    std::size_t ours = 0;
    QLSection::SymbolMap map;
    plt->moduleReader()->getSymbolMapForSection(*plt, map, false);
    for (QLSection::SymbolMap::const_iterator it = map.begin(); it != map.end(); ++it) {
        const std::string& name = it.value()->mangledName();
        // The length test has to come first: for a name shorter than four characters size() - 4
        // wraps to a huge position, and compare would throw std::out_of_range.
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, "@plt") == 0) ++ours;
    }
    EXPECT_EQ(ours, labels.size());
    for (const auto& label : labels) {
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> found =
            plt->symbolAtSectionOffset(int(label.first - plt->addressRange().location()), range);
        ASSERT_TRUE(found) << label.second;
        // For an entry whose relocation names no symbol, objdump prints a label such as
        // "*ABS*+0xa0ae0@plt". The reader is expected to give such an entry the bare name "@plt".
        // Comparing rfind from position 0 with 0 is a prefix test.
        const std::string expected = label.second.rfind("*ABS*", 0) == 0 ? "@plt" : label.second;
        EXPECT_EQ(found->mangledName(), expected);
        EXPECT_EQ(uint64_t(range.location()), label.first - plt->addressRange().location());
    }
}

// Relocations of every section with sh_info set against readelf -r -W: the
// later entry of one offset wins.
void ExpectRelocationsLikeReadelf(const QLModule& module, const std::string& path, bool linked) {
    SCOPED_TRACE(path);
    const std::map<std::string, std::vector<ElfReference::Relocation>> all = ElfReference::Relocations(path);
    const std::vector<ElfReference::Section> sections = ElfReference::Sections(path)[""];
    int compared = 0;
    for (const ElfReference::Section& rs : sections) {
        if (rs.type != "RELA" && rs.type != "REL") continue;
        // The target is sh_info: readelf -S -W shows it as the "Inf" column;
        // find it again by the section's link in the reader.
        const std::vector<std::string> words = qltest::lines(
            qltest::runCommand({"sh", "-c", "readelf -S -W '" + path + "' | grep -F '] " + rs.name + " '"}).out);
        ASSERT_FALSE(words.empty());
        const std::vector<std::string> w = ElfReference::Words(words[0].substr(words[0].find(']') + 1));
        // Columns are counted from the end because the flags column may be blank, which changes
        // the number of words. The line ends with Lk, Inf and Al, so Inf is the second to last
        // word.
        const int info = std::stoi(w[w.size() - 2]);
        // An sh_info of 0 ties the relocations to no particular section, so there is no target
        // whose map could be compared.
        if (info == 0) continue;
        const QLSection& target = *module.sections().at(std::size_t(info));
        QLRangeMap<int, QLReloc> map;
        target.moduleReader()->getRelocationEntriesForSection(target, map, false);
        std::map<long, ElfReference::Relocation> last;
        for (const ElfReference::Relocation& e : all.at(rs.name)) {
            // In a linked file r_offset is an address: 0x4018 against a target starting at 0x4000
            // becomes offset 24. In a relocatable object it is already relative to the target
            // section. Assigning through the map lets a later entry replace an earlier one at the
            // same offset.
            const long offset = linked ? long(e.offset - sections[std::size_t(info)].address) : long(e.offset);
            last[offset] = e;
        }
        // Compares the number of distinct offsets, not of table entries, since repeated offsets
        // collapse in both maps.
        EXPECT_EQ(std::size_t(map.size()), last.size()) << rs.name;
        for (const auto& entry : last) {
            QLRange<int> range;
            const QLReloc& reloc = map.valueAndRangeForLocation(int(entry.first), range, true);
            // The reader files each relocation under a range of length 1 at its offset, whatever
            // the width of the field it patches. Stopping here keeps the comparisons below from
            // using an entry that is not the wanted one.
            ASSERT_EQ(range.length(), 1) << rs.name << " at 0x" << std::hex << entry.first;
            EXPECT_EQ(reloc.getInfo(), entry.second.info);
            // REL entries have no addend field, because the addend sits in the bytes being
            // relocated. The reader is expected to report 0 for them instead of reading the
            // section contents.
            EXPECT_EQ(int64_t(reloc.getAddend()), rs.type == "RELA" ? entry.second.addend : 0);
            // Entries such as relative relocations refer to no symbol, so there is no name to
            // compare.
            if (!entry.second.symbol.empty()) {
                EXPECT_EQ(reloc.getSymbolName(), entry.second.symbol);
            }
            ++compared;
        }
    }
    // Fails if no relocation was compared at all, for example because every relocation section had
    // an sh_info of 0.
    EXPECT_GT(compared, 0);
}

// Compares the module's base, as address and as file offset, with the lowest executable load
// segment. Both values are needed because a segment's address need not equal its position in the
// file. This applies to linked files; a relocatable object has no load segments, and its base is
// checked in RelocatableLayoutAndBase.
void ExpectBaseLikeReadelf(const QLModule& module, const std::string& path) {
    uint64_t address = 0, offset = 0;
    ASSERT_TRUE(ElfReference::LowestExecutableLoad(path, address, offset)) << path;
    EXPECT_EQ(module.baseAddress(), address) << path;
    EXPECT_EQ(uint64_t(module.baseFileOffset()), offset) << path;
}

// Compiles one C source into a relocatable object and a shared library inside its own temporary
// directory. Each test builds its own instance, so one can strip or copy the library without
// affecting another. The paths are set even when compilation fails, so error must be found empty
// before they are used.
struct Fixtures {
    qltest::TempDir dir;
    std::string object, library;
    // Carries a compile failure out of the constructor, where gtest's fatal assertions cannot be
    // used because they return from the enclosing function. Each test asserts on it right after
    // construction.
    std::string error;
    Fixtures() {
        // The source covers the cases the checks need: initialised data (counter),
        // zero-initialised data (buffer), pointers that need relocations (names), and library
        // calls that go through the PLT when linked as shared. Later tests look up "touch" and
        // "printf" by name, and the mask x & 63 keeps the index within the 64 bytes of buffer.
        const std::string source =
            "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
            "int counter = 3; static char buffer[64]; const char* names[] = {\"a\", \"b\"};\n"
            "int touch(int x) { buffer[x & 63] = (char)x; printf(\"%d\\n\", x); return counter += x; }\n"
            "char* copy(const char* s) { char* d = malloc(strlen(s) + 1); strcpy(d, s); puts(names[1]); return d; }\n";
        error = ElfTest::CompileObject("gcc", {"-c", "-O1"}, dir.path(), "fixture.o", source);
        // The second compilation runs only after the first succeeded, so error keeps the message
        // of the first failure.
        if (error.empty())
            error = ElfTest::CompileObject("gcc", {"-shared", "-fPIC", "-O1"}, dir.path(), "libfixture.so", source);
        object = dir.file("fixture.o");
        library = dir.file("libfixture.so");
    }
};

}  // namespace

TEST(ElfReader, RealFilesLikeBinutils) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    const std::string libc = qltest::mappedLibrary("libc.so.6");
    ASSERT_FALSE(libc.empty());
    // Other tests of this binary may have registered the library's symbols
    // through a module of their own.
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
    for (const std::string& path : {std::string("/usr/bin/ls"), libc}) {
        const boost::shared_ptr<QLModule> module = Open(path);
        ExpectSectionsLikeReadelf(*module, path, true);
        ExpectBaseLikeReadelf(*module, path);
        // Compares with the dynamic table, which a stripped system binary still has, while its
        // full symbol table may be gone.
        ExpectSymbolsLikeNm(*module, path, true, true);
        ExpectPltLikeObjdump(*module, path);
        ExpectRelocationsLikeReadelf(*module, path, true);
    }
}

TEST(ElfReader, CompiledFixturesLikeBinutils) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    Fixtures f;
    ASSERT_EQ(f.error, "");
    const boost::shared_ptr<QLModule> library = Open(f.library);
    ExpectSectionsLikeReadelf(*library, f.library, true);
    ExpectBaseLikeReadelf(*library, f.library);
    // The library is checked against both of its tables: the full one, which also lists static
    // symbols such as buffer, and the dynamic one with what it exports and imports.
    ExpectSymbolsLikeNm(*library, f.library, false, true);
    ExpectSymbolsLikeNm(*library, f.library, true, true);
    ExpectPltLikeObjdump(*library, f.library);
    ExpectRelocationsLikeReadelf(*library, f.library, true);

    const boost::shared_ptr<QLModule> object = Open(f.object);
    // With linked set to false, symbol values and relocation offsets are taken as relative to
    // their section, and section addresses are left to RelocatableLayoutAndBase. PLT and load
    // segments exist only after linking, so they are not compared here.
    ExpectSectionsLikeReadelf(*object, f.object, false);
    ExpectSymbolsLikeNm(*object, f.object, false, false);
    ExpectRelocationsLikeReadelf(*object, f.object, false);
}

TEST(ElfReader, RelocatableLayoutAndBase) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    Fixtures f;
    ASSERT_EQ(f.error, "");
    const std::vector<ElfReference::Section> expected = ElfReference::Sections(f.object)[""];
    const boost::shared_ptr<QLModule> module = Open(f.object);
    // Laid out in section order from 0, each at its alignment; NOBITS
    // sections take no room.
    uint64_t running = 0, lowestText = ~uint64_t(0);
    for (const ElfReference::Section& e : expected) {
        if (e.index == 0) continue;
        // Rounds running up to the next multiple of the alignment: 69 with alignment 16 gives (69
        // + 15) / 16 * 16 = 80. Alignments 0 and 1 both mean no constraint, and testing for them
        // also avoids dividing by 0.
        const uint64_t start = e.align > 1 ? (running + e.align - 1) / e.align * e.align : running;
        const uint64_t length = e.type == "NOBITS" ? 0 : e.size;
        EXPECT_EQ(module->sections()[std::size_t(e.index)]->addressRange(), QLRange<unsigned long>(start, length))
            << e.name;
        // A NOBITS section adds no length, yet the padding in front of it stays: with running at
        // 69 and alignment 32, the next section is laid out from 96.
        running = start + length;
        if (e.type == "PROGBITS" && e.flags.find('X') != std::string::npos && e.offset < lowestText)
            lowestText = e.offset;
    }
    // For a relocatable object both the base address and the base file offset are the lowest file
    // offset of an executable PROGBITS section, not an address from the layout computed above.
    EXPECT_EQ(module->baseAddress(), lowestText);
    EXPECT_EQ(uint64_t(module->baseFileOffset()), lowestText);
    // The reader is taken from section 1, the first one after the null entry. Casting to a
    // reference throws std::bad_cast if the reader is of another type, which fails the test
    // instead of yielding a null pointer.
    const QLElfReader& reader = dynamic_cast<const QLElfReader&>(*module->sections()[1]->moduleReader());
    // The end of the reader's address space must equal the end of the layout rebuilt above, so
    // padding and omitted NOBITS sizes are checked once more in total.
    EXPECT_EQ(reader.endArchiveAddress(), running);
    // The lookup by name is expected to answer -1 for .bss, although the fixture's
    // zero-initialised buffer calls for such a section. For .text the index must be above 0, since
    // 0 is the null entry.
    EXPECT_EQ(reader.indexOfSectionWithName(".bss"), -1);
    EXPECT_GT(reader.indexOfSectionWithName(".text"), 0);
    EXPECT_TRUE(reader.haveSymbolInfo());
    // The fixture is compiled without -g, so there is no line information to report.
    EXPECT_FALSE(reader.haveSourceLocationInfo());
    EXPECT_NE(reader.elf(), nullptr);
    EXPECT_EQ(reader.elfSectionTypeAtIndex(0), 0u);
    // The section count is the first index past the end, the smallest one that has to be refused
    // with an exception.
    EXPECT_THROW(reader.elfSectionAtIndex(int(module->sections().size())), std::out_of_range);
    EXPECT_EQ(module->properties().isEmpty(), false);
}

TEST(ElfReader, StrippedLibraryUsesItsDynamicSymbols) {
    QLTEST_SKIP_IF(qltest::missingTool("strip", "binutils"));
    Fixtures f;
    ASSERT_EQ(f.error, "");
    // strip rewrites the library in place, so it has to run before the module is opened. It
    // removes the full symbol table but keeps the dynamic one, which the loader needs.
    ASSERT_EQ(qltest::runCommand({"strip", f.library}).status, 0);
    const boost::shared_ptr<QLModule> module = Open(f.library);
    const QLElfReader& reader = dynamic_cast<const QLElfReader&>(*module->sections()[1]->moduleReader());
    EXPECT_FALSE(reader.haveSymbolInfo());
    EXPECT_TRUE(reader.haveDynamicSymbolInfo());
    EXPECT_TRUE(module->symbolWithName("touch"));
    ExpectSymbolsLikeNm(*module, f.library, true, true);
    // The fixture calls printf without defining it, so the name has to appear among the undefined
    // symbols even when only the dynamic table is left.
    const std::vector<std::string>& undefined = module->undefinedSymbols();
    EXPECT_NE(std::find(undefined.begin(), undefined.end(), "printf"), undefined.end());
}

// A stripped program (position-dependent or not) names what it exports.
TEST(ElfReader, StrippedProgramUsesItsDynamicSymbols) {
    QLTEST_SKIP_IF(qltest::missingTool("strip", "binutils"));
    qltest::TempDir dir;
    const std::string source =
        "#include <stdio.h>\n"
        "int exported_work(int x) { return x * 3 + 1; }\n"
        "static int hidden_work(int x) { return x ^ 5; }\n"
        "int main(int argc, char** argv) { printf(\"%d\\n\", exported_work(argc) + hidden_work(argc)); return 0; }\n";
    // Both link modes are covered because a position-dependent program has fixed addresses, while
    // a position-independent one is laid out like a shared library.
    for (const char* pie : {"-no-pie", "-pie"}) {
        SCOPED_TRACE(pie);
        const std::string name = std::string("program") + pie;
        // -rdynamic puts the program's global functions into the dynamic symbol table, so main and
        // exported_work keep their names after strip. hidden_work is static, never enters that
        // table, and must therefore be unknown below.
        ASSERT_EQ(ElfTest::CompileObject("gcc", {pie, "-O1", "-rdynamic"}, dir.path(), name, source), "");
        ASSERT_EQ(qltest::runCommand({"strip", dir.file(name)}).status, 0);
        const boost::shared_ptr<QLModule> module = Open(dir.file(name));
        const QLElfReader& reader = dynamic_cast<const QLElfReader&>(*module->sections()[1]->moduleReader());
        EXPECT_FALSE(reader.haveSymbolInfo());
        EXPECT_TRUE(reader.haveDynamicSymbolInfo());
        EXPECT_TRUE(module->symbolWithName("exported_work"));
        EXPECT_TRUE(module->symbolWithName("main"));
        EXPECT_FALSE(module->symbolWithName("hidden_work"));
        ExpectSymbolsLikeNm(*module, dir.file(name), true, true);
    }
}

// Every function the C library exports is named by one of the names nm -D
// gives its address, whatever other names its separate debug file holds
// there (internal aliases such as __GI_getenv): a default version's name
// without its version, a compatibility version's with it.
TEST(ElfReader, CLibraryFunctionsCarryTheirExportedNames) {
    QLTEST_SKIP_IF(qltest::missingTool("nm", "binutils"));
    const std::string libc = qltest::mappedLibrary("libc.so.6");
    ASSERT_FALSE(libc.empty());
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
    const boost::shared_ptr<QLModule> module = Open(libc);
    // Versions are part of the names only where a symbol table holds them
    // in the name: in the debug file's.
    bool fromDebugFile = false;
    for (const QLDebugInfoFile& record : module->debugInfoFiles())
        if (!record.path().empty() && record.problem() == QLDebugInfoFile::PROBLEM_NONE) fromDebugFile = true;
    if (!fromDebugFile) std::cout << "no debug file of " << libc << " (libc6-dbg): versions are not compared\n";
    const auto exported = [&](const std::string& name) {
        const std::size_t at = name.find('@');
        if (at == std::string::npos) return name;
        if (!fromDebugFile || name.compare(at, 2, "@@") == 0) return name.substr(0, at);
        return name;
    };
    // nm -D: value, size, type and name of each defined function.
    std::map<uint64_t, std::set<std::string>> names;
    const qltest::CommandResult nm = qltest::runCommand({"nm", "-D", "-S", "--defined-only", libc});
    ASSERT_EQ(nm.status, 0) << nm.err;
    for (const std::string& line : qltest::lines(nm.out)) {
        std::istringstream words(line);
        std::string value, size, type, name;
        // Keeps global code (T), weak symbols (W) and indirect functions (i). nm leaves the size
        // column out for a symbol without one, so the fourth extraction fails on such a line and
        // it is skipped.
        if (!(words >> value >> size >> type >> name) || (type != "T" && type != "W" && type != "i")) continue;
        if (std::strtoull(size.c_str(), nullptr, 16) == 0) continue;
        names[std::strtoull(value.c_str(), nullptr, 16)].insert(exported(name));
    }
    ASSERT_FALSE(names.empty());
    boost::shared_ptr<QLSection> text;
    for (const boost::shared_ptr<QLSection>& section : module->sections())
        if (section->name() == ".text") text = section;
    ASSERT_TRUE(text);
    const uint64_t start = text->addressRange().location();
    for (const auto& entry : names) {
        // Only functions inside .text are looked up. The interval is half-open, so an address
        // equal to the section's end is already outside.
        if (entry.first < start || entry.first >= start + text->addressRange().length()) continue;
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> found = text->symbolAtSectionOffset(int(entry.first - start), range);
        ASSERT_TRUE(found) << *entry.second.begin();
        EXPECT_EQ(uint64_t(range.location()), entry.first - start) << *entry.second.begin();
        // The full name is compared here, unlike in ExpectSymbolsLikeNm, which cuts it at '@'. A
        // wrongly kept or dropped version therefore fails this test.
        EXPECT_TRUE(entry.second.count(found->mangledName()))
            << found->mangledName() << " for " << testing::PrintToString(entry.second);
    }
}

TEST(ElfReader, CrossTargetObjectsLikeReadelf) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    const std::string clang = ElfTest::Clang();
    QLTEST_SKIP_IF(clang.empty() ? std::string("clang is not installed (package clang-14)") : std::string());
    qltest::TempDir dir;
    // The targets vary the ELF format itself: i386 is 32-bit, little-endian and uses REL entries,
    // ppc32 is 32-bit, big-endian and uses RELA, and ppc64 is 64-bit, big-endian and uses RELA.
    // Together they exercise byte swapping and both structure sizes.
    struct Cross {
        const char* target;
        const char* name;
    } crosses[] = {{"i386-linux-gnu", "i386"}, {"powerpc-linux-gnu", "ppc32"}, {"powerpc64-linux-gnu", "ppc64"}};
    for (const Cross& cross : crosses) {
        const std::string object = std::string(cross.name) + ".o";
        ASSERT_EQ(ElfTest::CompileObject(clang, {"-target", cross.target, "-c", "-fPIC"}, dir.path(), object), "");
        const boost::shared_ptr<QLModule> module = Open(dir.file(object));
        ExpectSectionsLikeReadelf(*module, dir.file(object), false);
        ExpectSymbolsLikeNm(*module, dir.file(object), false, false);
        ExpectRelocationsLikeReadelf(*module, dir.file(object), false);
        // Without ld.lld only the object files are compared; the loop goes on to the next target
        // instead of skipping the whole test.
        if (qltest::findOnPath("ld.lld").empty()) continue;
        const std::string library = std::string("lib") + cross.name + ".so";
        ASSERT_EQ(qltest::runCommand({"ld.lld", "-shared", dir.file(object), "-o", dir.file(library)}).status, 0);
        const boost::shared_ptr<QLModule> linked = Open(dir.file(library));
        ExpectSectionsLikeReadelf(*linked, dir.file(library), true);
        ExpectBaseLikeReadelf(*linked, dir.file(library));
        ExpectSymbolsLikeNm(*linked, dir.file(library), true, true);
        EXPECT_EQ(linked->properties().isEmpty(), false);
    }
}

// A 64-bit PowerPC library without dot symbols gets one text symbol per
// function descriptor, at the descriptor's code address.
TEST(ElfReader, PowerPC64DescriptorsGiveTextSymbols) {
    const std::string clang = ElfTest::Clang();
    QLTEST_SKIP_IF(clang.empty() ? std::string("clang is not installed (package clang-14)") : std::string());
    QLTEST_SKIP_IF(qltest::missingTool("powerpc-linux-gnu-ld", "binutils-powerpc-linux-gnu"));
    qltest::TempDir dir;
    ASSERT_EQ(ElfTest::CompileObject(clang, {"-target", "powerpc64-linux-gnu", "-c", "-fPIC"}, dir.path(), "f.o"), "");
    ASSERT_EQ(qltest::runCommand(
                  {"powerpc-linux-gnu-ld", "-m", "elf64ppc", "-shared", dir.file("f.o"), "-o", dir.file("libf.so")})
                  .status,
              0);
    const boost::shared_ptr<QLModule> module = Open(dir.file("libf.so"));
    const QLElfReader& reader = dynamic_cast<const QLElfReader&>(*module->sections()[1]->moduleReader());
    const int opd = reader.indexOfSectionWithName(".opd");
    // Rules out both -1 for a missing section and 0 for the null entry before the index is used.
    ASSERT_GT(opd, 0);
    // nm's value of touch is its descriptor in .opd; the code address is the
    // descriptor's first word (big-endian).
    uint64_t descriptor = 0, size = 0;
    // The size is kept along with the value because the symbol on the descriptor states the length
    // of the function's code, not that of the descriptor. It is compared with the text symbol's
    // length at the end.
    for (const ElfReference::Symbol& s : ElfReference::NmSymbols(dir.file("libf.so"), false))
        if (s.name == "touch" && s.section == ".opd") descriptor = s.value, size = s.size;
    ASSERT_NE(descriptor, 0u);
    const QLSection& opdSection = *module->sections()[std::size_t(opd)];
    unsigned long bytes = 0;
    const unsigned char* data = reader.sectionData(opd, bytes);
    ASSERT_NE(data, nullptr);
    // Converts the descriptor's address into an offset within .opd. The next check makes sure that
    // all 8 bytes of its first word lie inside the section data before they are read.
    const uint64_t at = descriptor - opdSection.addressRange().location();
    ASSERT_LE(at + 8, bytes);
    uint64_t code = 0;
    // Builds the value from the most significant byte down, independent of the host's byte order:
    // trailing bytes 0x01, 0x02, 0x90 after zeros give 0x10290.
    for (int i = 0; i < 8; ++i) code = code << 8 | data[at + std::size_t(i)];
    QLRange<unsigned long> sectionRange;
    // The code address is an address of the whole library, so the section containing it is found
    // first and the symbol is then looked up by its offset in there.
    const boost::shared_ptr<QLSection> text = module->sectionAtDefaultAddress(code, sectionRange);
    ASSERT_TRUE(text);
    QLRange<int> range;
    const boost::shared_ptr<QLSymbol> symbol =
        text->symbolAtSectionOffset(int(code - text->addressRange().location()), range);
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->mangledName(), "touch");
    EXPECT_EQ(symbol->type(), QLSymbol::QLSymbolTypeText);
    EXPECT_EQ(uint64_t(range.location()), code - text->addressRange().location());
    // The text symbol has to take over the size recorded on the descriptor's symbol.
    EXPECT_EQ(uint64_t(range.length()), size);
}

// A large C++ library, asked on demand in a fresh module: 100,000 random
// addresses inside its exported functions name what nm -D names there (or an
// alias at the same start). The answer may not depend on whether all symbols
// were loaded first.
TEST(ElfReader, LibLlvmAddressesOnDemandEqualNm) {
    QLTEST_SKIP_IF(qltest::missingTool("nm", "binutils"));
    const std::string path = "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1";
    QLTEST_SKIP_IF(::access(path.c_str(), R_OK) == 0 ? "" : path + " is missing (install llvm-14)");
    // Collects every name at an address, including those of symbols that are not sampled, because
    // the reader may answer with any alias that starts there.
    std::map<uint64_t, std::set<std::string>> namesAt;
    std::map<uint64_t, uint64_t> functions;  // start -> end of the longest alias
    for (const ElfReference::Symbol& s : ElfReference::NmSymbols(path, true)) {
        namesAt[s.value].insert(s.name);
        if (s.section == ".text" && s.type == "FUNC" && s.sized && s.size > 0)
            functions[s.value] = std::max(functions[s.value], s.value + s.size);
    }
    ASSERT_GT(functions.size(), 30000u);
    // The copy into a vector allows picking a function by random index in constant time, which a
    // map cannot do.
    const std::vector<std::pair<uint64_t, uint64_t>> list(functions.begin(), functions.end());

    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
    const boost::shared_ptr<QLModule> module = Open(path);
    boost::shared_ptr<QLSection> text;
    for (const boost::shared_ptr<QLSection>& s : module->sections())
        if (s->name() == ".text") text = s;
    ASSERT_TRUE(text);
    const uint64_t base = text->addressRange().location();
    // The fixed seed makes a failure repeatable. The engine's sequence is set by the C++ standard,
    // and plain modulo is used instead of a distribution, whose results may differ between
    // libraries.
    std::mt19937_64 random(14);
    int wrong = 0;
    for (int i = 0; i < 100000; ++i) {
        const auto& f = list[random() % list.size()];
        // Picks any byte of the function, not just its start. Only sizes above 0 were entered, so
        // the divisor is never 0; for 0x1000 to 0x1030 the offsets run from 0 to 0x2f.
        const uint64_t address = f.first + random() % (f.second - f.first);
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol = text->symbolAtSectionOffset(int(address - base), range, false);
        const std::string name = symbol ? symbol->mangledName() : std::string();
        // An answer counts as right only if the symbol starts where the function does and bears
        // one of the names known there, with any version suffix ignored.
        if (symbol && base + uint64_t(range.location()) == f.first &&
            namesAt[f.first].count(name.substr(0, name.find('@'))))
            continue;
        // Only the first 20 mismatches are printed, so that a systematic error does not flood the
        // output, but all of them are counted for the final check.
        if (++wrong <= 20)
            ADD_FAILURE() << "0x" << std::hex << address << " in the function at 0x" << f.first << " ("
                          << *namesAt[f.first].begin() << ") gave \"" << name << "\" at 0x"
                          << base + uint64_t(range.location());
    }
    EXPECT_EQ(wrong, 0);
    // Drops the symbols registered for this large library so that later tests in the same process
    // do not start with them.
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
}

namespace {

// The section headers of a 64-bit ELF file, read from its bytes.
std::vector<Elf64_Shdr> SectionHeaders(const std::string& bytes) {
    std::vector<Elf64_Shdr> headers;
    Elf64_Ehdr header;
    if (bytes.size() < sizeof header) return headers;
    // The structures are copied out with memcpy because the offsets in a file need not satisfy the
    // alignment the structures require in memory.
    std::memcpy(&header, bytes.data(), sizeof header);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        // Steps by the entry size stated in the file header, which is also the stride used when a
        // header is written back in PltEntryFarPastGotPlacesNoSymbol.
        const uint64_t at = header.e_shoff + uint64_t(i) * header.e_shentsize;
        // A single header reaching past the end of the file discards those already read. Callers
        // therefore see either the complete table or an empty list, never a shortened one.
        if (at + sizeof(Elf64_Shdr) > bytes.size()) return {};
        Elf64_Shdr section;
        std::memcpy(&section, bytes.data() + at, sizeof section);
        headers.push_back(section);
    }
    return headers;
}

// Every symbol of every section of the module lies inside its section.
void ExpectSymbolsInsideTheirSections(const QLModule& module) {
    for (const boost::shared_ptr<QLSection>& section : module.sections()) {
        if (!section->moduleReader()) continue;
        QLSection::SymbolMap map;
        section->moduleReader()->getSymbolMapForSection(*section, map, false);
        // Takes the larger of the two lengths because a NOBITS section has file length 0 while its
        // symbols lie in its address range.
        const long size = std::max<long>(section->fileOffsetRange().length(), long(section->addressRange().length()));
        // The end of a range is exclusive and may equal the section size. In a section of 10 bytes
        // a symbol covering 0 to 10 passes, while one byte entered at offset 10 would end at 11
        // and fail.
        for (QLSection::SymbolMap::const_iterator it = map.begin(); it != map.end(); ++it)
            EXPECT_TRUE(it.range().location() >= 0 && it.range().end() <= size)
                << it.value()->mangledName() << " at " << it.range() << " in " << section->name() << " of " << size;
    }
}

// The PLT symbols of a module: name -> range.
std::map<std::string, QLRange<int>> PltSymbols(const QLModule& module) {
    std::map<std::string, QLRange<int>> symbols;
    for (const boost::shared_ptr<QLSection>& section : module.sections()) {
        if (section->name() != ".plt") continue;
        QLSection::SymbolMap map;
        section->moduleReader()->getSymbolMapForSection(*section, map, false);
        for (QLSection::SymbolMap::const_iterator it = map.begin(); it != map.end(); ++it)
            symbols[it.value()->mangledName()] = it.range();
    }
    return symbols;
}

}  // namespace

// A .rela.plt entry whose GOT slot lies far past .got, so far that the
// entry's offset would wrap to that of another entry, places no PLT symbol.
TEST(ElfReader, PltEntryFarPastGotPlacesNoSymbol) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    Fixtures f;
    ASSERT_EQ(f.error, "");
    std::string bytes = qltest::readFile(f.library);
    const std::vector<Elf64_Shdr> headers = SectionHeaders(bytes);
    ASSERT_FALSE(headers.empty());
    // Points into bytes. The patches below overwrite bytes in place without changing the string's
    // length, so the pointer stays usable up to the last write.
    const Elf64_Ehdr* elfHeader = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    const Elf64_Shdr& names = headers.at(elfHeader->e_shstrndx);
    // 0 serves as "not found", which is unambiguous because index 0 is the null section.
    std::size_t relaPlt = 0;
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (headers[i].sh_type == SHT_RELA &&
            std::string(bytes.data() + names.sh_offset + headers[i].sh_name) == ".rela.plt")
            relaPlt = i;
    ASSERT_NE(relaPlt, 0u);
    // The second entry is the one to be altered, and the first has to exist because its offset is
    // the one the altered entry would wrap to.
    ASSERT_GE(headers[relaPlt].sh_size, 2 * sizeof(Elf64_Rela));

    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
    // Records names and ranges of the unaltered library as the reference. The results are copies,
    // so the temporary module may go away at the end of the statement.
    const std::map<std::string, QLRange<int>> plain = PltSymbols(*Open(f.library));
    ASSERT_GE(plain.size(), 2u);

    // The second entry's slot at .got + 2^63 + 24, the address space's last
    // page: (slot - 2) * 16 is 2^64 + 16, which wraps to the first entry's
    // offset. .got is moved to 2^63 - 0x1018 for that.
    const uint64_t place = ~uint64_t(0xfff);
    // The distance from got to place is 2^63 + 24, which is slot 2^60 + 3 at 8 bytes each. Then
    // (2^60 + 3 - 2) * 16 = 2^64 + 16, and 64-bit arithmetic leaves 16.
    const uint64_t got = place - ((uint64_t(1) << 63) + 24);
    Elf64_Rela entry;
    const std::size_t second = headers[relaPlt].sh_offset + sizeof(Elf64_Rela);
    std::memcpy(&entry, bytes.data() + second, sizeof entry);
    // Only the slot's address changes. The symbol and type in r_info stay, so a wrapped offset
    // would place the second entry's name on the first entry's code.
    entry.r_offset = place;
    std::memcpy(&bytes[second], &entry, sizeof entry);
    // sh_info of .rela.plt is the index of the section that holds the slots. Changing its address
    // shifts all the other entries' slots relative to it as well, which is why the check below
    // accepts absent symbols and rejects only misplaced ones.
    Elf64_Shdr gotHeader = headers.at(headers[relaPlt].sh_info);
    gotHeader.sh_addr = got;
    std::memcpy(&bytes[elfHeader->e_shoff + headers[relaPlt].sh_info * elfHeader->e_shentsize], &gotHeader,
                sizeof gotHeader);
    // The altered bytes go to a new file, so the library used as the reference stays as it was
    // compiled.
    const std::string crafted = f.dir.file("libcrafted.so");
    ASSERT_TRUE(qltest::writeFile(crafted, bytes));
    const boost::shared_ptr<QLModule> module = Open(crafted);
    // Every PLT symbol placed is one of the plain library's, where it was.
    for (const auto& symbol : PltSymbols(*module)) {
        // at() throws for an unknown name, so its presence is asserted first.
        ASSERT_TRUE(plain.count(symbol.first)) << symbol.first;
        EXPECT_EQ(plain.at(symbol.first), symbol.second) << symbol.first;
    }
    ExpectSymbolsInsideTheirSections(*module);
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
}

// A zero-length function symbol right at its section's end is not entered
// one byte past the section.
TEST(ElfReader, ZeroLengthSymbolAtASectionsEndStaysOut) {
    QLTEST_SKIP_IF(qltest::missingTool("as", "binutils"));
    qltest::TempDir dir;
    const std::string source = dir.file("end.s");
    // The layout is traced by hand: first takes 8 zero bytes and a ret, offsets 0 to 8; marker is
    // at 9 in front of another ret; .text is then 10 bytes long, and last sits at offset 10, its
    // exclusive end. Both marker and last are declared with size 0, so they differ only in
    // position.
    ASSERT_TRUE(qltest::writeFile(source,
                                  ".text\n.globl first\n.type first,@function\nfirst:\n.zero 8\nret\n.size first,9\n"
                                  ".globl marker\n.type marker,@function\nmarker:\nret\n.size marker,0\n"
                                  ".globl last\n.type last,@function\nlast:\n.size last,0\n"));
    const std::string object = dir.file("end.o");
    const qltest::CommandResult assembled = qltest::runCommand({"as", "--64", "-o", object, source});
    ASSERT_EQ(assembled.status, 0) << assembled.err;
    // Both forms are tried because symbol values count from the section's start in the object but
    // are addresses in the shared library, so the comparison with the section's end uses different
    // numbers.
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared object" : "object");
        std::string path = object;
        if (shared) {
            path = dir.file("libend.so");
            const qltest::CommandResult linked = qltest::runCommand({"ld", "-shared", "-o", path, object});
            ASSERT_EQ(linked.status, 0) << linked.err;
        }
        // Both forms define the same symbol names, so the registries are emptied before each one
        // is opened.
        QLModule::flushRegisteredModules();
        QLSymbol::flushRegisteredSymbols();
        const boost::shared_ptr<QLModule> module = Open(path);
        ExpectSymbolsInsideTheirSections(*module);
        EXPECT_TRUE(module->symbolWithName("first"));
        // A zero-length symbol before the end is kept; the one at the end
        // is not entered.
        EXPECT_TRUE(module->symbolWithName("marker"));
        EXPECT_FALSE(module->symbolWithName("last"));
    }
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
}
