// DWARF 1 line tables: sections written by Dwarf1Writer and added with
// objcopy to linked images built without -g (x86-64, and big-endian 32- and
// 64-bit PowerPC), opened as the front end opens them. Every function's line
// map equals the table the writer was given; the parser's edges (padding,
// nested entries, names, duplicate rows, broken lengths) each in a case.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Dwarf1Fixtures.h"
#include "Dwarf1Writer.h"
#include "Elf/QLElfReader.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLDwarf1Reader.h"
#include "LogCapture.h"
#include "LogSwitches.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLTestSupport.h"
#include "SymbolTestSupport.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

const char* const kSource =
    "int quell_a(int x) { int s = x; for (int i = 0; i < x; ++i) s += i * x; return s; }\n"
    "int quell_b(int x) { return quell_a(x) + quell_a(x + 1) * 7; }\n"
    "int quell_c(int x) { return quell_b(x) * 3 + quell_a(x - 1); }\n";

// One line-map entry of a symbol: offset range, line and file path.
struct Entry {
    int location;
    int length;
    int line;
    std::string file;
    bool operator==(const Entry& o) const {
        return std::tie(location, length, line, file) == std::tie(o.location, o.length, o.line, o.file);
    }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "[" << e.location << "+" << e.length << ") " << e.file << ":" << e.line;
}

std::vector<Entry> Entries(const QLSourceLocationMap<int>& map) {
    std::vector<Entry> entries;
    std::vector<QLFileId> ids;
    map.getSourceFileIds(ids);
    for (const QLFileId& id : ids) {
        const QLSourceLocationMap<int>::LineMap& lines = map.sourceLineMapForFile(id);
        for (QLSourceLocationMap<int>::LineMap::const_iterator it = lines.begin(); it != lines.end(); ++it)
            entries.push_back(Entry{it.range().location(), it.range().length(), it.value(), id.path()});
    }
    return entries;
}

// Builds the fixture of a kind once per test program.
const LinkedImage& Fixture(const std::string& kind, std::string& skip) {
    static qltest::TempDir dir;
    static std::map<std::string, std::pair<LinkedImage, std::string>> built;
    auto found = built.find(kind);
    if (found == built.end()) {
        LinkedImage image;
        const std::string why =
            BuildLinkedImage(kind, dir.path(), "lib" + kind + ".so", kSource, {"-O0"}, "quell_", image);
        found = built.emplace(kind, std::make_pair(image, why)).first;
    }
    skip = found->second.second;
    return found->second.first;
}

// Writes the sections and adds them to a copy of the image at `out`; "" when
// it worked.
std::string AddSections(const LinkedImage& image, const Dwarf1Writer& writer, const std::string& out,
                        bool withLine = true) {
    const std::string debug = out + ".debug";
    const std::string line = out + ".line";
    const std::string strings = out + ".str";
    qltest::writeFile(debug, writer.debug);
    qltest::writeFile(line, writer.line);
    qltest::writeFile(strings, writer.strings);
    std::string objcopy = image.kind == "x86-64" ? "objcopy" : "powerpc-linux-gnu-objcopy";
    std::vector<std::string> argv{objcopy, "--add-section", ".debug=" + debug};
    if (withLine) argv.insert(argv.end(), {"--add-section", ".line=" + line});
    if (!writer.strings.empty()) argv.insert(argv.end(), {"--add-section", ".debug_str=" + strings});
    argv.insert(argv.end(), {image.path, out});
    const qltest::CommandResult r = qltest::runCommand(argv);
    return r.status == 0 ? std::string() : objcopy + " failed: " + r.err;
}

// The opened copy and its function symbols by name.
struct Opened {
    boost::shared_ptr<QLModule> module;
    std::map<std::string, boost::shared_ptr<QLSymbol>> symbols;

    Opened(const LinkedImage& image, const std::string& path) : module(openModule(path)) {
        if (!module) return;
        for (const auto& function : image.functions) {
            for (const boost::shared_ptr<QLSection>& section : module->sections()) {
                if (!(section->attributes() & QLSection::ATTRIBUTE_EXECUTABLE)) continue;
                const QLRange<unsigned long>& addresses = section->addressRange();
                const unsigned long address = function.second.first;
                if (address < addresses.location() || address >= addresses.end()) continue;
                QLRange<int> range;
                symbols[function.first] = section->symbolAtSectionOffset(int(address - addresses.location()), range);
            }
        }
    }
    std::vector<Entry> lines(const std::string& name) const {
        const auto found = symbols.find(name);
        if (found == symbols.end() || !found->second) return {};
        return Entries(found->second->sourceLocationMap());
    }
};

// The intended table: rows at these offsets from a function's start (those
// inside the function), lines counted from first.
const int kRowOffsets[] = {0, 8, 20, 36};

// Two units: the first (relative name, compilation directory) holds quell_a
// and quell_b, the second (absolute name) quell_c.
Dwarf1Writer IntendedTables(const LinkedImage& image, bool zeroBetweenUnits = false) {
    Dwarf1Writer writer(image.bigEndian, image.is64Bit);
    const auto& f = image.functions;
    const unsigned long base = std::min(f.at("quell_a").first, f.at("quell_b").first);
    Dwarf1Writer::Unit first;
    first.name = "quell_ab.c";
    first.compilationDir = "/src/quell";
    first.producer = "quell cc 1.0";
    first.language = 2;
    first.base = base;
    Dwarf1Writer::Unit second;
    second.name = "/abs/quell_c.c";
    second.producer = "quell cc 2.0";
    second.language = 4;
    second.base = f.at("quell_c").first;
    int line = 10;
    for (const char* name : {"quell_a", "quell_b", "quell_c"}) {
        Dwarf1Writer::Unit& unit = std::string(name) == "quell_c" ? second : first;
        for (int offset : kRowOffsets)
            if (static_cast<unsigned long>(offset) < f.at(name).second)
                unit.rows.push_back({uint32_t(line++), 1, uint32_t(f.at(name).first + offset - unit.base)});
        line += 10;
    }
    writer.addUnit(first);
    if (zeroBetweenUnits) writer.put(writer.debug, 0, 4);
    writer.addUnit(second);
    return writer;
}

// What IntendedTables gives a function: each row up to the next, the last up
// to the function's end.
std::vector<Entry> Expected(const LinkedImage& image, const std::string& name) {
    int line = 10;
    for (const char* other : {"quell_a", "quell_b"}) {
        if (name == other) break;
        for (int offset : kRowOffsets)
            if (static_cast<unsigned long>(offset) < image.functions.at(other).second) ++line;
        line += 10;
    }
    const int size = int(image.functions.at(name).second);
    const std::string file = name == "quell_c" ? "/abs/quell_c.c" : "/src/quell/quell_ab.c";
    std::vector<Entry> entries;
    std::vector<int> starts;
    for (int offset : kRowOffsets)
        if (offset < size) starts.push_back(offset);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const int end = i + 1 < starts.size() ? starts[i + 1] : size;
        entries.push_back(Entry{starts[i], end - starts[i], line++, file});
    }
    return entries;
}

class Dwarf1Images : public testing::TestWithParam<std::string> {};
class Dwarf1BigEndianImages : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(Dwarf1Images, LinesEqualTheWrittenTables) {
    std::string skip;
    const LinkedImage& image = Fixture(GetParam(), skip);
    QLTEST_SKIP_IF(skip);
    qltest::TempDir dir;
    const std::string path = dir.file("tables.so");
    ASSERT_EQ(AddSections(image, IntendedTables(image), path), "");
    const Opened opened(image, path);
    ASSERT_TRUE(opened.module);
    ASSERT_EQ(opened.symbols.size(), 3u);
    // Line tables from DWARF 1; the DWARF reader stays for the unwind
    // information where the image has some (.eh_frame of the x86-64 image).
    const QLModuleReader* reader = opened.module->sections().front()->moduleReader();
    EXPECT_TRUE(reader->haveSourceLocationInfo());
    if (image.kind == "x86-64") {
        EXPECT_TRUE(reader->haveExceptionUnwindInfo());
    }
    for (const char* name : {"quell_a", "quell_b", "quell_c"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(opened.symbols.at(name));
        EXPECT_EQ(opened.lines(name), Expected(image, name));
        EXPECT_TRUE(opened.symbols.at(name)->haveSourceLocationInfo());
    }
    // The compiler, language and directory of the unit, per file.
    QLSourceLocationMap<int> a(opened.symbols.at("quell_a")->sourceLocationMap());
    const QLPropertyMap& properties = a.propertiesForSourceFile(QLFileId::uniqueFileId("/src/quell/quell_ab.c"));
    EXPECT_EQ(properties.stringForKey("compiler"), "quell cc 1.0");
    EXPECT_EQ(properties.stringForKey("language"), "C");
    EXPECT_EQ(properties.stringForKey("compilation_dir"), "/src/quell");
    QLSourceLocationMap<int> c(opened.symbols.at("quell_c")->sourceLocationMap());
    EXPECT_EQ(c.propertiesForSourceFile(QLFileId::uniqueFileId("/abs/quell_c.c")).stringForKey("language"), "C++");
    QLSymbol::flushRegisteredSymbols();
}

// The same tables written big-endian for the PowerPC images and
// little-endian for the x86-64 one give the same rows and lines at the same
// offsets of each function.
TEST_P(Dwarf1BigEndianImages, BigEndianEqualsLittleEndian) {
    std::string skip;
    const LinkedImage& little = Fixture("x86-64", skip);
    QLTEST_SKIP_IF(skip);
    const LinkedImage& big = Fixture(GetParam(), skip);
    QLTEST_SKIP_IF(skip);
    qltest::TempDir dir;
    ASSERT_EQ(AddSections(little, IntendedTables(little), dir.file("little.so")), "");
    ASSERT_EQ(AddSections(big, IntendedTables(big), dir.file("big.so")), "");
    const Opened le(little, dir.file("little.so"));
    const Opened be(big, dir.file("big.so"));
    for (const char* name : {"quell_a", "quell_b", "quell_c"}) {
        SCOPED_TRACE(name);
        std::vector<Entry> a = le.lines(name);
        std::vector<Entry> b = be.lines(name);
        ASSERT_FALSE(a.empty());
        // Only the last row's reach depends on the function's size.
        const std::size_t rows = std::min(a.size(), b.size());
        a.resize(rows);
        b.resize(rows);
        for (std::size_t i = 0; i + 1 < rows; ++i) EXPECT_EQ(a[i], b[i]);
        EXPECT_EQ(a.back().location, b.back().location);
        EXPECT_EQ(a.back().line, b.back().line);
        EXPECT_EQ(a.back().file, b.back().file);
    }
    QLSymbol::flushRegisteredSymbols();
}

// A length of 0 ends the walk of .debug: the units before it keep their
// lines, the one behind it has none.
TEST_P(Dwarf1Images, ZeroLengthEndsTheWalk) {
    std::string skip;
    const LinkedImage& image = Fixture(GetParam(), skip);
    QLTEST_SKIP_IF(skip);
    qltest::TempDir dir;
    ASSERT_EQ(AddSections(image, IntendedTables(image, true), dir.file("zero.so")), "");
    const Opened opened(image, dir.file("zero.so"));
    EXPECT_EQ(opened.lines("quell_a"), Expected(image, "quell_a"));
    EXPECT_EQ(opened.lines("quell_b"), Expected(image, "quell_b"));
    EXPECT_EQ(opened.lines("quell_c"), std::vector<Entry>());
    EXPECT_FALSE(opened.symbols.at("quell_c")->haveSourceLocationInfo());
    QLSymbol::flushRegisteredSymbols();
}

INSTANTIATE_TEST_SUITE_P(Images, Dwarf1Images, testing::Values("x86-64", "ppc32", "ppc64"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "x86-64" ? std::string("x86_64") : info.param;
                         });
INSTANTIATE_TEST_SUITE_P(Images, Dwarf1BigEndianImages, testing::Values("ppc32", "ppc64"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The parser's edges, on the x86-64 image: each case writes quell_a's unit(s)
// and states quell_a's line map.
TEST(Dwarf1Reader, EdgesOfTheTables) {
    std::string skip;
    const LinkedImage& image = Fixture("x86-64", skip);
    QLTEST_SKIP_IF(skip);
    const unsigned long a = image.functions.at("quell_a").first;
    const int size = int(image.functions.at("quell_a").second);
    ASSERT_GT(size, 24);
    typedef Dwarf1Writer::Unit Unit;
    auto unit = [&](const std::string& name, std::vector<Dwarf1Writer::Row> rows) {
        Unit u;
        u.name = name;
        u.base = a;
        u.rows = rows;
        return u;
    };
    struct Case {
        const char* name;
        std::function<void(Dwarf1Writer&)> write;
        std::vector<Entry> lines;
        bool withLine;
    };
    const Case cases[] = {
        {"relative name without directory",
         [&](Dwarf1Writer& w) {
             w.addUnit(unit("rel/x.c", {{5, 0, 0}}));
         },
         {{0, size, 5, "rel/x.c"}},
         true},
        {"directory ending in a slash",
         [&](Dwarf1Writer& w) {
             Unit u = unit("x.c", {{5, 0, 0}});
             u.compilationDir = "/d/";
             w.addUnit(u);
         },
         {{0, size, 5, "/d/x.c"}},
         true},
        {"name from .debug_str",
         [&](Dwarf1Writer& w) {
             w.addString("unused");
             Unit u = unit("", {{5, 0, 0}});
             u.snName = w.addString("/s/named.c");
             w.addUnit(u);
         },
         {{0, size, 5, "/s/named.c"}},
         true},
        {"name offset past .debug_str",
         [&](Dwarf1Writer& w) {
             w.addString("/s/named.c");
             Unit u = unit("", {{5, 0, 0}});
             u.snName = 11;
             w.addUnit(u);
         },
         {},
         true},
        // Equal lines keep the first address (5 at 4, not at 8); a new line
        // at the address just recorded is dropped (7 at 8, 6 at 16); line 0
        // adds nothing.
        {"repeated lines and addresses",
         [&](Dwarf1Writer& w) {
             w.addUnit(unit("/r.c", {{5, 0, 4}, {5, 0, 8}, {6, 0, 8}, {7, 0, 8}, {0, 0, 12}, {8, 0, 16}, {6, 0, 16}}));
         },
         {{0, 8, 5, "/r.c"}, {8, 8, 6, "/r.c"}, {16, size - 16, 8, "/r.c"}},
         true},
        // Two units at one address: the later one wins.
        {"later unit wins",
         [&](Dwarf1Writer& w) {
             w.addUnit(unit("/one.c", {{5, 0, 0}, {6, 0, 8}}));
             w.addUnit(unit("/two.c", {{9, 0, 8}}));
         },
         {{0, 8, 5, "/one.c"}, {8, size - 8, 9, "/two.c"}},
         true},
        // A row at address 0 when the base is 0: dropped as the previous
        // address.
        {"row at address zero",
         [&](Dwarf1Writer& w) {
             Unit u = unit("/zero.c", {{3, 0, 0}, {4, 0, uint32_t(a + 8)}});
             u.base = 0;
             w.addUnit(u);
         },
         {{0, size, 4, "/zero.c"}},
         true},
        // Row bytes that are not a whole number of rows: the last part is
        // not read.
        {"partial row",
         [&](Dwarf1Writer& w) {
             Unit u = unit("/p.c", {{5, 0, 0}, {6, 0, 8}});
             u.tableLength = 8 + 10 + 9;
             w.addUnit(u);
         },
         {{0, size, 5, "/p.c"}},
         true},
        // An empty name names no file: no lines (and nothing registered
        // under an invalid file id).
        {"empty name",
         [&](Dwarf1Writer& w) {
             std::string attributes;
             w.put(attributes, 0x0038, 2);
             attributes += '\0';
             w.put(attributes, 0x0106, 2);
             w.put(attributes, w.line.size(), 4);
             w.addEntry(0x0011, attributes);
             w.put(w.line, 12 + 10, 4);
             w.put(w.line, a, 8);
             w.put(w.line, 5, 4);
             w.put(w.line, 0, 2);
             w.put(w.line, 0, 4);
         },
         {},
         true},
        // A table longer than .line is not read.
        {"table past .line",
         [&](Dwarf1Writer& w) {
             Unit u = unit("/long.c", {{5, 0, 0}});
             u.tableLength = 1000;
             w.addUnit(u);
         },
         {},
         true},
        // An entry whose length leaves .debug ends the walk.
        {"entry past .debug",
         [&](Dwarf1Writer& w) {
             w.addUnit(unit("/before.c", {{5, 0, 0}}));
             w.put(w.debug, 4096, 4);
             w.put(w.debug, 0x11, 2);
         },
         {{0, size, 5, "/before.c"}},
         true},
        // Padding shorter than 8 bytes and entries of other tags are passed
        // over.
        {"padding and other tags",
         [&](Dwarf1Writer& w) {
             w.put(w.debug, 7, 4);
             w.debug += std::string(3, '\0');
             w.addEntry(0x0006, std::string());
             w.addUnit(unit("/after.c", {{5, 0, 0}}));
         },
         {{0, size, 5, "/after.c"}},
         true},
        // No lines without a .line section.
        {".debug without .line",
         [&](Dwarf1Writer& w) {
             w.addUnit(unit("/noline.c", {{5, 0, 0}}));
         },
         {},
         false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempDir dir;
        Dwarf1Writer writer(false, true);
        c.write(writer);
        const std::string path = dir.file("edge" + std::to_string(index++) + ".so");
        ASSERT_EQ(AddSections(image, writer, path, c.withLine), "");
        const Opened opened(image, path);
        ASSERT_TRUE(opened.symbols.at("quell_a"));
        EXPECT_EQ(opened.lines("quell_a"), c.lines);
        if (!c.withLine) {
            // Asked directly, a reader with .debug but no .line answers no
            // lines.
            const QLDwarf1Reader direct(opened.module->sections().front()->moduleReader(), false);
            EXPECT_TRUE(direct.haveDwarfInfo());
            EXPECT_FALSE(direct.haveSourceLocationInfo());
            QLSourceLocationMap<int> map;
            map.setSourceLocationForOffsetRange(QLFileId::uniqueFileId("/stale.c"), 1, QLRange<int>(0, 4));
            EXPECT_FALSE(direct.getSourceLocationsForSymbol(*opened.symbols.at("quell_a"), map));
            EXPECT_TRUE(map.empty());
            EXPECT_FALSE(direct.haveSourceLocationInfoForSymbol(*opened.symbols.at("quell_a")));
        }
        QLSymbol::flushRegisteredSymbols();
    }
}

// An unknown form gives the WARNING and reading goes on behind the
// attribute's code; a language code outside the table is "unknown"; the
// first unit's producer of a file stays.
TEST(Dwarf1Reader, UnknownFormsLanguagesAndFirstProducer) {
    std::string skip;
    const LinkedImage& image = Fixture("x86-64", skip);
    QLTEST_SKIP_IF(skip);
    const unsigned long a = image.functions.at("quell_a").first;
    Dwarf1Writer writer(false, true);
    // An attribute of form 9 (no value) before the unit's own.
    std::string attributes;
    writer.put(attributes, 0x0049, 2);
    writer.put(attributes, 0x0038, 2);
    attributes += std::string("/u.c", 5);
    writer.put(attributes, 0x0106, 2);
    writer.put(attributes, 0, 4);
    writer.put(attributes, 0x0136, 2);
    writer.put(attributes, 11, 4);
    writer.put(attributes, 0x0258, 2);
    attributes += std::string("first", 6);
    writer.addEntry(0x0011, attributes);
    writer.put(writer.line, 12 + 10, 4);
    writer.put(writer.line, a, 8);
    writer.put(writer.line, 5, 4);
    writer.put(writer.line, 0, 2);
    writer.put(writer.line, 0, 4);
    Dwarf1Writer::Unit second;
    second.name = "/u.c";
    second.producer = "second";
    second.base = a;
    second.rows = {{6, 0, 8}};
    writer.addUnit(second);
    qltest::TempDir dir;
    ASSERT_EQ(AddSections(image, writer, dir.file("forms.so")), "");
    qltest::LogCapture capture;
    const Opened opened(image, dir.file("forms.so"));
    const std::vector<Entry> lines = opened.lines("quell_a");
    const std::string captured = capture.stop();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line, 5);
    EXPECT_EQ(lines[1].line, 6);
    EXPECT_NE(captured.find("unknown DWARF1 attribute length with tag=0x49 @ offset=2 in " + dir.file("forms.so")),
              std::string::npos)
        << captured;
    QLSourceLocationMap<int> map(opened.symbols.at("quell_a")->sourceLocationMap());
    const QLPropertyMap& properties = map.propertiesForSourceFile(QLFileId::uniqueFileId("/u.c"));
    EXPECT_EQ(properties.stringForKey("language"), "unknown");
    EXPECT_EQ(properties.stringForKey("compiler"), "first");
    QLSymbol::flushRegisteredSymbols();
}

// With its debug flag, the first question lists every unit, attribute, table
// and row on standard output.
TEST(Dwarf1Reader, DebugListing) {
    std::string skip;
    const LinkedImage& image = Fixture("x86-64", skip);
    QLTEST_SKIP_IF(skip);
    Dwarf1Writer writer(false, true);
    Dwarf1Writer::Unit unit;
    unit.name = "x.c";
    unit.language = 1;
    unit.base = 0x1000;
    unit.rows = {{5, 2, 0}, {6, 3, 8}};
    writer.addUnit(unit);
    qltest::TempDir dir;
    ASSERT_EQ(AddSections(image, writer, dir.file("listed.so")), "");
    const boost::shared_ptr<QLModule> module = openModule(dir.file("listed.so"));
    ASSERT_TRUE(module);
    ASSERT_FALSE(module->sections().empty());
    const QLModuleReader* reader = module->sections().front()->moduleReader();
    ASSERT_TRUE(reader);
    const QLDwarf1Reader dwarf1(reader, true);
    EXPECT_TRUE(dwarf1.haveDwarfInfo());
    EXPECT_TRUE(dwarf1.haveSourceLocationInfo());
    qltest::LogSwitches switches;
    _QLPrintMessage = true;
    testing::internal::CaptureStdout();
    dwarf1._loadSourceLocs();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string expected = std::string(80, '-') + "\n" +
                                 "TAG_compile_unit @ offset=0x0 size=0x29 tag=0x11\n"
                                 "\tAT_name (FORM_STRING) @ offset=0x0 tag=0x38\n"
                                 "\t\t\"x.c\"\n"
                                 "\tAT_stmt_list (FORM_DATA4) @ offset=0x6 tag=0x106\n"
                                 "\t\t0x0\n"
                                 "\tAT_language (FORM_DATA4) @ offset=0xc tag=0x136\n"
                                 "\t\t0x1\n"
                                 "\tAT_low_pc (FORM_ADDR) @ offset=0x12 tag=0x111\n"
                                 "\t\t0x1000\n"
                                 "\tAT_location (FORM_BLOCK2) @ offset=0x1c tag=0x23\n"
                                 "\t\tblock of length=0x:3\n \x01\n \x02\n \x03\n"
                                 "\t\tline number table length=20 base=0x1000\n"
                                 "\t\tline=5 column=2 delta=0\n"
                                 "\t\tline=6 column=3 delta=8\n";
    EXPECT_EQ(out, expected);
}
