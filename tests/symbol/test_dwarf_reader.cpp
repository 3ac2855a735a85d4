// Source lines from DWARF against the real tools: programs, objects and
// archives compiled at test time with gcc and clang and opened as modules
// (the ELF readers read DWARF over their libelf handles), every instruction
// address that objdump lists compared with llvm-symbolizer (linked images)
// or with objdump -dl (relocatable objects and archive members). Linked
// images are also read through the object-access callbacks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Capabilities.h"
#include "Elf/QLElfReader.h"
#include "ElfReference.h"
#include "ElfTableReader.h"
#include "ElfTestSupport.h"
#include "LogCapture.h"
#include "QLDwarfSectionCheck.h"
#include "QLSymbol/QLModuleFunctions.h"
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
                            const std::vector<unsigned long>& addresses, bool basenames = true) {
    std::vector<Line> answers;
    for (std::size_t first = 0; first < addresses.size(); first += 2000) {
        std::vector<std::string> argv{symbolizer, "--no-inlines", "--obj=" + path};
        if (basenames) argv.push_back("--basenames");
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
            line.file = basenames ? Basename(location.substr(0, middle)) : location.substr(0, middle);
            line.line = std::stoi(location.substr(middle + 1, last - middle - 1));
            answers.push_back(line);
        }
    }
    return answers;
}

// The line of an offset into a symbol, through the symbol's line map (which
// its owner loads the first time); line -1 when there is none.
Line LineInSymbol(const QLSymbol& symbol, int offset) {
    const QLSourceLocationMap<int>& map = symbol.sourceLocationMap();
    Line line;
    line.line = map.sourceLineAtOffset(offset);
    if (line.line >= 0) line.file = Basename(map.sourceFileAtOffset(offset).path());
    return line;
}

// A file opened as the front end opens it (openModule: the ELF module and
// its ELF readers, which read DWARF over their libelf handles).
// The symbol at a default address in one of the code sections; null when
// none.
boost::shared_ptr<QLSymbol> SymbolAtAddress(const std::vector<boost::shared_ptr<QLSection>>& sections,
                                            unsigned long address, QLRange<int>& range) {
    for (const boost::shared_ptr<QLSection>& section : sections) {
        if (!(section->attributes() & QLSection::ATTRIBUTE_EXECUTABLE)) continue;
        const QLRange<unsigned long>& addresses = section->addressRange();
        if (address < addresses.location() || address >= addresses.end()) continue;
        return section->symbolAtSectionOffset(int(address - addresses.location()), range);
    }
    return boost::shared_ptr<QLSymbol>();
}

Line LineAtAddress(const std::vector<boost::shared_ptr<QLSection>>& sections, unsigned long address) {
    QLRange<int> range;
    const boost::shared_ptr<QLSymbol> symbol = SymbolAtAddress(sections, address, range);
    if (!symbol) return Line();
    return LineInSymbol(*symbol, int(address - symbol->addressRange().location()));
}

struct OpenedImage {
    explicit OpenedImage(const std::string& path) : module(openModule(path)) {}

    // The symbol at a default address in a code section of a linked image;
    // null when none. (The module's map by default address also holds the
    // sections that are not loaded, at address 0 up: it is not asked.)
    boost::shared_ptr<QLSymbol> symbolAt(unsigned long address, QLRange<int>& range) const {
        return SymbolAtAddress(module->sections(), address, range);
    }
    Line lineAt(unsigned long address) const { return LineAtAddress(module->sections(), address); }

    boost::shared_ptr<QLSection> section(const std::string& name) const {
        for (const boost::shared_ptr<QLSection>& s : module->sections())
            if (s->name() == name) return s;
        return boost::shared_ptr<QLSection>();
    }

    // The line at an offset of a (relocatable) section.
    Line lineInSection(const QLSection& section, unsigned long offset) const {
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol = section.symbolAtSectionOffset(int(offset), range);
        if (!symbol) return Line();
        return LineInSymbol(*symbol, int(offset) - range.location());
    }

    const QLElfReader& reader() const {
        return dynamic_cast<const QLElfReader&>(*module->sections().at(1)->moduleReader());
    }

    boost::shared_ptr<QLModule> module;
};

// A registered module over a file with one test reader that reaches
// libdwarf through the object-access callbacks.
struct CallbackImage {
    explicit CallbackImage(const std::string& path, bool underscoredNames = false)
        : id(ModuleId(path + (underscoredNames ? "#underscored" : ""))) {
        module.reset(new ReaderModule(id, path, 0));
        reader.reset(new ElfTableReader(id, path, module->image(), module->imageSize(), underscoredNames));
        module->attach(reader);
        QLModule::registerModule(module);
    }

    boost::shared_ptr<QLSymbol> symbolAt(unsigned long address, QLRange<int>& range) const {
        return SymbolAtAddress(reader->sections(), address, range);
    }
    Line lineAt(unsigned long address) const { return LineAtAddress(reader->sections(), address); }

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

// A C program whose first function comes from a header: its line sequence
// starts in the header, through the file register's initial value.
const char* const kFirstH =
    "int scaled(int x) {\n"
    "    int y = x * 3;\n"
    "    return y + (x >> 1);\n"
    "}\n";
const char* const kHeaderFirstC =
    "#include \"first.h\"\n"
    "int main(int argc, char** argv) {\n"
    "    (void)argv;\n"
    "    return scaled(argc) & 0x7f;\n"
    "}\n";

struct LinkedCase {
    const char* name;
    const char* compiler;  // "gcc", "g++", "clang", "clang++"
    std::vector<std::string> flags;
    bool cxx;
    bool headerFirst = false;
};

// Test names print the case by its name (and not its bytes, padding included).
std::ostream& operator<<(std::ostream& os, const LinkedCase& c) { return os << c.name; }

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
    } else if (c.headerFirst) {
        qltest::writeFile(dir + "/first.h", kFirstH);
        qltest::writeFile(dir + "/main.c", kHeaderFirstC);
        argv.push_back(dir + "/main.c");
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

// How the lines are read: through openModule and the ELF readers (libdwarf
// over their libelf handles), or through the object-access callbacks.
enum class Access { Module, Callbacks };

class DwarfLinkedTest : public DwarfReaderTest, public ::testing::WithParamInterface<std::tuple<LinkedCase, Access>> {};

// Every instruction of every function that the symbol table sizes has the
// line llvm-symbolizer gives it (its line table without inlined frames).
TEST_P(DwarfLinkedTest, EveryInstructionHasTheSymbolizersLine) {
    const LinkedCase& c = std::get<0>(GetParam());
    const Access access = std::get<1>(GetParam());
    const std::string symbolizer = Symbolizer();
    QLTEST_SKIP_IF(symbolizer.empty() ? "llvm-symbolizer is not installed" : "");
    std::string program;
    const std::string why = BuildLinked(c, dir.path(), program);
    QLTEST_SKIP_IF(why);

    std::unique_ptr<OpenedImage> opened;
    std::unique_ptr<CallbackImage> callbacks;
    if (access == Access::Module) {
        opened.reset(new OpenedImage(program));
        ASSERT_TRUE(opened->module);
        ASSERT_TRUE(opened->reader().haveSourceLocationInfo());
    } else {
        callbacks.reset(new CallbackImage(program));
        ASSERT_TRUE(callbacks->reader->haveSourceLocationInfo());
    }
    const std::vector<unsigned long> addresses = InstructionAddresses(program);
    const std::vector<Line> expected = Symbolize(symbolizer, program, addresses);
    ASSERT_EQ(addresses.size(), expected.size());

    // Through the callbacks the sections reach libdwarf as the module holds
    // them: compressed, with nothing to say so (the callbacks carry no
    // section flags). They give no lines, and neither a crash (libdwarf
    // 20210528 frees its list-table contexts twice when it reads the
    // compressed .debug_rnglists as a list table: that section is withheld)
    // nor a wrong line.
    if (std::string(c.name) == "gcc_gz" && access == Access::Callbacks) {
        std::size_t asked = 0;
        for (const unsigned long address : addresses) {
            QLRange<int> range;
            if (!callbacks->symbolAt(address, range)) continue;
            EXPECT_EQ(callbacks->lineAt(address), Line()) << "at 0x" << std::hex << address;
            ++asked;
        }
        EXPECT_GT(asked, 20u);
        return;
    }

    std::size_t compared = 0;
    std::map<std::string, int> mainFunctions;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol =
            opened ? opened->symbolAt(addresses[i], range) : callbacks->symbolAt(addresses[i], range);
        // Code without a sized symbol (the PLT, padding) is not asked.
        if (!symbol) continue;
        // Only the program's own functions have lines.
        if (expected[i].line <= 0 || expected[i].file == "??") continue;
        ++compared;
        ++mainFunctions[symbol->demangledName()];
        const Line found = opened ? opened->lineAt(addresses[i]) : callbacks->lineAt(addresses[i]);
        EXPECT_EQ(found, expected[i]) << "at 0x" << std::hex << addresses[i] << " in " << symbol->demangledName();
    }
    EXPECT_GT(compared, c.headerFirst ? 5u : 20u);
    EXPECT_TRUE(mainFunctions.count("main"));
    if (c.headerFirst) {
        EXPECT_TRUE(mainFunctions.count("scaled"));
    }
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
                          LinkedCase{"clangxx_multi", "clang++", {"-O1", "-g"}, true},
                          LinkedCase{"gcc_dwarf5_header_first", "gcc", {"-O1", "-gdwarf-5"}, false, true},
                          LinkedCase{"clang_dwarf5_header_first", "clang", {"-O1", "-gdwarf-5"}, false, true}),
        ::testing::Values(Access::Module, Access::Callbacks)),
    [](const ::testing::TestParamInfo<std::tuple<LinkedCase, Access>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Access::Module ? "_module" : "_callbacks");
    });

// Through the callbacks, section names with "__" in place of the leading
// dot are read as their dotted names: the same flags and the same lines.
TEST_F(DwarfReaderTest, CallbacksReadUnderscoredSectionNames) {
    const std::string gcc = qltest::findOnPath("gcc");
    QLTEST_SKIP_IF(gcc.empty() ? "gcc is not installed" : "");
    qltest::writeFile(dir.file("helper.h"), kHelperH);
    qltest::writeFile(dir.file("main.c"), kMainC);
    const std::string program = dir.file("program");
    // Without asynchronous unwind tables gcc writes .debug_frame.
    const qltest::CommandResult r = qltest::runCommand(
        {gcc, "-O2", "-gdwarf-4", "-fno-asynchronous-unwind-tables", dir.file("main.c"), "-o", program});
    ASSERT_EQ(r.status, 0) << r.err;
    CallbackImage plain(program);
    CallbackImage underscored(program, true);
    ASSERT_EQ(underscored.reader->sections().at(1)->name().compare(0, 2, "__"), 0);
    EXPECT_TRUE(underscored.reader->haveSourceLocationInfo());
    EXPECT_TRUE(underscored.reader->haveFullUnwindInfo());
    EXPECT_TRUE(underscored.reader->haveExceptionUnwindInfo());
    std::size_t compared = 0;
    for (const unsigned long address : InstructionAddresses(program)) {
        const Line expected = plain.lineAt(address);
        if (expected.line < 0) continue;
        EXPECT_EQ(underscored.lineAt(address), expected) << "at 0x" << std::hex << address;
        ++compared;
    }
    EXPECT_GT(compared, 20u);
}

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

// Each member of a static archive opened as a module: its lines are those
// objdump -dl gives, although the member lies far into the archive file.
TEST_F(DwarfReaderTest, ArchiveMembersHaveObjdumpsLines) {
    const std::string gcc = qltest::findOnPath("gcc");
    QLTEST_SKIP_IF(gcc.empty() ? "gcc is not installed" : "");
    qltest::writeFile(dir.file("helper.h"), kHelperH);
    qltest::writeFile(dir.file("main.c"), kMainC);
    qltest::writeFile(dir.file("two.c"), kTwoFunctionsC);
    for (const char* name : {"main", "two"}) {
        const qltest::CommandResult r =
            qltest::runCommand({gcc, "-c", "-O1", "-gdwarf-4", dir.file(std::string(name) + ".c"), "-o",
                                dir.file(std::string(name) + ".o")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string archive = dir.file("libfixture.a");
    ASSERT_EQ(ElfTest::MakeArchive("rcs", archive, {dir.file("main.o"), dir.file("two.o")}), "");
    const ObjdumpLines expected = ObjdumpWithLines(archive);
    OpenedImage image(archive);
    ASSERT_TRUE(image.module);

    for (const std::string member : {"main.o", "two.o"}) {
        SCOPED_TRACE(member);
        const boost::shared_ptr<QLSection> text = image.section(".text [" + member + "]");
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->moduleReader()->haveSourceLocationInfo());
        const auto found = expected.find(member);
        ASSERT_NE(found, expected.end());
        std::size_t compared = 0;
        for (const auto& entry : found->second.at(".text")) {
            if (entry.second.line < 0) continue;
            EXPECT_EQ(image.lineInSection(*text, entry.first), entry.second)
                << "at .text+0x" << std::hex << entry.first;
            ++compared;
        }
        EXPECT_GT(compared, 5u);
    }
}

// Relocatable code in many sections: -O2 puts main in .text.startup, a cold
// function goes to .text.unlikely, and -ffunction-sections gives every
// function its own section, so every sequence's addresses start at 0 of its
// own section. Every instruction of every code section of an object and of
// the members of an archive of such objects has the line objdump -dl gives.
TEST_F(DwarfReaderTest, EveryCodeSectionOfObjectsAndArchivesHasObjdumpsLines) {
    const std::string gcc = qltest::findOnPath("gcc");
    QLTEST_SKIP_IF(gcc.empty() ? "gcc is not installed" : "");
    qltest::writeFile(dir.file("helper.h"), kHelperH);
    qltest::writeFile(dir.file("main.c"), kMainC);
    qltest::writeFile(dir.file("two.c"), std::string(kTwoFunctionsC) +
                                             "__attribute__((cold, noinline)) int failed(int x) {\n"
                                             "    return x * 5 - 1;\n"
                                             "}\n");
    for (const char* debug : {"-g", "-gdwarf-4"}) {
        SCOPED_TRACE(debug);
        std::vector<std::string> objects;
        for (const char* name : {"main", "two"}) {
            objects.push_back(dir.file(std::string(name) + debug + ".o"));
            const qltest::CommandResult r =
                qltest::runCommand({gcc, "-c", "-O2", debug, "-ffunction-sections", dir.file(std::string(name) + ".c"),
                                    "-o", objects.back()});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string archive = dir.file(std::string("libfixture") + debug + ".a");
        ASSERT_EQ(ElfTest::MakeArchive("rcs", archive, objects), "");
        for (const std::string& path : {objects[0], objects[1], archive}) {
            SCOPED_TRACE(path);
            const bool isArchive = path == archive;
            const ObjdumpLines expected = ObjdumpWithLines(path);
            OpenedImage image(path);
            ASSERT_TRUE(image.module);
            std::set<std::string> sectionsWithLines;
            for (const auto& member : expected) {
                for (const auto& section : member.second) {
                    const std::string name = isArchive ? section.first + " [" + member.first + "]" : section.first;
                    const boost::shared_ptr<QLSection> code = image.section(name);
                    ASSERT_TRUE(code) << name;
                    for (const auto& entry : section.second) {
                        if (entry.second.line < 0) continue;
                        sectionsWithLines.insert(section.first);
                        EXPECT_EQ(image.lineInSection(*code, entry.first), entry.second)
                            << "at " << name << "+0x" << std::hex << entry.first;
                    }
                }
            }
            const std::set<std::string> wanted =
                path == objects[0]   ? std::set<std::string>{".text.startup.main", ".text.step"}
                : path == objects[1] ? std::set<std::string>{".text.scale", ".text.clampit", ".text.unlikely.failed"}
                                     : std::set<std::string>{".text.startup.main", ".text.step", ".text.scale",
                                                             ".text.clampit", ".text.unlikely.failed"};
            for (const std::string& name : wanted) EXPECT_TRUE(sectionsWithLines.count(name)) << name;
        }
    }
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
void UnitAttributes(const std::string& path, const std::string& source, std::string& producer, std::string& language,
                    std::string& compDir) {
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

        OpenedImage image(program);
        ASSERT_TRUE(image.module);
        const boost::shared_ptr<QLSymbol> main = image.module->symbolWithName("main");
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

// The ELF reader's answers about source and unwind information follow the
// sections readelf lists (.debug_line, .eh_frame, .debug_frame), whichever
// of them the image has; its symbols have lines exactly when it has line
// tables. A data symbol gets no lines and an emptied map on both paths.
TEST_F(DwarfReaderTest, ElfReaderAnswersFollowTheImagesSections) {
    const std::string gcc = qltest::findOnPath("gcc");
    QLTEST_SKIP_IF(gcc.empty() ? "gcc is not installed" : "");
    QLTEST_SKIP_IF(qltest::missingTool("objcopy", "binutils"));
    qltest::writeFile(dir.file("helper.h"), kHelperH);
    qltest::writeFile(dir.file("main.c"), kMainC);
    struct Variant {
        const char* name;
        const char* debug;
        std::vector<std::string> removed;
    };
    const std::vector<Variant> variants{
        {"no_dwarf", "-g0", {}},
        {"lines_and_frames", "-g", {}},
        {"frames_without_lines", "-g", {".debug_line", ".debug_line_str"}},
        {"nothing", "-g0", {".eh_frame", ".eh_frame_hdr"}},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string program = dir.file(v.name);
        // Without asynchronous unwind tables gcc writes .debug_frame for -g.
        qltest::CommandResult r = qltest::runCommand(
            {gcc, "-O1", v.debug, "-fno-asynchronous-unwind-tables", dir.file("main.c"), "-o", program});
        ASSERT_EQ(r.status, 0) << r.err;
        if (!v.removed.empty()) {
            std::vector<std::string> argv{"objcopy"};
            for (const std::string& section : v.removed) argv.insert(argv.end(), {"-R", section});
            argv.push_back(program);
            r = qltest::runCommand(argv);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        std::set<std::string> names;
        const std::map<std::string, std::vector<ElfReference::Section>> sections = ElfReference::Sections(program);
        for (const ElfReference::Section& section : sections.at("")) names.insert(section.name);
        const bool lines = names.count(".debug_line") > 0;

        OpenedImage image(program);
        ASSERT_TRUE(image.module);
        const QLElfReader& reader = image.reader();
        EXPECT_EQ(reader.haveSourceLocationInfo(), lines);
        EXPECT_EQ(reader.haveExceptionUnwindInfo(), names.count(".eh_frame") > 0);
        EXPECT_EQ(reader.haveFullUnwindInfo(), names.count(".debug_frame") > 0);
        const boost::shared_ptr<QLSymbol> main = image.module->symbolWithName("main");
        ASSERT_TRUE(main);
        EXPECT_EQ(main->haveSourceLocationInfo(), lines);
        EXPECT_EQ(main->sourceLocationMap().empty(), !lines);
        EXPECT_EQ(main->properties().stringForKey("compiler").empty(), !lines);
        if (std::string(v.name) == "lines_and_frames") {
            // The fixture has all three kinds of section.
            EXPECT_TRUE(lines && names.count(".eh_frame") && names.count(".debug_frame"));
            const boost::shared_ptr<QLSymbol> data = MakeSymbol(main->symbolId(), "total", QLSymbol::QLSymbolTypeData);
            CallbackImage callbacks(program);
            QLDwarfReader overLibelf(&reader, reader.elf(), false);
            for (const QLDwarfReader* dwarf :
                 {static_cast<const QLDwarfReader*>(&overLibelf), callbacks.reader->dwarfReader()}) {
                QLSourceLocationMap<int> map;
                EXPECT_TRUE(dwarf->getSourceLocationsForSymbol(*main, map));
                map.setSourceLocationForOffsetRange(QLFileId::uniqueFileId(dir.file("main.c")), 3, QLRange<int>(0, 4));
                EXPECT_FALSE(dwarf->getSourceLocationsForSymbol(*data, map));
                EXPECT_TRUE(map.empty());
                EXPECT_FALSE(dwarf->haveSourceLocationInfoForSymbol(*data));
            }
        }
        QLSymbol::flushRegisteredSymbols();
        QLModule::flushRegisteredModules();
    }
}

namespace {

// A list-table contribution: unit length (32-bit format), version, address
// size, segment selector size, offset entry count, then `body` bytes.
std::string ListUnit(uint32_t length, uint16_t version, uint8_t addressSize, uint32_t offsets,
                     const std::string& body) {
    std::string unit;
    for (int i = 0; i < 4; ++i) unit.push_back(char(length >> (8 * i)));
    unit.push_back(char(version & 0xff));
    unit.push_back(char(version >> 8));
    unit.push_back(char(addressSize));
    unit.push_back('\0');
    for (int i = 0; i < 4; ++i) unit.push_back(char(offsets >> (8 * i)));
    return unit + body;
}

}  // namespace

// The headers of .debug_rnglists and .debug_loclists contributions are read
// through to the section's end before libdwarf reads them: any header it
// could not read makes the section unreadable.
TEST(DwarfSectionCheck, ListTableHeaders) {
    const std::string entries(8, '\0');
    const std::string good = ListUnit(8 + 8, 5, 8, 1, entries);
    std::string wide = std::string("\xff\xff\xff\xff", 4);
    const uint64_t wideLength = 8 + 16;
    for (int i = 0; i < 8; ++i) wide.push_back(char(wideLength >> (8 * i)));
    wide += ListUnit(0, 5, 8, 2, std::string(16, '\0')).substr(4);
    const struct {
        const char* name;
        std::string bytes;
        const char* problem;
    } cases[] = {
        {"empty", "", ""},
        {"two units", good + ListUnit(8, 5, 4, 0, ""), ""},
        {"64-bit format", wide, ""},
        {"truncated length", good + std::string("\x08\x00", 2), "truncated unit length"},
        {"reserved length", std::string("\xf0\xff\xff\xff", 4) + entries, "reserved unit length"},
        {"too short", ListUnit(7, 5, 8, 0, ""), "unit too short for its header"},
        {"past the end", ListUnit(9, 5, 8, 0, ""), "unit runs past the end of the section"},
        {"version 4", ListUnit(8, 4, 8, 0, ""), "unit version is not 5"},
        {"address size 3", ListUnit(8, 5, 3, 0, ""), "unsupported address size"},
        {"offset table too long", ListUnit(8 + 8, 5, 8, 2, entries), "offset table runs past the end of its unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QLDwarfSectionCheck::listTablesProblem(QLDataExtractor(c.bytes)), c.problem);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        for (const char* name : {".debug_rnglists", ".debug_loclists", ".debug_rnglists.dwo"})
            EXPECT_EQ(
                QLDwarfSectionCheck::problem(name, bytes, c.bytes.size(), QLDataExtractor::LittleEndian, false, true),
                c.problem);
        // Other sections are libdwarf's own business.
        EXPECT_EQ(QLDwarfSectionCheck::problem(".debug_line", bytes, c.bytes.size(), QLDataExtractor::LittleEndian,
                                               false, true),
                  "");
    }
}

// libdwarf relocates an image's sections after they were checked: no
// relocation may write into a header, and each writes as many bytes as its
// type says (8 for a type not known here).
TEST(DwarfSectionCheck, RelocationsStayOutOfHeaders) {
    const std::string section =
        ListUnit(8 + 8, 5, 8, 0, std::string(8, '\0')) + ListUnit(8 + 16, 5, 8, 0, std::string(16, '\0'));
    std::vector<std::pair<uint64_t, uint64_t>> headers;
    ASSERT_EQ(QLDwarfSectionCheck::listTablesProblem(QLDataExtractor(section), &headers), "");
    const std::vector<std::pair<uint64_t, uint64_t>> expected{{0, 12}, {20, 12}};
    EXPECT_EQ(headers, expected);
    const uint16_t x86_64 = 62, i386 = 3;
    const struct {
        uint16_t machine;
        uint32_t type;
        uint64_t offset;
        bool fine;
    } cases[] = {
        {x86_64, 1, 12, true},   {x86_64, 1, 36, true},  {x86_64, 1, 0, false},    {x86_64, 1, 11, false},
        {x86_64, 1, 13, false},  {x86_64, 1, 19, false}, {x86_64, 1, 31, false},   {x86_64, 10, 16, true},
        {x86_64, 10, 17, false}, {x86_64, 11, 16, true}, {x86_64, 2, 16, true},    {x86_64, 12, 18, true},
        {x86_64, 12, 19, false}, {x86_64, 0, 0, true},   {x86_64, 0x99, 12, true}, {x86_64, 0x99, 13, false},
        {i386, 1, 16, true},     {i386, 1, 17, false},   {i386, 0x99, 13, false},  {0x28, 2, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "machine " << c.machine << " type " << c.type << " at " << c.offset);
        const bool is64Bit = c.machine != i386;
        std::string entry;
        if (is64Bit) {
            // Elf64_Rela: r_offset, r_info (symbol 1), r_addend.
            const uint64_t info = (uint64_t(1) << 32) | c.type;
            for (int i = 0; i < 8; ++i) entry.push_back(char(c.offset >> (8 * i)));
            for (int i = 0; i < 8; ++i) entry.push_back(char(info >> (8 * i)));
            entry += std::string(8, '\0');
        } else {
            // Elf32_Rel: r_offset, r_info (symbol 1).
            const uint32_t info = (1u << 8) | c.type;
            for (int i = 0; i < 4; ++i) entry.push_back(char(c.offset >> (8 * i)));
            for (int i = 0; i < 4; ++i) entry.push_back(char(info >> (8 * i)));
        }
        EXPECT_EQ(QLDwarfSectionCheck::relocationsProblem(QLDataExtractor(entry), is64Bit ? 24 : 8, is64Bit, c.machine,
                                                          headers)
                      .empty(),
                  c.fine);
    }
}

// A program whose .debug_rnglists has a damaged header: over libelf the
// image's DWARF is not read (libdwarf reads every section of the handle),
// with a WARNING; through the callbacks only that section is withheld and
// the lines stay those of the undamaged program.
TEST_F(DwarfReaderTest, DamagedRangeListsAreKeptFromLibdwarf) {
    const std::string gcc = qltest::findOnPath("gcc");
    QLTEST_SKIP_IF(gcc.empty() ? "gcc is not installed" : "");
    qltest::writeFile(dir.file("helper.h"), kHelperH);
    qltest::writeFile(dir.file("main.c"), kMainC);
    const std::string program = dir.file("program");
    // -O2 puts main in .text.startup: the unit's ranges go to .debug_rnglists.
    const qltest::CommandResult r = qltest::runCommand({gcc, "-O2", "-g", dir.file("main.c"), "-o", program});
    ASSERT_EQ(r.status, 0) << r.err;
    uint64_t offset = 0;
    const std::map<std::string, std::vector<ElfReference::Section>> sections = ElfReference::Sections(program);
    for (const ElfReference::Section& section : sections.at(""))
        if (section.name == ".debug_rnglists") offset = section.offset;
    QLTEST_SKIP_IF(offset == 0 ? "gcc wrote no .debug_rnglists" : "");
    std::string bytes = qltest::readFile(program);
    const std::string damaged = dir.file("damaged");
    bytes[offset + 4] = 4;  // the first unit's version
    qltest::writeFile(damaged, bytes);

    const std::string log = qltest::LogCapture::during([&] {
        OpenedImage image(damaged);
        ASSERT_TRUE(image.module);
        EXPECT_FALSE(image.reader().haveSourceLocationInfo());
        const boost::shared_ptr<QLSymbol> main = image.module->symbolWithName("main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(main->sourceLocationMap().empty());
    });
    EXPECT_NE(log.find("DWARF section .debug_rnglists of \"" + damaged +
                       "\" is damaged (unit version is not 5); the image's DWARF information is not read"),
              std::string::npos)
        << log;

    CallbackImage plain(program);
    std::unique_ptr<CallbackImage> withheld;
    bool lines = false;
    const std::string callbackLog = qltest::LogCapture::during([&] {
        withheld.reset(new CallbackImage(damaged));
        lines = withheld->reader->haveSourceLocationInfo();
    });
    ASSERT_TRUE(lines);
    EXPECT_NE(callbackLog.find("DWARF section .debug_rnglists of \"" + damaged +
                               "\" is damaged (unit version is not 5); it is not read"),
              std::string::npos)
        << callbackLog;
    std::size_t compared = 0;
    for (const unsigned long address : InstructionAddresses(program)) {
        const Line expected = plain.lineAt(address);
        if (expected.line < 0) continue;
        EXPECT_EQ(withheld->lineAt(address), expected) << "at 0x" << std::hex << address;
        ++compared;
    }
    EXPECT_GT(compared, 20u);
}

namespace {

// The separate debug file that the build id of `library` names under
// /usr/lib/debug/.build-id; empty when it is not installed.
std::string BuildIdDebugFile(const std::string& library) {
    std::smatch m;
    const std::string notes = qltest::runCommand({"readelf", "-n", library}).out;
    if (!std::regex_search(notes, m, std::regex("Build ID: ([0-9a-f]{2})([0-9a-f]+)"))) return std::string();
    const std::string debug = "/usr/lib/debug/.build-id/" + m.str(1) + "/" + m.str(2) + ".debug";
    return ::access(debug.c_str(), R_OK) == 0 ? debug : std::string();
}

// A path as both readers may spell it: "." and ".." steps taken out.
std::string NormalPath(const std::string& path) { return boost::filesystem::path(path).lexically_normal().string(); }

// The line at an address of a linked image, with the source file's whole
// path (without "." and ".." steps); line -1 when there is none.
Line FullLineAt(const OpenedImage& image, unsigned long address) {
    QLRange<int> range;
    const boost::shared_ptr<QLSymbol> symbol = image.symbolAt(address, range);
    Line found;
    if (!symbol) return found;
    const QLSourceLocationMap<int>& map = symbol->sourceLocationMap();
    const int offset = int(address - symbol->addressRange().location());
    found.line = map.sourceLineAtOffset(offset);
    if (found.line >= 0) found.file = NormalPath(map.sourceFileAtOffset(offset).path());
    return found;
}

struct SystemLibrary {
    const char* name;
    const char* path;
    const char* package;
};

std::ostream& operator<<(std::ostream& os, const SystemLibrary& library) { return os << library.path; }

class SystemLibraryLines : public DwarfReaderTest, public ::testing::WithParamInterface<SystemLibrary> {};

}  // namespace

// 2,000 addresses drawn from the .text section of a system library whose
// debug file is installed: each has the file and line llvm-symbolizer
// gives it without inlined frames (both read the debug file through the
// library's build id), or no line where it gives none.
TEST_P(SystemLibraryLines, SampledTextAddressesHaveTheSymbolizersLines) {
    const std::string symbolizer = Symbolizer();
    QLTEST_SKIP_IF(symbolizer.empty() ? "llvm-symbolizer is not installed" : "");
    // A library with a separate debug file, or one built with its line
    // tables (libstdc++6-12-dbg installs a debug build of the library).
    const std::string library = GetParam().path;
    QLTEST_SKIP_IF(
        ::access(library.c_str(), R_OK) != 0 ? library + " is not installed (package " + GetParam().package + ")" : "");
    std::string debugFile = BuildIdDebugFile(library);
    if (debugFile.empty() &&
        qltest::runCommand({"readelf", "-S", "-W", library}).out.find(".debug_line ") != std::string::npos)
        debugFile = library;
    QLTEST_SKIP_IF(debugFile.empty() ? "no debug file for " + library + " (package " + GetParam().package + ")" : "");
    const std::map<std::string, std::vector<ElfReference::Section>> sections = ElfReference::Sections(library);
    uint64_t text = 0, size = 0;
    for (const ElfReference::Section& section : sections.at(""))
        if (section.name == ".text") text = section.address, size = section.size;
    ASSERT_GT(size, 0u);
    // Samples land in functions, never in the padding between them (which
    // no unit's address ranges cover, so llvm-symbolizer gives it no line,
    // while its line table's last row reaches over it): the addresses are
    // drawn from .text and kept when a sized function symbol of the debug
    // file covers them.
    std::vector<std::pair<uint64_t, uint64_t>> functions;
    static const std::regex sized("^([0-9a-f]+) ([0-9a-f]+) [tTwWi] .*");
    for (const std::string& line : qltest::lines(qltest::runCommand({"nm", "-S", "--defined-only", debugFile}).out)) {
        std::smatch m;
        if (std::regex_match(line, m, sized))
            functions.emplace_back(std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16));
    }
    std::sort(functions.begin(), functions.end());
    const auto inFunction = [&](uint64_t address) {
        auto it = std::upper_bound(functions.begin(), functions.end(), std::make_pair(address, ~uint64_t(0)));
        while (it != functions.begin()) {
            --it;
            if (address < it->first + it->second) return true;
        }
        return false;
    };
    std::mt19937_64 random(0x5eed0000 + size);
    std::vector<unsigned long> addresses;
    std::size_t padding = 0;
    while (addresses.size() < 2000 && padding < 100000) {
        const uint64_t address = text + random() % size;
        if (inFunction(address))
            addresses.push_back(address);
        else
            ++padding;
    }
    std::cout << addresses.size() << " addresses in functions, " << padding << " drawn in padding left out"
              << std::endl;
    ASSERT_EQ(addresses.size(), 2000u);
    const std::vector<Line> expected = Symbolize(symbolizer, library, addresses, false);
    ASSERT_EQ(expected.size(), addresses.size());

    OpenedImage image(library);
    ASSERT_TRUE(image.module);
    std::size_t withLine = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol = image.symbolAt(addresses[i], range);
        const Line found = FullLineAt(image, addresses[i]);
        Line wanted = expected[i];
        if (wanted.file == "??" || wanted.line <= 0)
            wanted = Line();
        else
            wanted.file = NormalPath(wanted.file);
        if (wanted.line > 0) ++withLine;
        EXPECT_EQ(found, wanted) << "at 0x" << std::hex << addresses[i] << " in "
                                 << (symbol ? symbol->demangledName() : std::string("(no symbol)"));
    }
    EXPECT_GT(withLine, 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, SystemLibraryLines,
    ::testing::Values(SystemLibrary{"libc", "/usr/lib/x86_64-linux-gnu/libc.so.6", "libc6-dbg"},
                      SystemLibrary{"libm", "/usr/lib/x86_64-linux-gnu/libm.so.6", "libc6-dbg"},
                      SystemLibrary{"ld_so", "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "libc6-dbg"},
                      SystemLibrary{"libstdcxx_debug_build", "/usr/lib/x86_64-linux-gnu/debug/libstdc++.so.6.0.30",
                                    "libstdc++6-12-dbg"}),
    [](const ::testing::TestParamInfo<SystemLibrary>& info) { return info.param.name; });

namespace {

const char* const kOtherC =
    "int other(int x) {\n"
    "    int y = x * 3;\n"
    "    return y - 1;\n"
    "}\n";

// Two .debug_loclists contributions, the first ending with two 4-byte
// R_X86_64_32 relocations 6 and 10 bytes before its end (as in the kernel
// image): each writes 4 bytes, and none reaches the next header.
const char* const kListsNextToAHeaderS =
    "\t.text\n"
    ".Lcode:\n"
    "\tret\n"
    "\t.section .debug_loclists,\"\",@progbits\n"
    "\t.long .Lend - .Lstart\n"
    ".Lstart:\n"
    "\t.short 5\n"
    "\t.byte 8\n"
    "\t.byte 0\n"
    "\t.long 0\n"
    "\t.byte 0\n"
    "\t.long .Lcode\n"
    "\t.long .Lcode\n"
    "\t.short 0\n"
    ".Lend:\n"
    "\t.long .Lend2 - .Lstart2\n"
    ".Lstart2:\n"
    "\t.short 5\n"
    "\t.byte 8\n"
    "\t.byte 0\n"
    "\t.long 0\n"
    "\t.byte 0\n"
    ".Lend2:\n"
    "\t.section .note.GNU-stack,\"\",@progbits\n";

// Damaged and crafted programs of two C units (main.c with its header-first
// function, other.c): "plain"; "damaged", the second unit's line table with
// a file entry whose directory index equals the directory count (libdwarf
// 20210528 takes it and reads past its directory list); "lists", linked with
// kListsNextToAHeaderS and its relocations kept (--emit-relocs).
struct CraftedPrograms {
    std::string plain, damaged, lists, listsObject;
    uint64_t damagedTable = 0;
};

// Reads a ULEB128 of the fixture; the test's own bytes.
uint64_t Uleb(const std::string& bytes, std::size_t& at) {
    uint64_t value = 0;
    for (unsigned shift = 0; at < bytes.size(); shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at++]);
        value |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) break;
    }
    return value;
}

// "" when built, else why not.
std::string BuildCrafted(const qltest::TempDir& dir, CraftedPrograms& programs) {
    const std::string gcc = qltest::findOnPath("gcc");
    if (gcc.empty()) return "gcc is not installed";
    qltest::writeFile(dir.file("first.h"), kFirstH);
    qltest::writeFile(dir.file("main.c"), kHeaderFirstC);
    qltest::writeFile(dir.file("other.c"), kOtherC);
    qltest::writeFile(dir.file("lists.s"), kListsNextToAHeaderS);
    programs.plain = dir.file("plain");
    programs.lists = dir.file("lists");
    qltest::CommandResult r =
        qltest::runCommand({gcc, "-O1", "-gdwarf-5", dir.file("main.c"), dir.file("other.c"), "-o", programs.plain});
    if (r.status != 0) return "gcc failed: " + r.err;
    r = qltest::runCommand({gcc, "-O1", "-gdwarf-5", dir.file("main.c"), dir.file("other.c"), dir.file("lists.s"),
                            "-Wl,--emit-relocs", "-o", programs.lists});
    if (r.status != 0) return "gcc failed: " + r.err;
    // other.c and the lists in one relocatable object, whose relocations
    // libdwarf applies (main.c's header-first function stays out: objdump
    // 2.40 names it with the file-0 fault of DWARF 5 tables).
    std::vector<std::string> objects;
    for (const char* source : {"other.c", "lists.s"}) {
        objects.push_back(dir.file(std::string(source) + ".o"));
        r = qltest::runCommand({gcc, "-c", "-O1", "-gdwarf-5", dir.file(source), "-o", objects.back()});
        if (r.status != 0) return "gcc failed: " + r.err;
    }
    programs.listsObject = dir.file("lists.o");
    r = qltest::runCommand({"ld", "-r", objects[0], objects[1], "-o", programs.listsObject});
    if (r.status != 0) return "ld failed: " + r.err;

    uint64_t line = 0;
    const std::map<std::string, std::vector<ElfReference::Section>> sections = ElfReference::Sections(programs.plain);
    for (const ElfReference::Section& section : sections.at(""))
        if (section.name == ".debug_line") line = section.offset;
    if (line == 0) return "gcc wrote no .debug_line";
    std::string bytes = qltest::readFile(programs.plain);
    // The second table follows the first; gcc 12 writes DWARF 5 headers with
    // line_strp paths and udata directory indices.
    std::size_t at = line;
    const auto u32 = [&](std::size_t offset) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
        return v;
    };
    at += 4 + u32(at);
    programs.damagedTable = at - line;
    if (bytes.at(at + 4) != 5) return "the second line table is not DWARF 5";
    const unsigned opcodeBase = static_cast<unsigned char>(bytes.at(at + 4 + 2 + 2 + 4 + 5));
    at += 4 + 2 + 2 + 4 + 6 + (opcodeBase - 1);
    const std::string lineStrp("\x01\x1f", 2);
    if (bytes.at(at) != 1 || bytes.substr(at + 1, 2) != lineStrp) return "unexpected directory format";
    at += 3;
    const uint64_t directories = Uleb(bytes, at);
    at += 4 * directories;
    if (bytes.at(at) != 2 || bytes.substr(at + 1, 2) != lineStrp || bytes.at(at + 3) != 2 ||
        (bytes.at(at + 4) != 0x0f && bytes.at(at + 4) != 0x0b))
        return "unexpected file format";
    at += 5;
    if (Uleb(bytes, at) < 1 || directories > 0x7f) return "unexpected file table";
    bytes.at(at + 4) = static_cast<char>(directories);
    programs.damaged = dir.file("damaged");
    qltest::writeFile(programs.damaged, bytes);
    return std::string();
}

const char* const kCraftedVariable = "QL_TEST_DWARF_CRAFTED";

std::string SelfPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

// The line of each symbol's first byte in the executable sections, by name.
std::map<std::string, Line> FirstLines(const std::vector<boost::shared_ptr<QLSection>>& sections) {
    std::map<std::string, Line> result;
    for (const boost::shared_ptr<QLSection>& section : sections) {
        if (!(section->attributes() & QLSection::ATTRIBUTE_EXECUTABLE)) continue;
        section->loadAllSymbols();
        for (auto it = section->symbolMap().begin(); it != section->symbolMap().end(); ++it)
            result[it.value()->demangledName()] = LineInSymbol(*it.value(), 0);
    }
    return result;
}

}  // namespace

// The damaged line table is refused before libdwarf reads it: its unit gets
// no lines, with a WARNING, and the other unit's lines stay those of the
// undamaged program, over libelf and through the callbacks.
TEST_F(DwarfReaderTest, DamagedLineTableHeaderRefusesOnlyItsUnit) {
    CraftedPrograms programs;
    QLTEST_SKIP_IF(BuildCrafted(dir, programs));
    OpenedImage plain(programs.plain);
    ASSERT_TRUE(plain.module);
    std::unique_ptr<OpenedImage> damaged;
    std::unique_ptr<CallbackImage> callbacks;
    std::size_t compared = 0, refused = 0;
    const std::string log = qltest::LogCapture::during([&] {
        damaged.reset(new OpenedImage(programs.damaged));
        callbacks.reset(new CallbackImage(programs.damaged));
        for (const unsigned long address : InstructionAddresses(programs.plain)) {
            QLRange<int> range;
            const boost::shared_ptr<QLSymbol> symbol = plain.symbolAt(address, range);
            if (!symbol) continue;
            const Line expected = symbol->demangledName() == "other" ? Line() : plain.lineAt(address);
            if (symbol->demangledName() == "other") ++refused;
            if (expected.line < 0 && symbol->demangledName() != "other") continue;
            EXPECT_EQ(damaged->lineAt(address), expected)
                << "at 0x" << std::hex << address << " in " << symbol->demangledName();
            EXPECT_EQ(callbacks->lineAt(address), expected)
                << "at 0x" << std::hex << address << " in " << symbol->demangledName();
            ++compared;
        }
    });
    EXPECT_GT(compared, refused);
    EXPECT_GT(refused, 0u);
    std::ostringstream table;
    table << std::hex << programs.damagedTable;
    for (const std::string& path : {programs.damaged}) {
        const std::string warning = "line table at 0x" + table.str() + " of \"" + path +
                                    "\" is damaged (file entry names a directory the table does not have); its "
                                    "unit's lines are not read";
        EXPECT_NE(log.find(warning), std::string::npos) << log;
    }
}

// Two 4-byte relocations next to the end of a .debug_loclists contribution
// leave the next header alone: the image's DWARF is read, and every
// instruction has llvm-symbolizer's line.
TEST_F(DwarfReaderTest, FourByteRelocationsNextToAListHeaderKeepTheLines) {
    const std::string symbolizer = Symbolizer();
    QLTEST_SKIP_IF(symbolizer.empty() ? "llvm-symbolizer is not installed" : "");
    CraftedPrograms programs;
    QLTEST_SKIP_IF(BuildCrafted(dir, programs));
    const std::string relocations = qltest::runCommand({"readelf", "-r", programs.lists}).out;
    ASSERT_NE(relocations.find("'.rela.debug_loclists'"), std::string::npos) << relocations;
    OpenedImage image(programs.lists);
    ASSERT_TRUE(image.module);
    ASSERT_TRUE(image.reader().haveSourceLocationInfo());
    const std::vector<unsigned long> addresses = InstructionAddresses(programs.lists);
    const std::vector<Line> expected = Symbolize(symbolizer, programs.lists, addresses);
    ASSERT_EQ(expected.size(), addresses.size());
    std::set<std::string> functions;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol = image.symbolAt(addresses[i], range);
        if (!symbol || expected[i].line <= 0 || expected[i].file == "??") continue;
        functions.insert(symbol->demangledName());
        EXPECT_EQ(image.lineAt(addresses[i]), expected[i]) << "at 0x" << std::hex << addresses[i];
    }
    EXPECT_EQ(functions, (std::set<std::string>{"main", "scaled", "other"}));

    // In a relocatable object libdwarf applies the relocations: the two
    // write 4 bytes each, short of the next header.
    const std::string objectRelocations = qltest::runCommand({"readelf", "-r", programs.listsObject}).out;
    ASSERT_NE(objectRelocations.find("R_X86_64_32"), std::string::npos) << objectRelocations;
    const ObjdumpLines objdump = ObjdumpWithLines(programs.listsObject);
    OpenedImage object(programs.listsObject);
    ASSERT_TRUE(object.module);
    std::size_t compared = 0;
    for (const auto& section : objdump.at("lists.o")) {
        const boost::shared_ptr<QLSection> code = object.section(section.first);
        ASSERT_TRUE(code) << section.first;
        for (const auto& entry : section.second) {
            // Code without a symbol (the list fixture's ret) is not asked.
            QLRange<int> range;
            if (entry.second.line < 0 || !code->symbolAtSectionOffset(int(entry.first), range)) continue;
            EXPECT_EQ(object.lineInSection(*code, entry.first), entry.second)
                << "at " << section.first << "+0x" << std::hex << entry.first;
            ++compared;
        }
    }
    EXPECT_GT(compared, 1u);
}

// Run by the test below under valgrind: every symbol of both crafted
// programs asks for its lines, over libelf and through the callbacks.
TEST_F(DwarfReaderTest, DISABLED_CraftedProgramsChild) {
    const char* paths = std::getenv(kCraftedVariable);
    if (!paths) GTEST_SKIP() << "runs only as the child of CraftedProgramsReadNothingOutsideTheirBuffers";
    std::istringstream list(paths);
    std::string path;
    while (std::getline(list, path, ':')) {
        OpenedImage image(path);
        ASSERT_TRUE(image.module);
        const std::map<std::string, Line> overLibelf = FirstLines(image.module->sections());
        for (const auto& entry : overLibelf)
            std::cout << path << " " << entry.first << ":" << entry.second << std::endl;
        // The callbacks relocate nothing: only linked images are read there.
        if (image.reader().isRelocatable()) continue;
        CallbackImage callbacks(path);
        for (const auto& entry : FirstLines(callbacks.reader->sections())) {
            ASSERT_TRUE(overLibelf.count(entry.first)) << entry.first;
            EXPECT_EQ(entry.second, overLibelf.at(entry.first)) << entry.first;
        }
    }
}

// libdwarf is not built with our sanitizers: valgrind watches its reads of
// both crafted programs.
TEST_F(DwarfReaderTest, CraftedProgramsReadNothingOutsideTheirBuffers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind cannot run a sanitizer build; the normal build runs this test";
#endif
    QLTEST_SKIP_IF(qltest::missingTool("valgrind", "valgrind"));
    CraftedPrograms programs;
    QLTEST_SKIP_IF(BuildCrafted(dir, programs));
    const qltest::CommandResult r = qltest::runCommand(
        {"valgrind", "--quiet", "--error-exitcode=99", "--track-fds=no", SelfPath(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=DwarfReaderTest.DISABLED_CraftedProgramsChild"},
        {{kCraftedVariable, programs.damaged + ":" + programs.lists + ":" + programs.listsObject}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find(programs.damaged + " scaled:first.h:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(programs.damaged + " other::-1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(programs.lists + " other:other.c:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(programs.listsObject + " other:other.c:"), std::string::npos) << r.out;
}

namespace {

const char* const kRelativeVariable = "QL_TEST_DWARF_RELATIVE";

}  // namespace

// Run by the test below under strace, in a working directory of its own:
// each program's main asks for its lines.
TEST_F(DwarfReaderTest, DISABLED_RelativeSourcePathsChild) {
    const char* paths = std::getenv(kRelativeVariable);
    if (!paths) GTEST_SKIP() << "runs only as the child of RelativeSourcePathsAreNeverLookedUpHere";
    std::istringstream list(paths);
    std::string path;
    while (std::getline(list, path, ':')) {
        OpenedImage image(path);
        ASSERT_TRUE(image.module);
        const boost::shared_ptr<QLSymbol> main = image.module->symbolWithName("main");
        ASSERT_TRUE(main);
        const QLSourceLocationMap<int>& map = main->sourceLocationMap();
        ASSERT_FALSE(map.empty());
        const QLFileId file = map.sourceFileAtOffset(0);
        const boost::shared_ptr<QLSourceFile> source = QLSourceFile::sourceFileWithId(file);
        ASSERT_TRUE(source);
        std::cout << "source " << file.path() << " " << source->source()->size() << std::endl;
    }
}

// A unit whose source name is relative: with an absolute compilation
// directory the path looked up is the one under that directory (and its
// text is read); with a relative one (-fdebug-prefix-map to ".") nothing is
// looked up, although the working directory holds a file of that name.
TEST_F(DwarfReaderTest, RelativeSourcePathsAreNeverLookedUpHere) {
    QLTEST_SKIP_IF(qltest::missingTool("strace", "strace"));
    const std::string gcc = qltest::findOnPath("gcc");
    QLTEST_SKIP_IF(gcc.empty() ? "gcc is not installed" : "");
    const std::string build = dir.file("build"), elsewhere = dir.file("elsewhere");
    for (const std::string& d : {build, build + "/sub", elsewhere, elsewhere + "/sub"})
        ASSERT_EQ(::mkdir(d.c_str(), 0755), 0) << d;
    const std::string source = "int main(void) {\n    return 3;\n}\n";
    qltest::writeFile(build + "/sub/rel.c", source);
    qltest::writeFile(elsewhere + "/sub/rel.c", "a decoy that must never be read\n");
    const std::string absolute = dir.file("absolute"), relative = dir.file("relative");
    for (const auto& program :
         {std::make_pair(absolute, std::string()), std::make_pair(relative, "-fdebug-prefix-map=" + build + "=.")}) {
        std::vector<std::string> argv{gcc, "-O1", "-g", "sub/rel.c", "-o", program.first};
        if (!program.second.empty()) argv.push_back(program.second);
        const qltest::CommandResult r = qltest::runCommand(argv, {}, [&] { return ::chdir(build.c_str()) == 0; });
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string trace = dir.file("trace");
    const qltest::CommandResult r = qltest::runCommand(
        {"strace", "-f", "-qq", "-e", "trace=newfstatat,statx,stat,lstat,access,faccessat,faccessat2,open,openat", "-o",
         trace, SelfPath(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=DwarfReaderTest.DISABLED_RelativeSourcePathsChild"},
        // The leak checker of a sanitizer build cannot run under ptrace.
        {{kRelativeVariable, absolute + ":" + relative}, {"ASAN_OPTIONS", "detect_leaks=0"}},
        [&] { return ::chdir(elsewhere.c_str()) == 0; });
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
    // The absolute program's source is the one under its compilation
    // directory, with its text; the relative one names "./sub/rel.c" or
    // "sub/rel.c" and has none.
    EXPECT_NE(r.out.find("source " + build + "/sub/rel.c " + std::to_string(source.size())), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("rel.c 0\n"), std::string::npos) << r.out;

    static const std::regex call("^[0-9]+ +(\\w+)\\((?:AT_FDCWD, |[0-9]+, )?\"([^\"]*)\".*");
    std::size_t tried = 0;
    for (const std::string& line : qltest::lines(qltest::readFile(trace))) {
        std::smatch m;
        if (!std::regex_match(line, m, call)) continue;
        // The loader's own relative tries (an empty run path entry) are not
        // the reader's: only the source paths are looked at.
        const std::string path = m[2];
        if (path.find("rel.c") == std::string::npos && path.find("sub") == std::string::npos) continue;
        EXPECT_EQ(path[0], '/') << line;
        if (path == build + "/sub/rel.c") ++tried;
    }
    EXPECT_GT(tried, 0u);
}

namespace {

// A kernel image with its debug information: an installed one, else the
// newest cloud kernel's from Debian's debug package (downloaded with apt-get
// into `dir` and unpacked there; the machine is left as it was). Empty, with
// the reason in `why`, when neither can be had.
std::string KernelDebugImage(const qltest::TempDir& dir, std::string& why) {
    const qltest::CommandResult installed =
        qltest::runShellPipeline("ls /usr/lib/debug/boot/vmlinux-* 2>/dev/null | head -n 1");
    if (!qltest::lines(installed.out).empty() && !qltest::lines(installed.out)[0].empty())
        return qltest::lines(installed.out)[0];
    if (qltest::findOnPath("apt-get").empty() || qltest::findOnPath("dpkg-deb").empty()) {
        why = "no kernel debug image installed and no apt-get to fetch one";
        return std::string();
    }
    const qltest::CommandResult fetched = qltest::runShellPipeline(
        "set -e; cd '" + dir.path() +
        "'; package=$(apt-cache depends linux-image-cloud-amd64-dbg | sed -n 's/.*Depends: //p' | head -n 1); "
        "test -n \"$package\"; apt-get download -q \"$package\" >/dev/null 2>&1; "
        // The image comes early in the package: tar stops there, and the
        // rest (the modules' debug files) is never unpacked.
        "dpkg-deb --fsys-tarfile ./*.deb 2>/dev/null | tar -x --occurrence=1 --wildcards "
        "'./usr/lib/debug/boot/vmlinux-*'; rm -f ./*.deb; "
        "ls \"$PWD\"/usr/lib/debug/boot/vmlinux-*");
    if (fetched.status != 0 || qltest::lines(fetched.out).empty()) {
        why = "no kernel debug image installed, and linux-image-cloud-amd64-dbg could not be fetched: " + fetched.err;
        return std::string();
    }
    return qltest::lines(fetched.out)[0];
}

}  // namespace

// Debian's kernel image with its debug information (its .debug_loclists
// carries 4-byte relocations next to unit ends, and relocations libdwarf
// cannot size): the first line of 1,000 functions spread over its text
// equals llvm-symbolizer's.
TEST_F(DwarfReaderTest, KernelImageFunctionsHaveTheSymbolizersLines) {
    std::string why;
    const std::string vmlinux = KernelDebugImage(dir, why);
    QLTEST_SKIP_IF(why);
    std::vector<std::pair<unsigned long, std::string>> functions;
    static const std::regex sized("^([0-9a-f]+) ([0-9a-f]+) [tT] (\\S+)$");
    for (const std::string& line : qltest::lines(qltest::runCommand({"nm", "-S", "-n", vmlinux}).out)) {
        std::smatch m;
        if (std::regex_match(line, m, sized) && std::stoull(m[2], nullptr, 16) > 0)
            functions.emplace_back(std::stoul(m[1], nullptr, 16), m[3]);
    }
    ASSERT_GT(functions.size(), 10000u);
    std::vector<unsigned long> addresses;
    const std::size_t step = functions.size() / 1000;
    for (std::size_t i = 0; i < 1000; ++i) addresses.push_back(functions[i * step].first);
    // llvm-symbolizer is the reference: addr2line 2.40 names the unit's
    // primary file for DWARF 5 rows before a sequence's first set_file (the
    // kernel's trace-event headers), and spells some paths with "//".
    const std::string symbolizer = Symbolizer();
    QLTEST_SKIP_IF(symbolizer.empty() ? "llvm-symbolizer is not installed" : "");
    const std::vector<Line> expected = Symbolize(symbolizer, vmlinux, addresses, false);
    ASSERT_EQ(expected.size(), addresses.size());

    OpenedImage image(vmlinux);
    ASSERT_TRUE(image.module);
    std::size_t withLine = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const Line found = FullLineAt(image, addresses[i]);
        Line wanted = expected[i];
        if (wanted.file == "??" || wanted.line <= 0)
            wanted = Line();
        else
            wanted.file = NormalPath(wanted.file), ++withLine;
        EXPECT_EQ(found, wanted) << "at 0x" << std::hex << addresses[i] << " " << functions[i * step].second;
    }
    EXPECT_GT(withLine, 900u);
}

TEST(DwarfReaderNames, CodesFollowTheDwarf3Tables) {
    const std::vector<std::pair<Dwarf_Unsigned, const char*>> languages{
        {0x01, "C89"},     {0x02, "C"},       {0x04, "C++"},     {0x0c, "C99"},     {0x13, "D"},
        {0x00, "unknown"}, {0x14, "unknown"}, {0x1d, "unknown"}, {0x21, "unknown"}, {0x8001, "unknown"}};
    for (const auto& c : languages) EXPECT_STREQ(QLDwarfReader::_getLanguageName(c.first), c.second) << c.first;
    const std::vector<std::pair<Dwarf_Half, const char*>> tags{
        {0x11, "compile_unit"}, {0x2e, "subprogram"}, {0x40, "shared_type"}, {0x3e, "mutable_type"},
        {0x06, "unknown"},      {0x41, "unknown"},    {0x4109, "unknown"}};
    for (const auto& c : tags) EXPECT_STREQ(QLDwarfReader::_getTagName(c.first), c.second) << c.first;
    const std::vector<std::pair<Dwarf_Half, const char*>> attributes{
        {0x03, "name"},      {0x10, "stmt_list"},   {0x2e, "bit_stride"},   {0x53, "use_UTF8"},
        {0x68, "recursive"}, {0x0a, "subscr_data"}, {0x0f, "element_list"}, {0x14, "member"},
        {0x04, "unknown"},   {0x69, "unknown"},     {0x2007, "unknown"}};
    for (const auto& c : attributes) EXPECT_STREQ(QLDwarfReader::_getAttributeName(c.first), c.second) << c.first;
}
