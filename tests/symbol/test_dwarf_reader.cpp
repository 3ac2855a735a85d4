// The DWARF line-table reader against the real tools: programs and objects
// compiled at test time with gcc and clang, every instruction address that
// objdump lists compared with llvm-symbolizer (linked images) or with
// objdump -dl (relocatable objects and archive members).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "ElfTableReader.h"
#include "ElfTestSupport.h"
#include "LogCapture.h"
#include "QLTestSupport.h"
#include "ReaderModule.h"
#include "SymbolTestSupport.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

std::string Symbolizer() {
    for (const char* name : {"llvm-symbolizer", "llvm-symbolizer-14", "/usr/lib/llvm-14/bin/llvm-symbolizer"}) {
        const std::string path = qltest::findOnPath(name);
        if (!path.empty()) return path;
    }
    return std::string();
}

std::string Basename(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A source file and line; line -1 when there is none.
struct Line {
    std::string file;
    int line = -1;
    bool operator==(const Line& other) const { return file == other.file && line == other.line; }
};

std::ostream& operator<<(std::ostream& os, const Line& line) { return os << line.file << ":" << line.line; }

// The instruction addresses that `objdump -d` lists for the code of `path`.
std::vector<unsigned long> InstructionAddresses(const std::string& path) {
    std::vector<unsigned long> addresses;
    const qltest::CommandResult r = qltest::runCommand({"objdump", "-d", "--no-show-raw-insn", path});
    static const std::regex instruction("^ +([0-9a-f]+):\t.*");
    for (const std::string& line : qltest::lines(r.out)) {
        std::smatch m;
        if (std::regex_match(line, m, instruction)) addresses.push_back(std::stoul(m[1], nullptr, 16));
    }
    return addresses;
}

// llvm-symbolizer's file (base name) and line of each address, without
// inlined frames.
std::vector<Line> Symbolize(const std::string& symbolizer, const std::string& path,
                            const std::vector<unsigned long>& addresses) {
    std::vector<Line> answers;
    for (std::size_t first = 0; first < addresses.size(); first += 2000) {
        std::vector<std::string> argv{symbolizer, "--no-inlines", "--basenames", "--obj=" + path};
        for (std::size_t i = first; i < addresses.size() && i < first + 2000; ++i) {
            std::ostringstream os;
            os << "0x" << std::hex << addresses[i];
            argv.push_back(os.str());
        }
        const qltest::CommandResult r = qltest::runCommand(argv);
        // Per address: the function, "file:line:column", an empty line.
        const std::vector<std::string> lines = qltest::lines(r.out);
        for (std::size_t i = 1; i < lines.size(); i += 3) {
            const std::string& location = lines[i];
            const std::string::size_type last = location.rfind(':');
            const std::string::size_type middle = location.rfind(':', last - 1);
            Line line;
            // llvm-symbolizer 14 keeps the directory of some DWARF 5 names.
            line.file = Basename(location.substr(0, middle));
            line.line = std::stoi(location.substr(middle + 1, last - middle - 1));
            answers.push_back(line);
        }
    }
    return answers;
}

// A module over a file (or an archive member of it) with one test reader,
// registered so that its sections and symbols can be found by id.
struct Image {
    Image(const std::string& path, ElfTableReader::Access access, long memberOffset = 0, unsigned long memberSize = 0)
        : id(ModuleId(path + (memberOffset ? "@" + std::to_string(memberOffset) : std::string()))) {
        module.reset(new ReaderModule(id, path, 0));
        const unsigned long size = memberSize ? memberSize : module->imageSize();
        reader.reset(new ElfTableReader(id, path, module->image() + memberOffset, size, access, memberOffset));
        module->attach(reader);
        QLModule::registerModule(module);
    }

    // The symbol at a code address (linked) or at an offset of the code
    // section with that index (relocatable); null when there is none.
    boost::shared_ptr<QLSymbol> symbolAt(unsigned long address, QLRange<int>& range, int sectionIndex = -1) const {
        for (std::size_t i = 0; i < reader->sections().size(); ++i) {
            const QLSection& section = *reader->sections()[i];
            if (!(section.attributes() & QLSection::ATTRIBUTE_EXECUTABLE)) continue;
            if (sectionIndex >= 0) {
                if (int(i) != sectionIndex) continue;
                return section.symbolAtSectionOffset(int(address), range);
            }
            const QLRange<unsigned long>& addresses = section.addressRange();
            if (address < addresses.location() || address >= addresses.end()) continue;
            return section.symbolAtSectionOffset(int(address - addresses.location()), range);
        }
        return boost::shared_ptr<QLSymbol>();
    }

    // The reader's line at an address (or section offset) through the
    // symbol's line map.
    Line lineAt(unsigned long address, int sectionIndex = -1) const {
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol = symbolAt(address, range, sectionIndex);
        Line line;
        if (!symbol) return line;
        const QLSourceLocationMap<int>& map = symbol->sourceLocationMap();
        const unsigned long start =
            sectionIndex >= 0 ? (unsigned long)range.location() : symbol->addressRange().location();
        const int offset = int(address - start);
        line.line = map.sourceLineAtOffset(offset);
        if (line.line >= 0) line.file = Basename(map.sourceFileAtOffset(offset).path());
        return line;
    }

    const QLModuleId& id;
    boost::shared_ptr<ReaderModule> module;
    boost::shared_ptr<ElfTableReader> reader;
};

class DwarfReaderTest : public RegistryTest {
protected:
    void TearDown() override {
        RegistryTest::TearDown();
        QLSourceFile::flushRegisteredSourceFiles();
    }
    qltest::TempDir dir;
};

const char* const kMainC =
    "#include \"helper.h\"\n"
    "int total;\n"
    "int step(int x) {\n"
    "    if (x & 1)\n"
    "        return twice(x) + 1;\n"
    "    return x / 3;\n"
    "}\n"
    "int main(int argc, char** argv) {\n"
    "    for (int i = 0; i < argc * 100; ++i)\n"
    "        total += step(i);\n"
    "    return total & 0x7f;\n"
    "}\n";
const char* const kHelperH =
    "static inline int twice(int x) {\n"
    "    int y = x * 2;\n"
    "    return y ^ (x >> 3);\n"
    "}\n";

// A C++ program of three files whose header's inline functions are used by
// both translation units.
const char* const kShapesH =
    "#pragma once\n"
    "#include <vector>\n"
    "struct Shape {\n"
    "    virtual ~Shape() {}\n"
    "    virtual int area() const = 0;\n"
    "};\n"
    "inline int sumAreas(const std::vector<Shape*>& shapes) {\n"
    "    int sum = 0;\n"
    "    for (const Shape* s : shapes)\n"
    "        sum += s->area();\n"
    "    return sum;\n"
    "}\n"
    "Shape* makeSquare(int side);\n";
const char* const kShapesCpp =
    "#include \"shapes.h\"\n"
    "namespace {\n"
    "struct Square : Shape {\n"
    "    explicit Square(int s) : side(s) {}\n"
    "    int area() const override { return side * side; }\n"
    "    int side;\n"
    "};\n"
    "}\n"
    "Shape* makeSquare(int side) {\n"
    "    return new Square(side);\n"
    "}\n"
    "int allAreas(const std::vector<Shape*>& v) { return sumAreas(v); }\n";
const char* const kAppCpp =
    "#include \"shapes.h\"\n"
    "int allAreas(const std::vector<Shape*>& v);\n"
    "int main(int argc, char**) {\n"
    "    std::vector<Shape*> shapes;\n"
    "    for (int i = 0; i < argc + 3; ++i)\n"
    "        shapes.push_back(makeSquare(i));\n"
    "    int result = sumAreas(shapes) + allAreas(shapes);\n"
    "    for (Shape* s : shapes)\n"
    "        delete s;\n"
    "    return result & 0x7f;\n"
    "}\n";

struct LinkedCase {
    const char* name;
    const char* compiler;  // "gcc", "g++", "clang", "clang++"
    std::vector<std::string> flags;
    bool cxx;
};

std::string CompilerPath(const std::string& name) {
    if (name == "clang") return ElfTest::Clang();
    if (name == "clang++") {
        for (const char* candidate : {"clang++", "clang++-14"}) {
            const std::string path = qltest::findOnPath(candidate);
            if (!path.empty()) return path;
        }
        return std::string();
    }
    return qltest::findOnPath(name);
}

// Builds the case's program in dir; "" when built, else why not.
std::string BuildLinked(const LinkedCase& c, const std::string& dir, std::string& output) {
    const std::string compiler = CompilerPath(c.compiler);
    if (compiler.empty()) return std::string("no ") + c.compiler;
    std::vector<std::string> argv{compiler};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    if (c.cxx) {
        qltest::writeFile(dir + "/shapes.h", kShapesH);
        qltest::writeFile(dir + "/shapes.cpp", kShapesCpp);
        qltest::writeFile(dir + "/app.cpp", kAppCpp);
        argv.insert(argv.end(), {dir + "/app.cpp", dir + "/shapes.cpp"});
    } else {
        qltest::writeFile(dir + "/helper.h", kHelperH);
        qltest::writeFile(dir + "/main.c", kMainC);
        argv.push_back(dir + "/main.c");
    }
    output = dir + "/" + c.name;
    argv.insert(argv.end(), {"-o", output});
    const qltest::CommandResult r = qltest::runCommand(argv);
    if (r.status != 0) return std::string(c.compiler) + " failed: " + r.err;
    return std::string();
}

}  // namespace

class DwarfLinkedTest : public DwarfReaderTest,
                        public ::testing::WithParamInterface<std::tuple<LinkedCase, ElfTableReader::Access>> {};

// Every instruction of every function that the symbol table sizes has the
// line llvm-symbolizer gives it (its line table without inlined frames).
TEST_P(DwarfLinkedTest, EveryInstructionHasTheSymbolizersLine) {
    const LinkedCase& c = std::get<0>(GetParam());
    // Through the callbacks the sections reach libdwarf as the module holds
    // them: nothing there says a section is compressed.
    if (std::string(c.name) == "gcc_gz" && std::get<1>(GetParam()) == ElfTableReader::Callbacks)
        GTEST_SKIP() << "compressed debug sections are read over libelf only";
    const std::string symbolizer = Symbolizer();
    QLTEST_SKIP_IF(symbolizer.empty() ? "llvm-symbolizer is not installed" : "");
    std::string program;
    const std::string why = BuildLinked(c, dir.path(), program);
    QLTEST_SKIP_IF(why);

    Image image(program, std::get<1>(GetParam()));
    ASSERT_TRUE(image.reader->haveSourceLocationInfo());
    const std::vector<unsigned long> addresses = InstructionAddresses(program);
    const std::vector<Line> expected = Symbolize(symbolizer, program, addresses);
    ASSERT_EQ(addresses.size(), expected.size());

    std::size_t compared = 0, limited = 0;
    std::map<std::string, int> mainFunctions;
    const bool dwarf5 = std::find(c.flags.begin(), c.flags.end(), "-gdwarf-4") == c.flags.end();
    const std::set<std::string> primaryFiles = c.cxx ? std::set<std::string>{"app.cpp", "shapes.cpp"}
                                                     : std::set<std::string>{"main.c"};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol = image.symbolAt(addresses[i], range);
        // Code without a sized symbol (the PLT, padding) is not asked.
        if (!symbol) continue;
        // Only the program's own functions have lines.
        if (expected[i].line <= 0 || expected[i].file == "??") continue;
        ++compared;
        ++mainFunctions[symbol->demangledName()];
        const Line found = image.lineAt(addresses[i]);
        // Known limitation of libdwarf 20210528: in a DWARF 5 table it
        // reports file 0 (the unit's primary file) for the rows before the
        // first DW_LNS_set_file of a sequence. Such rows are listed here
        // with the right line number and the primary file's name.
        if (dwarf5 && !(found == expected[i]) && found.line == expected[i].line && primaryFiles.count(found.file)) {
            std::cout << "known libdwarf DWARF 5 file-0 limitation at 0x" << std::hex << addresses[i] << std::dec
                      << " in " << symbol->demangledName() << ": " << found << ", llvm-symbolizer " << expected[i]
                      << std::endl;
            ++limited;
            continue;
        }
        EXPECT_EQ(found, expected[i]) << "at 0x" << std::hex << addresses[i] << " in " << symbol->demangledName();
    }
    EXPECT_GT(compared, 20u);
    EXPECT_LT(limited * 4, compared);
    EXPECT_TRUE(mainFunctions.count("main"));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DwarfLinkedTest,
    ::testing::Combine(
        ::testing::Values(LinkedCase{"gcc_dwarf4", "gcc", {"-O2", "-gdwarf-4"}, false},
                          LinkedCase{"gcc_default", "gcc", {"-O2", "-g"}, false},
                          LinkedCase{"gcc_gz", "gcc", {"-O2", "-g", "-gz"}, false},
                          LinkedCase{"clang_dwarf4", "clang", {"-O2", "-gdwarf-4"}, false},
                          LinkedCase{"clang_default", "clang", {"-O2", "-g"}, false},
                          LinkedCase{"gxx_multi", "g++", {"-O1", "-g"}, true},
                          LinkedCase{"gxx_multi_dwarf4", "g++", {"-O1", "-gdwarf-4"}, true},
                          LinkedCase{"clangxx_multi", "clang++", {"-O1", "-g"}, true}),
        ::testing::Values(ElfTableReader::Libelf, ElfTableReader::Callbacks)),
    [](const ::testing::TestParamInfo<std::tuple<LinkedCase, ElfTableReader::Access>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == ElfTableReader::Libelf ? "_libelf" : "_callbacks");
    });

namespace {

// objdump -dl of an object or archive: for each member (the object's own
// name for a plain object), each instruction's section offset in each
// section, with the file (base name) and line objdump puts above it.
typedef std::map<std::string, std::map<std::string, std::map<unsigned long, Line>>> ObjdumpLines;

ObjdumpLines ObjdumpWithLines(const std::string& path) {
    ObjdumpLines result;
    const qltest::CommandResult r = qltest::runCommand({"objdump", "-dl", "--no-show-raw-insn", path});
    static const std::regex member("^(\\S+):\\s+file format .*");
    static const std::regex section("^Disassembly of section (\\S+):");
    static const std::regex location("^(/\\S+):([0-9]+)( \\(discriminator [0-9]+\\))?$");
    static const std::regex instruction("^ +([0-9a-f]+):\t.*");
    std::string currentMember, currentSection;
    Line current;
    for (const std::string& line : qltest::lines(r.out)) {
        std::smatch m;
        if (std::regex_match(line, m, member)) {
            currentMember = Basename(m[1]);
            current = Line();
        } else if (std::regex_match(line, m, section)) {
            currentSection = m[1];
            current = Line();
        } else if (std::regex_match(line, m, location)) {
            current.file = Basename(m[1]);
            current.line = std::stoi(m[2]);
        } else if (std::regex_match(line, m, instruction)) {
            result[currentMember][currentSection][std::stoul(m[1], nullptr, 16)] = current;
        }
    }
    return result;
}

int SectionIndex(const ElfTableReader& reader, const std::string& name) {
    for (std::size_t i = 0; i < reader.sections().size(); ++i)
        if (reader.sections()[i]->name() == name) return int(i);
    return -1;
}

const char* const kTwoFunctionsC =
    "int scale(int x) {\n"
    "    int y = x * 7;\n"
    "    return y - (x >> 2);\n"
    "}\n"
    "int clampit(int x) {\n"
    "    if (x > 100)\n"
    "        return 100;\n"
    "    return x < 0 ? 0 : x;\n"
    "}\n";

}  // namespace

// Each member of a static archive: its lines are those objdump -dl gives,
// although the member lies far into the archive file.
TEST_F(DwarfReaderTest, ArchiveMembersHaveObjdumpsLines) {
    const std::string gcc = qltest::findOnPath("gcc");
    QLTEST_SKIP_IF(gcc.empty() ? "gcc is not installed" : "");
    qltest::writeFile(dir.file("helper.h"), kHelperH);
    qltest::writeFile(dir.file("main.c"), kMainC);
    qltest::writeFile(dir.file("two.c"), kTwoFunctionsC);
    for (const char* name : {"main", "two"}) {
        const qltest::CommandResult r = qltest::runCommand(
            {gcc, "-c", "-O1", "-gdwarf-4", dir.file(std::string(name) + ".c"), "-o", dir.file(std::string(name) + ".o")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string archive = dir.file("libfixture.a");
    ASSERT_EQ(ElfTest::MakeArchive("rcs", archive, {dir.file("main.o"), dir.file("two.o")}), "");
    std::vector<ElfTest::ArMember> members;
    std::string error;
    ASSERT_TRUE(ElfTest::ArMembers(archive, members, error)) << error;
    ASSERT_EQ(members.size(), 2u);
    const ObjdumpLines expected = ObjdumpWithLines(archive);

    for (const ElfTest::ArMember& member : members) {
        SCOPED_TRACE(member.name);
        Image image(archive, ElfTableReader::Libelf, long(member.offset), member.size);
        const int text = SectionIndex(*image.reader, ".text");
        ASSERT_GT(text, 0);
        const auto found = expected.find(member.name);
        ASSERT_NE(found, expected.end());
        const auto& instructions = found->second.at(".text");
        std::size_t compared = 0;
        for (const auto& entry : instructions) {
            if (entry.second.line < 0) continue;
            EXPECT_EQ(image.lineAt(entry.first, text), entry.second) << "at .text+0x" << std::hex << entry.first;
            ++compared;
        }
        EXPECT_GT(compared, 5u);
    }
}

// With one section per function, every sequence starts at 0: the first
// function's (in the code section with the lowest file offset) keeps its
// lines; the others' sequences overlap it and are dropped, so those
// functions have no lines rather than another function's.
TEST_F(DwarfReaderTest, FunctionSectionsObjectOnlyTheFirstFunctionHasLines) {
    const std::string gcc = qltest::findOnPath("gcc");
    QLTEST_SKIP_IF(gcc.empty() ? "gcc is not installed" : "");
    qltest::writeFile(dir.file("two.c"), kTwoFunctionsC);
    const std::string object = dir.file("two.o");
    const qltest::CommandResult r =
        qltest::runCommand({gcc, "-c", "-O1", "-gdwarf-4", "-ffunction-sections", dir.file("two.c"), "-o", object});
    ASSERT_EQ(r.status, 0) << r.err;
    const ObjdumpLines expected = ObjdumpWithLines(object);
    Image image(object, ElfTableReader::Libelf);

    const int first = SectionIndex(*image.reader, ".text.scale");
    const int second = SectionIndex(*image.reader, ".text.clampit");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, first);
    std::size_t compared = 0;
    for (const auto& entry : expected.at("two.o").at(".text.scale")) {
        ASSERT_GE(entry.second.line, 0);
        EXPECT_EQ(image.lineAt(entry.first, first), entry.second) << "at .text.scale+0x" << std::hex << entry.first;
        ++compared;
    }
    EXPECT_GT(compared, 1u);
    QLRange<int> range;
    const boost::shared_ptr<QLSymbol> clampit = image.symbolAt(0, range, second);
    ASSERT_TRUE(clampit);
    EXPECT_EQ(clampit->demangledName(), "clampit");
    EXPECT_TRUE(clampit->sourceLocationMap().empty());
}

namespace {

struct PropertiesCase {
    const char* name;
    const char* compiler;
    std::vector<std::string> flags;
    bool cxx;
};

// llvm-dwarfdump's first DW_AT_producer, DW_AT_language and DW_AT_comp_dir
// of the unit of `source` in `path`.
void UnitAttributes(const std::string& path, const std::string& source, std::string& producer,
                    std::string& language, std::string& compDir) {
    const qltest::CommandResult r = qltest::runCommand({"llvm-dwarfdump-14", "--debug-info", path});
    static const std::regex attribute("^\\s+DW_AT_(producer|language|name|comp_dir)\\s+\\((?:\")?([^\")]*)(?:\")?\\)$");
    std::string p, l, c;
    bool inUnit = false, found = false;
    for (const std::string& line : qltest::lines(r.out)) {
        if (line.find("DW_TAG_compile_unit") != std::string::npos) {
            inUnit = true;
            p.clear(), l.clear(), c.clear();
            continue;
        }
        if (line.find("DW_TAG_") != std::string::npos) inUnit = false;
        std::smatch m;
        if (!inUnit || !std::regex_match(line, m, attribute)) continue;
        if (m[1] == "producer") p = m[2];
        if (m[1] == "language") l = m[2];
        if (m[1] == "comp_dir") c = m[2];
        if (m[1] == "name" && Basename(m[2]) == source) found = true;
        if (found && !c.empty()) {
            producer = p, language = l, compDir = c;
            return;
        }
    }
}

}  // namespace

// "compiler" is the unit's producer string and "language" the name of its
// language code in the DWARF 3 table: gcc 12's C11 and C++14 codes (newer
// than that table) read "unknown".
TEST_F(DwarfReaderTest, PropertiesAreTheUnitsProducerLanguageAndDirectory) {
    QLTEST_SKIP_IF(qltest::findOnPath("llvm-dwarfdump-14").empty() ? "llvm-dwarfdump-14 is not installed" : "");
    const std::map<std::string, std::string> languageNames{{"DW_LANG_C11", "unknown"},
                                                           {"DW_LANG_C_plus_plus_14", "unknown"},
                                                           {"DW_LANG_C99", "C99"},
                                                           {"DW_LANG_C_plus_plus", "C++"},
                                                           {"DW_LANG_C89", "C89"}};
    const std::vector<LinkedCase> cases{{"gcc_c", "gcc", {"-O1", "-g"}, false},
                                        {"gcc_c_dwarf4", "gcc", {"-O1", "-gdwarf-4"}, false},
                                        {"gxx", "g++", {"-O1", "-g"}, true},
                                        {"clang_c", "clang", {"-O1", "-gdwarf-4"}, false}};
    for (const LinkedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program;
        const std::string why = BuildLinked(c, dir.path(), program);
        if (!why.empty()) {
            std::cout << "[ SKIPPED ] " << c.name << ": " << why << std::endl;
            continue;
        }
        std::string producer, language, compDir;
        UnitAttributes(program, c.cxx ? "app.cpp" : "main.c", producer, language, compDir);
        ASSERT_FALSE(producer.empty());
        ASSERT_TRUE(languageNames.count(language)) << language;

        Image image(program, ElfTableReader::Libelf);
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> main = image.reader->symbolWithName("main");
        ASSERT_TRUE(main);
        const QLPropertyMap& properties = main->properties();
        EXPECT_EQ(properties.stringForKey("compiler"), producer);
        EXPECT_EQ(properties.stringForKey("language"), languageNames.at(language)) << language;
        EXPECT_EQ(properties.stringForKey("compilation_dir"), compDir);
        if (std::string(c.name) == "gcc_c") {
            EXPECT_EQ(language, "DW_LANG_C11");
        }
        if (std::string(c.name) == "gxx") {
            EXPECT_EQ(language, "DW_LANG_C_plus_plus_14");
        }
    }
}

// An image without DWARF: all flags false and negative answers; a data
// symbol: false and an emptied map.
TEST_F(DwarfReaderTest, NoDwarfAndDataSymbolsGiveNegativeAnswers) {
    const std::string gcc = qltest::findOnPath("gcc");
    QLTEST_SKIP_IF(gcc.empty() ? "gcc is not installed" : "");
    qltest::writeFile(dir.file("helper.h"), kHelperH);
    qltest::writeFile(dir.file("main.c"), kMainC);
    for (const bool withDwarf : {false, true}) {
        const std::string program = dir.file(withDwarf ? "with" : "without");
        const qltest::CommandResult r = qltest::runCommand(
            {gcc, "-O1", withDwarf ? "-g" : "-g0", "-fno-asynchronous-unwind-tables", dir.file("main.c"), "-o", program});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const ElfTableReader::Access access : {ElfTableReader::Libelf, ElfTableReader::Callbacks}) {
            Image image(program + (access == ElfTableReader::Libelf ? "" : ""), access);
            const QLDwarfReader& dwarf = *image.reader->dwarfReader();
            // .eh_frame alone makes DWARF information, without lines.
            EXPECT_TRUE(dwarf.haveDwarfInfo());
            EXPECT_TRUE(dwarf.haveExceptionUnwindInfo());
            EXPECT_EQ(dwarf.haveSourceLocationInfo(), withDwarf);
            const boost::shared_ptr<QLSymbol> main = image.reader->symbolWithName("main");
            ASSERT_TRUE(main);
            EXPECT_EQ(dwarf.haveSourceLocationInfoForSymbol(*main), withDwarf);
            QLSourceLocationMap<int> map;
            EXPECT_EQ(dwarf.getSourceLocationsForSymbol(*main, map), withDwarf);

            const boost::shared_ptr<QLSymbol> data =
                MakeSymbol(main->symbolId(), "total", QLSymbol::QLSymbolTypeData);
            map.setSourceLocationForOffsetRange(QLFileId::uniqueFileId(dir.file("main.c")), 3, QLRange<int>(0, 4));
            EXPECT_FALSE(dwarf.getSourceLocationsForSymbol(*data, map));
            EXPECT_TRUE(map.empty());
            EXPECT_FALSE(dwarf.haveSourceLocationInfoForSymbol(*data));
            QLSymbol::flushRegisteredSymbols();
            QLModule::flushRegisteredModules();
        }
    }
}

TEST(DwarfReaderNames, CodesFollowTheDwarf3Tables) {
    const std::vector<std::pair<Dwarf_Unsigned, const char*>> languages{
        {0x01, "C89"}, {0x02, "C"}, {0x04, "C++"}, {0x0c, "C99"}, {0x13, "D"},
        {0x00, "unknown"}, {0x14, "unknown"}, {0x1d, "unknown"}, {0x21, "unknown"}, {0x8001, "unknown"}};
    for (const auto& c : languages) EXPECT_STREQ(QLDwarfReader::_getLanguageName(c.first), c.second) << c.first;
    const std::vector<std::pair<Dwarf_Half, const char*>> tags{
        {0x11, "compile_unit"}, {0x2e, "subprogram"}, {0x40, "shared_type"}, {0x3e, "mutable_type"},
        {0x06, "unknown"}, {0x41, "unknown"}, {0x4109, "unknown"}};
    for (const auto& c : tags) EXPECT_STREQ(QLDwarfReader::_getTagName(c.first), c.second) << c.first;
    const std::vector<std::pair<Dwarf_Half, const char*>> attributes{
        {0x03, "name"}, {0x10, "stmt_list"}, {0x2e, "bit_stride"}, {0x53, "use_UTF8"}, {0x68, "recursive"},
        {0x0a, "subscr_data"}, {0x0f, "element_list"}, {0x14, "member"}, {0x04, "unknown"}, {0x69, "unknown"},
        {0x2007, "unknown"}};
    for (const auto& c : attributes) EXPECT_STREQ(QLDwarfReader::_getAttributeName(c.first), c.second) << c.first;
}
