// The x86 scavenger: function extents found by decoding hand-made code
// (every edge of the searches) and compiled code compared with nm and
// objdump. The code of the hand-made cases lies in an archive member, so the
// section's bytes stand at its file offset less the member's offset.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "QLSymbol/Elf/QLModuleElf.h"
#include "ElfReference.h"
#include "ElfTestSupport.h"
#include "QLSymbol/QLSymbolScavenger.h"
#include "QLSymbolScavengerX86.h"
#include "QLCore/QLLogging.h"
#include "QLTestSupport.h"
#include "TableReader.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

// Where the hand-made member stands in its file, and where its code stands
// in the member.
const long kMemberOffset = 0x1000;
const long kCodeOffset = 0x20;
const unsigned long kCodeAddress = 0x400000;

std::vector<unsigned char> Bytes(const std::string& hex) {
    std::vector<unsigned char> bytes;
    std::istringstream in(hex);
    std::string byte;
    while (in >> byte) bytes.push_back(static_cast<unsigned char>(std::stoul(byte, nullptr, 16)));
    return bytes;
}

// A member image of header bytes and code, read by a table reader whose
// .text section holds the code.
struct Member {
    std::vector<unsigned char> image;
    boost::shared_ptr<TableReader> reader;
    int text = -1;

    Member(const std::string& path, const std::string& code, QLArchitecture architecture = QLArchitectureX86_64,
           long extra = 0) {
        const std::vector<unsigned char> bytes = Bytes(code);
        image.assign(std::size_t(kCodeOffset), 0);
        image.insert(image.end(), bytes.begin(), bytes.end());
        reader.reset(
            new TableReader(ModuleId(path, architecture), path, image.data(), image.size(), nullptr, kMemberOffset));
        text = reader->addSection(".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE,
                                  QLRange<unsigned long>(kCodeAddress, bytes.size()),
                                  QLRange<long>(kMemberOffset + kCodeOffset, long(bytes.size()) + extra));
    }
    QLSection& section() const { return *reader->sections()[std::size_t(text)]; }
    void symbol(const QLRange<int>& range) {
        section().mutableSymbolMap().setValueForRange(MakeSymbol(SymbolId(reader->moduleId(), text, range.location())),
                                                      range);
    }
};

}  // namespace

TEST(SymbolScavenger, ScavengersByArchitecture) {
    const QLSymbolScavenger* x86 = QLSymbolScavenger::symbolScavengerForArchitecture(QLArchitectureX86_64).get();
    ASSERT_TRUE(x86);
    EXPECT_TRUE(dynamic_cast<const QLSymbolScavengerX86*>(x86));
    EXPECT_EQ(QLSymbolScavenger::symbolScavengerForArchitecture(QLArchitectureI386).get(), x86);
    for (QLArchitecture architecture : {QLArchitectureARMv7, QLArchitectureMIPS, QLArchitectureUnknown})
        EXPECT_FALSE(QLSymbolScavenger::symbolScavengerForArchitecture(architecture));
}

TEST(SymbolScavenger, HandMadeCodeLikeTheSearchesSay) {
    struct Case {
        const char* name;
        const char* code;
        std::vector<QLRange<int>> symbols;  // already in the section's map
        int offset;
        bool found;
        QLRange<int> range;
        QLArchitecture architecture;
    };
    // push; ret | nop; nop3 | mov; add; ret | int3; int3
    const char* padded = "55 c3 90 0f 1f 00 48 89 f8 48 83 c0 01 c3 cc cc";
    const Case cases[] = {
        {"inside a function", padded, {}, 9, true, QLRange<int>(6, 8), QLArchitectureX86_64},
        // Only padding between the return and the offset: the function
        // begins with the padding.
        {"at a start behind padding", padded, {}, 6, true, QLRange<int>(2, 12), QLArchitectureX86_64},
        {"first function", padded, {}, 0, false, QLRange<int>(0, 0), QLArchitectureX86_64},
        {"at the section's end", padded, {}, 16, false, QLRange<int>(0, 0), QLArchitectureX86_64},
        {"past the end", padded, {}, 17, false, QLRange<int>(0, 0), QLArchitectureX86_64},
        {"negative", padded, {}, -1, false, QLRange<int>(0, 0), QLArchitectureX86_64},
        // ret | mov; ret | nop; nop2; nop3 | push; ret: padding joins the end.
        {"padding joins",
         "c3 48 89 f8 c3 90 66 90 0f 1f 00 55 c3",
         {},
         1,
         true,
         QLRange<int>(1, 10),
         QLArchitectureX86_64},
        // A breakpoint after the return ends the function there.
        {"breakpoint padding", "c3 48 89 f8 c3 cc 90 c3", {}, 1, true, QLRange<int>(1, 4), QLArchitectureX86_64},
        // The next symbol cuts the end back to its start.
        {"next symbol",
         "c3 48 89 f8 48 89 f8 48 89 f8 c3",
         {QLRange<int>(7, 4)},
         1,
         true,
         QLRange<int>(1, 6),
         QLArchitectureX86_64},
        // No return up to the end of the section: the end is where decoding
        // stopped.
        {"no return", "c3 48 89 f8 48 89 f8", {}, 1, true, QLRange<int>(1, 6), QLArchitectureX86_64},
        // An instruction cut by the section's end is read as single bytes,
        // which the end takes in too.
        {"cut at the end", "c3 48 89 f8 66 0f 1f", {}, 1, true, QLRange<int>(1, 6), QLArchitectureX86_64},
        // ret | nop; nop | mov; mov; ret, with a symbol over 0..5: the start
        // found (3) is raised to that symbol's end.
        {"previous symbol",
         "c3 90 90 48 89 f8 48 89 f8 c3",
         {QLRange<int>(0, 5)},
         6,
         true,
         QLRange<int>(5, 5),
         QLArchitectureX86_64},
        // No return byte between the previous symbol's start and the offset.
        {"no return before", "55 48 89 f8 48 89 f8 c3", {}, 4, false, QLRange<int>(0, 0), QLArchitectureX86_64},
        // A far-return byte inside an immediate: decoding from it finds no
        // return, so the walk goes on to the real return.
        {"far return byte in an immediate",
         "c3 b9 ca 05 00 00 48 89 f8 c3",
         {},
         6,
         true,
         QLRange<int>(1, 9),
         QLArchitectureX86_64},
        // A return byte inside an immediate starts the function behind it:
        // the decoder turns the bytes up to the offset into instructions.
        {"return byte in an immediate",
         "c3 b9 c3 05 00 00 48 89 f8 c3",
         {},
         6,
         true,
         QLRange<int>(3, 7),
         QLArchitectureX86_64},
        // mov rax, imm64 in 64-bit code; dec; mov; push; ret in 32-bit code.
        {"64-bit", "c3 48 b8 11 22 33 44 55 c3 66 77 c3", {}, 1, true, QLRange<int>(1, 11), QLArchitectureX86_64},
        {"32-bit", "c3 48 b8 11 22 33 44 55 c3 66 77 c3", {}, 1, true, QLRange<int>(1, 8), QLArchitectureI386},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Member member("/usr/lib/libscavenged" + std::to_string(index++) + ".a", c.code, c.architecture);
        for (const QLRange<int>& symbol : c.symbols) member.symbol(symbol);
        const QLSymbolScavenger& scavenger = *QLSymbolScavenger::symbolScavengerForArchitecture(c.architecture);
        QLRange<int> range(7, 7);
        EXPECT_EQ(scavenger.scavengeSymbolOffsetRange(member.section(), c.offset, range, false), c.found);
        EXPECT_EQ(range, c.range);
    }
}

TEST(SymbolScavenger, BytesOutsideTheImageAreNeverRead) {
    // The section claims 0x40 bytes more than the image holds.
    Member member("/usr/lib/libshort.a", "c3 48 89 f8 c3", QLArchitectureX86_64, 0x40);
    int count = -1;
    EXPECT_EQ(QLSymbolScavenger::sectionBytes(member.section(), count), nullptr);
    EXPECT_EQ(count, 0);
    QLRange<int> range(7, 7);
    EXPECT_FALSE(QLSymbolScavenger::symbolScavengerForArchitecture(QLArchitectureX86_64)
                     ->scavengeSymbolOffsetRange(member.section(), 1, range, false));
    EXPECT_EQ(range, QLRange<int>(0, 0));
    // Within the image, the bytes are the member's code.
    Member whole("/usr/lib/libwhole.a", "c3 48 89 f8 c3");
    const unsigned char* bytes = QLSymbolScavenger::sectionBytes(whole.section(), count);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(bytes, whole.image.data() + kCodeOffset);
}

// An offset the scavenger found nothing at is found again once the ranges
// around it change, and a section moved in its file is read where it now is.
TEST(SymbolScavenger, AMissIsAskedAgainWhenTheSymbolsAroundItChange) {
    // ret | mov; mov; ret, with a symbol over byte 2: no return byte lies
    // between its end and offset 4, so nothing is found there.
    Member member("/usr/lib/libmissed.a", "c3 48 89 f8 48 89 f8 c3");
    member.symbol(QLRange<int>(2, 1));
    QLSection& section = member.section();
    for (int ask = 0; ask < 2; ++ask) {
        QLRange<int> range(7, 7);
        EXPECT_FALSE(section.symbolAtSectionOffset(4, range, true)) << ask;
        EXPECT_EQ(range, QLRange<int>(0, 0));
    }
    section.mutableSymbolMap().clear();
    QLRange<int> range;
    const boost::shared_ptr<QLSymbol> found = section.symbolAtSectionOffset(4, range, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->visibility(), QLSymbol::QLSymbolVisibilityScavenged);
    EXPECT_EQ(range, QLRange<int>(1, 7));

    // The same bytes with the section starting two bytes into them: no
    // return byte lies before offset 4; moved back, one does.
    Member moved("/usr/lib/libmoved.a", "c3 48 89 f8 48 89 f8 c3");
    QLSection& text = moved.section();
    text.setFileOffsetRange(QLRange<long>(kMemberOffset + kCodeOffset + 2, 6));
    EXPECT_FALSE(text.symbolAtSectionOffset(4, range, true));
    text.setFileOffsetRange(QLRange<long>(kMemberOffset + kCodeOffset, 8));
    EXPECT_TRUE(text.symbolAtSectionOffset(4, range, true));
    EXPECT_EQ(range, QLRange<int>(1, 7));
}

namespace {

struct EndSearch : QLSymbolScavengerX86 {
    using QLSymbolScavengerX86::_findSymbolEnd;
};

// The C library's code, as its file holds it.
std::vector<unsigned char> LibcText() {
    const std::string libc = qltest::mappedLibrary("libc.so.6");
    std::vector<unsigned char> code;
    if (libc.empty()) return code;
    const std::map<std::string, std::vector<ElfReference::Section>> sections = ElfReference::Sections(libc);
    if (!sections.count("")) return code;
    for (const ElfReference::Section& s : sections.at("")) {
        if (s.name != ".text") continue;
        std::ifstream in(libc, std::ios::binary);
        code.resize(s.size);
        in.seekg(std::streamoff(s.offset));
        in.read(reinterpret_cast<char*>(code.data()), std::streamsize(code.size()));
        if (!in) code.clear();
    }
    return code;
}

std::vector<unsigned char> RandomBytes(std::mt19937& random, std::size_t count) {
    std::vector<unsigned char> bytes(count);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

}  // namespace

// Every plain instruction is read as the decoder reads it: its length, and
// whether it is the decoder's "RET", at every position of the C library's
// code and of random bytes, with windows that end anywhere up to 64 bytes on.
TEST(SymbolScavenger, PlainInstructionsAreReadAsTheDecoderReadsThem) {
    void* library = ::dlopen("libdistorm3.so.3", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << ::dlerror();
    const auto decompose = reinterpret_cast<decltype(&::distorm_decompose64)>(::dlsym(library, "distorm_decompose64"));
    const auto format = reinterpret_cast<decltype(&::distorm_format64)>(::dlsym(library, "distorm_format64"));
    ASSERT_TRUE(decompose && format);
    std::mt19937 random(81);
    const std::vector<unsigned char> libc = LibcText();
    ASSERT_FALSE(libc.empty());
    std::size_t plain = 0, read = 0;
    for (const std::vector<unsigned char>& code : {libc, RandomBytes(random, 1 << 20)}) {
        for (std::size_t at = 0; at < code.size(); ++at) {
            const int left = int(std::min<std::size_t>(code.size() - at, 64));
            const int count = random() % 4 == 0 ? 1 + int(random() % unsigned(left)) : left;
            bool isReturn = true;
            const int length = QLSymbolScavengerX86::plainInstructionLength(code.data() + at, count, isReturn);
            ++read;
            if (length == 0) {
                EXPECT_FALSE(isReturn);
                continue;
            }
            ++plain;
            _CodeInfo info{};
            info.dt = Decode64Bits;
            info.codeOffset = kCodeAddress + at;
            info.code = code.data() + at;
            info.codeLen = count;
            _DInst decoded;
            unsigned int used = 0;
            decompose(&info, &decoded, 1, &used);
            ASSERT_EQ(used, 1u) << at;
            ASSERT_NE(decoded.flags, FLAG_NOT_DECODABLE) << at;
            ASSERT_EQ(length, int(decoded.size)) << "at " << at << " of " << count;
            _DecodedInst text;
            format(&info, &decoded, &text);
            const std::string mnemonic(reinterpret_cast<const char*>(text.mnemonic.p));
            ASSERT_EQ(isReturn, mnemonic == "RET") << "at " << at << ": " << mnemonic;
        }
    }
    // Most compiled code is plain, and so is much of random bytes.
    EXPECT_GT(plain, read / 2);
    ::dlclose(library);
}

// The end search steps over plain instructions without the decoder; the
// debug search lists every batch the decoder reads. Both end every function
// at the same place: from many offsets into the C library's code and into
// random bytes, as 64- and 32-bit code, with and without a symbol a little
// way behind the offset.
TEST(SymbolScavenger, TheEndSearchEndsWhereTheFullListingDoes) {
    std::mt19937 random(76);
    const std::vector<unsigned char> libc = LibcText();
    ASSERT_FALSE(libc.empty());
    const std::vector<unsigned char> noise = RandomBytes(random, 1 << 16);
    qltest::LogSwitches switches;
    _QLPrintMessage = false;
    EndSearch search;
    int index = 0;
    for (const std::vector<unsigned char>* bytes : {&libc, &noise}) {
        for (QLArchitecture architecture : {QLArchitectureX86_64, QLArchitectureI386}) {
            const std::string path = "/usr/lib/libends" + std::to_string(index++) + ".a";
            TableReader reader(ModuleId(path, architecture), path, bytes->data(), bytes->size());
            const int text = reader.addSection(
                ".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE,
                QLRange<unsigned long>(kCodeAddress, bytes->size()), QLRange<long>(0, long(bytes->size())));
            QLSection& section = *reader.sections()[std::size_t(text)];
            const int size = int(bytes->size());
            for (int ask = 0; ask < 2000; ++ask) {
                const int offset = int(random() % unsigned(size));
                section.mutableSymbolMap().clear();
                const int next = offset + 1 + int(random() % 600);
                if (ask % 2 && next < size)
                    section.mutableSymbolMap().setValueForRange(MakeSymbol(SymbolId(reader.moduleId(), text, next)),
                                                                QLRange<int>(next, 1));
                int fast = -7, listed = -7;
                const bool found = search._findSymbolEnd(section, offset, fast, false);
                ASSERT_EQ(found, search._findSymbolEnd(section, offset, listed, true)) << path << " " << offset;
                ASSERT_EQ(fast, listed) << path << " offset " << offset;
            }
        }
    }
}

TEST(SymbolScavenger, DebugListingPrintsEachBatch) {
    Member member("/usr/lib/liblisted.a", "c3 48 89 f8 c3");
    const QLSymbolScavenger& scavenger = *QLSymbolScavenger::symbolScavengerForArchitecture(QLArchitectureX86_64);
    qltest::LogSwitches switches;
    _QLPrintMessage = true;
    _QLPrintDebug = false;
    testing::internal::CaptureStdout();
    QLRange<int> range;
    EXPECT_TRUE(scavenger.scavengeSymbolOffsetRange(member.section(), 1, range, true));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SUCCESS] decoded 2 instructions\n0x400001 MOV\n0x400004 RET\n"), std::string::npos) << out;
}

// Compiled functions, packed without padding and stripped of their
// symbols: each is found again from any of its instructions.
TEST(SymbolScavenger, CompiledFunctionsLikeNm) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("objdump", "binutils"));
    qltest::TempDir dir;
    // Straight-line functions with one return each, in source order; the
    // first follows a return of this file's own.
    const char* source =
        "#define F(n) __attribute__((noinline)) static int quell_f##n(volatile int* p) "
        "{ int s = *p; s = s * n + *p; return s ^ *p; }\n"
        "F(0) F(1) F(2) F(3) F(4) F(5)\n"
        "int quell_all(volatile int* p) "
        "{ return quell_f0(p) + quell_f1(p) + quell_f2(p) + quell_f3(p) + quell_f4(p) + quell_f5(p); }\n";
    const std::string error =
        ElfTest::CompileObject("gcc",
                               {"-shared", "-fPIC", "-O1", "-fno-toplevel-reorder", "-falign-functions=1",
                                "-fcf-protection=none", "-fno-asynchronous-unwind-tables", "-Wl,--build-id=none"},
                               dir.path(), "libfull.so", source);
    const std::string full = dir.file("libfull.so");
    const std::string stripped = dir.file("libstripped.so");
    ASSERT_EQ(qltest::runCommand({"strip", "--strip-all", full, "-o", stripped}).status, 0);

    // Instruction starts of each function, from objdump.
    std::map<std::string, std::vector<uint64_t>> starts;
    std::string current;
    for (const std::string& line : qltest::lines(qltest::runCommand({"objdump", "-d", "-j", ".text", full}).out)) {
        const size_t open = line.find(" <");
        if (open != std::string::npos && line.back() == ':') {
            current = line.substr(open + 2, line.size() - open - 4);
            continue;
        }
        const size_t colon = line.find(':');
        if (!current.empty() && colon != std::string::npos && line.find('\t') != std::string::npos)
            starts[current].push_back(ElfReference::Hex(qltest::trimmed(line.substr(0, colon))));
    }
    std::map<std::string, ElfReference::Symbol> functions;
    for (const ElfReference::Symbol& s : ElfReference::NmSymbols(full, false))
        if (s.name.rfind("quell_f", 0) == 0) functions[s.name] = s;
    ASSERT_EQ(functions.size(), 6u);

    // Each pass asks a fresh module: from the first instructions, then
    // from one in the middle of each function.
    int checked = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(stripped), QLArchitectureX86_64);
        const QLModuleElf module(id, stripped, 0, "");
        boost::shared_ptr<QLSection> text;
        for (const boost::shared_ptr<QLSection>& section : module.sections())
            if (section && section->name() == ".text") text = section;
        ASSERT_TRUE(text);
        const uint64_t base = text->addressRange().location();
        for (const auto& entry : functions) {
            const ElfReference::Symbol& f = entry.second;
            if (f.name.rfind("quell_f0", 0) == 0) continue;
            const std::vector<uint64_t>& instructions = starts[f.name];
            ASSERT_GE(instructions.size(), 2u) << f.name;
            const uint64_t address = pass == 0 ? instructions.front() : instructions[instructions.size() / 2];
            SCOPED_TRACE(f.name + " at 0x" + std::to_string(address));
            QLRange<int> range;
            const boost::shared_ptr<QLSymbol> symbol = text->symbolAtSectionOffset(int(address - base), range, true);
            ASSERT_TRUE(symbol);
            EXPECT_EQ(symbol->visibility(), QLSymbol::QLSymbolVisibilityScavenged);
            EXPECT_EQ(range, QLRange<int>(int(f.value - base), int(f.size)));
            ++checked;
        }
        QLSymbol::flushRegisteredSymbols();
    }
    EXPECT_EQ(checked, 10);
}
