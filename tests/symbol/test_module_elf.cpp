// ELF modules: static archives, the vDSO from memory, malformed files and
// the front end's openModule, including two threads opening one module.
#include <elf.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Elf/QLElfArchiveHeader.h"
#include "Elf/QLElfReader.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "ElfReference.h"
#include "ElfTestSupport.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLTestSupport.h"

using namespace Quellora;

namespace {

// Gives the id that belongs to a path and an architecture. The path need not name an existing
// file, so tests also use made-up paths for modules whose bytes come from memory.
const QLModuleId& IdOf(const std::string& path, QLArchitecture architecture = QLArchitectureX86_64) {
    return QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path), architecture);
}

// A file that cannot be opened gives an empty string rather than an error, so a caller that goes
// on to index the bytes has to check the size first.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The stream is tested after the insertion, so a path that cannot be
// opened gives false, and the file is closed by the time the caller goes on.
bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

// Asks a module everything it can answer lazily.
void AskEverything(const QLModule& module) {
    // The answers are dropped on purpose. What counts is that the symbol, relocation, label and
    // undefined-symbol questions come back at all, which the tests with damaged files wrap in
    // ASSERT_NO_THROW.
    for (const boost::shared_ptr<QLSection>& section : module.sections()) {
        const QLModuleReader* reader = section->moduleReader();
        // A section can be without a reader, and then there is nothing to ask for its relocations.
        if (!reader) continue;
        QLRange<int> range;
        section->symbolAtSectionOffset(0, range);
        QLRangeMap<int, QLReloc> relocations;
        reader->getRelocationEntriesForSection(*section, relocations, false);
        section->labels();
    }
    module.undefinedSymbols();
}

}  // namespace

// Builds an archive of two objects with a text file between them and compares the module's
// sections, one by one, with ElfReference's listing of the same archive. Names, file offsets and
// the addresses that the module hands out to the members' sections are worked out again here.
TEST(ModuleElf, ArchiveMembersLikeReadelf) {
    QLTEST_SKIP_IF(qltest::missingTool("ar", "binutils"));
    qltest::TempDir dir;
    // Both names are longer than the 16-byte name field of an ar member header, so the archive has
    // to store them outside the headers.
    const std::string first = "a_member_with_a_long_name.o", second = "another_long_member_name.o";
    ASSERT_EQ(ElfTest::CompileObject("gcc", {"-c"}, dir.path(), first), "");
    ASSERT_EQ(ElfTest::CompileObject("gcc", {"-c", "-O2"}, dir.path(), second,
                                     "static int z[9]; int other(int x) { return z[x] + x * 3; }\n"),
              "");
    ASSERT_TRUE(qltest::writeFile(dir.file("notes.txt"), "plain text, not ELF\n"));
    const std::string archive = dir.file("libtwo.a");
    // The text file stands between the objects, so skipping it must leave the second object's
    // sections numbered directly after the first one's.
    ASSERT_EQ(ElfTest::MakeArchive("rc", archive, {dir.file(first), dir.file("notes.txt"), dir.file(second)}), "");

    std::string log;
    boost::shared_ptr<QLModule> module;
    log = qltest::LogCapture::during([&] { module.reset(new QLModuleElf(IdOf(archive), archive, 0, "")); });
    EXPECT_NE(log.find("skipping static archive member " + archive + "(notes.txt) that is not ELF"), std::string::npos)
        << log;

    const QLElfArchiveHeader header(archive, 0);
    const std::map<std::string, std::vector<ElfReference::Section>> expected = ElfReference::Sections(archive);
    // Runs on through both members, because section indices in the module do not start again at
    // zero for the second one.
    std::size_t index = 0;
    // Repeats the module's address layout: the first member starts at 0x1000, its sections follow
    // one another, and the next member starts at the next multiple of 4096.
    unsigned long nextAddress = 0x1000;
    for (const std::string& member : {first, second}) {
        SCOPED_TRACE(member);
        const long archiveOffset = header.fileNameRangeMap().at(member).location();
        const std::vector<ElfReference::Section>& sections = expected.at(member);
        unsigned long running = nextAddress;
        for (const ElfReference::Section& e : sections) {
            ASSERT_LT(index, module->sections().size());
            const QLSection& s = *module->sections()[index];
            EXPECT_EQ(s.sectionId().index(), int(index));
            EXPECT_EQ(s.name(), e.name + " [" + member + "]");
            // Entry 0 of an ELF section table is the null section, so just its index and name are
            // compared.
            if (e.index != 0) {
                // The listing counts offsets from the start of the member while the module counts
                // from the start of the archive, so the member's own position is added.
                EXPECT_EQ(s.fileOffsetRange().location(), archiveOffset + long(e.offset));
                EXPECT_EQ(s.fileOffsetRange().length(), e.type == "NOBITS" ? 0 : long(e.size));
                // Rounds up to the alignment: with running at 0x1034 and an alignment of 16, the
                // section starts at 0x1040. Alignments of 0 and 1 ask for nothing, and leaving
                // them out also avoids a division by zero.
                const unsigned long start = e.align > 1 ? (running + e.align - 1) / e.align * e.align : running;
                // A NOBITS section gets an empty address range here, so it moves the following
                // sections by its alignment padding at most, not by its size.
                const unsigned long length = e.type == "NOBITS" ? 0 : e.size;
                EXPECT_EQ(s.addressRange(), QLRange<unsigned long>(start, length)) << e.name;
                running = start + length;
            }
            ++index;
        }
        // 0x1234 becomes 0x2000, while a value that is a multiple of 4096 already stays as it is.
        nextAddress = (running + 4095) / 4096 * 4096;
    }
    // The loop has shown that no expected section is missing; this shows that the module has none
    // beyond them.
    EXPECT_EQ(index, module->sections().size());
    // Symbols of the second member are found through its sections.
    const boost::shared_ptr<QLSymbol> other = module->symbolWithName("other");
    ASSERT_TRUE(other);
    // The way back from a symbol to its section: the symbol's id contains a section id, whose
    // index is the position in the module's list, counted over both members.
    EXPECT_EQ(module->sections()[std::size_t(other->symbolId().asSectionId().index())]->name(),
              ".text [" + second + "]");
    AskEverything(*module);

    // openModule of the archive: the archive's architecture, one reader per
    // ELF member.
    QLModule::flushRegisteredModules();
    // The registry was flushed just before, so openModule has to build a module from the file and
    // cannot hand back a registered one.
    const boost::shared_ptr<QLModule> opened = openModule(archive);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->sections().size(), module->sections().size());
    QLModule::flushRegisteredModules();
}

TEST(ModuleElf, MemberRangeOutsideTheArchiveIsSkipped) {
    qltest::TempDir dir;
    ASSERT_EQ(ElfTest::CompileObject("gcc", {"-c"}, dir.path(), "a.o"), "");
    // The same object is added twice: the first copy stays whole when the cut takes the last 100
    // bytes of the archive away.
    ASSERT_EQ(ElfTest::MakeArchive("rc", dir.file("lib.a"), {dir.file("a.o"), dir.file("a.o")}), "");
    std::string bytes = Bytes(dir.file("lib.a"));
    // The archive cut in the middle of its second member.
    bytes.resize(bytes.size() - 100);
    const std::string log = qltest::LogCapture::during([&] {
        // The path in the id names no file, so whatever the module finds must come from the bytes
        // in memory.
        QLModuleElf module(IdOf("/nonexistent/lib.a"), bytes.data(), bytes.size(), "");
        // The damaged second member must not cost the sections of the first. A null section alone
        // would make one, hence more than one.
        EXPECT_GT(module.sections().size(), 1u);
        AskEverything(module);
    });
    EXPECT_NE(log.find("invalid static archive member file range ["), std::string::npos) << log;
}

// Copies the vDSO out of this process and opens the same bytes twice, once from memory and once
// from a file, then expects both modules to agree section by section.
TEST(ModuleElf, VdsoFromMemoryEqualsItsFile) {
    // getauxval gives 0 when the kernel passed no such entry, and then there is no image to copy.
    const unsigned long vdso = getauxval(AT_SYSINFO_EHDR);
    QLTEST_SKIP_IF(vdso == 0 ? std::string("the kernel maps no vDSO here") : std::string());
    // The [vdso] mapping's extent, from /proc/self/maps.
    unsigned long start = 0, end = 0;
    for (const std::string& line : qltest::lines(qltest::readFile("/proc/self/maps")))
        if (line.find("[vdso]") != std::string::npos) sscanf(line.c_str(), "%lx-%lx", &start, &end);
    // Also catches a maps file without a [vdso] line: start would still be 0 and could not equal
    // the address from the auxiliary vector.
    ASSERT_EQ(start, vdso);
    // One copy serves both modules, and it is declared before them, so the bytes read from memory
    // stay in place for as long as that module lives.
    const std::string image(reinterpret_cast<const char*>(start), end - start);
    qltest::TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.file("vdso.so"), image));
    // Both modules get the same id, so a difference between them can only come from the way the
    // bytes were reached.
    const QLModuleId& id = IdOf(dir.file("vdso.so"));
    QLModuleElf fromMemory(id, image.data(), image.size(), "vdso");
    QLModuleElf fromFile(id, dir.file("vdso.so"), 0, "");
    // Without this, two modules that both failed to load would compare as equal.
    ASSERT_GT(fromMemory.sections().size(), 1u);
    ASSERT_EQ(fromMemory.sections().size(), fromFile.sections().size());
    for (std::size_t i = 0; i < fromFile.sections().size(); ++i) {
        const QLSection& a = *fromMemory.sections()[i];
        const QLSection& b = *fromFile.sections()[i];
        EXPECT_EQ(a.name(), b.name());
        EXPECT_EQ(a.addressRange(), b.addressRange());
        EXPECT_EQ(a.fileOffsetRange(), b.fileOffsetRange());
        EXPECT_EQ(a.attributes(), b.attributes());
    }
    EXPECT_EQ(fromMemory.baseAddress(), fromFile.baseAddress());
    EXPECT_EQ(fromMemory.name(), "vdso");
    // Of the aliases at one start, the first in table order is kept.
    EXPECT_TRUE(fromMemory.symbolWithName("__vdso_clock_gettime") || fromMemory.symbolWithName("clock_gettime"));
    const std::vector<ElfReference::Section> expected = ElfReference::Sections(dir.file("vdso.so"))[""];
    EXPECT_EQ(expected.size(), fromFile.sections().size());
}

// Damages a good library in several ways and sends each result through the path constructor, the
// memory constructor and openModule. None of them may throw, neither when the module is built nor
// when its lazy answers are asked for.
TEST(ModuleElf, MalformedFilesGiveEmptyAnswers) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    qltest::TempDir dir;
    ASSERT_EQ(ElfTest::CompileObject("gcc", {"-shared", "-fPIC"}, dir.path(), "lib.so"), "");
    const std::string good = Bytes(dir.file("lib.so"));
    // Makes sure there is a full 64-byte ELF header to copy and enough of a file behind it for the
    // cuts and patches below.
    ASSERT_GT(good.size(), 0x1000u);
    std::vector<uint8_t> header(good.begin(), good.begin() + 64);
    uint64_t shoff = 0;
    uint16_t shnum = 0, shstrndx = 0;
    // Fields of the 64-bit ELF header: the section table's offset at 0x28, its entry count at 0x3c
    // and the index of the name table at 0x3e. memcpy is used because the byte buffer promises no
    // alignment.
    memcpy(&shoff, &header[0x28], 8);
    memcpy(&shnum, &header[0x3c], 2);
    memcpy(&shstrndx, &header[0x3e], 2);

    struct Case {
        std::string name, bytes, warning;
    };
    std::vector<Case> cases;
    // Linkers usually put the section header table at the end of the file, so half a file keeps a
    // valid ELF header that points past the bytes there are.
    cases.push_back({"truncated", good.substr(0, good.size() / 2), ""});
    // One byte short of the 16-byte ELF identification, so the data is refused as too small before
    // its content matters.
    cases.push_back({"fifteen bytes", good.substr(0, 15), "invalid ELF data for "});
    // Long enough to hold an identification but with the wrong first bytes, which leads to a
    // different message than the short case.
    cases.push_back(
        {"text", std::string("#!/bin/sh\necho this is not an ELF file at all\n"), "did not recognize ELF header for "});
    {
        // Every section's offset far past the end.
        std::string bytes = good;
        // Starts at 1 because entry 0 is the null section.
        for (uint16_t i = 1; i < shnum; ++i) {
            // Entries are 64 bytes long with sh_offset 0x18 bytes in: for section 2 that is shoff
            // + 128 + 24. The header table itself stays intact, so the sections are still listed
            // and it is their contents that cannot be reached.
            const uint64_t at = shoff + uint64_t(i) * 64 + 0x18;
            const uint64_t offset = 0x7fff0000;
            memcpy(&bytes[at], &offset, 8);
        }
        cases.push_back({"offsets past the end", bytes, "outside the module data range"});
    }
    {
        // Every name and every symbol name past the string tables.
        std::string bytes = good;
        for (uint16_t i = 1; i < shnum; ++i) {
            // sh_name is the first field of an entry, so no field offset is added when it is
            // overwritten below.
            const uint32_t name = 0x7fffff00;
            memcpy(&bytes[shoff + uint64_t(i) * 64], &name, 4);
        }
        cases.push_back({"names past the string table", bytes, ""});
    }
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        // A path of its own per case: symbols stay registered under their ids.
        const std::string path = dir.file("bad" + std::to_string(n) + ".so");
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        const std::string log = qltest::LogCapture::during([&] {
            boost::shared_ptr<QLModule> module;
            ASSERT_NO_THROW(module.reset(new QLModuleElf(IdOf(path), path, 0, "")));
            ASSERT_NO_THROW(AskEverything(*module));
            // The bytes in memory get an id of their own, so this module does not share section
            // and symbol ids with the one read from the path.
            ASSERT_NO_THROW(module.reset(new QLModuleElf(IdOf(path + ".memory"), c.bytes.data(), c.bytes.size(), "")));
            ASSERT_NO_THROW(AskEverything(*module));
            // Modules and symbols are both flushed, so that openModule starts without anything
            // left over from the two modules built directly.
            QLModule::flushRegisteredModules();
            QLSymbol::flushRegisteredSymbols();
            boost::shared_ptr<QLModule> opened;
            ASSERT_NO_THROW(opened = openModule(path));
            // Null is a valid outcome for damaged bytes. A module, if there is one, has to stand
            // the same questions as the others.
            if (opened) {
                ASSERT_NO_THROW(AskEverything(*opened));
            }
            QLModule::flushRegisteredModules();
            QLSymbol::flushRegisteredSymbols();
        });
        // Only cases that name a warning have the log searched for it; the others just have to get
        // through.
        if (!c.warning.empty()) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        }
    }
    // The names past the string table leave every section unnamed.
    const std::string path = dir.file("bad4.so");
    // bad4.so is the file written for the case at index 4, the one with the names past the table.
    // Inserting a case before that one changes the number.
    QLModuleElf unnamed(IdOf(path), path, 0, "");
    for (const boost::shared_ptr<QLSection>& section : unnamed.sections()) EXPECT_EQ(section->name(), "");

    // The path-only constructor over text reads nothing and logs nothing.
    ASSERT_TRUE(qltest::writeFile(dir.file("text"), "hello\n"));
    std::string quiet = qltest::LogCapture::during([&] {
        QLModuleElf module(dir.file("text"), 0, "");
        EXPECT_FALSE(module.moduleId().isValid());
        EXPECT_TRUE(module.sections().empty());
    });
    EXPECT_EQ(quiet, "");
}

// A symbol whose name the string table does not hold (at its end, far past
// it, or running off its end without a NUL) is passed over with libelf's
// error; the other symbols keep their names.
TEST(ModuleElf, SymbolNamesOutsideTheStringTableAreSkipped) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    qltest::TempDir dir;
    ASSERT_EQ(ElfTest::CompileObject("gcc", {"-shared", "-fPIC"}, dir.path(), "names.so",
                                     "int alpha(void) { return 1; }\nint beta(void) { return 2; }\n"),
              "");
    const std::string good = Bytes(dir.file("names.so"));
    Elf64_Ehdr file;
    ASSERT_GT(good.size(), sizeof file);
    memcpy(&file, good.data(), sizeof file);
    // Reads a header from the undamaged bytes. The copy through memcpy avoids an unaligned access,
    // and the index must be below e_shnum, since nothing here checks it.
    const auto sectionHeader = [&](std::size_t index) {
        Elf64_Shdr header;
        memcpy(&header, good.data() + file.e_shoff + index * sizeof header, sizeof header);
        return header;
    };
    // The static table, the one read, with its string table and alpha's entry.
    std::size_t symtab = 0;
    // Index 0 is the null section and so can stand for "not found" in the check after the loop.
    for (std::size_t i = 1; i < file.e_shnum; ++i)
        if (sectionHeader(i).sh_type == SHT_SYMTAB) symtab = i;
    ASSERT_NE(symtab, 0u);
    const Elf64_Shdr table = sectionHeader(symtab);
    // For a symbol table, sh_link is the section index of the string table that its names refer
    // to.
    const Elf64_Shdr strings = sectionHeader(table.sh_link);
    uint64_t alpha = 0;
    // The condition asks for room for a whole entry, so a table size that is no multiple of the
    // entry size does not lead to a read past its end.
    for (uint64_t at = table.sh_offset; at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size;
         at += sizeof(Elf64_Sym)) {
        Elf64_Sym entry;
        memcpy(&entry, good.data() + at, sizeof entry);
        // The std::string stops at the NUL, so this compares one name and not the rest of the
        // table. Offset 0 holds the ELF header and can therefore mean that alpha was not found.
        if (std::string(good.c_str() + strings.sh_offset + entry.st_name) == "alpha") alpha = at;
    }
    ASSERT_NE(alpha, 0u);
    // The table's last byte is the NUL of its last name, so the search below starts at size - 2.
    // In a 12-byte table of a NUL, "alpha", a NUL, "beta" and a NUL, it begins at byte 10, finds
    // the NUL at byte 6 and takes "beta" from byte 7.
    const uint32_t size = uint32_t(strings.sh_size);
    // The string that an unterminated table's last byte cuts off.
    const std::string last(good.c_str() + good.rfind('\0', strings.sh_offset + size - 2) + 1);

    // With unterminated set, the table's closing NUL is overwritten too, so the name that starts
    // at nameOffset has no end inside the table.
    struct Case {
        std::string name;
        uint32_t nameOffset;
        bool unterminated;
    };
    // size is the first offset outside the table. size - 2 is still inside and names the last
    // character of the last string, which makes it a fault only once the NUL after it is gone.
    const Case cases[] = {
        {"at the end", size, false}, {"far past the end", 0x7fffff00u, false}, {"running off the end", size - 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        memcpy(&bytes[alpha + offsetof(Elf64_Sym, st_name)], &c.nameOffset, sizeof c.nameOffset);
        if (c.unterminated) bytes[strings.sh_offset + size - 1] = 'x';
        // c is a reference into the array, so the pointer difference is the case's index. Looping
        // over copies would break this.
        const std::string path = dir.file("names-" + std::to_string(&c - cases) + ".so");
        ASSERT_TRUE(WriteBytes(path, bytes));
        const std::string log = qltest::LogCapture::during([&] {
            QLModuleElf module(IdOf(path), path, 0, "");
            // Loads the symbols while the log is being captured, so that libelf's complaint about
            // the name ends up in the text checked below.
            module.loadAllSymbols();
            EXPECT_FALSE(module.symbolWithName("alpha"));
            // beta may go missing in one situation: it is the last string of the table and has
            // just lost its terminator. Which name comes last is up to the linker, so the test
            // works it out.
            EXPECT_EQ(bool(module.symbolWithName("beta")), !(c.unterminated && last == "beta"));
            QLSymbol::flushRegisteredSymbols();
        });
        EXPECT_NE(log.find("ELF error: "), std::string::npos) << log;
    }
}

// Opening a FIFO for reading blocks until a writer comes, unless it is opened without blocking.
// The probe therefore runs both constructors and openModule on one, with and without an
// architecture, and expects no sections and no module.
TEST(ModuleElf, FifoNeverHangs) {
    qltest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const bool empty = ElfTest::ProbeFifo(fifo, [&] {
        QLModuleElf module(IdOf(fifo), fifo, 0, "");
        QLModuleElf derived(fifo, 0, "");
        return module.sections().empty() && derived.sections().empty() && !openModule(fifo) &&
               !openModule(fifo, "", QLArchitectureX86_64);
    });
    EXPECT_TRUE(empty);
}

TEST(ModuleElf, OpenModuleEdgeCases) {
    QLModule::flushRegisteredModules();
    qltest::TempDir dir;
    const std::string ls = "/usr/bin/ls";
    const boost::shared_ptr<QLModule> first = openModule(ls);
    ASSERT_TRUE(first);
    // Pointers are compared: the second call must give the registered module and not a fresh one
    // with the same content.
    EXPECT_EQ(openModule(ls), first);
    EXPECT_EQ(QLModule::moduleWithId(first->moduleId()), first);
    EXPECT_EQ(first->moduleId().architecture(), QLArchitectureX86_64);

    // Another architecture: nothing, nothing registered.
    QLModule::flushRegisteredModules();
    // The file exists and is valid ELF, so it is the architecture asked for that leads to a null
    // result.
    EXPECT_FALSE(openModule(ls, "", QLArchitecturePPC));
    std::vector<QLModuleId> ids;
    QLModule::getModuleIdsForSystem(ids, QLSystemId());
    EXPECT_TRUE(ids.empty());

    // A copy read in place of the file: the id is the path's, the bytes and
    // path the copy's.
    ASSERT_TRUE(WriteBytes(dir.file("copy"), Bytes(ls)));
    const boost::shared_ptr<QLModule> copied = openModule(ls, dir.file("copy"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->moduleId().asFileId().path(), ls);
    EXPECT_EQ(copied->path(), dir.file("copy"));
    EXPECT_GT(copied->sections().size(), 1u);
    QLModule::flushRegisteredModules();

    // A text file: nothing without or with an architecture, unless a module
    // is registered under that id.
    const std::string text = dir.file("text");
    ASSERT_TRUE(qltest::writeFile(text, "hello\n"));
    EXPECT_FALSE(openModule(text));
    EXPECT_FALSE(openModule(text, "", QLArchitectureX86_64));
    // Only the id of this module matters: openModule has to return this very pointer from the
    // registry, although the file itself opened as nothing two lines earlier.
    const boost::shared_ptr<QLModule> registered(new QLModuleElf(IdOf(text), std::string(), 0, ""));
    qltest::LogCapture capture;
    QLModule::registerModule(registered);
    EXPECT_EQ(openModule(text, "", QLArchitectureX86_64), registered);
    QLModule::flushRegisteredModules();

    EXPECT_FALSE(isBundle(ls));
    EXPECT_EQ(bundleResourcePath(ls, "a", "b", "c"), "");
    EXPECT_EQ(bundleExecutablePath(ls), "");
}

TEST(ModuleElf, TwoThreadsOpeningOneModuleGetTheSame) {
    // Which thread gets there first depends on timing, so the race is run several times. The flush
    // at the top of each round makes both threads start without a registered module.
    for (int round = 0; round < 5; ++round) {
        QLModule::flushRegisteredModules();
        boost::shared_ptr<QLModule> a, b;
        std::thread one([&] { a = openModule("/usr/bin/ls"); });
        std::thread two([&] { b = openModule("/usr/bin/ls"); });
        // The threads write to different pointers, and joining them before the checks makes those
        // writes visible here without a lock.
        one.join();
        two.join();
        ASSERT_TRUE(a);
        // Equal pointers mean that one thread got the module the other had built or registered. As
        // a is known to be set, b is too.
        EXPECT_EQ(a, b);
    }
    QLModule::flushRegisteredModules();
}

// A linked image with debug information: its debug sections carry sh_addr 0
// and overlap the loaded sections' addresses; every address of a loaded
// section still answers with that section.
TEST(ModuleElf, LoadedSectionsAnswerForTheirDefaultAddresses) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    qltest::TempDir dir;
    std::string body = "int counter = 3;\n";
    // Enough code and lines that the debug sections reach past the start of
    // the loaded ones.
    for (int i = 0; i < 200; ++i)
        body += "int f" + std::to_string(i) + "(int x) { int y = x * " + std::to_string(i) +
                "; if (y > 5) y -= counter; return y + counter; }\n";
    body += "int main(void) { return f1(counter); }\n";
    ASSERT_EQ(ElfTest::CompileObject("gcc", {"-g", "-O0"}, dir.path(), "prog", body), "");
    const boost::shared_ptr<QLModule> module = openModule(dir.file("prog"));
    ASSERT_TRUE(module);
    bool overlapped = false;
    const std::map<std::string, std::vector<ElfReference::Section>> sections = ElfReference::Sections(dir.file("prog"));
    ASSERT_EQ(sections.size(), 1u);
    for (const ElfReference::Section& s : sections.begin()->second) {
        // Picks the non-empty debug sections at address 0. rfind with position 0 tests for a
        // prefix without searching the rest of the name.
        if (s.address != 0 || s.size == 0 || s.name.rfind(".debug_", 0) != 0) continue;
        for (const boost::shared_ptr<QLSection>& loaded : module->sections())
            if ((loaded->attributes() & QLSection::ATTRIBUTE_ALLOCATED) && loaded->addressRange().length() > 0 &&
                loaded->addressRange().location() < s.size)
                overlapped = true;
    }
    // Guards the test itself: without an overlap, the look-ups below would succeed even if debug
    // sections took part in them.
    ASSERT_TRUE(overlapped) << "no debug section reaches a loaded section's addresses";
    for (const boost::shared_ptr<QLSection>& loaded : module->sections()) {
        if (!(loaded->attributes() & QLSection::ATTRIBUTE_ALLOCATED) || loaded->addressRange().length() == 0) continue;
        // The first and the last byte. end() is exclusive, hence the -1, and empty sections were
        // skipped above because for them end() - 1 would lie before the start.
        for (const unsigned long address : {loaded->addressRange().location(), loaded->addressRange().end() - 1}) {
            QLRange<unsigned long> range;
            const boost::shared_ptr<QLSection> found = module->sectionAtDefaultAddress(address, range);
            ASSERT_TRUE(found) << loaded->name() << " at 0x" << std::hex << address;
            EXPECT_EQ(found, loaded) << loaded->name() << " at 0x" << std::hex << address << " gave " << found->name();
        }
    }
}

// A module over an open descriptor reads the descriptor's file, whatever its
// path names by then, and keeps the path and name it was given.
TEST(ModuleElf, DescriptorGivesTheBytesAndThePathTheName) {
    // Opens a copy of a program, puts a text file in its place under the same path and builds the
    // module from the descriptor. Comparing with a module over the original program shows that the
    // bytes came from the descriptor.
    qltest::TempDir dir;
    const std::string path = dir.file("libshown.so");
    ASSERT_TRUE(WriteBytes(path, Bytes("/usr/bin/ls")));
    // The open descriptor keeps the file's content alive after the unlink below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The path now names something else: a text file.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(qltest::writeFile(path, "not ELF\n"));
    // Taken from the descriptor, because the path names the text file by now. The modification
    // time is compared with the module's further down.
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);

    const QLModuleElf module(IdOf(path), fd, path, 0, "");
    // Closed straight after construction, so what the module reads later cannot depend on the
    // descriptor still being open.
    close(fd);
    const std::string ls = "/usr/bin/ls";
    // This module has another path and so another id. For that reason names and address ranges are
    // compared below, and not section ids.
    const QLModuleElf reference(IdOf(ls), ls, 0, "");
    ASSERT_GT(reference.sections().size(), 1u);
    ASSERT_EQ(module.sections().size(), reference.sections().size());
    for (std::size_t i = 0; i < module.sections().size(); ++i) {
        EXPECT_EQ(module.sections()[i]->name(), reference.sections()[i]->name());
        EXPECT_EQ(module.sections()[i]->addressRange(), reference.sections()[i]->addressRange());
    }
    EXPECT_EQ(module.baseAddress(), reference.baseAddress());
    EXPECT_EQ(module.path(), path);
    EXPECT_EQ(module.name(), "libshown.so");
    EXPECT_EQ(module.modifiedTime(),
              QLFileId::TIME_T_EPOCH + boost::posix_time::seconds(static_cast<long>(info.st_mtime)));
    // Symbols still load lazily once the descriptor is closed.
    AskEverything(module);

    // Given a name, the module keeps it; a descriptor of a directory or an
    // invalid one leaves the module without an image.
    const int again = open("/usr/bin/ls", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(QLModuleElf(IdOf("/usr/bin/ls"), again, "", 0, "shown").name(), "shown");
    close(again);
    // A directory opens without error but has no bytes to read as an image, so the failure has to
    // be noticed after the open.
    const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    EXPECT_TRUE(QLModuleElf(IdOf(dir.path()), directory, "", 0, "").sections().empty());
    close(directory);
    // -1 is what a failed open() returns, so a caller that passes its result on unchecked ends up
    // here.
    EXPECT_TRUE(QLModuleElf(IdOf(path), -1, path, 0, "").sections().empty());
}
