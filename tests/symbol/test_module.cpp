// Modules: construction from a file (names, modification time, the mapped
// image and its offset) or from memory, the registry, the two section maps
// that setSections builds and their look-ups, what the readers answer
// through the module, and symbol bytes that outlive their module.
#include <sys/stat.h>
#include <sys/types.h>

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLCore/QLPlatform.h"
#include "QLTestSupport.h"
#include "SymbolTestSupport.h"
#include "ReaderModule.h"

using namespace Quellora;
using namespace SymbolTest;
using ::testing::HasSubstr;

namespace {

// Builds a section named after its index, such as "s1", with no attributes. Addresses come before
// file offsets, and both ranges are a start and a length, not a start and an end.
boost::shared_ptr<QLSection> Section(const QLModuleId& module, int index, const QLRange<unsigned long>& addresses,
                                     const QLRange<long>& offsets) {
    return boost::shared_ptr<QLSection>(
        new QLSection(SectionId(module, index), "s" + std::to_string(index), 0, addresses, offsets));
}

class ModuleTest : public RegistryTest {};

// Splits text at newlines. A newline at the end adds no empty last element, but empty lines in
// between are kept, so the number of elements equals the number of lines written.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST_F(ModuleTest, RegistryKeepsTheFirstModuleOfAnIdAndNamesTheDuplicate) {
    const QLModuleId& id = ModuleId("/lib/libmodule.so");
    boost::shared_ptr<QLModule> first(new TestModule(id, "first"));
    QLModule::registerModule(first);
    // Registering the same object again is allowed; only a different object under an id already
    // taken is refused.
    QLModule::registerModule(first);
    boost::shared_ptr<QLModule> second(new TestModule(id, "second"));
    std::string file;
    EXPECT_EQ(qltest::ThrownMessage([&] { QLModule::registerModule(second); }, &file),
              "duplicate module id: " + Text(id));
    EXPECT_EQ(file, "QLModule");
    // The refused registration leaves the registry as it was, still answering with the first
    // module.
    EXPECT_EQ(QLModule::moduleWithId(id), first);
    // A module with a default id cannot be registered, since that id is the invalid one.
    EXPECT_EQ(qltest::ThrownMessage(
                  [] { QLModule::registerModule(boost::shared_ptr<QLModule>(new TestModule(QLModuleId(), "none"))); }),
              "invalid module id");
    // An id that nobody registered gives an empty pointer, not an exception.
    EXPECT_FALSE(QLModule::moduleWithId(ModuleId("/lib/libother.so")));
    // Flushing drops the registry's reference only.
    QLModule::flushRegisteredModules();
    EXPECT_FALSE(QLModule::moduleWithId(id));
    EXPECT_EQ(first->name(), "first");
    EXPECT_EQ(&first->moduleId(), &id);
}

TEST_F(ModuleTest, SetSectionsBuildsBothMapsLaterSectionsOwningOverlaps) {
    const QLModuleId& id = ModuleId("/lib/libmaps.so");
    TestModule module(id, "libmaps.so");
    // Sections a and b overlap by half in both spaces: addresses 0x1080 to 0x10ff and file offsets
    // 0x80 to 0xff belong to both.
    const boost::shared_ptr<QLSection> a =
        Section(id, 0, QLRange<unsigned long>(0x1000, 0x100), QLRange<long>(0, 0x100));
    const boost::shared_ptr<QLSection> b =
        Section(id, 1, QLRange<unsigned long>(0x1080, 0x100), QLRange<long>(0x80, 0x100));
    // No file contents: found by address only.
    const boost::shared_ptr<QLSection> bss =
        Section(id, 2, QLRange<unsigned long>(0x2000, 0x40), QLRange<long>(0x180, 0));
    // No address: found by file offset only.
    const boost::shared_ptr<QLSection> note = Section(id, 3, QLRange<unsigned long>(0, 0), QLRange<long>(0x200, 0x20));
    // The order of the list matters: b comes after a and takes the shared half, which leaves a
    // with 0x80 bytes in each map.
    module.setSections({a, b, bss, note});
    EXPECT_EQ(module.sections().size(), 4u);

    QLRange<long> offsets;
    EXPECT_EQ(module.sectionModuleOffsetMap().valueAndRangeForLocation(0x10, offsets, true), a);
    EXPECT_EQ(offsets, QLRange<long>(0, 0x80));
    EXPECT_EQ(module.sectionModuleOffsetMap().valueAndRangeForLocation(0x80, offsets, true), b);
    EXPECT_EQ(module.sectionModuleOffsetMap().valueAndRangeForLocation(0x210, offsets, true), note);
    // Offset 0x180 is one past the end of b (0x80 + 0x100) and is also where bss starts, but a
    // range of length 0 holds no location, so nothing is found.
    EXPECT_FALSE(module.sectionModuleOffsetMap().valueAndRangeForLocation(0x180, offsets, true));
    QLRange<unsigned long> addresses;
    EXPECT_EQ(module.sectionDefaultAddressMap().valueAndRangeForLocation(0x107f, addresses, true), a);
    EXPECT_EQ(addresses, QLRange<unsigned long>(0x1000, 0x80));
    EXPECT_EQ(module.sectionDefaultAddressMap().valueAndRangeForLocation(0x2000, addresses, true), bss);
    // The three entries are what is left of a, then b and bss. The section note has an address
    // range of length 0 and adds none.
    EXPECT_EQ(module.sectionDefaultAddressMap().size(), 3);

    // A new list replaces both maps.
    module.setSections({bss});
    // The offset map ends up empty because the only remaining section has no bytes in the file;
    // entries of the earlier list must not survive.
    EXPECT_TRUE(module.sectionModuleOffsetMap().isEmpty());
    EXPECT_EQ(module.sectionDefaultAddressMap().size(), 1);
}

TEST_F(ModuleTest, RangeMapsDescribeSectionsSymbolsAndRelocationEntriesByTheirTextForms) {
    const QLModuleId& id = ModuleId("/lib/libtext.so");
    RegisterModule(id, "libtext.so", {});
    QLRangeMap<long, boost::shared_ptr<QLSection>> sections;
    sections.setValueForRange(Section(id, 1, QLRange<unsigned long>(), QLRange<long>()), QLRange<long>(0x10, 0x10));
    // A range set to an empty pointer is still an entry and gets a line of its own, which is why
    // four lines are expected below.
    sections.setValueForRange(boost::shared_ptr<QLSection>(), QLRange<long>(0x40, 0x10));
    QLRangeMap<int, boost::shared_ptr<QLSymbol>> symbols;
    symbols.setValueForRange(MakeSymbol(SymbolId(id, 1, 0), "_Z1fv"), QLRange<int>(0, 8));
    QLRangeMap<int, QLReloc> relocations;
    relocations.setValueForRange(QLReloc(4, 0, 1, 2, "g", 1, 0, 0), QLRange<int>(4, 1));

    std::ostringstream os;
    sections.getDescription(os);
    symbols.getDescription(os);
    relocations.getDescription(os);
    const std::vector<std::string> lines = Lines(os.str());
    ASSERT_EQ(lines.size(), 4u);
    // Cuts off the range at the start of a line and keeps the value. The first "] " ends the
    // range; the bracket that closes a symbol's text has no space after it. Without a match, npos
    // + 2 wraps to 1 and nearly the whole line comes back, so the comparison fails.
    auto valueText = [](const std::string& line) { return line.substr(line.find("] ") + 2); };
    EXPECT_EQ(valueText(lines[0]), "libtext.so:s1");
    EXPECT_EQ(valueText(lines[1]), "");  // an empty pointer writes nothing
    EXPECT_EQ(valueText(lines[2]), "f() [global, text]");
    EXPECT_EQ(valueText(lines[3]), "reloc @ section offset 0x4 addend=0x0 info=0x1 order=2relative to \"g\"");
}

// ---- construction ----

TEST_F(ModuleTest, PathConstructorTakesPathAndNameByItsRules) {
    // The id's file is "/opt/app/libid.so"; none of these paths exists.
    const QLModuleId& id = ModuleId("/opt/app/libid.so");
    struct Case {
        std::string path;
        std::string name;
        std::string expectedPath;
        std::string expectedName;
    };
    // An empty path is replaced by the id's file. A given name wins; otherwise the name is what
    // follows the last '/', '\' or ':', whichever comes last, so "a/b\c:d" gives "d". If nothing
    // follows, as in "dir\", the name comes from the id's file while the path stays as given.
    const Case cases[] = {
        {"", "", "/opt/app/libid.so", "libid.so"},
        {"/usr/lib/libz.so.1", "", "/usr/lib/libz.so.1", "libz.so.1"},
        {"C:\\Windows\\System32\\kernel32.dll", "", "C:\\Windows\\System32\\kernel32.dll", "kernel32.dll"},
        {"host:libremote.so", "", "host:libremote.so", "libremote.so"},
        {"a/b\\c:d", "", "a/b\\c:d", "d"},
        {"plain", "", "plain", "plain"},
        {"/nonexistent-ql/lib/", "", "/nonexistent-ql/lib/", "libid.so"},
        {"dir\\", "", "dir\\", "libid.so"},
        {"/usr/lib/libz.so.1", "given name", "/usr/lib/libz.so.1", "given name"},
    };
    for (const Case& c : cases) {
        const QLModule module(id, c.path, 0, c.name);
        EXPECT_EQ(module.path(), c.expectedPath) << c.path;
        EXPECT_EQ(module.name(), c.expectedName) << c.path;
        EXPECT_EQ(&module.moduleId(), &id);
        EXPECT_EQ(module.version(), "");
        EXPECT_EQ(module.baseAddress(), 0u);
        EXPECT_EQ(module.baseFileOffset(), 0);
        // A file that is not there: the time its id recorded (order 1000).
        EXPECT_EQ(module.modifiedTimeAsString(), "1970-01-01T00:16:40.0") << c.path;
    }
    const QLModule empty;
    EXPECT_EQ(&empty.moduleId(), &QLModuleId::invalidModuleId());
    // A default module has neither a file nor a recorded time to fall back on, so its time is the
    // special not-a-date-time value, not the epoch.
    EXPECT_EQ(empty.modifiedTimeAsString(), "not-a-date-time");
    EXPECT_TRUE(empty.modifiedTime().is_not_a_date_time());
    EXPECT_EQ(empty.path(), "");
    EXPECT_EQ(empty.name(), "");
}

TEST_F(ModuleTest, ModifiedTimeIsTheFilesAsDateWritesIt) {
    QLTEST_SKIP_IF(qltest::missingTool("date", "coreutils"));
    qltest::TempDir dir;
    const std::string path = dir.file("libtimed.so");
    ASSERT_TRUE(qltest::writeFile(path, std::string(64, 'x')));
    // A time with a fraction: the module keeps whole seconds.
    ASSERT_EQ(qltest::runCommand({"touch", "-d", "@1600000000.75", path}).status, 0);
    // Asks date for the file's modification time in UTC, as a reading independent of the module's
    // own; the fixed locale keeps the output stable.
    const qltest::CommandResult date =
        qltest::runCommand({"date", "-u", "-r", path, "+%Y-%m-%dT%H:%M:%S"}, {{"LC_ALL", "C"}});
    ASSERT_EQ(date.status, 0) << date.err;
    const QLModule module(ModuleId("/opt/app/libid.so"), path, 0, "");
    // The format given to date stops at seconds, so the module's ".0" is added by hand. The .75 is
    // dropped, not rounded: rounding would end in 41 instead of 40.
    EXPECT_EQ(module.modifiedTimeAsString(), qltest::trimmed(date.out) + ".0");
    EXPECT_EQ(module.modifiedTimeAsString(), "2020-09-13T12:26:40.0");
    EXPECT_EQ(module.modifiedTime(), FileModifiedTime(path));
}

TEST_F(ModuleTest, TheImageStartsAtTheOffsetWhenTheOffsetLiesInTheFile) {
    qltest::TempDir dir;
    const std::string path = dir.file("libimage.so");
    std::string bytes;
    // Each byte holds its own index, so the first byte of an image tells at which offset it
    // starts.
    for (int i = 0; i < 64; ++i) bytes += char(i);
    ASSERT_TRUE(qltest::writeFile(path, bytes));
    const QLModuleId& id = ModuleId(path);
    struct Case {
        long offset;
        unsigned long size;
        std::string message;
    };
    // The image size is the file size less the offset: 64 - 10 = 54, and 63 leaves a single byte.
    // Offset 64 equals the file size and is already outside. The message prints the offset as an
    // unsigned 64-bit number, so -1 appears as sixteen f digits.
    const Case cases[] = {
        {0, 64, ""},
        {10, 54, ""},
        {63, 1, ""},
        {64, 0, "DEBUG: invalid offset 0x40 for module \"" + path + "\""},
        {-1, 0, "DEBUG: invalid offset 0xffffffffffffffff for module \"" + path + "\""},
    };
    for (const Case& c : cases) {
        qltest::LogCapture capture;
        // Debug output has to be on before the module is built, because the message is written
        // during construction.
        _QLLogDebug = true;
        ReaderModule module(id, path, c.offset);
        const std::string log = capture.stop();
        // The file counts as mapped even when the offset is refused. Code that wants the bytes
        // must therefore check image() or imageSize(), not mapped().
        EXPECT_TRUE(module.mapped());
        EXPECT_EQ(module.imageSize(), c.size) << c.offset;
        if (c.size) {
            ASSERT_NE(module.image(), nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(module.image()), c.size),
                      bytes.substr(std::size_t(c.offset)));
        } else {
            EXPECT_EQ(module.image(), nullptr);
        }
        if (c.message.empty())
            EXPECT_EQ(log, "") << c.offset;
        else
            EXPECT_THAT(log, HasSubstr(c.message));
    }
}

TEST_F(ModuleTest, OnlyARegularFileIsMappedAndNothingElseBlocksOrFails) {
    qltest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading normally waits until a writer appears, and none ever does here,
    // so a plain blocking open would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = dir.file("empty");
    ASSERT_TRUE(qltest::writeFile(empty, ""));
    // A missing file, a directory, a FIFO, an empty file and a character device. The empty file is
    // a regular one, but it has no bytes to map and is turned down like the others.
    for (const std::string& path : {dir.file("missing"), dir.path(), fifo, empty, std::string("/dev/zero")}) {
        qltest::LogCapture capture;
        _QLLogDebug = true;
        ReaderModule module(ModuleId("/opt/app/libid.so"), path, 0);
        const std::string log = capture.stop();
        EXPECT_FALSE(module.mapped()) << path;
        EXPECT_EQ(module.image(), nullptr);
        EXPECT_EQ(module.imageSize(), 0u);
        // All five cases report the same message, so the log does not tell why a path was refused.
        EXPECT_THAT(log, HasSubstr("DEBUG: failed to open module \"" + path + "\"")) << path;
    }
}

TEST_F(ModuleTest, AModuleInMemoryKeepsTheCallersBytesAndTheIdsPath) {
    const std::vector<unsigned char> bytes(32, 0x5a);
    const QLModuleId& id = ModuleId("/usr/lib/libgone.so");
    ReaderModule module(id, bytes.data(), bytes.size(), "");
    // The module points at the caller's buffer and makes no copy, so the buffer must outlive it;
    // here bytes is declared first and destroyed last. The module has an image without being
    // mapped.
    EXPECT_EQ(module.image(), bytes.data());
    EXPECT_EQ(module.imageSize(), 32u);
    EXPECT_FALSE(module.mapped());
    // This constructor takes no path, so the path comes from the id, and so does the name when the
    // given one is empty.
    EXPECT_EQ(module.path(), "/usr/lib/libgone.so");
    EXPECT_EQ(module.name(), "libgone.so");
    EXPECT_EQ(module.modifiedTimeAsString(), "1970-01-01T00:16:40.0");
    ReaderModule named(id, bytes.data(), bytes.size(), "[vdso]");
    EXPECT_EQ(named.name(), "[vdso]");
}

// ---- sections ----

TEST_F(ModuleTest, SectionLookUpsAnswerTheStoredRangeOrNothing) {
    const QLModuleId& id = ModuleId("/lib/liblookup.so");
    TestModule module(id, "liblookup.so");
    const auto a = Section(id, 0, QLRange<unsigned long>(0x1000, 0x100), QLRange<long>(0, 0x100));
    // Overlaps the top half of a in both maps.
    const auto b = Section(id, 1, QLRange<unsigned long>(0x1080, 0x100), QLRange<long>(0x80, 0x100));
    const auto bss = Section(id, 2, QLRange<unsigned long>(0x3000, 0x40), QLRange<long>(0x180, 0));
    module.setSections({a, b, bss});
    struct OffsetCase {
        long offset;
        boost::shared_ptr<QLSection> section;
        QLRange<long> range;
    };
    const OffsetCase offsets[] = {
        {0x7f, a, {0, 0x80}},  // the remnant of a, not its full range
        {0x80, b, {0x80, 0x100}}, {0x17f, b, {0x80, 0x100}},
        {0x180, nullptr, {0, 0}},  // the end of b; .bss has no bytes in the file
        {-1, nullptr, {0, 0}},
    };
    for (const OffsetCase& c : offsets) {
        // Starts with a range that no case expects, so a miss has to reset it to {0, 0} and not
        // just leave it alone.
        QLRange<long> range(5, 5);
        EXPECT_EQ(module.sectionAtModuleOffset(c.offset, range), c.section) << c.offset;
        EXPECT_EQ(range, c.range) << c.offset;
    }
    struct AddressCase {
        unsigned long address;
        boost::shared_ptr<QLSection> section;
        QLRange<unsigned long> range;
    };
    // Address 0x10ff lies within the full ranges of both a and b, and b, the later one, answers.
    // 0x3040 is one past the end of bss (0x3000 + 0x40).
    const AddressCase addresses[] = {
        {0x1000, a, {0x1000, 0x80}},
        {0x10ff, b, {0x1080, 0x100}},
        {0x3000, bss, {0x3000, 0x40}},
        {0x3040, nullptr, {0, 0}},
    };
    for (const AddressCase& c : addresses) {
        QLRange<unsigned long> range(5, 5);
        EXPECT_EQ(module.sectionAtDefaultAddress(c.address, range), c.section) << c.address;
        EXPECT_EQ(range, c.range) << c.address;
    }
}

TEST_F(ModuleTest, ModuleIdsAreListedForOneSystemOrAll) {
    const QLSystemId& here = QLSystemId::currentSystemId();
    const QLSystemId& there = QLSystemId::uniqueSystemId(QLSystemId("elsewhere.example", 77ul));
    const QLModuleId& local = ModuleId("/lib/liblocal.so");
    const QLModuleId& remote = ModuleId("/lib/libremote.so", QLArchitectureX86_64, there);
    RegisterModule(local, "liblocal.so", {});
    RegisterModule(remote, "libremote.so", {});
    // The list starts with a stale entry: a size of 1 after the call shows that the old contents
    // are replaced, not added to.
    std::vector<QLModuleId> ids{QLModuleId()};
    QLModule::getModuleIdsForSystem(ids, here);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], local);
    QLModule::getModuleIdsForSystem(ids, there);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], remote);
    // The invalid system id stands for every system, so both modules are listed.
    QLModule::getModuleIdsForSystem(ids, QLSystemId::invalidSystemId());
    EXPECT_EQ(ids.size(), 2u);
    QLModule::flushRegisteredModules();
    QLModule::getModuleIdsForSystem(ids, QLSystemId::invalidSystemId());
    // With nothing registered, the two ids left from the previous call must still be cleared.
    EXPECT_TRUE(ids.empty());
}

TEST_F(ModuleTest, DescriptionNamesTheIdsFileAndArchitecture) {
    const boost::shared_ptr<QLModule> module(
        new TestModule(ModuleId("/lib/libdescribed.so", QLArchitectureX86_64), "other name"));
    // The text uses the file of the module's id; the name given to the module, "other name", does
    // not appear.
    EXPECT_EQ(Text(*module), "/lib/libdescribed.so [x86-64]");
    EXPECT_EQ(Text(module), "/lib/libdescribed.so [x86-64]");
    EXPECT_EQ(Text(boost::shared_ptr<QLModule>()), "");
    EXPECT_EQ(Text(QLModule()), " [Unknown]");
    EXPECT_EQ(QLModule::PROPERTY_FILE_FORMAT, "file_format");
    EXPECT_EQ(QLModule::VAL_ELF64, "ELF64");
    EXPECT_EQ(QLModule::ELF_PROPERTY_OS_ABI_VERSION, "os_abi_ver");
    EXPECT_EQ(QLModule::MACHO_PROPERTY_UUID, "uuid");
}

// ---- what the readers answer ----

namespace {

// One module whose image is shared by two readers, each covering half of its 0x100 bytes. Tests
// fill the readers after they are attached and then question the module, which must gather its
// answers from both.
class ReadersTest : public ModuleTest {
protected:
    ReadersTest() {
        first.reset(new TableReader(id, "/usr/lib/libtwo.a", image.data(), 0x80));
        second.reset(new TableReader(id, "/usr/lib/libtwo.a", image.data() + 0x80, 0x80, nullptr, 0x80, 1));
        first->addSection(".text", QLSection::ATTRIBUTE_EXECUTABLE, QLRange<unsigned long>(0, 0x40),
                          QLRange<long>(0, 0x40));
        // The second .text follows the first directly by address (0x40) but not in the file, where
        // it begins at 0x80, the start of the second half.
        second->addSection(".text", QLSection::ATTRIBUTE_EXECUTABLE, QLRange<unsigned long>(0x40, 0x40),
                           QLRange<long>(0x80, 0x40));
        // The order of attaching is the order in which the module asks the readers, and the tests
        // below depend on it.
        module.attach(first);
        module.attach(second);
    }
    const QLModuleId& id = ModuleId("/usr/lib/libtwo.a");
    std::vector<unsigned char> image = std::vector<unsigned char>(0x100, 0xcc);
    // Must stay below id and image: members are initialized in the order of declaration, and this
    // one uses both. The constructor body then finds a complete module to attach to.
    ReaderModule module{id, image.data(), image.size()};
    boost::shared_ptr<TableReader> first;
    boost::shared_ptr<TableReader> second;
};

}  // namespace

TEST_F(ReadersTest, NamesUndefinedSymbolsAndDebugFilesComeFromTheReadersInOrder) {
    const auto inFirst = first->define(0, QLRange<int>(0, 8), "shared");
    second->define(0, QLRange<int>(0, 8), "shared");
    const auto onlySecond = second->define(0, QLRange<int>(8, 8), "second");
    first->undefined("malloc");
    first->undefined("free");
    second->undefined("malloc");
    first->setDebugFile(QLDebugInfoFile(id, "", "first.debug", 7, ""), boost::shared_ptr<TableReader>());
    // A record without a debug link is not collected.
    second->setDebugFile(QLDebugInfoFile(id, "0011", "", 0, ""), boost::shared_ptr<TableReader>());

    // Both readers define "shared"; the symbol of the reader attached first is returned.
    EXPECT_EQ(module.symbolWithName("shared"), inFirst);
    EXPECT_EQ(module.symbolWithName("second"), onlySecond);
    EXPECT_FALSE(module.symbolWithName("none"));
    // The names are joined reader by reader and duplicates stay, so "malloc" appears twice.
    EXPECT_EQ(module.undefinedSymbols(), (std::vector<std::string>{"malloc", "free", "malloc"}));
    ASSERT_EQ(module.debugInfoFiles().size(), 1u);
    EXPECT_EQ(module.debugInfoFiles()[0].debugLink(), "first.debug");
    EXPECT_EQ(module.debugInfoFiles()[0].expectedCrc32(), 7u);
    // Collected once.
    module.undefinedSymbols();
    module.debugInfoFiles();
    // The two counters still add up to 2 after the repeated calls, so the later answers come from
    // the kept lists and not from another run through the readers.
    EXPECT_EQ(first->searches + second->searches, 2);
    EXPECT_EQ(module.undefinedSymbols().size(), 3u);

    module.loadAllSymbols();
    // Index 1 is the second reader's .text. It holds both of that reader's symbols, including
    // "shared", although the look-up by name chose the other one.
    EXPECT_EQ(module.sections()[1]->symbolMap().size(), 2);
}

TEST_F(ReadersTest, ACollectionThatFailsLeavesTheListForTheNextQuestion) {
    first->undefined("a");
    second->undefined("b");
    // The failure is placed in the second reader, so that the first has already delivered "a" when
    // the collection breaks off.
    second->failNextUndefinedRun = true;
    EXPECT_THROW(module.undefinedSymbols(), std::runtime_error);
    // The first reader's names were not kept from the failed collection.
    EXPECT_EQ(module.undefinedSymbols(), (std::vector<std::string>{"a", "b"}));
    // A list that kept names from the failed run would read a, a, b. Asking once more shows that
    // the completed list stays the same.
    EXPECT_EQ(module.undefinedSymbols(), (std::vector<std::string>{"a", "b"}));
}

// ---- bytes that outlive the module ----

TEST_F(ModuleTest, LoadedBytesStayReadableAfterTheModuleIsGone) {
    qltest::TempDir dir;
    const std::string path = dir.file("libkept.so");
    std::string contents(0x2000, '\0');
    // Since 13 is odd, any 256 neighbouring bytes all differ, so a blob that starts a few bytes
    // off does not match.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = char(i * 13 + 1);
    ASSERT_TRUE(qltest::writeFile(path, contents));
    const QLModuleId& id = ModuleId(path);

    // Declared outside the block so that these two pointers are what remains once the module and
    // the reader go out of scope.
    boost::shared_ptr<QLSymbol> symbol;
    boost::shared_ptr<QLData> range;
    {
        boost::shared_ptr<ReaderModule> module(new ReaderModule(id, path, 0));
        ASSERT_TRUE(module->mapped());
        boost::shared_ptr<TableReader> reader(new TableReader(id, path, module->image(), module->imageSize()));
        const int text = reader->addSection(".text", QLSection::ATTRIBUTE_EXECUTABLE,
                                            QLRange<unsigned long>(0x401000, 0x1000), QLRange<long>(0x1000, 0x1000));
        // Section offset 0x100 in a section that starts at file offset 0x1000 puts the symbol's
        // bytes at 0x1100 to 0x117f, the part compared at the end.
        reader->define(text, QLRange<int>(0x100, 0x80), "kept");
        module->attach(reader);
        QLModule::registerModule(module);
        // The reader was built from a bare pointer and a size, which own nothing. By now it must
        // also hold an object that keeps the mapping alive, or its blobs would point into unmapped
        // memory later.
        ASSERT_TRUE(reader->moduleDataKeepAlive());

        QLRange<int> found;
        symbol = module->sections()[0]->symbolAtSectionOffset(0x110, found);
        ASSERT_TRUE(symbol);
        // The symbol's bytes are asked for while the module and the reader still exist; what is
        // checked after the block is that bytes loaded earlier stay readable.
        ASSERT_EQ(symbol->data()->size(), 0x80u);
        // The range ends exactly at the file size, 0x1f00 + 0x100 = 0x2000, and is the last that
        // fits. One byte more, as tried below, gives an empty pointer and not a shortened blob.
        range = reader->moduleDataForFileRange(QLRange<long>(0x1f00, 0x100));
        ASSERT_TRUE(range);
        // The blob holds the same keep-alive object as the reader, which is how it can outlast the
        // reader without copying the bytes.
        EXPECT_EQ(range->keepAlive(), reader->moduleDataKeepAlive());
        EXPECT_FALSE(reader->moduleDataForFileRange(QLRange<long>(0x1f00, 0x101)));
    }
    // Every holder of the module, its reader and its mapping is gone but
    // the blobs.
    QLModule::flushRegisteredModules();
    // Both registries are flushed so that neither can be what keeps the bytes alive in the
    // comparisons that follow.
    QLSymbol::flushRegisteredSymbols();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(symbol->data()->bytes()), 0x80), contents.substr(0x1100, 0x80));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(range->bytes()), 0x100), contents.substr(0x1f00, 0x100));
    // A copy owns its bytes.
    const QLData copy(*range);
    EXPECT_NE(copy.bytes(), range->bytes());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.bytes()), 0x100), contents.substr(0x1f00, 0x100));
}
