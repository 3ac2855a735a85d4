// The PowerPC scavenger: hand-made big-endian words for every edge of the two
// searches, and stripped compiled code (ppc32 and ppc64, -O0, static
// functions) whose starts and ends equal the searches' rules applied to
// llvm-objdump's listing of the unstripped copy. Two threads scavenge two
// sections at once (run it under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "Dwarf1Fixtures.h"
#include "ElfTestSupport.h"
#include "LogCapture.h"
#include "QLCore/QLDataExtractor.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLSymbol/QLSymbolScavenger.h"
#include "QLSymbolScavengerPowerPC.h"
#include "QLTestSupport.h"
#include "TableReader.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

const unsigned long kCodeAddress = 0x10000000;

// The two searches, reachable from the test.
class Probe : public QLSymbolScavengerPowerPC {
public:
    using QLSymbolScavengerPowerPC::_findSymbolEnd;
    using QLSymbolScavengerPowerPC::_findSymbolStart;
};

// A big-endian image whose .text holds the given words, read on this
// little-endian host with swapping.
class BigEndianReader : public TableReader {
public:
    BigEndianReader(const QLModuleId& id, const std::string& path, const void* data, unsigned long size)
        : TableReader(id, path, data, size) {
        needSwap_ = QLDataExtractor::hostByteOrder() == QLDataExtractor::LittleEndian;
    }
};

struct Words {
    std::vector<unsigned char> image;
    boost::shared_ptr<BigEndianReader> reader;
    int text = -1;

    Words(const std::string& path, const std::vector<uint32_t>& words, std::size_t tail = 0) {
        const QLArchitecture architecture = QLArchitecturePPC;
        for (uint32_t word : words)
            for (int shift = 24; shift >= 0; shift -= 8) image.push_back(static_cast<unsigned char>(word >> shift));
        // Bytes of a word cut by the section's end.
        for (std::size_t i = 0; i < tail; ++i) image.push_back(static_cast<unsigned char>(0x38 + i));
        reader.reset(new BigEndianReader(ModuleId(path, architecture), path, image.data(), image.size()));
        text = reader->addSection(".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE,
                                  QLRange<unsigned long>(kCodeAddress, image.size()),
                                  QLRange<long>(0, long(image.size())));
    }
    QLSection& section() const { return *reader->sections()[std::size_t(text)]; }
    void symbol(const QLRange<int>& range) {
        section().mutableSymbolMap().setValueForRange(MakeSymbol(SymbolId(reader->moduleId(), text, range.location())),
                                                      range);
    }
};

const uint32_t LI = 0x38600000;      // li r3, 0
const uint32_t BLR = 0x4E800020;     // blr
const uint32_t BLRL = 0x4E800021;    // blrl
const uint32_t BEQLR = 0x4D820020;   // beqlr
const uint32_t B = 0x48000008;       // b .+8
const uint32_t BNE = 0x40820008;     // bne .+8
const uint32_t STWU = 0x9421FFF0;    // stwu r1, -16(r1)
const uint32_t STDU = 0xF821FF91;    // stdu r1, -112(r1)
const uint32_t STW = 0x90010014;     // stw r0, 20(r1): no frame store
const uint32_t MFLR = 0x7C0802A6;    // mflr r0
const uint32_t MFLR12 = 0x7D8802A6;  // mflr r12
const uint32_t BAD = 0x00000000;     // not an instruction

}  // namespace

TEST(SymbolScavengerPowerPC, OneScavengerForTheFamily) {
    const QLSymbolScavenger* ppc = QLSymbolScavenger::symbolScavengerForArchitecture(QLArchitecturePPC).get();
    ASSERT_TRUE(ppc);
    EXPECT_TRUE(dynamic_cast<const QLSymbolScavengerPowerPC*>(ppc));
    EXPECT_EQ(QLSymbolScavenger::symbolScavengerForArchitecture(QLArchitecturePPC64).get(), ppc);
    EXPECT_EQ(QLSymbolScavenger::symbolScavengerForArchitecture(QLArchitectureSPU).get(), ppc);
    EXPECT_NE(QLSymbolScavenger::symbolScavengerForArchitecture(QLArchitectureX86_64).get(), ppc);
}

TEST(SymbolScavengerPowerPC, HandMadeWordsLikeTheSearchesSay) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        std::vector<QLRange<int>> symbols;  // already in the section's map
        int offset;
        int start;  // -1: not found
        int end;    // -1: not found
    };
    const Case cases[] = {
        {"between two returns", {LI, BLR, LI, LI, BLR, LI}, {}, 12, 8, 20},
        {"at the return", {LI, BLR, LI, LI, BLR, LI}, {}, 16, 8, 20},
        {"return with the link bit", {LI, BLRL, LI, LI, BLRL}, {}, 12, 8, 20},
        {"conditional return", {LI, BEQLR, LI, BEQLR}, {}, 8, 8, 16},
        // An undecodable word behind a branch is a literal of the function;
        // behind anything else it ends the function.
        {"bad word after b", {BLR, LI, B, BAD, LI, BLR}, {}, 4, 4, 24},
        {"bad word after bne", {BLR, LI, BNE, BAD, LI, BLR}, {}, 4, 4, 24},
        {"bad word after li", {BLR, LI, LI, BAD, LI, BLR}, {}, 4, 4, 12},
        // The start search passes over undecodable words.
        {"bad word before", {BLR, BAD, LI, LI, BLR}, {}, 12, 4, 20},
        // The next function's prologue before any return: the end is 4 bytes
        // before the later of the pair, in either order and with any
        // register; the start search from behind stops at the later one.
        {"frame store, then move", {BLR, LI, LI, STWU, MFLR, LI, BLR}, {}, 4, 4, 12},
        {"move, then frame store", {BLR, LI, MFLR12, LI, STDU, LI, BLR}, {}, 4, 4, 12},
        {"start after a prologue", {BLR, LI, STWU, MFLR, LI, LI, BLR}, {}, 20, 12, 28},
        // A pair farther apart than 15 bytes is no prologue.
        {"pair too far apart", {BLR, STWU, LI, LI, LI, MFLR, LI, BLR}, {}, 24, 4, 32},
        // A store at a positive displacement sets up no frame.
        {"store without a frame", {BLR, LI, STW, MFLR, LI, BLR}, {}, 4, 4, 24},
        // No boundary up to the next symbol, or up to the section's end.
        {"next symbol", {BLR, LI, LI, LI, LI}, {QLRange<int>(12, 8)}, 4, 4, 12},
        {"section end", {BLR, LI, LI, LI}, {}, 4, 4, 16},
        // Nothing before the offset, or no boundary between the previous
        // symbol's start and the offset.
        {"first word", {LI, LI, BLR}, {}, 0, -1, 12},
        // Words at another alignment: the first (00 38 60 00) does not
        // decode and ends the function where it stands.
        {"less than a word in", {LI, LI, BLR}, {}, 3, -1, 3},
        {"no boundary before", {LI, LI, LI, BLR, LI, LI, BLR}, {QLRange<int>(4, 4)}, 12, -1, 16},
        // A start inside the previous symbol is raised to its end.
        {"raised to the previous end", {LI, BLR, LI, LI, LI, BLR}, {QLRange<int>(0, 12)}, 16, 12, 24},
    };
    const Probe probe;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Words words("/usr/lib/libppcwords" + std::to_string(index++) + ".so", c.words);
        for (const QLRange<int>& symbol : c.symbols) words.symbol(symbol);
        int start = 7;
        int end = 7;
        EXPECT_EQ(probe._findSymbolStart(words.section(), c.offset, start, false), c.start != -1);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(probe._findSymbolEnd(words.section(), c.offset, end, false), c.end != -1);
        EXPECT_EQ(end, c.end);
        // The common search with the same answers.
        QLRange<int> range(7, 7);
        const bool found = c.start != -1 && c.end > c.start;
        EXPECT_EQ(QLSymbolScavenger::symbolScavengerForArchitecture(QLArchitecturePPC)
                      ->scavengeSymbolOffsetRange(words.section(), c.offset, range, false),
                  found);
        EXPECT_EQ(range, found ? QLRange<int>(c.start, c.end - c.start) : QLRange<int>(0, 0));
    }
}

// The end search never reads a word cut by the section's end (the image
// ends with the section, so a read past it is one past the image too): the
// walk stops before it.
TEST(SymbolScavengerPowerPC, WordsCutByTheSectionEndAreNotRead) {
    Words words("/usr/lib/libppccut.so", {BLR, LI, LI}, 2);
    ASSERT_EQ(words.image.size(), 14u);
    const Probe probe;
    int end = 7;
    EXPECT_TRUE(probe._findSymbolEnd(words.section(), 4, end, false));
    EXPECT_EQ(end, 12);
    int start = 7;
    EXPECT_TRUE(probe._findSymbolStart(words.section(), 12, start, false));
    EXPECT_EQ(start, 4);
}

TEST(SymbolScavengerPowerPC, WordListing) {
    Words words("/usr/lib/libppclisted.so", {STWU, BAD});
    const QLSymbolScavengerPowerPC scavenger;
    qltest::LogSwitches switches;
    _QLPrintMessage = true;
    testing::internal::CaptureStdout();
    int64_t offset = 0;
    scavenger._dumpDisasm(words.section(), offset);
    offset = 4;
    scavenger._dumpDisasm(words.section(), offset);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "0x10000000 stwu r1,-16(r1)\n0x10000004 ILLEGAL\n");
    for (int64_t bad : {int64_t(-4), int64_t(8)}) {
        const std::string log = qltest::LogCapture::during([&] { scavenger._dumpDisasm(words.section(), bad); });
        EXPECT_NE(log.find("illegal section offset " + std::string(bad < 0 ? "0xfffffffffffffffc" : "       0x8") +
                           " out of range [         0,        0x8)"),
                  std::string::npos)
            << log;
    }
}

namespace {

// One instruction of llvm-objdump's listing.
struct Listed {
    long offset;  // in .text
    std::string mnemonic;
    std::vector<std::string> operands;
    bool invalid;
};

// The listing of .text, with section offsets.
std::vector<Listed> Listing(const std::string& path, unsigned long textAddress) {
    std::vector<Listed> listing;
    const qltest::CommandResult r = qltest::runCommand({"llvm-objdump", "-d", "-j", ".text", path});
    static const std::regex row("^ +([0-9a-f]+):\\s+(?:[0-9a-f]{2} ){4}\\s*(\\S+)\\s*(.*)$");
    for (const std::string& line : qltest::lines(r.out)) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        Listed listed;
        listed.offset = long(std::stoul(m[1], nullptr, 16) - textAddress);
        listed.mnemonic = m[2];
        listed.invalid = listed.mnemonic == "<unknown>";
        std::string operands = m[3];
        std::size_t at = 0;
        while (!operands.empty() && at != std::string::npos) {
            const std::size_t comma = operands.find(',', at);
            listed.operands.push_back(
                qltest::trimmed(operands.substr(at, comma == std::string::npos ? comma : comma - at)));
            at = comma == std::string::npos ? comma : comma + 1;
        }
        listing.push_back(listed);
    }
    return listing;
}

enum Kind { MOVE, RETURN, FRAME, OTHER, INVALID };

// The listing's words as the searches see them: mflr, returns through the
// link register, stores of r1 at a negative displacement from r1.
Kind KindOf(const Listed& listed) {
    if (listed.invalid) return INVALID;
    static const std::regex toLinkRegister("^b[a-z]*lrl?[+-]?$");
    if (listed.mnemonic == "mflr") return MOVE;
    if (std::regex_match(listed.mnemonic, toLinkRegister)) return RETURN;
    static const std::regex frameStore("^st[wd]u?x?$");
    if (std::regex_match(listed.mnemonic, frameStore) && listed.operands.size() == 2 && listed.operands[0] == "1" &&
        listed.operands[1].rfind("-", 0) == 0 && listed.operands[1].find("(1)") != std::string::npos)
        return FRAME;
    return OTHER;
}

int Later(int move, int frame) {
    if (move == -1 || frame == -1) return -1;
    if (move < frame && frame - move <= 15) return frame;
    if (frame < move && move - frame <= 15) return move;
    return -1;
}

// The searches' rules over the listing of a section without symbols.
int ReferenceEnd(const std::map<long, Listed>& words, long size, int offset) {
    int end = -1, move = -1, frame = -1;
    bool afterBranch = false;
    long p = offset;
    for (; p + 4 <= size; p += 4) {
        const auto found = words.find(p);
        const Kind kind = found == words.end() ? INVALID : KindOf(found->second);
        if (kind == INVALID) {
            if (!afterBranch) end = int(p);
        } else {
            if (kind == MOVE) move = int(p);
            if (kind == RETURN) end = int(p) + 4;
            if (kind == FRAME) frame = int(p);
            afterBranch = found->second.mnemonic[0] == 'b';
        }
        if (end == -1 && Later(move, frame) != -1) end = Later(move, frame) - 4;
        if (end != -1) return end;
    }
    return p > offset ? int(p) : -1;
}

int ReferenceStart(const std::map<long, Listed>& words, int offset) {
    int move = -1, frame = -1;
    for (long p = offset - 4; p >= 0; p -= 4) {
        const auto found = words.find(p);
        const Kind kind = found == words.end() ? INVALID : KindOf(found->second);
        if (kind == MOVE) move = int(p);
        if (kind == RETURN) return int(p) + 4;
        if (kind == FRAME) frame = int(p);
        if (Later(move, frame) != -1) return Later(move, frame);
    }
    return -1;
}

const char* const kScavengedSource =
    "#define U __attribute__((used, noinline)) static\n"
    "U int quell_leaf(int x) { return x * 3 + 1; }\n"
    "U int quell_loop(int x) { int s = 0; for (int i = 0; i < x; ++i) s += quell_leaf(i); return s; }\n"
    "U int quell_call(int x) { return quell_loop(x) + quell_leaf(x - 1); }\n"
    "U long quell_wide(long a, long b) { long c = a * b; if (c > 10) c = quell_call((int)c); return c - a; }\n"
    "U int quell_last(int x) { return quell_wide(x, x + 1) > 3 ? quell_call(x) : quell_leaf(x); }\n";

// A stripped image of `kind`, its unstripped original's listing and functions,
// and the asked offsets with the reference answers.
struct Scavenged {
    LinkedImage image;
    std::string stripped;
    boost::shared_ptr<QLModule> module;
    boost::shared_ptr<QLSection> text;
    struct Ask {
        int offset;
        int start;
        int end;
    };
    std::vector<Ask> asks;

    std::string build(const std::string& kind, const std::string& dir) {
        const std::string why =
            BuildLinkedImage(kind, dir, "libscavenged_" + kind + ".so", kScavengedSource, {"-O0"}, "quell_", image);
        if (!why.empty()) return why;
        if (!qltest::missingTool("llvm-objdump", "llvm").empty()) return qltest::missingTool("llvm-objdump", "llvm");
        stripped = dir + "/stripped_" + kind + ".so";
        const qltest::CommandResult r =
            qltest::runCommand({"powerpc-linux-gnu-objcopy", "--strip-all", image.path, stripped});
        if (r.status != 0) return "strip failed: " + r.err;
        module = openModule(stripped);
        if (!module) return "cannot open " + stripped;
        for (const boost::shared_ptr<QLSection>& section : module->sections())
            if (section->name() == ".text") text = section;
        if (!text) return "no .text in " + stripped;
        const unsigned long address = text->addressRange().location();
        const long size = text->fileOffsetRange().length();
        std::map<long, Listed> words;
        for (const Listed& listed : Listing(image.path, address)) words[listed.offset] = listed;
        if (words.empty()) return "no listing of " + image.path;
        for (const auto& function : image.functions) {
            const int start = int(function.second.first - address);
            const int last = start + int(function.second.second) - 4;
            for (int offset : {start, start + 4, (start + last) / 2 & ~3, last})
                asks.push_back(Ask{offset, ReferenceStart(words, offset), ReferenceEnd(words, size, offset)});
        }
        return std::string();
    }
};

// Built once per test program.
Scavenged& ScavengedImage(const std::string& kind, std::string& skip) {
    static qltest::TempDir dir;
    static std::map<std::string, std::pair<Scavenged, std::string>> built;
    auto found = built.find(kind);
    if (found == built.end()) {
        Scavenged scavenged;
        const std::string why = scavenged.build(kind, dir.path());
        found = built.emplace(kind, std::make_pair(scavenged, why)).first;
    }
    skip = found->second.second;
    return found->second.first;
}

class ScavengedImages : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(ScavengedImages, StartsAndEndsFollowTheListing) {
    std::string skip;
    Scavenged& scavenged = ScavengedImage(GetParam(), skip);
    QLTEST_SKIP_IF(skip);
    ASSERT_EQ(scavenged.image.functions.size(), 5u);
    // The code is what objdump says it is: some functions end in a return
    // that the searches find.
    const Probe probe;
    int withRange = 0;
    for (const Scavenged::Ask& ask : scavenged.asks) {
        SCOPED_TRACE("offset 0x" + Text(std::hex) + Text(ask.offset));
        int start = 7;
        int end = 7;
        EXPECT_EQ(probe._findSymbolStart(*scavenged.text, ask.offset, start, false), ask.start != -1);
        EXPECT_EQ(start, ask.start);
        EXPECT_EQ(probe._findSymbolEnd(*scavenged.text, ask.offset, end, false), ask.end != -1);
        EXPECT_EQ(end, ask.end);
        if (ask.start != -1 && ask.end > ask.start) ++withRange;
    }
    EXPECT_GT(withRange, 0);
}

// Two threads scavenge the ppc32 and the ppc64 sections at once, over and
// over; each answer equals the one-thread answer.
TEST(SymbolScavengerPowerPC, TwoThreadsTwoSections) {
    std::string skip;
    Scavenged& ppc32 = ScavengedImage("ppc32", skip);
    QLTEST_SKIP_IF(skip);
    Scavenged& ppc64 = ScavengedImage("ppc64", skip);
    QLTEST_SKIP_IF(skip);
    const QLSymbolScavenger& scavenger = *QLSymbolScavenger::symbolScavengerForArchitecture(QLArchitecturePPC);
    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};
    auto run = [&](const Scavenged& scavenged) {
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < 50; ++round) {
            for (const Scavenged::Ask& ask : scavenged.asks) {
                QLRange<int> range;
                const bool found = scavenger.scavengeSymbolOffsetRange(*scavenged.text, ask.offset, range, false);
                const bool expected = ask.start != -1 && ask.end > ask.start;
                if (found != expected || (found && range != QLRange<int>(ask.start, ask.end - ask.start))) ++mismatches;
            }
        }
    };
    std::thread first(run, std::cref(ppc32));
    std::thread second(run, std::cref(ppc64));
    go = true;
    first.join();
    second.join();
    EXPECT_EQ(mismatches.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Images, ScavengedImages, testing::Values("ppc32", "ppc64"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
