// The symbol library from Java: a program (java/SymbolWrapperCheck.java)
// compiled at test time against the generated classes opens real modules,
// looks up symbols, fills range maps, makes identifiers and blobs, and its
// answers are compared with the same calls made here in C++ and with
// binutils. Misuse from Java must arrive as the documented Java exceptions.
#include "ElfReference.h"
#include "JavaProgramTest.h"
#include "QLTestSupport.h"

#include "QLCore/QLFileId.h"
#include "QLCore/QLHardwareInfo.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLProcessor.h"
#include "QLCore/QLRangeMap2.h"
#include "QLCore/QLSectionId.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLThreadId.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Quellora;

namespace {

// The Debian multiarch path of the x86-64 C library. Most tests that use it check with access()
// that it can be read and are skipped where it cannot.
const char* const kLibc = "/usr/lib/x86_64-linux-gnu/libc.so.6";

// Lower-case hexadecimal with no 0x and no padding, so 4096 gives "1000" and 0 gives "0". The Java
// program's lines are compared as plain text, so it has to print numbers in this same form.
std::string Hex(uint64_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// The fixture passes itself to its base as the template argument, and programSource() is the
// static hook that names the Java source to compile. Each test calls RunJava with a command word
// and compares the returned lines with its own.
class SymbolJavaWrapper : public qltest::JavaProgramTest<SymbolJavaWrapper> {
public:
    static std::string programSource() { return "SymbolWrapperCheck.java"; }

protected:
    // The base class is set up first, then both registries are emptied. They are reached through
    // static calls, so modules and symbols registered by an earlier test in this process would
    // otherwise still answer look-ups here.
    void SetUp() override {
        JavaProgramTest::SetUp();
        QLModule::flushRegisteredModules();
        QLSymbol::flushRegisteredSymbols();
    }
    // Flushes again so that the modules a test opened do not stay registered for whatever runs
    // next in the same process, which may use another fixture.
    void TearDown() override {
        QLModule::flushRegisteredModules();
        QLSymbol::flushRegisteredSymbols();
    }
};

// The check runs in two stages. The Java lines must first equal those built here from the C++
// sections, in the same order, and then each Java line is held against readelf, so an error shared
// by Java and C++ still shows.
TEST_F(SymbolJavaWrapper, OpenModuleGivesTheSectionsOfReadelf) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    const std::string path = "/usr/bin/true";
    const std::vector<ElfReference::Section> reference = ElfReference::Sections(path)[""];
    // Guards against a readelf run or parse that yields next to nothing, since the comparisons
    // below would then have little to compare.
    ASSERT_GT(reference.size(), 10u);

    const boost::shared_ptr<QLModule> module = openModule(path);
    ASSERT_TRUE(module);
    std::vector<std::string> expected;
    // One line per section in the order sections() gives them: decimal index, name, then address,
    // size and file offset in hex, joined by bars. RunJava's lines are compared as a whole vector,
    // so order counts as well as content.
    for (const boost::shared_ptr<QLSection>& s : module->sections())
        expected.push_back(std::to_string(s->sectionId().index()) + "|" + s->name() + "|" +
                           Hex(s->addressRange().location()) + "|" + Hex(s->addressRange().length()) + "|" +
                           Hex(uint64_t(s->fileOffsetRange().location())));
    const std::vector<std::string> lines = RunJava({"sections", path});
    EXPECT_EQ(lines, expected);

    // Every section readelf lists, by index, name, address and size.
    std::map<int, ElfReference::Section> byIndex;
    // Keyed by section index, because names may repeat or be empty and so cannot identify a
    // section.
    for (const ElfReference::Section& s : reference) byIndex[s.index] = s;
    size_t named = 0;
    for (const std::string& line : lines) {
        std::vector<std::string> w;
        std::istringstream in(line);
        // Splitting with getline keeps an empty field between two bars, so a section without a
        // name, as in "0||0|0|0", still gives five fields. The last field is a number and so is
        // not empty, which matters because getline would drop an empty one at the end.
        for (std::string field; std::getline(in, field, '|');) w.push_back(field);
        ASSERT_EQ(w.size(), 5u) << line;
        // The index is printed in decimal, unlike the other numbers on the line. An index readelf
        // does not list stops the test before the iterator is used.
        const auto it = byIndex.find(std::stoi(w[0]));
        ASSERT_NE(it, byIndex.end()) << line;
        EXPECT_EQ(w[1], it->second.name) << line;
        // ElfReference::Hex takes the text of a field, whereas the Hex in this file produces text.
        // The fifth field, the file offset, is not checked against readelf, just against the C++
        // value above.
        EXPECT_EQ(ElfReference::Hex(w[2]), it->second.address) << line;
        EXPECT_EQ(ElfReference::Hex(w[3]), it->second.size) << line;
        named += !w[1].empty();
    }
    // The loop above finds sections that readelf lacks or describes differently, but not ones
    // missing from the Java answer. Comparing the counts closes that gap. Unnamed sections are
    // left out of both counts, so the module may omit one without failing the test.
    size_t referenceNamed = 0;
    for (const ElfReference::Section& s : reference) referenceNamed += !s.name.empty();
    EXPECT_EQ(named, referenceNamed);
}

// The separate debug file of `path` under /usr/lib/debug/.build-id, by the
// build id readelf reads; empty when it is not installed.
std::string InstalledDebugFile(const std::string& path) {
    const qltest::CommandResult notes = qltest::runCommand({"readelf", "-n", path});
    for (const std::string& line : qltest::lines(notes.out)) {
        // The marker is ten characters long, which is the 10 added to reach the id itself. Lines
        // without it are passed over, and the first line that has it decides the result.
        const size_t at = line.find("Build ID: ");
        if (at == std::string::npos) continue;
        const std::string id = qltest::trimmed(line.substr(at + 10));
        // Two digits name the directory and the rest names the file, so a shorter id leaves no
        // file name.
        if (id.size() < 3) return "";
        // An id of abcdef12 gives /usr/lib/debug/.build-id/ab/cdef12.debug.
        const std::string debug = "/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
        return ::access(debug.c_str(), R_OK) == 0 ? debug : "";
    }
    return "";
}

// 100 addresses inside exported functions of the C library, chosen at
// random: Java names what the C++ look-up names, the symbol starts where nm
// -D says the function starts, and its name is one nm gives there (from the
// dynamic table, or from the debug file's table when one is installed).
TEST_F(SymbolJavaWrapper, SymbolsOfLibcEqualTheCppLookUpAndNm) {
    QLTEST_SKIP_IF(qltest::missingTool("nm", "binutils"));
    QLTEST_SKIP_IF(::access(kLibc, R_OK) == 0 ? "" : std::string(kLibc) + " is missing");
    // A set for each address, because several exported names can be aliases of one function and
    // the library may answer with whichever of them it kept.
    std::map<uint64_t, std::set<std::string>> namesAt;
    std::map<uint64_t, uint64_t> functions;  // start -> end of the longest alias
    for (const ElfReference::Symbol& s : ElfReference::NmSymbols(kLibc, true)) {
        namesAt[s.value].insert(s.name);
        // Symbols without a size are left out, since no address inside them could be chosen. A new
        // map entry starts at 0, so the first alias sets the end and later ones can just raise it:
        // aliases at 0x1000 with sizes 0x20 and 0x30 give the end 0x1030.
        if (s.type == "FUNC" && s.sized && s.size > 0)
            functions[s.value] = std::max(functions[s.value], s.value + s.size);
    }
    // A low count would mean nm's output was not understood, and the random choice below would
    // cover very little.
    ASSERT_GT(functions.size(), 1000u);
    const std::string debug = InstalledDebugFile(kLibc);
    // The debug file's full table also has local names that the dynamic table lacks. They widen
    // the set of accepted names but do not add functions to choose from, because that map is
    // already complete.
    if (!debug.empty())
        for (const ElfReference::Symbol& s : ElfReference::NmSymbols(debug, false)) namesAt[s.value].insert(s.name);
    // Copied to a vector because a map cannot be indexed by a random number.
    const std::vector<std::pair<uint64_t, uint64_t>> list(functions.begin(), functions.end());
    // The seed is fixed, and the standard fixes this generator's sequence, so one C library gives
    // the same 100 addresses on every run and a failure can be repeated. Taking remainders keeps
    // that property, while the library distributions may differ between implementations.
    std::mt19937_64 random(59);
    std::vector<uint64_t> addresses;
    std::map<uint64_t, uint64_t> startOf;
    for (int i = 0; i < 100; ++i) {
        const auto& f = list[random() % list.size()];
        // The remainder lies between 0 and size - 1, so the address stays inside the function: for
        // 0x1000 to 0x1030 the last possible choice is 0x102f. The size filter above keeps the
        // divisor from being zero.
        addresses.push_back(f.first + random() % (f.second - f.first));
        startOf[addresses.back()] = f.first;
    }
    const std::string file = program_->scratch() + "/addresses";
    {
        // The enclosing block closes the stream, which writes out its buffer before the Java
        // program is given the file to read.
        std::ofstream out(file);
        for (uint64_t a : addresses) out << Hex(a) << "\n";
    }

    const boost::shared_ptr<QLModule> module = openModule(kLibc);
    ASSERT_TRUE(module);
    std::vector<std::string> expected;
    for (uint64_t a : addresses) {
        QLRange<unsigned long> sectionRange;
        const boost::shared_ptr<QLSection> section = module->sectionAtDefaultAddress(a, sectionRange);
        // This has to be an ASSERT, since the section is dereferenced on the next line. The checks
        // of start and name below are EXPECTs, so one run reports all the addresses that disagree.
        ASSERT_TRUE(section) << Hex(a);
        const uint64_t base = section->addressRange().location();
        QLRange<int> range;
        // Symbols are looked up by offset within the section, and the range comes back in section
        // offsets too. With a section at 0x28000, address 0x28750 is looked up as 0x750, and a
        // range starting at 0x740 gives the start 0x28740.
        const boost::shared_ptr<QLSymbol> symbol = section->symbolAtSectionOffset(int(a - base), range, true);
        ASSERT_TRUE(symbol) << Hex(a);
        const uint64_t start = base + uint64_t(range.location());
        const std::string name = symbol->mangledName();
        EXPECT_EQ(start, startOf[a]) << Hex(a) << " " << name;
        // Cuts a version suffix, so "memcpy@@GLIBC_2.14" is looked up as "memcpy". Without an @,
        // find returns npos and substr keeps the whole name. The name sent for comparison with
        // Java below keeps its suffix.
        EXPECT_TRUE(namesAt[start].count(name.substr(0, name.find('@')))) << Hex(a) << " " << name;
        expected.push_back(Hex(a) + " " + name + " " + Hex(start));
    }
    // The C++ answers were checked against nm in the loop, so equality here carries that check
    // over to the Java answers.
    EXPECT_EQ(RunJava({"symbols", kLibc, file}), expected);
}

// Look-ups answer the Java object they answered before for the same C++
// object (the front end asks for the same few again and again): from every
// thread, but never one that was deleted or whose owner changed it.
TEST_F(SymbolJavaWrapper, RepeatedLookUpsAnswerTheSameObjectUntilItChanges) {
    // Uses nm's raw output, because this test needs addresses to ask about and no names or sizes
    // to compare.
    const qltest::CommandResult nm = qltest::runCommand({"nm", "-D", "--defined-only", kLibc});
    ASSERT_EQ(nm.status, 0) << nm.err;
    std::vector<uint64_t> addresses;
    for (const std::string& line : qltest::lines(nm.out)) {
        std::istringstream in(line);
        std::string value, type;
        // Takes global and local text symbols and indirect functions, which nm marks with i, and
        // stops collecting at 500. The address goes in one byte past the symbol's start, so the
        // look-up has to find the symbol around it and not just one that begins there.
        if (in >> value >> type && (type == "T" || type == "t" || type == "i") && addresses.size() < 500)
            addresses.push_back(std::stoull(value, nullptr, 16) + 1);
    }
    ASSERT_GT(addresses.size(), 100u);
    const std::string file = program_->scratch() + "/repeated";
    {
        std::ofstream out(file);
        for (uint64_t a : addresses) out << Hex(a) << "\n";
    }
    // Whether two look-ups gave the same Java object can be seen just from inside the Java
    // program. It therefore makes the comparisons itself and prints a verdict for each, and the
    // lines here are fixed text, not answers worked out in C++.
    EXPECT_EQ(RunJava({"repeats", kLibc, file}),
              (std::vector<std::string>{"repeat-same true", "threads-agree true", "deleted-new true",
                                        "replaced first second true true", "swapped true"}));
}

// Half-open notation: location 0x1000 with length 0x1000 reads "[1000,2000)", and 2000 itself lies
// outside.
std::string RangeText(const QLRange<unsigned long>& r) { return "[" + Hex(r.location()) + "," + Hex(r.end()) + ")"; }

// The calls of the Java program's "rangemap", made here on the C++ map.
std::vector<std::string> RangeMapAnswers() {
    // The path is just a label for the identifier. No module is opened, and the sections below are
    // built by hand.
    const QLModuleId& module = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId("/jni/map"), QLArchitectureX86_64);
    const char* names[] = {".text", ".data", ".kernel"};
    // The last start has its top bit set, so it is negative as a signed 64-bit value such as a
    // Java long. It shows whether addresses keep their unsigned order and value on the way through
    // the wrapper.
    const uint64_t starts[] = {0x1000, 0x3000, 0xffffffff81000000ull};
    const uint64_t lengths[] = {0x1000, 0x800, 0x10000};
    boost::shared_ptr<QLSection> sections[3];
    QLRangeMap<unsigned long, boost::shared_ptr<QLSection>> map;
    for (int i = 0; i < 3; ++i) {
        sections[i].reset(new QLSection(QLSectionId::uniqueSectionId(module, i + 1), names[i],
                                        QLSection::ATTRIBUTE_ALLOCATED, QLRange<unsigned long>(starts[i], lengths[i]),
                                        QLRange<long>(0, long(lengths[i]))));
        map.setValueForRange(sections[i], sections[i]->addressRange());
    }
    std::vector<std::string> out;
    out.push_back("size " + std::to_string(map.size()) + " " + (map.isEmpty() ? "true" : "false"));
    // Chosen around the edges of the ranges [1000,2000) and [3000,3800): below the first, on each
    // first and last address, on each end (0x2000 and 0x3800, which are already outside), in the
    // gap, inside the high range, and at the largest address.
    const uint64_t probes[] = {
        0x0, 0x1000, 0x1fff, 0x2000, 0x2800, 0x3000, 0x37ff, 0x3800, 0xffffffff81000010ull, 0xffffffffffffffffull};
    for (uint64_t at : probes) {
        const boost::shared_ptr<QLSection> s = map.valueForLocation(at);
        // Each line holds the section name or "-" when nothing is mapped, the range found with the
        // default argument and with false, whether the location is contained, and the neighbouring
        // ranges before and after it.
        out.push_back("at " + Hex(at) + " " + (s ? s->name() : "-") + " " + RangeText(map.rangeForLocation(at)) + " " +
                      RangeText(map.rangeForLocation(at, false)) + " " +
                      (map.containsValueForLocation(at) ? "true" : "false") + " " +
                      RangeText(map.rangeBeforeLocation(at)) + " " + RangeText(map.rangeAfterLocation(at)));
    }
    out.push_back("enclosing " + RangeText(map.enclosingRange()));
    std::vector<QLRange<unsigned long>> inRange;
    // The second argument is a length, not an end, so this asks about [1800,3800). It starts in
    // the middle of .text and ends exactly where .data ends, which tests a partly covered range
    // next to a fully covered one.
    map.getRangesInRange(QLRange<unsigned long>(0x1800, 0x2000), inRange);
    std::string line = "in";
    for (const auto& r : inRange) line += " " + RangeText(r);
    out.push_back(line);
    // Removes .data by its value and not its range, leaving .text and .kernel for the steps that
    // follow. These steps share one map, so the Java program has to make its changes in the same
    // order.
    map.removeValue(sections[1]);
    std::vector<boost::shared_ptr<QLSection>> values;
    map.SWIG_getValues(values);
    line = "after-remove " + std::to_string(map.size());
    for (const auto& v : values) line += " " + v->name();
    out.push_back(line);
    std::vector<QLRange<unsigned long>> ranges;
    map.SWIG_getRanges(ranges);
    // The two vectors are matched by position, so this depends on SWIG_getRanges and
    // SWIG_getValues listing the entries in the same order.
    QLRangeMap<unsigned long, boost::shared_ptr<QLSection>> copy(ranges, values);
    // Moves .text from [1000,2000) to [1100,2100), so 0x1100 is now its first address. The next
    // line dereferences the value found there and relies on that.
    copy.addOffset(0x100);
    out.push_back("copy " + std::to_string(copy.size()) + " " + RangeText(copy.enclosingRange()) + " " +
                  copy.valueForLocation(0x1100)->name());
    map.clear();
    out.push_back("cleared " + std::to_string(map.size()) + " " + (map.isEmpty() ? "true" : "false"));
    out.push_back("empty-range " + RangeText(QLRange<unsigned long>::EMPTY_RANGE));
    return out;
}

TEST_F(SymbolJavaWrapper, RangeMapFilledFromJavaAnswersLikeTheCppMap) {
    const std::vector<std::string> expected = RangeMapAnswers();
    // One size line, ten probes and six further lines. A probe or step added above has to be
    // matched here and in the Java program.
    ASSERT_EQ(expected.size(), 17u);
    EXPECT_EQ(RunJava({"rangemap"}), expected);
}

// Spells a bool the way Java prints a boolean, since a C++ stream would give 1 or 0 by default.
const char* Bool(bool b) { return b ? "true" : "false"; }

TEST_F(SymbolJavaWrapper, IdentifiersMadeInJavaEqualThoseMadeInCpp) {
    const std::string path = "/usr/lib/x86_64-linux-gnu/libm.so.6";
    // The unique...Id functions return references and the ids are held as such, each built on the
    // one before: file, module, section, symbol.
    const QLFileId& file = QLFileId::uniqueFileId(path);
    const QLModuleId& module = QLModuleId::uniqueModuleId(file, QLArchitectureX86_64);
    const QLSectionId& section = QLSectionId::uniqueSectionId(module, 3);
    const QLSymbolId& symbol = QLSymbolId::uniqueSymbolId(section, 0x40);
    // Process 1 is present on a running Linux system, and the first thread of a process has the
    // process's own number, so the pair 1 and 1 names something real without starting a process.
    const QLProcessId& init = QLProcessIdFromNativeIdentifier(1);
    const QLThreadId& thread = QLThreadIdFromNativeIdentifier(init, 1);
    ASSERT_TRUE(init.isValid());
    // The offset 0x40 given above appears in decimal as 64. Values that C++ can compute are taken
    // from the objects here, while the self, processor, disk, network and invalid lines are fixed
    // text for ids that the Java program makes by itself.
    const std::vector<std::string> expected = {
        "file " + file.path() + " " + std::to_string(file.order()) + " " + Bool(file.isValid()) + " " +
            Bool(file.isAbsolutePath()) + " " + file.pathParent() + " " + file.pathLeaf() + " " + file.pathLeafBase() +
            " " + file.pathExtension() + " " + Bool(file.isSystemPath(QLOperatingSystemLinux)),
        "module " + path + " " + std::to_string(int(module.architecture())) + " " + Bool(module.isValid()),
        "section " + std::to_string(file.order()) + " 3 " + Bool(section.isValid()),
        "symbol 3 64 " + std::to_string(int(QLArchitectureX86_64)) + " " + Bool(symbol.isValid()),
        "process 1 " + std::to_string(init.order()) + " true",
        "thread 1 " + std::to_string(thread.order()) + " 1",
        "self true true",
        "processor 2",
        "disk vda",
        "network eth0",
        "invalid false false",
    };
    EXPECT_EQ(RunJava({"ids", path}), expected);
}

// The expected lines are literals, because the test is about bytes surviving the trip through
// Java. A byte such as ff is the one to watch, as Java's signed byte holds it as -1.
TEST_F(SymbolJavaWrapper, BlobsAndPropertyMapsRoundTripTheirBytes) {
    const std::vector<std::string> expected = {
        "copied 256 256 00010203 ff", "resized 3 3 dead02",      "sized 5 empty 0",
        "text true true false []",    "keys 2 true false false", "cleared true",
    };
    EXPECT_EQ(RunJava({"blobs"}), expected);
}

TEST_F(SymbolJavaWrapper, MachineDescriptionsAnswerAsInCpp) {
    // The machine's processors, not the ones this test may run on (a test
    // run pinned to fewer cores still describes the whole machine).
    const qltest::CommandResult nproc = qltest::runCommand({"nproc", "--all"});
    ASSERT_EQ(nproc.status, 0);
    const std::string count = qltest::trimmed(nproc.out);
    const boost::shared_ptr<QLHardwareInfo> hardware = QLHardwareInfo::currentHardwareInfo();
    // at() throws when the list is empty, which fails the test instead of reading past the end.
    const boost::shared_ptr<QLProcessorInfo> first = hardware->processors().at(0);
    // The count comes from nproc and must match three separate Java answers. The other values are
    // the library's own, read here before the Java program runs, so they have to be the same in
    // both processes.
    const std::vector<std::string> expected = {
        "count " + count + " " + count + " " + count,
        "first " + ProcessorToString(first->type()) + " " + Bool(first->isValid()) + " " +
            std::to_string(first->clockFrequency()),
        "type " + ProcessorToString(QLHardwareInfo::currentProcessorType()),
        "memory " + std::to_string(hardware->machineInfo()->memorySize()) + " " +
            std::to_string(hardware->machineInfo()->pageSize()),
        "arch " + ArchitectureToString(LocalMachineArchitecture()),
        "kernel " + LocalMachineKernelVersion(),
    };
    EXPECT_EQ(RunJava({"machine"}), expected);
}

TEST_F(SymbolJavaWrapper, MisuseRaisesJavaExceptionsWithTheirTexts) {
    const std::string outOfRange = "java.lang.IndexOutOfBoundsException vector index out of range";
    const std::string tooLong = "java.lang.IndexOutOfBoundsException length exceeds the byte array";
    // Each entry is the name of a case followed by the exception's class and message, or "none"
    // where nothing may be thrown. The order is that in which the Java program prints its cases,
    // and the two QLException entries hold just the start of their messages.
    const std::vector<std::string> expected = {
        "null-text java.lang.NullPointerException null string",
        "null-reference java.lang.NullPointerException Quellora::QLFileId const & is null",
        "null-id java.lang.NullPointerException Quellora::QLModuleId const & is null",
        "null-array java.lang.NullPointerException null array",
        "long-count " + tooLong,
        "negative-count " + tooLong,
        "get-empty " + outOfRange,
        "get-negative " + outOfRange,
        "set-end " + outOfRange,
        "missing none",
        "duplicate java.lang.RuntimeException Caught QLException: duplicate module id: ",
        "invalid java.lang.RuntimeException Caught QLException: invalid module id at ",
    };
    const std::vector<std::string> lines = RunJava({"errors"});
    // The loop below indexes both vectors together and takes lines[i] without a check, so unequal
    // sizes have to stop the test here.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // The library's exceptions go on with the module id and the place.
        if (expected[i].find("QLException") != std::string::npos) {
            EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]);
            EXPECT_NE(lines[i].find("QLModule:"), std::string::npos) << lines[i];
            // Picks the next to last row, index 10 of 12, which is the duplicate module id whose
            // message must name the path. The test goes by position, so a row added after it would
            // move the check to another case.
            if (i + 2 == lines.size()) {
                EXPECT_NE(lines[i].find("/jni/duplicate"), std::string::npos) << lines[i];
            }
        } else {
            EXPECT_EQ(lines[i], expected[i]);
        }
    }
}

// Each case calls a method on a Java object whose C++ object has been deleted. The wrapper has to
// notice this and throw, where passing on the old pointer would be undefined behaviour in C++.
TEST_F(SymbolJavaWrapper, CallsOnDeletedObjectsRaiseIllegalStateException) {
    QLTEST_SKIP_IF(::access(kLibc, R_OK) == 0 ? "" : std::string(kLibc) + " is missing");
    const struct {
        const char* call;
        const char* className;
    } cases[] = {
        {"module-name", "QLModule"},
        {"module-lookup", "QLModule"},
        {"section-name", "QLSection"},
        {"section-lookup", "QLSection"},
        {"properties-set", "QLPropertyMap"},
        {"data-size", "QLData"},
        {"range-length", "QLRangeInt32"},
        {"map-size", "QLRangeUInt64IntMap"},
        {"lines-empty", "QLSourceLocationMapInt32"},
        {"strings-get", "QLStringVector"},
        {"file-path", "QLFileId"},
    };
    std::vector<std::string> expected;
    // The first row becomes "module-name java.lang.IllegalStateException QLModule has been
    // deleted". The class in the text is the Java one, so a template instance appears under its
    // wrapper name, such as QLRangeInt32.
    for (const auto& c : cases)
        expected.push_back(std::string(c.call) + " java.lang.IllegalStateException " + c.className +
                           " has been deleted");
    // Deleting an object a second time is the exception to the rule: it must do nothing and throw
    // nothing.
    expected.push_back("delete-again none");
    EXPECT_EQ(RunJava({"deleted", kLibc}), expected);
}

// What the front end reaches, one row per entry of its list: the classes a
// row covers and their generated methods ("new" and "delete" are the
// constructors and the destructor; an overload carries its __SWIG_n).
struct SurfaceRow {
    // Names separated by spaces, each of which gets the whole method list of the row. An empty
    // string marks free functions, which belong to no class.
    const char* classes;
    const char* methods;
};

// The last test compares this table with the generated classes in both directions, so adding,
// removing or renaming a wrapped function, or adding an overload that changes the __SWIG_n
// numbers, needs a change here too.
const SurfaceRow kSurface[] = {
    // Files and directories.
    {"",
     "FileExists FileCanRead FileCanWrite FileCanExecute FileModeFlags DirectoryExists DirectoryCanRead "
     "FileSizeBytes FileAccessedTimeSinceISOEpoch FileModifiedTimeSinceISOEpoch FileCreatedTimeSinceISOEpoch "
     "FileCreate FileRemove FileCopy FileReadString FileWriteString FileCrc32 DirectoryCreate DirectoryRemove "
     "SetWorkingDirectory GetWorkingDirectory GetHomeDirectory GetTempDirectory SetTempDirectory CreateTempFile "
     "CreateTempDirectory RemoveTempFiles RemoveTempDirectories"},
    // Local machine and time.
    {"",
     "LocalMachineMemory LocalMachineProcessorCount LocalMachineProcessorFrequency LocalMachineProcessorType "
     "LocalMachineArchitecture LocalMachineOperatingSystem LocalMachineIsVM TimeNanos CompareVersions"},
    // Linux platform queries.
    {"",
     "GetProcessNativeIdentifier GetRealUserIdentifier GetRealGroupIdentifier GetEffectiveUserIdentifier "
     "GetEffectiveGroupIdentifier IsProcessRunning GetProcessExecutablePath GetProcessName "
     "LocalMachineKernelVersion GetRestrictedKernelPointers SetRestrictedKernelPointers "
     "LocalMachineCurrentProcessorFrequency"},
    // Identifiers from native ids.
    {"", "QLProcessIdFromNativeIdentifier QLThreadIdFromNativeIdentifier"},
    // Architecture and operating-system names.
    {"",
     "ArchitectureToString ArchitectureToPrettyString ArchitectureFromString OperatingSystemToString "
     "OperatingSystemFromString"},
    // Processor types and names.
    {"",
     "ProcessorToString ProcessorToPrettyString ProcessorFromString ProcessorArchitecture "
     "ProcessorHasArchPerfMon ProcessorFromX86CpuId"},
    // Network utilities and machine identifier.
    {"", "IsIPv4Address IsIPv6Address LocalMachineHostName LocalMachineIpAddresses LocalMachineUniqueIdentifier"},
    // Data blob.
    {"QLData", "new__SWIG_0 new__SWIG_1 new__SWIG_2 delete size setSize getBytes setBytes EMPTY_DATA_PTR_get"},
    // Process and thread ids.
    {"QLProcessId",
     "new__SWIG_0 new__SWIG_1 delete asSystemId nativeIdentifier order isValid "
     "uniqueProcessId__SWIG_0 uniqueProcessId__SWIG_1 invalidProcessId currentProcessId"},
    {"QLThreadId",
     "new__SWIG_0 new__SWIG_1 delete asProcessId asSystemId nativeIdentifier order isValid "
     "uniqueThreadId__SWIG_0 uniqueThreadId__SWIG_1 invalidThreadId currentThreadId"},
    // Processor, disk and network ids.
    {"QLProcessorId",
     "new__SWIG_0 new__SWIG_1 delete asSystemId index isValid uniqueProcessorId__SWIG_0 "
     "uniqueProcessorId__SWIG_1 invalidProcessorId"},
    {"QLDiskId",
     "new__SWIG_0 new__SWIG_1 delete asSystemId name isValid uniqueDiskId__SWIG_0 uniqueDiskId__SWIG_1 "
     "invalidDiskId"},
    {"QLNetworkId",
     "new__SWIG_0 new__SWIG_1 delete asSystemId name isValid uniqueNetworkId__SWIG_0 "
     "uniqueNetworkId__SWIG_1 invalidNetworkId"},
    // File id.
    {"QLFileId",
     "new__SWIG_0 new__SWIG_1 new__SWIG_2 delete asSystemId path order isValid isAbsolutePath pathParent "
     "pathExtension pathLeafBase pathLeaf isSystemPath uniqueFileId__SWIG_0 uniqueFileId__SWIG_1 "
     "invalidFileId"},
    // Module, section and symbol ids.
    {"QLModuleId",
     "new__SWIG_0 new__SWIG_1 delete asFileId asSystemId architecture isValid uniqueModuleId__SWIG_0 "
     "uniqueModuleId__SWIG_1 invalidModuleId"},
    {"QLSectionId",
     "new__SWIG_0 new__SWIG_1 delete asModuleId asFileId asSystemId index isValid "
     "uniqueSectionId__SWIG_0 uniqueSectionId__SWIG_1 invalidSectionId"},
    {"QLSymbolId",
     "new__SWIG_0 new__SWIG_1 delete asSectionId asModuleId asSystemId sectionOffset isValid "
     "uniqueSymbolId__SWIG_0 uniqueSymbolId__SWIG_1 invalidSymbolId"},
    // Property map.
    {"QLPropertyMap", "new delete getKeys isEmpty clear eraseKey hasValueForKey setStringForKey stringForKey"},
    // Ranges.
    {"QLRangeInt32 QLRangeUInt32 QLRangeInt64 QLRangeUInt64",
     "new__SWIG_0 new__SWIG_1 delete EMPTY_RANGE_get EMPTY_RANGE_set location length end setLocation setLength "
     "setValue offsetLocation clear isEmpty contains__SWIG_0 contains__SWIG_1 overlaps"},
    // Range maps.
    {"QLRangeInt32IntMap QLRangeUInt32IntMap QLRangeInt64IntMap QLRangeUInt64IntMap QLRangeInt32SectionSharedPtrMap "
     "QLRangeUInt32SectionSharedPtrMap QLRangeInt64SectionSharedPtrMap QLRangeUInt64SectionSharedPtrMap "
     "QLRangeInt32SymbolSharedPtrMap QLRangeUInt32SymbolSharedPtrMap QLRangeInt64SymbolSharedPtrMap "
     "QLRangeUInt64SymbolSharedPtrMap",
     "new__SWIG_0 new__SWIG_1 new__SWIG_2 delete setDebug setRangesAndValues__SWIG_0 setRangesAndValues__SWIG_1 "
     "setRangesAndValues__SWIG_2 SWIG_getRanges SWIG_getValues size isEmpty setValueForRange "
     "rangeForLocation__SWIG_0 rangeForLocation__SWIG_1 valueForLocation__SWIG_0 valueForLocation__SWIG_1 "
     "getRangesInRange getValuesInRange containsValueForLocation containsValueForRange removeRange "
     "removeRangesShorterThan removeValue clear enclosingRange fillGapsInRange getSubMapInRange addOffset "
     "subtractOffset rangeBeforeLocation rangeAfterLocation getRangesShorterThan"},
    // Source-location maps.
    {"QLSourceLocationMapInt32 QLSourceLocationMapUInt32 QLSourceLocationMapInt64 QLSourceLocationMapUInt64",
     "new__SWIG_0 new__SWIG_1 delete PROPERTY_LANGUAGE_get PROPERTY_COMPILER_get PROPERTY_COMPILATION_DIRECTORY_get "
     "setSourceLocationForOffsetRange sourceLineMapForFile getSourceFileIds containsValueForLocation "
     "containsValueForRange sourceFileAtOffset sourceLineAtOffset sourceOffsetRangeAtOffset propertiesForSourceFile "
     "mutablePropertiesForSourceFile getSubMapInRange addOffset subtractOffset clear empty"},
    // Software, hardware, machine and processor descriptions.
    {"QLSoftwareInfo",
     "new delete operatingSystemName operatingSystemVersion operatingSystemBuild "
     "operatingSystemProperties applicationName applicationVersion applicationBuild "
     "applicationProperties currentSoftwareInfo"},
    {"QLHardwareInfo", "new delete processorCount processors machineInfo currentProcessorType currentHardwareInfo"},
    {"QLMachineInfo", "new delete name memorySize swapSize pageSize properties currentMachineInfo"},
    {"QLProcessorInfo",
     "new__SWIG_0 new__SWIG_1 delete type name version clockFrequency setType setName setVersion "
     "setClockFrequency properties isValid"},
    // Symbols.
    {"QLSymbol",
     "new__SWIG_0 new__SWIG_1 delete setSymbolId symbolId mangledName demangledName type visibility "
     "addressRange sectionOffsetRange setData data architecture sourceLocationMap mutableSourceLocationMap "
     "haveSourceLocationInfo relocationEntries mutableRelocationEntries haveRelocationEntries properties "
     "mutableProperties maxDataSize demangleSymbolName__SWIG_0 demangleSymbolName__SWIG_1 registerSymbol "
     "symbolWithId flushRegisteredSymbols getSymbolIdsForSystem PROPERTY_CONTAINS_THUMB_INSTRUCTIONS_get "
     "PROPERTY_DECLARED_BUT_NOT_INLINED_get"},
    // Sections.
    {"QLSection",
     "new__SWIG_0 new__SWIG_1 delete setSectionId setName setSegment setaddressRange setFileOffsetRange "
     "setAttributes sectionId name segment addressRange fileOffsetRange attributes properties "
     "mutableProperties sectionWithId symbolAtSectionOffset__SWIG_0 symbolAtSectionOffset__SWIG_1 "
     "loadAllSymbols symbolMap mutableSymbolMap setSymbolMap labels mutableLabels setLabels "
     "PROPERTY_SECTION_TYPE_get ATTRIBUTE_ALLOCATED_get ATTRIBUTE_READABLE_get ATTRIBUTE_WRITABLE_get "
     "ATTRIBUTE_EXECUTABLE_get ATTRIBUTE_NO_FILE_CONTENTS_get"},
    // Labels and relocation entries.
    {"QLLabel",
     "new__SWIG_0 new__SWIG_1 delete setSectionId sectionId sectionOffset mangledName demangledName type "
     "visibility address"},
    {"QLReloc",
     "new__SWIG_0 new__SWIG_1 delete getOffset getAddend getInfo getOrder getSymbolName "
     "getSymbolSectionIndex getSymbolValue getSymbolInfo"},
    // Modules and the module registry.
    {"QLModule",
     "new__SWIG_0 new__SWIG_1 delete moduleId modifiedTimeAsString path name version baseAddress "
     "baseFileOffset undefinedSymbols loadAllSymbols symbolWithName debugInfoFiles sectionAtModuleOffset "
     "sectionAtDefaultAddress sections setSections sectionModuleOffsetMap sectionDefaultAddressMap "
     "properties mutableProperties registerModule moduleWithId flushRegisteredModules "
     "getModuleIdsForSystem PROPERTY_FILE_FORMAT_get VAL_ELF32_get VAL_ELF64_get VAL_MACHO32_get "
     "VAL_MACHO64_get VAL_PE32_get VAL_PE64_get PROPERTY_FILE_TYPE_get ELF_PROPERTY_OS_ABI_get "
     "ELF_PROPERTY_OS_ABI_VERSION_get ELF_PROPERTY_GUID_get ELF_PROPERTY_ELF_HEADER_SIZE_get "
     "ELF_PROPERTY_PROGRAM_HEADER_SIZE_get ELF_PROPERTY_SECTION_HEADER_SIZE_get MACHO_PROPERTY_UUID_get"},
    // Debug-info file records.
    {"QLDebugInfoFile",
     "new__SWIG_0 new__SWIG_1 delete moduleId setModuleId buildId setBuildId debugLink "
     "setDebugLink expectedCrc32 setExpectedCrc32 calculatedCrc32 setCalculatedCrc32 path setPath "
     "problem setProblem"},
    // Source files.
    {"QLSourceFile",
     "new__SWIG_0 new__SWIG_1 delete source sourceFileId modifiedTimeAsString registerSourceFile "
     "sourceFileWithId flushRegisteredSourceFiles getSourceFileIdsForSystem"},
    // Module functions.
    {"", "openModule__SWIG_0 openModule__SWIG_1 openModule__SWIG_2 isBundle bundleResourcePath bundleExecutablePath"},
    // The vectors these hand out and take.
    {"QLStringVector QLIntVector QLModuleIdVector QLSymbolIdVector QLFileIdVector QLProcessorInfoSharedPtrVector "
     "QLRangeInt32Vector QLRangeUInt32Vector QLRangeInt64Vector QLRangeUInt64Vector QLRelocVector "
     "QLSymbolSharedPtrVector QLLabelSharedPtrVector QLSectionSharedPtrVector QLDebugInfoFileVector",
     "new__SWIG_0 new__SWIG_1 delete size capacity reserve isEmpty clear add get set"},
};

// Classes with no methods of their own: the module class, the native class,
// the enumerations and the machine's system id as an opaque handle.
const char* const kPlainClasses =
    "QLSymbolLib QLSymbolLibJNI QLArchitecture QLOperatingSystem QLProcessor "
    "SWIGTYPE_p_Quellora__QLSystemId";

std::vector<std::string> Words(const std::string& text) { return ElfReference::Words(text); }

TEST_F(SymbolJavaWrapper, GeneratesExactlyTheListedSurface) {
    std::set<std::string> expected;
    for (const std::string& c : Words(kPlainClasses)) expected.insert("class " + c);
    for (const SurfaceRow& row : kSurface) {
        std::vector<std::string> classes = Words(row.classes);
        // Splitting an empty string gives no words, and the loop over classes would then skip the
        // row's free functions. One empty name makes it run once.
        if (classes.empty()) classes.push_back("");
        for (const std::string& c : classes) {
            if (!c.empty()) expected.insert("class " + c);
            for (const std::string& m : Words(row.methods)) {
                // Rebuilds the name SWIG gives each native function. For QLData, "new__SWIG_0"
                // becomes "new_QLData__SWIG_0", "delete" becomes "delete_QLData" and "size"
                // becomes "QLData_size", while a free function such as TimeNanos keeps its name.
                // The constructor test looks just at the first three letters, so a method whose
                // own name began with "new" would be taken for a constructor.
                std::string native;
                if (c.empty())
                    native = m;
                else if (m.rfind("new", 0) == 0)
                    native = "new_" + c + m.substr(3);
                else if (m == "delete")
                    native = "delete_" + c;
                else
                    native = c + "_" + m;
                // insert reports false when the name is already in the set, which catches a method
                // entered twice in the table. The set alone would hide that.
                EXPECT_TRUE(expected.insert("native QLSymbolLibJNI." + native).second) << "listed twice: " << native;
            }
        }
    }
    const qltest::JavaSettings settings = qltest::javaSettingsOfThisTarget();
    const std::vector<std::string> surface =
        qltest::wrapperSurface(settings, settings.classPath, "org.quellora.symbol");
    // Compared as sets, because the order in which the classes and methods are read has no meaning
    // here.
    EXPECT_EQ(std::set<std::string>(surface.begin(), surface.end()), expected);
    // The set above drops repeated entries, so the plain count is compared as well to show any
    // that the generated surface holds twice.
    EXPECT_EQ(surface.size(), expected.size());
}

}  // namespace
