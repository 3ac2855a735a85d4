// Decoding of single words: plain and simplified texts, invalid forms,
// options, costs and the result record.
#include "PowerPCWords.h"
#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace QLDisassemblerLibPowerPC;
using namespace PowerPCWords;

namespace {

// The outputs of one decode, copied out of the character buffers. The costs start at 99, a value
// no test here expects, so a cost the decoder fails to write shows up as a mismatch.
struct Decoded {
    uint32_t status = 0;
    std::string mnemonic, operands, simplifiedMnemonic, simplifiedOperands;
    float latency = 99.0f, throughput = 99.0f;
    QLDisasmStructPowerPC record;
};

// Keeps one decoder per thread and reuses it from call to call, so a result must not depend on the
// word decoded before. The buffers start uninitialised and are read whatever the status is. Pass
// only processors the decoder accepts: for any other it writes nothing, as
// UnknownProcessorTypeWritesNothing checks, and there would be no text to copy.
Decoded Decode(uint32_t word, uint32_t options = 0, QLProcessorTypePowerPC cpu = POWERPC_970) {
    static thread_local QLDisassemblerPowerPC decoder;
    char mnemonic[32], operands[32], simplifiedMnemonic[32], simplifiedOperands[32];
    Decoded d;
    d.status = decoder.disassemble(word, cpu, options, mnemonic, operands, simplifiedMnemonic, simplifiedOperands,
                                   d.latency, d.throughput, d.record);
    d.mnemonic = mnemonic;
    d.operands = operands;
    d.simplifiedMnemonic = simplifiedMnemonic;
    d.simplifiedOperands = simplifiedOperands;
    return d;
}

// One word with the texts expected from it. A null mnemonic leaves its whole pass unchecked,
// operands included. Where a mnemonic is given, the operands must be given too, as "" when there
// are none, because they are then compared as strings.
struct TextCase {
    const char* what;
    uint32_t word;
    uint32_t options;
    const char* mnemonic;  // plain pass; nullptr: not checked
    const char* operands;
    const char* simplifiedMnemonic;
    const char* simplifiedOperands;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. Without it a failing case would be shown as the raw bytes of the struct instead of its
// label.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.what; }

// Rows that differ only in this option pin down what it changes. For rlwimi with shift 12 and mask
// 20 to 3, the mask wraps and the length is 3 - 20 + 1 = -16: the plain mode keeps rlwimi, 64-bit
// mode prints inslwi r3,r4,-16,20. The option also brings back the registers of an unconditional
// trap, the cr0_LT operand of blr with a hint field, and the + of blr.
const uint32_t M64 = QLDisassemblerPowerPC::OPTION_MODE64;

// The simplified rotates are computed from shift, mask begin and mask end. slwi by 2 needs mask
// end 31 - 2 = 29. extrwi with 28, 24, 31 has length 32 - 24 = 8 and start 28 - 8 = 20. clrlslwi
// with 2, 8, 29 prints 8 + 2 = 10 and 2. insrwi needs shift 32 - (16 + 8) = 8. A left rotate by 16
// stays rotlwi, while 17 becomes rotrwi by 32 - 17 = 15. Options 1, 2 and 4 select hexadecimal for
// conditional branches, plain branches and load or store displacements; there zero prints with a
// minus sign.
const TextCase kTextCases[] = {
    // plain decoding and number forms
    {"mflr r0", Spr(0, 8, 339), 0, "mfspr", "r0,8", "mflr", "r0"},
    {"stwu", D(37, 1, 1, -16), 0, "stwu", "r1,-16(r1)", "stwu", "r1,-16(r1)"},
    {"stwu hex", D(37, 1, 1, -16), 4, "stwu", "r1,-0x0010(r1)", "stwu", "r1,-0x0010(r1)"},
    {"lwz hex zero", D(32, 3, 1, 0), 4, "lwz", "r3,-0x0000(r1)", "lwz", "r3,-0x0000(r1)"},
    {"lwz hex positive", D(32, 3, 3, 8), 4, "lwz", "r3,+0x0008(r3)", nullptr, nullptr},
    {"lwz largest text", D(32, 31, 31, -32768), 4, "lwz", "r31,-0x8000(r31)", nullptr, nullptr},
    {"addi RA 0", D(14, 3, 0, 0), 0, "addi", "r3,0,0", "li", "r3,0"},
    {"lwz base 0", D(32, 3, 0, 8), 0, "lwz", "r3,8(0)", "lwz", "r3,8(0)"},
    {"bc zero", B(12, 2, 0), 0, "bc", "12,2,$-0", "beq", "$-0"},
    {"bc zero hex", B(12, 2, 0), 1, "bc", "12,2,-0x0000", "beq", "-0x0000"},
    {"b hex", I(-16), 2, "b", "-0x00000010", "b", "-0x00000010"},
    {"b relative", I(256), 0, "b", "$+256", "b", "$+256"},
    {"ba", I(256, 1), 0, "ba", "$+256", "ba", "$+256"},
    {"mfocrf", X(31, 3, 0, 0, 19) | 1u << 20 | 255u << 12, 0, "mfocrf", "r3,255", "mfocrf", "r3,255"},
    {"mtocrf", X(31, 3, 0, 0, 144) | 1u << 20 | 128u << 12, 0, "mtocrf", "128,r3", nullptr, nullptr},
    {"mtcrf", X(31, 3, 0, 0, 144) | 255u << 12, 0, "mtcrf", "255,r3", nullptr, nullptr},
    {"dcbt TH 0", X(31, 0, 3, 5, 278), 0, "dcbt", "r3,r5", "dcbt", "r3,r5"},
    {"dcbt TH 1", X(31, 1, 3, 5, 278), 0, "dcbt", "r3,r5,1", "dcbt", "r3,r5,1"},
    {"dcbz RA 0", X(31, 0, 0, 5, 1014), 0, "dcbz", "0,r5", nullptr, nullptr},
    {"dcbzl", X(31, 1, 3, 5, 1014), 0, "dcbzl", "r3,r5", nullptr, nullptr},
    {"dstt", X(31, 16 | 2, 3, 4, 342), 0, "dstt", "r3,r4,2", nullptr, nullptr},
    {"dststt", X(31, 16 | 1, 3, 4, 374), 0, "dststt", "r3,r4,1", nullptr, nullptr},
    {"dss", X(31, 3, 0, 0, 822), 0, "dss", "3", nullptr, nullptr},
    {"dssall", X(31, 16, 0, 0, 822), 0, "dssall", "", "dssall", ""},
    {"add.", X(31, 3, 4, 5, 266, 1), 0, "add.", "r3,r4,r5", "add.", "r3,r4,r5"},
    {"addo", X(31, 3, 4, 5, 778), 0, "addo", "r3,r4,r5", nullptr, nullptr},
    {"rlwinm.", M(21, 4, 3, 5, 6, 7, 1), 0, "rlwinm.", "r3,r4,5,6,7", nullptr, nullptr},
    {"bcla", B(12, 2, 8, 1, 1), 0, "bcla", "12,2,$+8", "beqla", "$+8"},
    {"bclrl", XL(20, 0, 0, 16, 1), 0, "bclrl", "20,0,0", "blrl", ""},
    {"andi.", D(28, 4, 3, 0x10), 0, "andi.", "r3,r4,0x0010", "andi.", "r3,r4,0x0010"},
    {"vcmpequb.", VX(1, 2, 3, 1030), 0, "vcmpequb.", "v1,v2,v3", nullptr, nullptr},
    {"vmaddfp", VA(1, 2, 3, 4, 46), 0, "vmaddfp", "v1,v2,v4,v3", nullptr, nullptr},
    {"vspltisb", VX(1, 0x1F, 0, 780), 0, "vspltisb", "v1,-1", nullptr, nullptr},
    {"vspltw", VX(1, 3, 2, 652), 0, "vspltw", "v1,v2,0x0003", nullptr, nullptr},
    {"mcrfs", X(63, 1 << 2, 3 << 2, 0, 64), 0, "mcrfs", "cr1,3", nullptr, nullptr},
    {"mcrf", XL(1 << 2, 3 << 2, 0, 0), 0, "mcrf", "cr1,cr3", nullptr, nullptr},
    {"mtsr", X(31, 3, 5, 0, 210), 0, "mtsr", "sr5,r3", nullptr, nullptr},
    {"lswi NB 0", X(31, 5, 4, 0, 597), 0, "lswi", "r5,r4,32", nullptr, nullptr},
    {"ld", DS(58, 3, 1, -8, 0), 0, "ld", "r3,-8(r1)", nullptr, nullptr},
    {"std", DS(62, 31, 1, -8, 0), 0, "std", "r31,-8(r1)", nullptr, nullptr},
    {"fmadd", A(63, 1, 2, 3, 4, 29), 0, "fmadd", "f1,f2,f4,f3", nullptr, nullptr},
    {"crand", XL(31, 31, 31, 257), 0, "crand", "31,31,31", "crand", "cr7_SO,cr7_SO,cr7_SO"},
    {"mtfsb1", X(63, 31, 0, 0, 38), 0, "mtfsb1", "31", "mtfsb1", "cr7_SO"},
    // simplified mnemonics
    {"mr", X(31, 4, 10, 4, 444), 0, "or", "r10,r4,r4", "mr", "r10,r4"},
    {"mr.", X(31, 4, 10, 4, 444, 1), 0, "or.", "r10,r4,r4", "mr.", "r10,r4"},
    {"or", X(31, 4, 10, 5, 444), 0, "or", "r10,r4,r5", "or", "r10,r4,r5"},
    {"not", X(31, 4, 10, 4, 124), 0, "nor", "r10,r4,r4", "not", "r10,r4"},
    {"vmr", VX(1, 2, 2, 1156), 0, "vor", "v1,v2,v2", "vmr", "v1,v2"},
    {"vnot", VX(1, 2, 2, 1284), 0, "vnor", "v1,v2,v2", "vnot", "v1,v2"},
    {"nop", D(24, 0, 0, 0), 0, "ori", "r0,r0,0x0000", "nop", ""},
    {"ori", D(24, 0, 0, 1), 0, "ori", "r0,r0,0x0001", "ori", "r0,r0,0x0001"},
    {"li", D(14, 3, 0, -16), 0, "addi", "r3,0,-16", "li", "r3,-16"},
    {"lis", D(15, 3, 0, 0x8000), 0, "addis", "r3,0,-32768", "lis", "r3,-32768"},
    {"subi", D(14, 1, 1, -16), 0, "addi", "r1,r1,-16", "subi", "r1,r1,16"},
    {"subis", D(15, 1, 1, -2), 0, "addis", "r1,r1,-2", "subis", "r1,r1,2"},
    {"addi", D(14, 3, 4, 16), 0, "addi", "r3,r4,16", "addi", "r3,r4,16"},
    {"subic", D(12, 3, 3, -1), 0, "addic", "r3,r3,-1", "subic", "r3,r3,1"},
    {"subic.", D(13, 3, 3, -1), 0, "addic.", "r3,r3,-1", "subic.", "r3,r3,1"},
    {"addic RA 0", D(12, 3, 0, 5), 0, "addic", "r3,r0,5", "addic", "r3,r0,5"},
    {"sub", X(31, 3, 3, 4, 40), 0, "subf", "r3,r3,r4", "sub", "r3,r4,r3"},
    {"subco.", X(31, 3, 3, 4, 520, 1), 0, "subfco.", "r3,r3,r4", "subco.", "r3,r4,r3"},
    {"cmpw", X(31, 0, 4, 3, 0), 0, "cmp", "cr0,0,r4,r3", "cmpw", "r4,r3"},
    {"cmplwi", D(10, 1 << 2, 3, 16), 0, "cmpli", "cr1,0,r3,0x0010", "cmplwi", "cr1,r3,0x0010"},
    {"cmpdi", D(11, 1, 3, 5), 0, "cmpi", "cr0,1,r3,5", "cmpdi", "r3,5"},
    {"cmpld", X(31, 7 << 2 | 1, 4, 3, 32), 0, "cmpl", "cr7,1,r4,r3", "cmpld", "cr7,r4,r3"},
    {"slwi", M(21, 3, 3, 2, 0, 29), 0, "rlwinm", "r3,r3,2,0,29", "slwi", "r3,r3,2"},
    {"clrlwi", M(21, 4, 3, 0, 16, 31), 0, nullptr, nullptr, "clrlwi", "r3,r4,16"},
    {"srwi", M(21, 4, 3, 30, 2, 31), 0, nullptr, nullptr, "srwi", "r3,r4,2"},
    {"clrrwi", M(21, 4, 3, 0, 0, 31), 0, nullptr, nullptr, "clrrwi", "r3,r4,0"},
    {"rotlwi", M(21, 4, 3, 16, 0, 31), 0, nullptr, nullptr, "rotlwi", "r3,r4,16"},
    {"rotrwi", M(21, 4, 3, 17, 0, 31), 0, nullptr, nullptr, "rotrwi", "r3,r4,15"},
    {"clrlslwi", M(21, 4, 3, 2, 8, 29), 0, nullptr, nullptr, "clrlslwi", "r3,r4,10,2"},
    {"extrwi", M(21, 4, 3, 28, 24, 31), 0, nullptr, nullptr, "extrwi", "r3,r4,8,20"},
    {"extlwi", M(21, 4, 3, 8, 0, 15), 0, nullptr, nullptr, "extlwi", "r3,r4,16,8"},
    {"rlwinm no form", M(21, 4, 3, 8, 4, 15), 0, nullptr, nullptr, "rlwinm", "r3,r4,8,4,15"},
    {"rotlw", M(23, 4, 3, 5, 0, 31), 0, "rlwnm", "r3,r4,r5,0,31", "rotlw", "r3,r4,r5"},
    {"inslwi", M(20, 4, 3, 16, 16, 23), 0, "rlwimi", "r3,r4,16,16,23", "inslwi", "r3,r4,8,16"},
    {"insrwi", M(20, 4, 3, 8, 16, 23), 0, nullptr, nullptr, "insrwi", "r3,r4,8,16"},
    {"rlwimi wrap", M(20, 4, 3, 12, 20, 3), 0, nullptr, nullptr, "rlwimi", "r3,r4,12,20,3"},
    {"inslwi wrap 64", M(20, 4, 3, 12, 20, 3), M64, nullptr, nullptr, "inslwi", "r3,r4,-16,20"},
    {"sldi", MD(4, 3, 8, 55, 1), 0, "rldicr", "r3,r4,8,55", "sldi", "r3,r4,8"},
    {"clrldi", MD(4, 3, 0, 32, 0), 0, "rldicl", "r3,r4,0,32", "clrldi", "r3,r4,32"},
    {"srdi", MD(4, 3, 56, 8, 0), 0, nullptr, nullptr, "srdi", "r3,r4,8"},
    {"rotrdi", MD(4, 3, 40, 0, 0), 0, nullptr, nullptr, "rotrdi", "r3,r4,24"},
    {"extrdi", MD(4, 3, 60, 20, 0), 0, nullptr, nullptr, "extrdi", "r3,r4,44,16"},
    {"clrlsldi", MD(4, 3, 16, 16, 2), 0, "rldic", "r3,r4,16,16", "clrlsldi", "r3,r4,32,16"},
    {"rldic beyond", MD(4, 3, 32, 32, 2), 0, nullptr, nullptr, "rldic", "r3,r4,32,32"},
    {"clrlsldi 64", MD(4, 3, 32, 32, 2), M64, nullptr, nullptr, "clrlsldi", "r3,r4,64,32"},
    {"insrdi", MD(4, 3, 48, 8, 3), 0, nullptr, nullptr, "insrdi", "r3,r4,8,8"},
    {"rotld", X(30, 4, 3, 5, 8), 0, nullptr, nullptr, "rotld", "r3,r4,r5"},
    {"mfxer", Spr(3, 1, 339), 0, "mfspr", "r3,1", "mfxer", "r3"},
    {"mtctr", Spr(0, 9, 467), 0, "mtspr", "9,r0", "mtctr", "r0"},
    {"mfsprg", Spr(3, 273, 339), 0, "mfspr", "r3,273", "mfsprg", "r3,1"},
    {"mtsprg", Spr(4, 275, 467), 0, "mtspr", "275,r4", "mtsprg", "3,r4"},
    {"mfspr 284", Spr(3, 284, 339), 0, nullptr, nullptr, "mfspr", "r3,284"},
    {"mttbl", Spr(3, 284, 467), 0, nullptr, nullptr, "mttbl", "r3"},
    {"mtspr 287", Spr(3, 287, 467), 0, nullptr, nullptr, "mtspr", "287,r3"},
    {"mfpvr", Spr(3, 287, 339), 0, nullptr, nullptr, "mfpvr", "r3"},
    {"crset", XL(6, 6, 6, 289), 0, "creqv", "6,6,6", "crset", "cr1_EQ"},
    {"crclr", XL(6, 6, 6, 193), 0, "crxor", "6,6,6", "crclr", "cr1_EQ"},
    {"crmove", XL(0, 1, 1, 449), 0, "cror", "0,1,1", "crmove", "cr0_LT,cr0_GT"},
    {"crnot", XL(0, 1, 1, 33), 0, "crnor", "0,1,1", "crnot", "cr0_LT,cr0_GT"},
    {"trap", X(31, 31, 0, 0, 4), 0, "tw", "31,r0,r0", "trap", ""},
    {"trap regs", X(31, 31, 3, 4, 4), 0, nullptr, nullptr, "trap", ""},
    {"trap regs 64", X(31, 31, 3, 4, 4), M64, nullptr, nullptr, "trap", "r3,r4"},
    {"tweq", X(31, 4, 3, 4, 4), 0, nullptr, nullptr, "tweq", "r3,r4"},
    {"twlti", D(3, 16, 3, -1), 0, "twi", "16,r3,-1", "twlti", "r3,-1"},
    {"tdnei", D(2, 24, 3, 0), 0, nullptr, nullptr, "tdnei", "r3,0"},
    {"td 31", X(31, 31, 3, 4, 68), 0, nullptr, nullptr, "td", "31,r3,r4"},
    {"tw 3", X(31, 3, 3, 4, 4), 0, nullptr, nullptr, "tw", "3,r3,r4"},
    {"lwsync", X(31, 1, 0, 0, 598), 0, "sync", "1", "lwsync", ""},
    {"ptesync", X(31, 2, 0, 0, 598), 0, nullptr, nullptr, "ptesync", ""},
    {"sync 3", X(31, 3, 0, 0, 598), 0, nullptr, nullptr, "sync", "3"},
    {"mftb", Spr(3, 268, 371), 0, "mftb", "r3,268", "mftb", "r3"},
    {"mftbu", Spr(3, 269, 371), 0, "mftb", "r3,269", "mftbu", "r3"},
    {"sc", 0x44000002, 0, "sc", "0", "sc", ""},
    {"sc 1", 0x44000002 | 1 << 5, 0, "sc", "1", "sc", "1"},
    {"mtmsr", X(31, 3, 0, 0, 146), 0, "mtmsr", "r3,0", "mtmsr", "r3"},
    {"mtmsr L1", X(31, 0, 1, 0, 146), 0, nullptr, nullptr, "mtmsr", "r0,1"},
    {"tlbie", X(31, 0, 0, 4, 306), 0, "tlbie", "r4,0", "tlbie", "r4"},
    {"beq", B(12, 2, 8), 0, "bc", "12,2,$+8", "beq", "$+8"},
    {"bne cr1", B(4, 6, 8), 0, nullptr, nullptr, "bne", "cr1,$+8"},
    {"bdnzf", B(0, 6, 8), 0, nullptr, nullptr, "bdnzf", "cr1_EQ,$+8"},
    {"bdnz", B(16, 0, 8), 0, nullptr, nullptr, "bdnz", "$+8"},
    {"bdnz-", B(17, 0, -8), 0, nullptr, nullptr, "bdnz-", "$-8"},
    {"bc always", B(20, 0, 8), 0, nullptr, nullptr, "bc", "20,cr0_LT,$+8"},
    {"beqla", B(12, 2, 8, 1, 1), 0, nullptr, nullptr, "beqla", "$+8"},
    {"blt+", B(13, 0, 8), 0, nullptr, nullptr, "blt+", "$+8"},
    {"blt-", B(13, 0, -8), 0, nullptr, nullptr, "blt-", "$-8"},
    {"blt--", B(14, 0, 8), 0, nullptr, nullptr, "blt--", "$+8"},
    {"blt++", B(15, 0, 8), 0, nullptr, nullptr, "blt++", "$+8"},
    {"bdnz++", B(25, 0, 8), 0, nullptr, nullptr, "bdnz++", "$+8"},
    {"bdzt", B(10, 5, 8), 0, nullptr, nullptr, "bdzt", "cr1_GT,$+8"},
    {"blr", XL(20, 0, 0, 16), 0, "bclr", "20,0,0", "blr", ""},
    {"blr BH", XL(20, 0, 1, 16), 0, nullptr, nullptr, "blr", "1"},
    {"blr BH 64", XL(20, 0, 1, 16), M64, nullptr, nullptr, "blr", "cr0_LT,1"},
    {"beqlr", XL(12, 6, 0, 16), 0, nullptr, nullptr, "beqlr", "cr1"},
    {"bdnzlr", XL(16, 0, 0, 16), 0, nullptr, nullptr, "bdnzlr", ""},
    {"bdnzflr", XL(0, 5, 0, 16), 0, nullptr, nullptr, "bdnzflr", "cr1_GT"},
    {"bdnzlrl", XL(16, 0, 0, 16, 1), 0, nullptr, nullptr, "bdnzlrl", ""},
    {"blr y", XL(21, 0, 0, 16), 0, nullptr, nullptr, "blr", ""},
    {"blr+ 64", XL(21, 0, 0, 16), M64, nullptr, nullptr, "blr+", ""},
    {"bctr", XL(20, 0, 0, 528), 0, "bcctr", "20,0,0", "bctr", ""},
    {"bctrl", XL(20, 0, 0, 528, 1), 0, "bcctrl", "20,0,0", "bctrl", ""},
    {"bgectr", XL(4, 4, 0, 528), 0, nullptr, nullptr, "bgectr", "cr1"},
    {"bcctr kind 1", XL(0, 5, 0, 528), 0, nullptr, nullptr, "bcctr", "0,cr1_GT"},
    {"bcctr--", XL(24, 0, 0, 528), 0, nullptr, nullptr, "bcctr--", "24,cr0_LT"},
    {"bdnzctr-- 64", XL(24, 0, 0, 528), M64, nullptr, nullptr, "bdnzctr--", ""},
    {"bl", I(-16, 0, 1), 0, "bl", "$-16", "bl", "$-16"},
};

}  // namespace

class PowerPCDecoderText : public ::testing::TestWithParam<TextCase> {};

// Runs one table row on the 970, the default processor of Decode. The status comes first and ends
// the test when it is not 0, since an undecodable word yields dc.l in both passes and the text
// mismatches would only hide the real cause.
TEST_P(PowerPCDecoderText, PrintsBothPasses) {
    const TextCase& c = GetParam();
    const Decoded d = Decode(c.word, c.options);
    ASSERT_EQ(d.status, 0u) << c.what;
    // The plain pass prints the fields as encoded: mfsprg r3,1 is still mfspr r3,273 here, and
    // only the simplified pass subtracts 272.
    if (c.mnemonic) {
        EXPECT_EQ(d.mnemonic, c.mnemonic) << c.what;
        EXPECT_EQ(d.operands, c.operands) << c.what;
    }
    // The simplified pass folds fields into the name. In the row "bne cr1", BO 4 means branch if
    // the bit is clear, and BI 6 = 4 * 1 + 2 is the EQ bit of cr1, which gives bne with cr1 as
    // operand. Field cr0 is left out, as in beq. With BO 13 the low bit reverses the default
    // prediction, so a forward blt prints + and a backward one prints -.
    if (c.simplifiedMnemonic) {
        EXPECT_EQ(d.simplifiedMnemonic, c.simplifiedMnemonic) << c.what;
        EXPECT_EQ(d.simplifiedOperands, c.simplifiedOperands) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerPCDecoderText, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, so every other character of the label is replaced.
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             // The index keeps the names unique, which GoogleTest requires: "blt+"
                             // and "blt-" both turn into "blt_". Inserting a row therefore
                             // renumbers the tests after it, which matters to anyone filtering by
                             // full name.
                             return name + "_" + std::to_string(info.index);
                         });

// A word that is no instruction gives status 1 but still fills every output: both passes print it
// as dc.l, the record holds that one operand, and class, flags and costs are zero rather than left
// over from an earlier decode.
TEST(PowerPCDecoder, AllZeroWordIsData) {
    const Decoded d = Decode(0);
    EXPECT_EQ(d.status, 1u);
    EXPECT_EQ(d.mnemonic, "dc.l");
    EXPECT_EQ(d.operands, "0x00000000");
    EXPECT_EQ(d.simplifiedMnemonic, "dc.l");
    EXPECT_EQ(d.simplifiedOperands, "0x00000000");
    EXPECT_EQ(d.record.operandCount, 1u);
    EXPECT_EQ(d.record.operandValues[0], 0);
    EXPECT_STREQ(d.record.operandTexts[0], "0x00000000");
    EXPECT_EQ(d.record.instructionClass, 0);
    EXPECT_EQ(d.record.cpuFlags, 0);
    EXPECT_FALSE(d.record.isUpdateForm);
    EXPECT_EQ(d.latency, 0.0f);
    EXPECT_EQ(d.throughput, 0.0f);
    // 0x7C000378 is or r0,r0,r0, primary opcode 31 with extended opcode 444. Adding 0x400 gives
    // 0x7C000778, so this checks that the bit is not ignored in the lookup, and that the data text
    // shows the full word in eight upper-case digits.
    EXPECT_EQ(Decode(0x7C000378 | 0x400).operands, "0x7C000778");  // or with bit 21 set: no row
}

// The word is a valid mfspr, so only the processor value 2 can be the reason for the refusal.
// Status 2 is distinct from the 1 of an undecodable word, and callers must not read outputs after
// it. Each output gets a recognisable value first, so that any write to it would show.
TEST(PowerPCDecoder, UnknownProcessorTypeWritesNothing) {
    QLDisassemblerPowerPC decoder;
    char mnemonic[32] = "keep", operands[32] = "keep", simplifiedMnemonic[32] = "keep", simplifiedOperands[32] = "keep";
    float latency = 7.0f, throughput = 8.0f;
    QLDisasmStructPowerPC record;
    record.operandCount = 42;
    record.instructionClass = 43;
    std::strcpy(record.operandTexts[0], "keep");
    const uint32_t status =
        decoder.disassemble(0x7C0802A6, static_cast<QLProcessorTypePowerPC>(2), 0, mnemonic, operands,
                            simplifiedMnemonic, simplifiedOperands, latency, throughput, record);
    EXPECT_EQ(status, 2u);
    EXPECT_STREQ(mnemonic, "keep");
    EXPECT_STREQ(operands, "keep");
    EXPECT_STREQ(simplifiedMnemonic, "keep");
    EXPECT_STREQ(simplifiedOperands, "keep");
    EXPECT_EQ(latency, 7.0f);
    EXPECT_EQ(throughput, 8.0f);
    EXPECT_EQ(record.operandCount, 42u);
    EXPECT_EQ(record.instructionClass, 43);
    EXPECT_STREQ(record.operandTexts[0], "keep");
}

// Each text buffer may be null, both for a valid word and for one printed as data. The record does
// not depend on the buffers: its operand texts are filled all the same. The costs and the record
// are passed by reference and so cannot be left out.
TEST(PowerPCDecoder, NullBuffersAreSkipped) {
    QLDisassemblerPowerPC decoder;
    float latency = 0, throughput = 0;
    QLDisasmStructPowerPC record;
    EXPECT_EQ(decoder.disassemble(D(37, 1, 1, -16), POWERPC_970, 0, nullptr, nullptr, nullptr, nullptr, latency,
                                  throughput, record),
              0u);
    EXPECT_EQ(record.operandCount, 2u);
    EXPECT_STREQ(record.operandTexts[1], "-16(r1)");
    EXPECT_EQ(decoder.disassemble(0, POWERPC_970, 0, nullptr, nullptr, nullptr, nullptr, latency, throughput, record),
              1u);
}

TEST(PowerPCDecoder, RecordHoldsSimplifiedOperands) {
    const Decoded mflr = Decode(Spr(0, 8, 339));
    // One operand, not the two of mfspr r0,8: the record follows the simplified pass, where the
    // register number 8 has gone into the name mflr.
    EXPECT_EQ(mflr.record.operandCount, 1u);
    EXPECT_STREQ(mflr.record.operandTexts[0], "r0");
    EXPECT_EQ(mflr.record.operandValues[0], 0);
    EXPECT_EQ(mflr.record.instructionClass, 56);

    const Decoded stwu = Decode(D(37, 1, 1, -16));
    EXPECT_TRUE(stwu.record.isUpdateForm);
    EXPECT_EQ(stwu.record.operandCount, 2u);
    EXPECT_EQ(stwu.record.operandValues[0], 1);
    // The displacement -16 is 0xFFF0 in 16 bits; shifted up and joined with base register 1 it
    // gives 0xFFF00001, which is negative as a signed value.
    EXPECT_EQ(stwu.record.operandValues[1], static_cast<int32_t>(0xFFF00001));  // D in the upper half, RA low
    // Opcode 36 is stw, the same store without writing the address back to the base register, so
    // the flag must be clear.
    EXPECT_FALSE(Decode(D(36, 1, 1, -16)).record.isUpdateForm);

    // Computed operands show their number as text but have raw value 0.
    const Decoded subi = Decode(D(14, 1, 1, -16));
    // The text is 16 because subi prints the negated immediate -16. A caller that wants the number
    // of such an operand has to take it from the text.
    EXPECT_STREQ(subi.record.operandTexts[2], "16");
    EXPECT_EQ(subi.record.operandValues[2], 0);
}

// Words whose opcode is known but whose register or reserved fields make the form invalid. An
// update form needs a base other than r0. An integer load must also not name its target as base,
// since both results would go to one register; a store such as stwu r3,8(r3) may, and so may lfsu,
// whose target is a floating-point register.
TEST(PowerPCDecoder, InvalidForms) {
    struct Case {
        const char* what;
        uint32_t word;
        bool valid;
    };
    // lswi loads NB bytes, four to a register, and its base must lie outside the registers loaded.
    // From r5, 8 bytes fill r5 and r6, so base r7 is valid; 9 bytes reach r7 and it is not. NB 0
    // means 32 bytes: from r30 the eight registers wrap past r31 to r5 and include r1. lmw r3
    // loads r3 to r31, so base r4 is refused, while lmw r4 may use base r3. The unused fields of
    // fadd, fmul and fsqrt must be zero, but the fadds row expects a set one to be accepted.
    const Case cases[] = {{"lwzu RA=RT", D(33, 3, 3, 8), false},
                          {"lwzu RA 0", D(33, 3, 0, 8), false},
                          {"lwzu", D(33, 3, 4, 8), true},
                          {"stwu RA=RS", D(37, 3, 3, 8), true},
                          {"stwu RA 0", D(37, 3, 0, 8), false},
                          {"lfsu RA 0", D(49, 3, 0, 8), false},
                          {"lfsu RA=FRT", D(49, 3, 3, 8), true},
                          {"lwzux RA=RT", X(31, 5, 5, 6, 55), false},
                          {"dst RA 0", X(31, 0, 0, 4, 342), false},
                          {"dst", X(31, 0, 3, 4, 342), true},
                          {"lswx RA RT 0", X(31, 0, 0, 4, 533), false},
                          {"lswx RA 0", X(31, 3, 0, 4, 533), true},
                          {"mftb 268", Spr(3, 268, 371), true},
                          {"mftb 269", Spr(3, 269, 371), true},
                          {"mftb 270", Spr(3, 270, 371), false},
                          {"mftb 0", Spr(3, 0, 371), false},
                          {"lswi r5,r6,8", X(31, 5, 6, 8, 597), false},
                          {"lswi r5,r5,4", X(31, 5, 5, 4, 597), false},
                          {"lswi r31,0,8", X(31, 31, 0, 8, 597), false},
                          {"lswi r5,r7,8", X(31, 5, 7, 8, 597), true},
                          {"lswi r5,r7,9", X(31, 5, 7, 9, 597), false},
                          {"lswi r30,r1,0", X(31, 30, 1, 0, 597), false},
                          {"lmw r3,0(r3)", D(46, 3, 3, 0), false},
                          {"lmw r3,0(r4)", D(46, 3, 4, 0), false},
                          {"lmw r4,0(r3)", D(46, 4, 3, 0), true},
                          {"fadd FRC", A(63, 1, 2, 3, 4, 21), false},
                          {"fadd", A(63, 1, 2, 3, 0, 21), true},
                          {"fmul FRB", A(63, 1, 2, 5, 3, 25), false},
                          {"fmul", A(63, 1, 2, 0, 3, 25), true},
                          {"fmadd", A(63, 1, 2, 3, 4, 29), true},
                          {"fsqrt FRA", A(63, 1, 2, 3, 0, 22), false},
                          {"fadds FRC accepted", A(59, 1, 2, 3, 4, 21), true}};
    for (const Case& c : cases) {
        const Decoded d = Decode(c.word);
        EXPECT_EQ(d.status, c.valid ? 0u : 1u) << c.what;
        // For an invalid form the outputs must look just like those of an unknown word, with
        // nothing left from the row that was matched first, such as its class, update flag or
        // latency.
        if (!c.valid) {
            EXPECT_EQ(d.mnemonic, "dc.l") << c.what;
            EXPECT_EQ(d.simplifiedMnemonic, "dc.l") << c.what;
            EXPECT_EQ(d.record.operandCount, 1u) << c.what;
            EXPECT_EQ(d.record.instructionClass, 0) << c.what;
            EXPECT_FALSE(d.record.isUpdateForm) << c.what;
            EXPECT_EQ(d.latency, 0.0f) << c.what;
        }
    }
}

// Costs, class and flags depend on the processor as well as on the word, so the same word often
// appears twice. Each row is decoded without options, since only the numeric outputs matter here.
TEST(PowerPCDecoder, CostOutputs) {
    struct Case {
        const char* what;
        uint32_t word;
        QLProcessorTypePowerPC cpu;
        float latency, throughput;
        int32_t instructionClass;
        uint16_t cpuFlags;
    };
    // Bit 1 << 20 turns mfcr into mfocrf and mtcrf into mtocrf; the eight-bit field mask sits at
    // bit 12. The same extended opcode therefore leads to two different costs.
    const uint32_t mfocrf = X(31, 3, 0, 0, 19) | 1u << 20 | 255u << 12;
    const uint32_t mtocrf = X(31, 3, 0, 0, 144) | 1u << 20 | 128u << 12;
    // A cost of -1 with class 0 is the default for an instruction without costs on the chosen
    // processor, as for lvlx on the 970. On the Cell, mfocrf is expected to cost 34 like a full
    // mfcr, with flag 1, whereas mtocrf costs 1 against 11 for mtcrf. The class can change too:
    // vcmpgtfp is 18 on the 970 and 16 on the Cell.
    const Case cases[] = {
        {"mfocrf 970", mfocrf, POWERPC_970, 3, 1, 56, 0},
        {"mfocrf cell keeps mfcr", mfocrf, CELL_PPU, 34, 34, 56, 1},
        {"mfcr 970", X(31, 3, 0, 0, 19), POWERPC_970, 2, 1, 56, 1},
        {"mtocrf 970", mtocrf, POWERPC_970, 3, 1, 56, 0},
        {"mtocrf cell", mtocrf, CELL_PPU, 1, 1, 56, 0},
        {"mtcrf cell", X(31, 3, 0, 0, 144) | 255u << 12, CELL_PPU, 11, 11, 56, 1},
        {"lvlx 970 default", X(31, 1, 2, 3, 519), POWERPC_970, -1, -1, 0, 0},
        {"lvlx cell", X(31, 1, 2, 3, 519), CELL_PPU, 2, 1, 33, 0},
        {"hrfid", XL(0, 0, 0, 274), CELL_PPU, -1, -1, 0, 0},
        {"stwu 970", D(37, 1, 1, -32), POWERPC_970, 3, 1, 26, 8},
        {"stwu cell", D(37, 1, 1, -32), CELL_PPU, 2, 1, 26, 0},
        {"std 970", DS(62, 31, 1, -8, 0), POWERPC_970, 3, 1, 28, 0},
        {"std cell", DS(62, 31, 1, -8, 0), CELL_PPU, 2, 1, 28, 0},
        {"blr 970", XL(20, 0, 0, 16), POWERPC_970, 2, 1, 41, 0},
        {"blr cell", XL(20, 0, 0, 16), CELL_PPU, 1, 1, 41, 0},
        {"b", I(-16), POWERPC_970, 2, 1, 42, 0},
        {"vcmpgtfp 970", VX(1, 2, 3, 710), POWERPC_970, 1, 1, 18, 0},
        {"vcmpgtfp cell", VX(1, 2, 3, 710), CELL_PPU, 4, 1, 16, 0},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(c.word, 0, c.cpu);
        // The status must be 0 even in the rows that expect -1: a missing cost does not make a
        // word invalid.
        ASSERT_EQ(d.status, 0u) << c.what;
        EXPECT_EQ(d.latency, c.latency) << c.what;
        EXPECT_EQ(d.throughput, c.throughput) << c.what;
        EXPECT_EQ(d.record.instructionClass, c.instructionClass) << c.what;
        EXPECT_EQ(d.record.cpuFlags, c.cpuFlags) << c.what;
    }
    // The Cell load keeps its name on the 970, so choosing that processor does not turn the word
    // into data.
    EXPECT_EQ(Decode(X(31, 1, 2, 3, 519)).mnemonic, "lvlx");
}

// A caller must provide 32 bytes even for a short name, because the decoder may write to all of
// them. The 40 bytes are filled with x and hold no terminator, so the string comparison succeeds
// only if the decoder ends the text itself. Index 32 is the first byte it may not touch.
TEST(PowerPCDecoder, MnemonicBufferGetsThirtyTwoBytes) {
    QLDisassemblerPowerPC decoder;
    float latency, throughput;
    QLDisasmStructPowerPC record;
    char mnemonic[40];
    std::memset(mnemonic, 'x', sizeof(mnemonic));
    decoder.disassemble(0x7C0802A6, POWERPC_970, 0, mnemonic, nullptr, nullptr, nullptr, latency, throughput, record);
    EXPECT_STREQ(mnemonic, "mfspr");
    EXPECT_EQ(mnemonic[32], 'x');  // nothing beyond the 32 bytes
}
