// Facts of the PowerPC op table and its cost records: row counts, keys,
// flags and costs as the instruction-set tables of the decoder define them.
#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"
#include "QLDisassemblerPowerPC/QLOpTableEntryPowerPC.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace QLDisassemblerLibPowerPC;

namespace {

// Every helper and test reaches the rows through this function, so no test depends on another
// having run init() first. init() therefore runs many times in one process, and callers keep row
// pointers and references across those calls; this only works if a repeated init() leaves the
// vector's elements where they are.
const std::vector<QLOpTableEntryPowerPC>& Table() {
    QLOpTableEntryPowerPC::init();
    return QLOpTableEntryPowerPC::opTableVector_;
}

// Splits on any whitespace, so the adjacent string literals in the lists below must end in a space
// before the next literal starts. Without it the last and first mnemonics would fuse into one word
// that matches no row. A trailing dot stays part of its word: "stdcx. sld" gives "stdcx." and
// "sld".
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// All rows carrying `mnemonic` (the MD-form rotates and sradi have two).
std::vector<const QLOpTableEntryPowerPC*> Rows(const std::string& mnemonic) {
    // The pointers refer to elements of the static table, not to copies, so they stay usable after
    // this function returns. They come out in table order, which is ascending key order, and an
    // unknown mnemonic yields an empty vector rather than an error.
    std::vector<const QLOpTableEntryPowerPC*> rows;
    for (const QLOpTableEntryPowerPC& row : Table()) {
        if (mnemonic == row.mnemonic_) rows.push_back(&row);
    }
    return rows;
}

// Returns the matching row with the lowest key, so for a mnemonic with two rows, such as rldicl,
// only the first is seen; tests that must cover both use Rows(). An unknown name throws, which
// gtest reports as a failure of the running test, instead of dereferencing an empty vector.
const QLOpTableEntryPowerPC& Row(const std::string& mnemonic) {
    auto rows = Rows(mnemonic);
    if (rows.empty()) throw std::runtime_error("no row " + mnemonic);
    return *rows.front();
}

// Rebuilds the key under which opTableMap_ files a row: primary opcode in the high half, extended
// opcode in the low 16 bits. For add, 31 and 266 give 0x1F0000 | 0x10A = 0x1F010A. The extended
// opcode must stay below 65536, or it would spill into the primary part.
int32_t Key(const QLOpTableEntryPowerPC& row) {
    return static_cast<int32_t>((static_cast<uint32_t>(row.primary_) << 16) | row.extended_);
}

// A record counts as default only if all five members match. A record whose figures are -1 but
// whose class is set, such as rfi on the 970 with class 59, is an explicit entry and not a default
// one. Exact float comparison works because -1 is represented exactly.
bool IsDefault(const QLCpuInfoStruct& info) {
    return info.latency == -1.0f && info.throughput == -1.0f && info.secondaryLatency == -1.0f &&
           info.instructionClass == 0 && info.cpuFlags == 0;
}

}  // namespace

TEST(PowerPCOpTable, RowCountKeysAndRowZero) {
    const auto& table = Table();
    ASSERT_EQ(table.size(), 440u);
    // Row zero is what getEntry() hands back for words that match no instruction, so it has to be
    // blank: empty mnemonic, no flags, no operands. Its instruction flags of 0 are also how later
    // tests tell it from real rows.
    const QLOpTableEntryPowerPC& zero = table.front();
    EXPECT_EQ(zero.primary_, 0);
    EXPECT_EQ(zero.extended_, 0);
    EXPECT_STREQ(zero.mnemonic_, "");
    EXPECT_EQ(zero.instructionFlags_, 0u);
    EXPECT_EQ(zero.decodeFlags_, 0u);
    for (QLOperandField field : zero.operands_) EXPECT_EQ(field, OPF_NONE);
    // Starts at 1 because each step compares a row with its predecessor. Strictly rising keys
    // prove in one pass that the table is sorted and that no key occurs twice. The same loop
    // demands nonzero instruction flags, which row zero alone may lack.
    for (size_t i = 1; i < table.size(); ++i) {
        EXPECT_LT(Key(table[i - 1]), Key(table[i])) << table[i].mnemonic_;
        EXPECT_NE(table[i].instructionFlags_, 0u) << table[i].mnemonic_;
        EXPECT_LE(strlen(table[i].mnemonic_), 15u);
    }
    // The map must hold pointers to the vector's own elements, not to copies, hence the address
    // comparison. Equal sizes plus one hit per row leave no room for stray map entries. A missing
    // key makes at() throw, which also fails the test.
    EXPECT_EQ(QLOpTableEntryPowerPC::opTableMap_.size(), 440u);
    for (const QLOpTableEntryPowerPC& row : table) EXPECT_EQ(QLOpTableEntryPowerPC::opTableMap_.at(Key(row)), &row);
}

TEST(PowerPCOpTable, RowsPerPrimaryOpcode) {
    std::map<int, int> counts;
    for (const QLOpTableEntryPowerPC& row : Table()) counts[row.primary_]++;
    // The counts in this test add up to the whole table: 394 rows in the nine groups listed one by
    // one, 22 in the list of single rows and 24 for opcodes 32 to 55, together 440. Adding a row
    // means changing its group here as well as the total in the first test.
    EXPECT_EQ(counts[4], 157);
    EXPECT_EQ(counts[31], 165);
    EXPECT_EQ(counts[63], 30);
    EXPECT_EQ(counts[19], 15);
    EXPECT_EQ(counts[59], 11);
    EXPECT_EQ(counts[30], 10);
    EXPECT_EQ(counts[58], 3);
    EXPECT_EQ(counts[62], 2);
    EXPECT_EQ(counts[0], 1);
    // Uses count() because operator[] would insert the key it is asked about, and the check for
    // absence would then disturb the map it inspects.
    for (int primary : {1, 5, 6, 9, 22, 56, 57, 60, 61}) EXPECT_EQ(counts.count(primary), 0u) << primary;
    for (int primary : {2, 3, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 23, 24, 25, 26, 27, 28, 29})
        EXPECT_EQ(counts[primary], 1) << primary;
    for (int primary = 32; primary <= 55; ++primary) EXPECT_EQ(counts[primary], 1) << primary;
}

TEST(PowerPCOpTable, SingleRowPrimaryOpcodes) {
    const std::vector<std::pair<int, const char*>> rows = {
        {2, "tdi"},     {3, "twi"},    {7, "mulli"},  {8, "subfic"}, {10, "cmpli"}, {11, "cmpi"},  {12, "addic"},
        {13, "addic."}, {14, "addi"},  {15, "addis"}, {16, "bc"},    {17, "sc"},    {18, "b"},     {20, "rlwimi"},
        {21, "rlwinm"}, {23, "rlwnm"}, {24, "ori"},   {25, "oris"},  {26, "xori"},  {27, "xoris"}, {28, "andi."},
        {29, "andis."}, {32, "lwz"},   {33, "lwzu"},  {34, "lbz"},   {35, "lbzu"},  {36, "stw"},   {37, "stwu"},
        {38, "stb"},    {39, "stbu"},  {40, "lhz"},   {41, "lhzu"},  {42, "lha"},   {43, "lhau"},  {44, "sth"},
        {45, "sthu"},   {46, "lmw"},   {47, "stmw"},  {48, "lfs"},   {49, "lfsu"},  {50, "lfd"},   {51, "lfdu"},
        {52, "stfs"},   {53, "stfsu"}, {54, "stfd"},  {55, "stfdu"}};
    for (const auto& [primary, mnemonic] : rows) {
        const QLOpTableEntryPowerPC& row = Row(mnemonic);
        EXPECT_EQ(row.primary_, primary) << mnemonic;
        // These opcodes are identified by the primary field alone, so their extended part is 0.
        // The exception is sc, whose word 0x44000002 has the bit of value 2 set; shifted right by
        // one, that gives extended opcode 1.
        EXPECT_EQ(row.extended_, primary == 17 ? 1 : 0) << mnemonic;
    }
}

// The extended opcode has a different width and position per primary opcode. For opcode 31 it
// includes the overflow bit, so addo is add plus 512 (266 + 512 = 778). For opcode 4 it is taken
// from the low bits unshifted and includes the record bit, so vcmpequb. is vcmpequb plus 1024 (6 +
// 1024 = 1030).
TEST(PowerPCOpTable, ExtendedOpcodesOfSampleRows) {
    const std::vector<std::tuple<const char*, int, int>> rows = {
        {"add", 31, 266},   {"addo", 31, 778},   {"vcmpequb", 4, 6}, {"vcmpequb.", 4, 1030}, {"vperm", 4, 43},
        {"mfspr", 31, 339}, {"extsb", 31, 954},  {"extsw", 31, 986}, {"fadd", 63, 21},       {"fmr", 63, 72},
        {"mffs", 63, 583},  {"fnmadds", 59, 31}, {"ldu", 58, 1},     {"stdu", 62, 1},        {"rldcl", 30, 8},
        {"rldcr", 30, 9},   {"bcctr", 19, 528},  {"bclr", 19, 16},   {"dcbz", 31, 1014},     {"vcmpbfp.", 4, 1990}};
    for (const auto& [mnemonic, primary, extended] : rows) {
        const QLOpTableEntryPowerPC& row = Row(mnemonic);
        EXPECT_EQ(row.primary_, primary) << mnemonic;
        EXPECT_EQ(row.extended_, extended) << mnemonic;
    }
    // Each MD-form rotate and sradi has two rows whose keys differ in the low bit.
    for (const char* mnemonic : {"rldicl", "rldicr", "rldic", "rldimi", "sradi"}) {
        // The two rows exist because the top bit of the six-bit shift amount lies next to the
        // extended opcode and becomes the low bit of the key. Both must describe the same
        // instruction, so everything but the key is compared.
        auto pair = Rows(mnemonic);
        // Stops the test here if the count is wrong, since the next lines index both elements.
        ASSERT_EQ(pair.size(), 2u) << mnemonic;
        EXPECT_EQ(Key(*pair[0]) ^ Key(*pair[1]), 1) << mnemonic;
        EXPECT_EQ(pair[0]->instructionFlags_, pair[1]->instructionFlags_);
        EXPECT_EQ(pair[0]->decodeFlags_, pair[1]->decodeFlags_);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(pair[0]->operands_[i], pair[1]->operands_[i]);
        for (int cpu = 0; cpu < 2; ++cpu) {
            EXPECT_EQ(pair[0]->cpuInfo_[cpu].latency, pair[1]->cpuInfo_[cpu].latency);
            EXPECT_EQ(pair[0]->cpuInfo_[cpu].instructionClass, pair[1]->cpuInfo_[cpu].instructionClass);
        }
    }
}

TEST(PowerPCOpTable, OperandFieldsOfSampleRows) {
    using F = std::vector<QLOperandField>;
    // Lists operands in the order the row stores them, which is not always the order of the bits
    // in the word: vmaddfp names VC before VB, and fmul takes its second factor from FRC, not FRB.
    const std::vector<std::pair<const char*, F>> rows = {
        {"mfsrin", {OPF_RT, OPF_RB}},
        {"mfsr", {OPF_RT, OPF_SR}},
        {"vmaddfp", {OPF_VT, OPF_VA, OPF_VC, OPF_VB}},
        {"rlwinm", {OPF_RA, OPF_RS, OPF_SH, OPF_MB, OPF_ME}},
        {"rldicr", {OPF_RA, OPF_RS, OPF_SH6, OPF_ME6}},
        {"cmpli", {OPF_CRFD, OPF_L, OPF_RA, OPF_UIMM}},
        {"dcbt", {OPF_RA, OPF_RB, OPF_TH}},
        {"stwcx.", {OPF_RS, OPF_RA, OPF_RB}},
        {"fmul", {OPF_FRT, OPF_FRA, OPF_FRC}},
        {"mtfsf", {OPF_FM, OPF_FRB}},
        {"isync", {}},
    };
    for (const auto& [mnemonic, fields] : rows) {
        const QLOpTableEntryPowerPC& row = Row(mnemonic);
        // Checks all five slots, not just the listed ones, so an extra operand in a row fails too.
        // Slots past the end of the list must be OPF_NONE; the empty list for isync thus requires
        // five empty slots.
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(row.operands_[i], i < fields.size() ? fields[i] : OPF_NONE) << mnemonic << " " << i;
    }
    // Operand kinds that the rows never name: the decoder reads these bits itself.
    std::set<QLOperandField> used;
    // Inserts all five slots of each row, so OPF_NONE lands in the set through the unused ones and
    // counts as a used value below.
    for (const QLOpTableEntryPowerPC& row : Table()) used.insert(std::begin(row.operands_), std::end(row.operands_));
    for (int value = 0; value <= 57; ++value) {
        const auto field = static_cast<QLOperandField>(value);
        const bool unnamed = field == OPF_AA || field == OPF_WORD || field == OPF_LK || field == OPF_OE ||
                             field == OPF_OPCD || field == OPF_RC;
        // The comparison works in both directions: the six unnamed kinds must appear in no row,
        // and every other value from 0 to 57 must appear in at least one. A new enumerator in this
        // range that no row uses would fail here.
        EXPECT_EQ(used.count(field) == 0, unnamed) << value;
    }
    for (int value = 58; value <= 63; ++value) EXPECT_EQ(used.count(static_cast<QLOperandField>(value)), 0u);
}

TEST(PowerPCOpTable, InstructionFlagCounts) {
    // Counts exact flag combinations, not single bits, so a row lands in one bucket only. The
    // eleven buckets add up to 440, and the size check at the end rules out any further
    // combination. The 172 plain vector rows are the 157 of opcode 4 plus 15 loads, stores and
    // stream operations under other opcodes.
    std::map<uint32_t, int> counts;
    for (const QLOpTableEntryPowerPC& row : Table()) counts[row.instructionFlags_]++;
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[I_PPC32 | I_PPC64], 182);
    EXPECT_EQ(counts[I_PPC64], 44);
    EXPECT_EQ(counts[I_OPT | I_PPC32 | I_PPC64], 11);
    EXPECT_EQ(counts[I_VEC], 172);
    EXPECT_EQ(counts[I_VEC | I_CELL], 8);
    EXPECT_EQ(counts[I_PRIV | I_PPC64], 5);
    EXPECT_EQ(counts[I_PRIV | I_OPT | I_PPC64], 5);
    EXPECT_EQ(counts[I_PRIV | I_PPC32 | I_PPC64], 4);
    EXPECT_EQ(counts[I_PRIV | I_PPC32], 4);
    EXPECT_EQ(counts[I_PRIV | I_OPT | I_PPC32 | I_PPC64], 4);
    EXPECT_EQ(counts.size(), 11u);
}

TEST(PowerPCOpTable, InstructionFlagsOfNamedRows) {
    // Names rather than counts, so that two rows swapping flags is caught although the totals
    // above stay equal. The I_PPC64 list is complete: 39 names, five of which have two rows, give
    // the 44 rows counted in the previous test.
    const std::vector<std::pair<uint32_t, const char*>> lists = {
        {I_PPC64,
         "tdi td rldicl rldicr rldic rldimi rldcl rldcr mulhdu mulhd mulld mulldo divdu divd divduo "
         "divdo ldx ldux ldarx lwax lwaux stdx stdux stdcx. sld srd srad sradi cntlzd extsw popcntb "
         "ld ldu lwa std stdu fctid fctidz fcfid"},
        {I_OPT | I_PPC32 | I_PPC64, "eciwx ecowx dcba stfiwx fsqrts fres frsqrtes fsqrt fsel fre frsqrte"},
        {I_VEC,
         "lvsl lvsr lvebx lvehx lvewx lvx lvxl stvebx stvehx stvewx stvx stvxl dst dstst dss vperm "
         "vor vcmpbfp."},
        {I_VEC | I_CELL, "lvlx lvrx lvlxl lvrxl stvlx stvrx stvlxl stvrxl"},
        {I_PRIV | I_PPC64, "rfid hrfid slbmte slbmfev slbmfee"},
        {I_PRIV | I_OPT | I_PPC64, "mtsrd mtsrdin mtmsrd slbie slbia"},
        {I_PRIV | I_PPC32 | I_PPC64, "rfi mfmsr mtmsr dcbi"},
        {I_PRIV | I_PPC32, "mtsr mtsrin mfsr mfsrin"},
        {I_PRIV | I_OPT | I_PPC32 | I_PPC64, "tlbiel tlbie tlbia tlbsync"},
        {I_PPC32 | I_PPC64, "add addo lwz stw b bc sc mfspr mtcrf fadd fmr"},
    };
    for (const auto& [flags, names] : lists) {
        for (const std::string& mnemonic : Split(names)) {
            for (const QLOpTableEntryPowerPC* row : Rows(mnemonic))
                EXPECT_EQ(row->instructionFlags_, flags) << mnemonic;
            // The loop above checks nothing when a mnemonic has no row, so a misspelt or dropped
            // name would pass unnoticed without this line.
            EXPECT_FALSE(Rows(mnemonic).empty()) << mnemonic;
        }
    }
    for (const QLOpTableEntryPowerPC& row : Table()) {
        if (row.primary_ == 4) {
            EXPECT_EQ(row.instructionFlags_, I_VEC) << row.mnemonic_;
        }
    }
}

TEST(PowerPCOpTable, DecodeFlagCounts) {
    std::map<uint32_t, int> counts;
    int extended = 0;
    for (const QLOpTableEntryPowerPC& row : Table()) {
        // Row zero is left out because its decode flags are 0 as well and would raise the last
        // bucket from 175 to 176. The buckets therefore sum to 439, one less than the table size.
        if (row.instructionFlags_ != 0) counts[row.decodeFlags_]++;
        extended += (row.decodeFlags_ & D_EXT_MNE) != 0;
    }
    // Cross-check on the buckets: the six that contain D_EXT_MNE hold 29 + 2 + 1 + 20 + 2 + 1 = 55
    // rows.
    EXPECT_EQ(extended, 55);
    EXPECT_EQ(counts[D_EXT_MNE], 29);
    EXPECT_EQ(counts[D_EXT_MNE | D_RA_ZERO_IS_ZERO], 2);
    EXPECT_EQ(counts[D_EXT_MNE | D_DOT_REQ], 1);
    EXPECT_EQ(counts[D_EXT_MNE | D_DOT], 20);
    EXPECT_EQ(counts[D_EXT_MNE | D_LINK], 2);
    EXPECT_EQ(counts[D_EXT_MNE | D_LINK | D_ABS], 1);
    EXPECT_EQ(counts[D_LINK | D_ABS], 1);
    EXPECT_EQ(counts[D_DOT], 91);
    EXPECT_EQ(counts[D_DOT_REQ], 15);
    EXPECT_EQ(counts[D_DOT_REQ | D_RA_ZERO_IS_ZERO], 2);
    EXPECT_EQ(counts[D_RA_ZERO_IS_ZERO], 69);
    EXPECT_EQ(counts[D_RA_ZERO_IS_ZERO | D_RA_RT_ZERO_INV], 2);
    EXPECT_EQ(counts[D_RA_ZERO_INV], 2);
    EXPECT_EQ(counts[D_UPDATE | D_RA_ZERO_INV], 16);
    EXPECT_EQ(counts[D_UPDATE | D_RA_ZERO_INV | D_RA_EQ_RT_INV], 11);
    EXPECT_EQ(counts[0], 175);
    EXPECT_EQ(counts.size(), 16u);
}

TEST(PowerPCOpTable, DecodeFlagsOfNamedRows) {
    // The groups follow the register rules of the architecture. In plain loads and stores an RA of
    // 0 means the value zero. Update forms write the address back to RA, so RA 0 is invalid, and
    // integer loads additionally forbid RA equal to RT because both would be written. Stores and
    // floating-point loads have no such clash, which is why lfsu sits with stwu and not with lwzu.
    const std::vector<std::pair<uint32_t, const char*>> lists = {
        {D_EXT_MNE,
         "tdi twi td tw vor vnor cmpli cmpi cmp cmpl addic sc crnor crandc crxor crnand crand creqv "
         "crorc cror ori mtmsr mtmsrd tlbiel tlbie mfspr mftb mtspr sync"},
        {D_EXT_MNE | D_RA_ZERO_IS_ZERO, "addi addis"},
        {D_EXT_MNE | D_DOT_REQ, "addic."},
        {D_EXT_MNE | D_DOT,
         "rlwimi rlwinm rlwnm rldicl rldicr rldic rldimi rldcl subfc subf subfco subfo nor "
         "or mtfsb0 mtfsb1"},
        {D_EXT_MNE | D_LINK, "bclr bcctr"},
        {D_EXT_MNE | D_LINK | D_ABS, "bc"},
        {D_LINK | D_ABS, "b"},
        {D_DOT,
         "rldcr addc adde addze addme add addco addeo addzeo addmeo addo subfe subfze subfme subfeo "
         "subfzeo subfmeo neg nego mulhdu mulhwu mulhd mulhw mulld mullw mulldo mullwo divdu divwu divd "
         "divw divduo divwuo divdo divwo and andc eqv xor orc nand cntlzw cntlzd extsh extsb extsw slw "
         "sld srw srd sraw srad srawi sradi fdivs fsubs fadds fsqrts fres fmuls frsqrtes fmsubs fmadds "
         "fnmsubs fnmadds frsp fctiw fctiwz fdiv fsub fadd fsqrt fsel fre fmul frsqrte fmsub fmadd "
         "fnmsub fnmadd fneg fmr mtfsfi fnabs fabs mffs mtfsf fctid fctidz fcfid"},
        {D_DOT_REQ,
         "andi. andis. vcmpequb. vcmpequh. vcmpequw. vcmpeqfp. vcmpgefp. vcmpgtub. vcmpgtuh. "
         "vcmpgtuw. vcmpgtfp. vcmpgtsb. vcmpgtsh. vcmpgtsw. vcmpbfp."},
        {D_DOT_REQ | D_RA_ZERO_IS_ZERO, "stwcx. stdcx."},
        {D_RA_ZERO_IS_ZERO,
         "lwz lbz lhz lha lmw lwarx ldx lwzx lbzx lhzx lwax lhax lwbrx lhbrx ldarx ld lwa "
         "eciwx stw stb sth stmw stdx stwx stbx sthx stwbrx sthbrx stswx stswi std ecowx "
         "lfs lfd lfsx lfdx stfs stfd stfsx stfdx stfiwx lvsl lvsr lvebx lvehx lvewx lvx "
         "lvxl stvebx stvehx stvewx stvx stvxl lvlx lvrx lvlxl lvrxl stvlx stvrx stvlxl "
         "stvrxl dcbst dcbf dcbt dcbtst dcbi dcba dcbz icbi"},
        {D_RA_ZERO_IS_ZERO | D_RA_RT_ZERO_INV, "lswx lswi"},
        {D_RA_ZERO_INV, "dst dstst"},
        {D_UPDATE | D_RA_ZERO_INV,
         "stwu stbu sthu stdu stwux stbux sthux stdux lfsu lfdu lfsux lfdux stfsu "
         "stfdu stfsux stfdux"},
        {D_UPDATE | D_RA_ZERO_INV | D_RA_EQ_RT_INV, "lwzu lbzu lhzu lhau ldu lwzux lbzux lhzux lhaux ldux lwaux"},
        {0,
         "mulli subfic oris xori xoris mcrf mcrfs mcrxr mfcr mtcrf mfmsr mtsr mtsrin mfsr mfsrin mtsrd "
         "mtsrdin rfi rfid hrfid isync eieio tlbia tlbsync slbmte slbie slbia slbmfev slbmfee popcntb dss "
         "fcmpu fcmpo vperm vaddubm"},
    };
    for (const auto& [flags, names] : lists) {
        for (const std::string& mnemonic : Split(names)) {
            auto rows = Rows(mnemonic);
            EXPECT_FALSE(rows.empty()) << mnemonic;
            // Goes through all rows of the name, so the second row of a rotate or of sradi is held
            // to the same flags as the first.
            for (const QLOpTableEntryPowerPC* row : rows) EXPECT_EQ(row->decodeFlags_, flags) << mnemonic;
        }
    }
}

TEST(PowerPCOpTable, LookupEdgeCases) {
    QLOpTableEntryPowerPC::init();
    // Wraps the C string in std::string so that EXPECT_EQ compares the text; two char pointers
    // would be compared by address. The dereference relies on getEntry() returning row zero, not
    // null, for a word without a match.
    auto mnemonicOf = [](uint32_t word) { return std::string(QLOpTableEntryPowerPC::getEntry(word)->mnemonic_); };
    const QLOpTableEntryPowerPC* zero = &Table().front();
    EXPECT_EQ(mnemonicOf(0x7C0802A6), "mfspr");                            // mflr r0
    EXPECT_EQ(mnemonicOf(0x7C000378), "or");                               // or r0,r0,r0
    // Setting 0x400 adds 512 to the extended opcode, 444 + 512 = 956. The instruction or has no
    // overflow form, so this bit must not be ignored and the lookup has to end at row zero.
    EXPECT_EQ(QLOpTableEntryPowerPC::getEntry(0x7C000378 | 0x400), zero);  // extended 956
    EXPECT_EQ(mnemonicOf(0x1000002B), "vperm");
    EXPECT_EQ(mnemonicOf(0x10000406), "vcmpequb.");
    EXPECT_EQ(mnemonicOf(0x10000006), "vcmpequb");
    EXPECT_EQ(mnemonicOf(0xFC00002A), "fadd");
    // The A-form arithmetic of opcode 63 keeps a register in the bits above its five-bit opcode.
    // Here 0x7EA >> 1 is 1013, that is 31 in FRC and 21 below it, and 21 is fadd. A lookup with
    // the full ten bits alone would find nothing, whereas fmr in the next line needs all ten to
    // give 72.
    EXPECT_EQ(mnemonicOf(0xFC0007EA), "fadd");  // FRC all ones
    EXPECT_EQ(mnemonicOf(0xFC000090), "fmr");
    EXPECT_EQ(mnemonicOf(0x44000002), "sc");
    EXPECT_EQ(QLOpTableEntryPowerPC::getEntry(0x44000000), zero);
    EXPECT_EQ(QLOpTableEntryPowerPC::getEntry(0x78000000)->extended_, 0);  // rldicl, shift bit 30 clear
    EXPECT_EQ(QLOpTableEntryPowerPC::getEntry(0x78000002)->extended_, 1);  // rldicl, shift bit 30 set
    EXPECT_EQ(mnemonicOf(0x78000002), "rldicl");
    EXPECT_EQ(mnemonicOf(0xE8000001), "ldu");
    // Opcode 58 is told apart by the low two bits, and only 0, 1 and 2 have rows (ld, ldu, lwa),
    // so 3 falls back to row zero.
    EXPECT_EQ(QLOpTableEntryPowerPC::getEntry(0xE8000003), zero);
    EXPECT_EQ(QLOpTableEntryPowerPC::getEntry(0), zero);
    EXPECT_EQ(QLOpTableEntryPowerPC::getEntry(0x7C000000 | (956 << 1)), zero);
    // 954 and 986 lie on either side of the missing 956 in the table, which shows that a near miss
    // neither picks a neighbour nor hides one.
    EXPECT_EQ(mnemonicOf(0x7C000000 | (954 << 1)), "extsb");
    EXPECT_EQ(mnemonicOf(0x7C000000 | (986 << 1)), "extsw");
    for (uint32_t primary : {1u, 5u, 6u, 9u, 22u, 56u, 57u, 60u, 61u})
        EXPECT_EQ(QLOpTableEntryPowerPC::getEntry(primary << 26 | 0x1234), zero) << primary;
}

TEST(PowerPCOpTable, RecordFormsCarryTheirDot) {
    for (const QLOpTableEntryPowerPC& row : Table()) {
        const std::string mnemonic = row.mnemonic_;
        // The empty test must come first: row zero has an empty mnemonic, and back() on an empty
        // string is undefined.
        const bool endsInDot = !mnemonic.empty() && mnemonic.back() == '.';
        // D_DOT_REQ marks instructions that exist only in the recording form, so the dot is part
        // of the stored name. D_DOT marks those where the record bit decides, so the name is
        // stored without it. A row with both would describe a dot that is fixed and optional at
        // once, hence the check that follows.
        EXPECT_EQ(endsInDot, (row.decodeFlags_ & D_DOT_REQ) != 0) << mnemonic;
        if (endsInDot) {
            EXPECT_EQ(row.decodeFlags_ & D_DOT, 0u) << mnemonic;
        }
    }
    EXPECT_EQ(Row("and").decodeFlags_ & (D_DOT | D_DOT_REQ), static_cast<uint32_t>(D_DOT));
    EXPECT_EQ(Row("andi.").decodeFlags_ & (D_DOT | D_DOT_REQ), static_cast<uint32_t>(D_DOT_REQ));
}

TEST(PowerPCOpTable, PrintWritesSeventeenLabelledLines) {
    std::ostringstream out;
    // lwzu is useful here because it sets flags of both kinds. The 17 lines are three for
    // identity, five for instruction flags and nine for decode flags. D_UPDATE is set in this row
    // but has no line of its own, so the expected text does not show it.
    Row("lwzu")._print(out);
    EXPECT_EQ(out.str(),
              "pri: 33\nextend: 0\nmnemonic: lwzu\nI_PRIV: 0\nI_OPT: 0\nI_PPC32: 1\nI_PPC64: 1\nI_VEC: 0\n"
              "D_EXT_MNE: 0\nD_RA_ZERO_INV: 1\nD_RA_EQ_RT_INV: 1\nD_RA_RT_ZERO_INV: 0\nD_RA_ZERO_IS_ZERO: 0\n"
              "D_DOT_REQ: 0\nD_DOT: 0\nD_LINK: 0\nD_ABS: 0\n");
    std::ostringstream words;
    // Flags reach the stream as bool, so the caller's formatting applies: the same output reads 1
    // by default and true under boolalpha. Code that prints them as integers would fail here and
    // still pass the check above.
    words << std::boolalpha;
    Row("bc")._print(words);
    EXPECT_NE(words.str().find("D_LINK: true\nD_ABS: true\n"), std::string::npos);
}

// ---- cost records ----

TEST(PowerPCCostTables, DefaultRowsPerProcessor) {
    // Collects names rather than a count, so a failure shows which row gained or lost its record.
    // Each set holds 13 names including the empty one of row zero, which matches the 427 real
    // records per processor counted further down (440 - 13).
    std::set<std::string> default970;
    std::set<std::string> defaultCell;
    for (const QLOpTableEntryPowerPC& row : Table()) {
        if (IsDefault(row.cpuInfo_[POWERPC_970])) default970.insert(row.mnemonic_);
        if (IsDefault(row.cpuInfo_[CELL_PPU])) defaultCell.insert(row.mnemonic_);
    }
    EXPECT_EQ(default970, (std::set<std::string>{"", "hrfid", "popcntb", "frsqrtes", "fre", "lvlx", "lvrx", "stvlx",
                                                 "stvrx", "lvlxl", "lvrxl", "stvlxl", "stvrxl"}));
    EXPECT_EQ(defaultCell, (std::set<std::string>{"", "rfi", "hrfid", "frsqrtes", "mtsr", "mtsrin", "mfsr", "mfsrin",
                                                  "mtsrdin", "eciwx", "ecowx", "dcbi", "dcba"}));
}

TEST(PowerPCCostTables, ExplicitMinusOneAndZeroRecords) {
    struct Case {
        const char* mnemonic;
        QLProcessorTypePowerPC cpu;
        float figure;
        int32_t instructionClass;
    };
    // Each case gives one figure that latency and throughput share. A figure of -1 with a class is
    // a record that states no timing, and 0 is a record in its own right; neither may be confused
    // with a missing record, whose class is 0.
    const Case cases[] = {
        {"rfi", POWERPC_970, -1.0f, 59},  {"mtsrd", POWERPC_970, -1.0f, 56}, {"mtsrdin", POWERPC_970, -1.0f, 56},
        {"dcbi", POWERPC_970, -1.0f, 49}, {"dcba", POWERPC_970, -1.0f, 44},  {"mtsrd", CELL_PPU, -1.0f, 56},
        {"tlbia", CELL_PPU, -1.0f, 56},   {"isync", POWERPC_970, 0.0f, 55},  {"tlbia", POWERPC_970, 0.0f, 56},
        {"slbia", POWERPC_970, 0.0f, 56}, {"dst", CELL_PPU, 0.0f, 51},       {"dstst", CELL_PPU, 0.0f, 51},
        {"dss", CELL_PPU, 0.0f, 53}};
    for (const Case& c : cases) {
        const QLCpuInfoStruct& info = Row(c.mnemonic).cpuInfo_[c.cpu];
        EXPECT_EQ(info.latency, c.figure) << c.mnemonic;
        EXPECT_EQ(info.throughput, c.figure) << c.mnemonic;
        EXPECT_EQ(info.instructionClass, c.instructionClass) << c.mnemonic;
    }
    // The counterpart to the first case: the same instruction has an explicit record on one
    // processor and none on the other.
    EXPECT_TRUE(IsDefault(Row("rfi").cpuInfo_[CELL_PPU]));
}

TEST(PowerPCCostTables, TellingRows) {
    struct Case {
        const char* mnemonic;
        int32_t instructionClass;
        float lat970, thr970, sec970;
        uint16_t flags970;
        float latCell, thrCell, secCell;
        uint16_t flagsCell;
    };
    // After the class come four values for the 970 and four for the Cell PPU, each as latency,
    // throughput, secondary latency and flags. So mullw reads: class 2; 5, 5, 8 and 128 on the
    // 970; 9, 9, 0 and 2 on the Cell. The class stands once because both processors must agree on
    // it in these rows.
    const Case cases[] = {{"addi", 1, 2, 1, 0, 0, 2, 1, 0, 0},          {"add", 1, 2, 1, 5, 0, 2, 1, 5, 0},
                          {"adde", 1, 2, 1, 5, 128, 2, 1, 5, 0},        {"addc", 1, 2, 1, 5, 24, 2, 1, 5, 0},
                          {"mullw", 2, 5, 5, 8, 128, 9, 9, 0, 2},       {"mulld", 2, 7, 7, 10, 128, 15, 15, 10, 2},
                          {"divw", 3, 36, 36, 38, 26, 38, 38, 38, 2},   {"divd", 3, 68, 68, 71, 26, 70, 70, 71, 2},
                          {"and", 4, 2, 1, 3, 0, 2, 1, 3, 2},           {"slw", 5, 2, 1, 5, 128, 19, 11, 5, 1},
                          {"rlwinm", 5, 2, 1, 5, 128, 2, 1, 0, 2},      {"cmp", 6, 3, 1, 3, 0, 1, 1, 0, 0},
                          {"fadd", 7, 6, 1, 8, 96, 10, 1, 8, 0},        {"fdiv", 9, 33, 28, 30, 96, 74, 74, 30, 0},
                          {"fsqrt", 10, 40, 35, 42, 96, 84, 84, 42, 0}, {"vaddubm", 16, 2, 1, 0, 0, 4, 1, 0, 0},
                          {"vcmpequb.", 16, 2, 1, 5, 0, 25, 1, 4, 0},   {"vperm", 15, 3, 1, 0, 0, 4, 1, 0, 0},
                          {"vmsumubm", 17, 5, 1, 0, 0, 9, 1, 0, 0},     {"vmaddfp", 18, 8, 1, 0, 0, 12, 1, 0, 0},
                          {"lwz", 25, 3, 1, 0, 0, 2, 1, 0, 0},          {"lwzu", 25, 3, 1, 2, 8, 2, 1, 2, 0},
                          {"lwzux", 25, 3, 1, 4, 1, 2, 1, 2, 0},        {"lha", 23, 5, 1, 0, 8, 27, 11, 0, 1},
                          {"lwarx", 25, 11, 1, 0, 6, 23, 23, 0, 0},     {"stw", 26, 3, 1, 0, 0, 2, 1, 0, 0},
                          {"stwu", 26, 3, 1, 2, 8, 2, 1, 2, 0},         {"stwcx.", 26, 11, 1, 11, 1, 23, 23, 0, 0},
                          {"lmw", 19, 3, 1, 0, 1, 19, 11, 0, 1},        {"bc", 41, 2, 1, 0, 0, 1, 1, 0, 0},
                          {"crxor", 54, 4, 1, 4, 2, 1, 1, 0, 0},        {"sync", 55, 35, 35, 0, 6, 23, 23, 0, 0},
                          {"isync", 55, 0, 0, 0, 6, 23, 23, 0, 0},      {"mfcr", 56, 2, 1, 0, 1, 34, 34, 0, 1},
                          {"mtcrf", 56, 3, 1, 0, 1, 11, 11, 0, 1},      {"mfspr", 56, 3, 1, 0, 2, 3, 3, 0, 0},
                          {"mftb", 56, 10, 10, 0, 0, 40, 40, 0, 0},     {"dst", 51, 10, 1, 0, 14, 0, 0, 0, 0},
                          {"dcbz", 46, 3, 1, 0, 6, 23, 23, 0, 0}};
    for (const Case& c : cases) {
        const QLOpTableEntryPowerPC& row = Row(c.mnemonic);
        const QLCpuInfoStruct& a = row.cpuInfo_[POWERPC_970];
        const QLCpuInfoStruct& b = row.cpuInfo_[CELL_PPU];
        EXPECT_EQ(a.instructionClass, c.instructionClass) << c.mnemonic;
        EXPECT_EQ(b.instructionClass, c.instructionClass) << c.mnemonic;
        EXPECT_EQ(a.latency, c.lat970) << c.mnemonic;
        EXPECT_EQ(a.throughput, c.thr970) << c.mnemonic;
        EXPECT_EQ(a.secondaryLatency, c.sec970) << c.mnemonic;
        EXPECT_EQ(a.cpuFlags, c.flags970) << c.mnemonic;
        EXPECT_EQ(b.latency, c.latCell) << c.mnemonic;
        EXPECT_EQ(b.throughput, c.thrCell) << c.mnemonic;
        EXPECT_EQ(b.secondaryLatency, c.secCell) << c.mnemonic;
        EXPECT_EQ(b.cpuFlags, c.flagsCell) << c.mnemonic;
    }
}

TEST(PowerPCCostTables, InstructionClasses) {
    // Class 16 is absent from the list because it is verified by count below, and the compares
    // that change class between processors have a loop of their own.
    const std::vector<std::pair<int32_t, const char*>> classes = {
        {1,
         "subfic addic addic. addi addis subfc addc subf neg subfe adde subfze addze subfme addme add subfco "
         "addco subfo nego subfeo addeo subfzeo addzeo subfmeo addmeo addo"},
        {2, "mulli mulhdu mulhwu mulhd mulhw mulld mullw mulldo mullwo"},
        {3, "divdu divwu divd divw divduo divwuo divdo divwo"},
        {4,
         "ori oris xori xoris andi. andis. cntlzw and cntlzd andc nor eqv xor orc or nand srw srd sraw "
         "srad srawi sradi extsh extsb extsw"},
        {5, "rlwimi rlwinm rlwnm rldicl rldicr rldic rldimi rldcl rldcr slw sld"},
        {6, "cmpli cmpi cmp cmpl"},
        {7, "fsubs fadds fsub fadd"},
        {8, "fmuls fmsubs fmadds fnmsubs fnmadds fmul fmsub fmadd fnmsub fnmadd"},
        {9, "fdivs fdiv"},
        {10, "fsqrts fres frsp fsqrt fsel frsqrte mffs"},
        {11, "fctiw fctiwz fctid fctidz fcfid"},
        {12, "fneg fmr fnabs fabs"},
        {13, "mtfsb1 mcrfs mtfsb0 mtfsfi mtfsf"},
        {14, "fcmpu fcmpo"},
        {15,
         "vmrghb vmrghh vmrghw vmrglb vmrglh vmrglw vpkuhum vpkuwum vpkuhus vpkuwus vpkshus vpkswus vpkshss "
         "vpkswss vpkpx vperm vsldoi vspltb vsplth vspltw vspltisb vspltish vspltisw vupkhsb vupkhsh vupklsb "
         "vupklsh vupkhpx vupklpx vslo vsro"},
        {17,
         "vmuloub vmulouh vmulosb vmulosh vmuleub vmuleuh vmulesb vmulesh vmhaddshs vmhraddshs vmladduhm "
         "vmsumubm vmsummbm vmsumuhm vmsumuhs vmsumshm vmsumshs vsum4ubs vsum4shs vsum2sws vsum4sbs vsumsws"},
        {18,
         "vaddfp vsubfp vmaddfp vnmsubfp vrefp vrsqrtefp vexptefp vlogefp vrfin vrfiz vrfip vrfim vcfux vcfsx "
         "vctuxs vctsxs mfvscr mtvscr"},
        {19, "lswx lswi lmw"},
        {20, "stswx stswi stmw"},
        {21, "lbzx lbzux lbz lbzu"},
        {22, "stbx stbux stb stbu"},
        {23, "lhzx lhzux lhax lhaux lhbrx lhz lhzu lha lhau"},
        {24, "sthx sthux sthbrx sth sthu"},
        {25, "lwarx lwzx lwzux lwax lwaux lwbrx lwz lwzu lwa"},
        {26, "stwcx. stwx stwux stwbrx stw stwu"},
        {27, "ldx ldux ldarx ld ldu"},
        {28, "stdx stdux stdcx. std stdu"},
        {29, "lfsx lfsux lfs lfsu"},
        {30, "stfsx stfsux stfiwx stfs stfsu"},
        {31, "lfdx lfdux lfd lfdu"},
        {32, "stfdx stfdux stfd stfdu"},
        {33, "lvx lvxl"},
        {34, "stvx stvxl"},
        {35, "lvewx"},
        {36, "stvewx"},
        {37, "lvehx"},
        {38, "stvehx"},
        {39, "lvebx"},
        {40, "stvebx"},
        {41, "bc bclr bcctr"},
        {42, "b"},
        {43, "dcbt"},
        {45, "dcbf"},
        {46, "dcbz"},
        {47, "dcbst"},
        {48, "dcbtst"},
        {50, "icbi"},
        {51, "dst dstst"},
        {53, "dss"},
        {54, "mcrf crnor crandc crxor crnand crand creqv crorc cror"},
        {55, "isync tlbsync sync eieio"},
        {56,
         "mfcr mtcrf mcrxr mfmsr mtmsr mtmsrd mfspr mtspr mftb mtsrd tlbiel tlbie tlbia slbmte slbie slbia "
         "slbmfev slbmfee"},
        {57, "tdi twi tw td"},
        {58, "sc"},
        {59, "rfid"}};
    for (const auto& [instructionClass, names] : classes) {
        for (const std::string& mnemonic : Split(names)) {
            auto rows = Rows(mnemonic);
            ASSERT_FALSE(rows.empty()) << mnemonic;
            for (const QLOpTableEntryPowerPC* row : rows) {
                for (int cpu = 0; cpu < 2; ++cpu) {
                    // Names such as rfid or mtsrd are checked wherever they have a record; a
                    // default record has class 0 and would fail against any listed class, so it is
                    // skipped. Missing records are pinned by DefaultRowsPerProcessor instead.
                    if (!IsDefault(row->cpuInfo_[cpu])) {
                        EXPECT_EQ(row->cpuInfo_[cpu].instructionClass, instructionClass) << mnemonic << cpu;
                    }
                }
            }
        }
    }
    // The vector floating-point compares, maximum and minimum: class 18 on the 970, 16 on the Cell PPU.
    for (const std::string& mnemonic : Split("vcmpeqfp vcmpgefp vcmpgtfp vcmpbfp vcmpeqfp. vcmpgefp. vcmpgtfp. "
                                             "vcmpbfp. vmaxfp vminfp")) {
        EXPECT_EQ(Row(mnemonic).cpuInfo_[POWERPC_970].instructionClass, 18) << mnemonic;
        EXPECT_EQ(Row(mnemonic).cpuInfo_[CELL_PPU].instructionClass, 16) << mnemonic;
    }
    std::map<int32_t, int> class16;
    int noClass = 0;
    for (const QLOpTableEntryPowerPC& row : Table()) {
        if (row.instructionFlags_ == 0) continue;
        // The comparison yields a bool that becomes the key 0 or 1, so class16[1] counts the rows
        // of class 16 on the 970 and class16[0] the rest.
        class16[row.cpuInfo_[POWERPC_970].instructionClass == 16]++;
        // Requires class 0 on both processors, so popcntb, which has a record on the Cell only, is
        // not counted.
        if (row.cpuInfo_[POWERPC_970].instructionClass == 0 && row.cpuInfo_[CELL_PPU].instructionClass == 0) noClass++;
        EXPECT_NE(row.cpuInfo_[CELL_PPU].instructionClass, 52);
    }
    EXPECT_EQ(class16[1], 78);  // 76 vector integer rows of opcode 4, lvsl and lvsr
    EXPECT_EQ(noClass, 2);      // hrfid and frsqrtes
    const QLOpTableEntryPowerPC& vcmpgtfp = Row("vcmpgtfp");
    EXPECT_EQ(vcmpgtfp.cpuInfo_[POWERPC_970].latency, 1.0f);
    EXPECT_EQ(vcmpgtfp.cpuInfo_[POWERPC_970].throughput, 1.0f);
    EXPECT_EQ(vcmpgtfp.cpuInfo_[CELL_PPU].latency, 4.0f);
    EXPECT_EQ(vcmpgtfp.cpuInfo_[CELL_PPU].throughput, 1.0f);
    // popcntb is left out of the class lists and tested here, as its single record belongs to the
    // Cell PPU; on the 970 it is a default row.
    const QLCpuInfoStruct& popcntb = Row("popcntb").cpuInfo_[CELL_PPU];
    EXPECT_EQ(popcntb.latency, 2.0f);
    EXPECT_EQ(popcntb.throughput, 1.0f);
    EXPECT_EQ(popcntb.secondaryLatency, 3.0f);
    EXPECT_EQ(popcntb.instructionClass, 4);
}

TEST(PowerPCCostTables, RecordCountsFlagsAndFigureRules) {
    const std::set<std::string> compares = {"cmp", "cmpi", "cmpl", "cmpli", "fcmpu", "fcmpo"};
    const std::set<std::string> crOps = {"mcrf",   "mcrxr", "mcrfs", "crnor", "crandc", "crxor",
                                         "crnand", "crand", "creqv", "crorc", "cror"};
    std::set<uint16_t> flags970;
    std::set<uint16_t> flagsCell;
    int records970 = 0;
    int recordsCell = 0;
    int cellVectorSimple = 0;
    for (const QLOpTableEntryPowerPC& row : Table()) {
        const std::string mnemonic = row.mnemonic_;
        const QLCpuInfoStruct& a = row.cpuInfo_[POWERPC_970];
        const QLCpuInfoStruct& b = row.cpuInfo_[CELL_PPU];
        if (!IsDefault(a)) {
            records970++;
            flags970.insert(a.cpuFlags);
            EXPECT_LE(a.throughput, a.latency) << mnemonic;
            // A second result, be it a condition field or the updated base register, needs a
            // secondary latency on the 970, and nothing else may have one. Thus lwz has 0 but lwzu
            // has 2. The compares and condition-register operations are listed by name because no
            // decode flag marks them. It also follows that the 970 records with figures of -1 have
            // a secondary latency of 0.
            const bool writesMore = (row.decodeFlags_ & (D_DOT | D_DOT_REQ | D_UPDATE)) != 0 ||
                                    compares.count(mnemonic) || crOps.count(mnemonic);
            EXPECT_EQ(a.secondaryLatency != 0.0f, writesMore) << mnemonic;
            // Class 3 holds the integer divides, which block their unit until done, so no second
            // one can start earlier: divw on the 970 has 36 for both figures.
            if (a.instructionClass == 3) {
                EXPECT_EQ(a.throughput, a.latency) << mnemonic;
            }
        }
        if (!IsDefault(b)) {
            recordsCell++;
            flagsCell.insert(b.cpuFlags);
            EXPECT_LE(b.throughput, b.latency) << mnemonic;
            if (b.instructionClass == 3) {
                EXPECT_EQ(b.throughput, b.latency) << mnemonic;
            }
            // Counts rows with one exact record, the usual one for vector integer work on the
            // Cell, as in vaddubm. The record compare vcmpequb. has class 16 too but a latency of
            // 25, so it does not count.
            if (b.latency == 4.0f && b.throughput == 1.0f && b.secondaryLatency == 0.0f && b.instructionClass == 16 &&
                b.cpuFlags == 0)
                cellVectorSimple++;
        }
    }
    EXPECT_EQ(records970, 427);
    EXPECT_EQ(recordsCell, 427);
    EXPECT_EQ(cellVectorSimple, 73);
    EXPECT_EQ(flags970, (std::set<uint16_t>{0, 1, 2, 6, 7, 8, 9, 14, 24, 26, 96, 128}));
    EXPECT_EQ(flagsCell, (std::set<uint16_t>{0, 1, 2}));
    // The rule for secondary latencies holds for the 970 only. On the Cell these three plain loads
    // have one although they neither update a register nor set a condition, and mullw has none
    // although it has a recording form.
    for (const char* mnemonic : {"ldx", "lwzx", "lwbrx"})
        EXPECT_EQ(Row(mnemonic).cpuInfo_[CELL_PPU].secondaryLatency, 5.0f) << mnemonic;
}

TEST(PowerPCCostTables, SetCpuInfoIgnoresUnknownOpcodes) {
    QLOpTableEntryPowerPC::init();
    // A copy, not a reference, so it still shows row zero as it was before the call.
    const auto before = Table().front().cpuInfo_[POWERPC_970];
    // Primary opcode 1 has no row, so the call must change nothing. The value 9 serves as a marker
    // because no 970 record has that latency. The loop includes row zero, so a setter that fell
    // back to it, as the lookup does, would be noticed. The table is shared by all tests in the
    // process, and a stray write would carry over into them.
    QLOpTableEntryPowerPC::_setCpuInfo(QLCpuInfoStruct{9.0f, 9.0f, 9.0f, 9, 9}, POWERPC_970, 1, 0);
    for (const QLOpTableEntryPowerPC& row : Table())
        EXPECT_NE(row.cpuInfo_[POWERPC_970].latency, 9.0f) << row.mnemonic_;
    EXPECT_TRUE(IsDefault(before));
}
