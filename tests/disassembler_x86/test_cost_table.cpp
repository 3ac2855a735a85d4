// The x86 cost table as a whole: its keys and classes, the flag values of
// every class, the all-zero rows, the counts of rows with costs per processor
// type, the ranges and steps of the costs, the shared rows of alternative
// names, and the rows given in full.
#include "QLDisassemblerX86/QLDisassemblerX86.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace QLDisassemblerLibX86;

namespace {

// Opens the shared table to the tests.
class TableView : public QLDisassemblerX86 {
public:
    TableView() : QLDisassemblerX86(true) {}
    // The table is a static member of the base class that outside code does not read directly, so
    // deriving gives access to it. It is handed out as a const reference: nothing is copied, and
    // the tests can look rows up but not change them.
    static const std::map<const char*, x86_info_t, lessThanStringCompare>& table() { return instructionMap_; }
};

// Builds one view before handing out the table, so whatever the base constructor does has been
// done by the first lookup. The function-local static is constructed on the first call only and
// lives until the program ends. The returned reference names the static map, not a part of the
// view.
const std::map<const char*, x86_info_t, lessThanStringCompare>& Table() {
    static TableView view;
    return TableView::table();
}

// Splits a comma-separated list and strips leading spaces from each word, so "fist, fistp" gives
// "fist" and "fistp". Trailing spaces are kept and would make a later lookup miss. An empty list
// gives no words, because the first getline already fails.
std::vector<std::string> Words(const std::string& list) {
    std::vector<std::string> words;
    std::istringstream in(list);
    std::string word;
    while (std::getline(in, word, ',')) {
        // For a word of nothing but spaces the search returns npos, and erase(0, npos) then clears
        // the word instead of failing.
        word.erase(0, word.find_first_not_of(' '));
        words.push_back(word);
    }
    return words;
}

// Takes a plain function pointer, so a lambda passed here must not capture anything. The keys are
// copied into std::string, which makes the result comparable by text with the sets that Set
// builds.
std::set<std::string> KeysWhere(bool (*predicate)(const x86_info_t&)) {
    std::set<std::string> keys;
    for (const auto& [key, info] : Table())
        if (predicate(info)) keys.insert(key);
    return keys;
}

// Makes the order of a written list irrelevant. A word written twice collapses silently into one,
// which is why several tests also check the size of the set against a number.
std::set<std::string> Set(const std::string& list) {
    const std::vector<std::string> words = Words(list);
    return {words.begin(), words.end()};
}

// Returns a pointer into the shared table, or null for an unknown key. The lookup uses find, so a
// miss adds nothing to the map. The text of the key is needed only during the search; the returned
// row does not refer to it.
const x86_info_t* Entry(const std::string& key) {
    const auto found = Table().find(key.c_str());
    return found == Table().end() ? nullptr : &found->second;
}

// Compares costs as one run of 12 floats, four processor types with three costs each, where cost i
// of type t sits at t * 3 + i; costs[3][2] is therefore element 11. The comparison is exact, with
// no tolerance.
bool SameRow(const x86_info_t& a, const x86_info_t& b) {
    return std::equal(&a.costs[0][0], &a.costs[0][0] + 12, &b.costs[0][0]) &&
           a.instructionClass == b.instructionClass && a.instructionFlags == b.instructionFlags;
}

// One class with the full list of its keys. The size is written by hand beside the list so that a
// key lost or added while editing a long string shows up as a mismatch; both have to be changed
// together.
struct ClassList {
    int instructionClass;
    size_t size;
    const char* keys;
};

// clang-format off
const ClassList kClasses[] = {
    {1, 14, "aaa, aad, aam, aas, adc, add, bound, daa, das, dec, inc, lea, sbb, sub"},
    {2, 2, "imul, mul"},
    {3, 2, "div, idiv"},
    {4, 5, "and, neg, not, or, xor"},
    {5, 10, "rcl, rcr, rol, ror, sal, sar, shl, shld, shr, shrd"},
    {6, 7, "cmp, cmpsb, cmpsq, cmpsw, cmpxchg, cmpxchg16b, cmpxchg8b"},
    {7, 154, "arpl, bsf, bsr, bswap, bt, btc, btr, bts, cbw, cdq, cdqe, clc, cld, cli, clts, cmc, cmov, cmova, cmovae, cmovb, cmovbe, cmovc, cmove, cmovg, cmovge, cmovl, cmovle, cmovna, cmovnae, cmovnb, cmovnbe, cmovnc, cmovne, cmovng, cmovnge, cmovnl, cmovnle, cmovno, cmovnp, cmovns, cmovnz, cmovo, cmovp, cmovpe, cmovpo, cmovs, cmovz, cpuid, cqo, crc32, cwd, cwde, enter, in, insb, insd, insw, lahf, lds, leave, les, lfs, lgs, lodsb, lodsd, lodsq, lodsw, lss, mov, movd, movmskpd, movmskps, movnti, movsb, movsq, movsw, movsx, movsxd, movzx, nop, out, outsb, outsd, outsw, pause, pop, popa, popad, popaw, popcnt, popf, popfd, popfq, push, pusha, pushad, pushf, pushfd, pushfq, rdmsr, rdpmc, rdtsc, rep, repe, repne, repnz, repz, ret, sahf, scasb, scasd, scasq, scasw, seta, setae, setb, setbe, setc, sete, setg, setge, setl, setle, setna, setnae, setnb, setnbe, setnc, setne, setng, setnge, setnl, setnle, setno, setnp, setns, setnz, seto, setp, setpe, setpo, sets, setz, stc, std, stosb, stosd, stosq, stosw, test, xadd, xchg, xlat, xlatb"},
    {8, 6, "cvtdq2pd, cvtdq2ps, cvtpi2pd, cvtpi2ps, cvtsi2sd, cvtsi2ss"},
    {9, 9, "fadd, faddp, fiadd, fisub, fisubr, fsub, fsubp, fsubr, fsubrp"},
    {10, 3, "fimul, fmul, fmulp"},
    {11, 10, "divpd, divps, divsd, divss, fdiv, fdivp, fdivr, fdivrp, fidiv, fidivr"},
    {12, 44, "f2xm1, fabs, fbld, fbstp, fchs, fclex, fcmov, fcmovb, fcmovbe, fcmove, fcmovnb, fcmovnbe, fcmovne, fcmovnu, fcmovu, fdecstp, ffree, fincstp, finit, fldcw, fldenv, fnclex, fninit, fnop, fnsave, fnstcw, fnstenv, fnstsw, fprem, fprem1, frndint, frstor, fsave, fscale, fsqrt, fstcw, fstenv, fstsw, fxch, fxrstor, fxsave, fxtract, fyl2x, fyl2xp1"},
    {13, 12, "cvtpd2dq, cvtpd2pi, cvtps2dq, cvtps2pi, cvtsd2si, cvtss2si, cvttpd2dq, cvttpd2pi, cvttps2dq, cvttps2pi, cvttsd2si, cvttss2si"},
    {16, 14, "fcom, fcomi, fcomip, fcomp, fcompp, ficom, ficomp, ftst, fucom, fucomi, fucomip, fucomp, fucompp, fxam"},
    {17, 9, "fild, fld, fld1, fldl2e, fldl2t, fldlg2, fldln2, fldpi, fldz"},
    {18, 5, "fist, fistp, fisttp, fst, fstp"},
    {19, 2, "cvtpd2ps, cvtsd2ss"},
    {20, 2, "cvtps2pd, cvtss2sd"},
    {21, 5, "fcos, fpatan, fptan, fsin, fsincos"},
    {23, 144, "aesdec, aesdeclast, aesenc, aesenclast, aesimc, aeskeygenassist, andnpd, andnps, andpd, andps, extrq, insertq, lddqu, maskmovdqu, maskmovq, movddup, movdq2q, movdqa, movdqu, movntdq, movntdqa, movntq, movq, movq2dq, movsd, movshdup, movsldup, mpsadbw, pabsb, pabsd, pabsw, packssdw, packsswb, packusdw, packuswb, paddb, paddd, paddq, paddsb, paddsw, paddusb, paddusw, paddw, palignr, pand, pandn, pavgb, pavgw, pblendw, pclmulqdq, pcmpeqb, pcmpeqd, pcmpeqq, pcmpeqw, pcmpestri, pcmpestrm, pcmpgtb, pcmpgtd, pcmpgtq, pcmpgtw, pcmpistri, pcmpistrm, pextrb, pextrd, pextrq, pextrw, phaddd, phaddsw, phaddw, phminposuw, phsubd, phsubsw, phsubw, pinsrb, pinsrd, pinsrq, pinsrw, pmaddubsw, pmaddwd, pmaxsb, pmaxsd, pmaxsw, pmaxub, pmaxud, pmaxuw, pminsb, pminsd, pminsw, pminub, pminud, pminuw, pmovmskb, pmovsxbd, pmovsxbq, pmovsxbw, pmovsxdq, pmovsxwd, pmovsxwq, pmovzxbd, pmovzxbq, pmovzxbw, pmovzxdq, pmovzxwd, pmovzxwq, pmuldq, pmulld, por, psadbw, pshufb, pshufd, pshufhw, pshuflw, pshufw, psignb, psignd, psignw, pslld, pslldq, psllq, psllw, psrad, psraw, psrld, psrldq, psrlq, psrlw, psubb, psubd, psubq, psubsb, psubsw, psubusb, psubusw, psubw, ptest, punpckhbw, punpckhdq, punpckhqdq, punpckhwd, punpcklbw, punpckldq, punpcklqdq, punpcklwd, pxor"},
    {24, 8, "movntsd, movntss, pblendvb, pmulhrsw, pmulhuw, pmulhw, pmullw, pmuludq"},
    {25, 109, "addpd, addps, addsd, addss, addsubpd, addsubps, blendpd, blendps, blendvpd, blendvps, cmpeqpd, cmpeqps, cmpeqsd, cmpeqss, cmplepd, cmpleps, cmplesd, cmpless, cmpltpd, cmpltps, cmpltsd, cmpltss, cmpneqpd, cmpneqps, cmpneqsd, cmpneqss, cmpnlepd, cmpnleps, cmpnlesd, cmpnless, cmpnltpd, cmpnltps, cmpnltsd, cmpnltss, cmpordpd, cmpordps, cmpordsd, cmpordss, cmppd, cmpps, cmpsd, cmpss, cmpunordpd, cmpunordps, cmpunordsd, cmpunordss, comisd, comiss, dppd, dpps, extractps, haddpd, haddps, hsubpd, hsubps, insertps, maxpd, maxps, maxsd, maxss, minpd, minps, minsd, minss, movapd, movaps, movhlps, movhpd, movhps, movlhps, movlpd, movlps, movntpd, movntps, movss, movupd, movups, mulpd, mulps, mulsd, mulss, orpd, orps, rcpps, rcpss, roundpd, roundps, roundsd, roundss, rsqrtps, rsqrtss, shufpd, shufps, sqrtpd, sqrtps, sqrtsd, sqrtss, subpd, subps, subsd, subss, ucomisd, ucomiss, unpckhpd, unpckhps, unpcklpd, unpcklps, xorpd, xorps"},
    {26, 35, "ja, jae, jb, jbe, jc, je, jg, jge, jl, jle, jna, jnae, jnb, jnbe, jnc, jne, jng, jnge, jnl, jnle, jno, jnp, jns, jnz, jo, jp, jpe, jpo, js, jz, loop, loope, loopne, loopnz, loopz"},
    {27, 7, "call, int, into, iret, iretd, iretq, jmp"},
    {28, 4, "lfence, mfence, mwait, sfence"},
    {29, 34, "emms, fwait, hlt, invd, invlpg, lar, ldmxcsr, lgdt, lidt, lldt, lmsw, lock, lsl, ltr, monitor, rsm, sgdt, sidt, sldt, smsw, sti, stmxcsr, str, syscall, sysenter, sysexit, sysret, ud2, umov, verr, verw, wait, wbinvd, wrmsr"},
    {33, 7, "clflush, prefetch, prefetchnta, prefetcht0, prefetcht1, prefetcht2, prefetchw"},
};
// clang-format on

TEST(CostTable, KeysAndClasses) {
    // Shared by all classes in the loop below. It catches a key that appears under two classes,
    // and afterwards serves for the check in the opposite direction, from the table back to the
    // lists.
    std::set<std::string> listed;
    size_t total = 0;
    for (const ClassList& c : kClasses) {
        SCOPED_TRACE(c.instructionClass);
        const std::vector<std::string> keys = Words(c.keys);
        EXPECT_EQ(keys.size(), c.size);
        // Adds the stated size, not the number of words found, so the sum below tests the
        // hand-written numbers independently of the parsing.
        total += c.size;
        for (const std::string& key : keys) {
            // insert reports false in its second member if the key was already there, whether from
            // the same class or from an earlier one.
            EXPECT_TRUE(listed.insert(key).second) << key << " listed twice";
            const x86_info_t* entry = Entry(key);
            // This has to end the test on a null pointer, because the next statement reads through
            // it. The other checks in the loop only record a failure and go on.
            ASSERT_NE(entry, nullptr) << key;
            EXPECT_EQ(entry->instructionClass, c.instructionClass) << key;
        }
    }
    // The 27 sizes, 14 + 2 + 2 + 5 and so on, add up to 663. With no key listed twice and each
    // listed key found, equality with the size of the table means that lists and table hold the
    // same keys.
    EXPECT_EQ(total, 663u);
    EXPECT_EQ(Table().size(), 663u);
    // The size check alone would say only that something is extra; this loop names the key that no
    // list mentions.
    for (const auto& [key, info] : Table()) {
        EXPECT_TRUE(listed.count(key)) << key << " is not in any class list";
        // Keys have to be in lower case because the lookup distinguishes case. The cast is needed
        // since the character functions accept only values of unsigned char or EOF, and a plain
        // char may be negative.
        for (const char* c = key; *c; ++c) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(*c))) << key;
    }
}

// Describes each class by one usual flag value plus the keys that deviate from it, and compares
// whole values, not single bits. In class 4, for example, xor must have 268 while and, neg, not
// and or fall back to 12.
TEST(CostTable, FlagsOfEveryClass) {
    struct Flags {
        int instructionClass;
        // The value for keys not named in the exceptions. A negative number means that the class
        // has no usual value, so each of its keys has to be named: class 2 uses -1 and lists imul
        // with 0 and mul with 52.
        int common;
        // Exceptions as pairs of a flag value and the comma-separated keys that have it.
        std::vector<std::pair<int, const char*>> others;
    };
    // clang-format off
    const Flags flags[] = {
        {1, 12, {{2, "daa, das"}, {6, "bound"}, {8, "lea"}, {18, "aaa, aad, aam, aas"}}},
        {2, -1, {{0, "imul"}, {52, "mul"}}},
        {3, 52, {}},
        {4, 12, {{268, "xor"}}},
        {5, 12, {}},
        {6, 0, {{4, "cmp"}, {16, "cmpxchg, cmpxchg16b, cmpxchg8b"}}},
        {7, 8, {{0, "clc, cld, cli, clts, cmc, enter, insb, insd, insw, leave, movnti, movsb, movsq, movsw, nop, pause, popf, popfd, popfq, pushf, pushfd, pushfq, rdmsr, rdpmc, rdtsc, rep, repe, repne, repnz, repz, ret, sahf, scasb, scasd, scasq, scasw, stc, std, stosb, stosd, stosq, stosw"},
                {2, "popa, popad, popaw, pusha, pushad"}, {4, "bt, out, outsb, outsd, outsw, push, test, xlat, xlatb"},
                {10, "arpl"}, {12, "bswap, btc, btr, bts, crc32, xadd, xchg"},
                {16, "cbw, cdq, cdqe, cpuid, cqo, cwd, cwde, lahf, lodsb, lodsd, lodsq, lodsw"}}},
        {8, 8, {}}, {13, 8, {}}, {19, 8, {}}, {20, 8, {}},
        {9, 64, {{192, "faddp, fsubp, fsubrp"}}},
        {10, 64, {{192, "fmulp"}}},
        {11, 12, {{64, "fdiv, fdivr, fidiv, fidivr"}, {192, "fdivp, fdivrp"}}},
        {12, 64, {{0, "fclex, ffree, finit, fldcw, fnclex, fninit, fnop, fnsave, fnstcw, fnstenv, fnstsw, frstor, fsave, fstcw, fstenv, fstsw, fxrstor, fxsave"},
                 {192, "fprem, fprem1, fscale, fxch, fyl2x, fyl2xp1"}}},
        {16, 64, {{192, "fcom, fcomp, fcompp, fucom, fucomp, fucompp"}}},
        {17, 64, {}}, {18, 64, {}},
        {21, 64, {{192, "fpatan"}}},
        {23, 12, {{0, "movntdq, movntq, pcmpestri, pcmpestrm, pcmpistri, pcmpistrm"}, {4, "maskmovdqu, maskmovq, ptest"},
                 {8, "aesimc, aeskeygenassist, insertq, lddqu, movddup, movdq2q, movdqa, movdqu, movntdqa, movq, movq2dq, movsd, movshdup, movsldup, pabsb, pabsd, pabsw, pextrb, pextrd, pextrq, pextrw, phminposuw, pinsrb, pinsrd, pinsrq, pmovmskb, pmovsxbd, pmovsxbq, pmovsxbw, pmovsxdq, pmovsxwd, pmovsxwq, pmovzxbd, pmovzxbq, pmovzxbw, pmovzxdq, pmovzxwd, pmovzxwq, pshufw, psignb, psignd, psignw"},
                 {268, "pxor"}}},
        {24, 12, {{8, "movntsd, movntss"}}},
        {25, 12, {{0, "movntpd, movntps"}, {4, "comisd, comiss, ucomisd, ucomiss"},
                 {8, "extractps, insertps, movapd, movaps, movss, movupd, movups, rcpps, rcpss, roundpd, roundps, roundsd, roundss, rsqrtps, sqrtpd, sqrtps"},
                 {260, "xorps"}, {268, "xorpd"}}},
        {26, 0, {}}, {28, 0, {}}, {29, 0, {}}, {33, 0, {}},
        {27, 0, {{4, "call, jmp"}}},
    };
    // clang-format on
    std::set<int> covered;
    for (const Flags& f : flags) {
        SCOPED_TRACE(f.instructionClass);
        covered.insert(f.instructionClass);
        // Turns the exceptions around, from value with keys to key with value, so that each table
        // row needs one lookup. It is rebuilt for each class and used up during the scan.
        std::map<std::string, int> expected;
        for (const auto& [value, keys] : f.others)
            for (const std::string& key : Words(keys)) expected[key] = value;
        for (const auto& [key, info] : Table()) {
            if (info.instructionClass != f.instructionClass) continue;
            const auto other = expected.find(key);
            // An unlisted key in a class without a usual value would otherwise be compared with
            // -1, so the test ends here with the name of that key.
            ASSERT_TRUE(other != expected.end() || f.common >= 0) << key;
            EXPECT_EQ(info.instructionFlags, other != expected.end() ? other->second : f.common) << key;
            // Used exceptions are removed, so whatever is left after the scan matched no row of
            // this class. The iterator is invalid after the erase and must not be read again in
            // this pass.
            if (other != expected.end()) expected.erase(other);
        }
        // A leftover means a misspelt key or one that belongs to another class. Reading begin() in
        // the message is fine when the map is empty, because the streamed part is evaluated only
        // if the check fails.
        EXPECT_TRUE(expected.empty()) << expected.begin()->first << " is not in its class";
    }
    // Every class is covered above; 0, 14, 15, 22, 30, 31 and 32 are none of them.
    for (const auto& [key, info] : Table()) EXPECT_TRUE(covered.count(info.instructionClass)) << key;
    // This looks at the list of classes above, not at the table. Only together with the preceding
    // loop, which requires the class of each row to be in that list, does it follow that no row
    // uses these numbers.
    for (const int absent : {0, 14, 15, 22, 30, 31, 32}) EXPECT_FALSE(covered.count(absent)) << absent;
}

// Looks at the same flags bit by bit across all classes, where the previous test goes by class and
// whole value. The combined values split up as 18 = 16 + 2, 52 = 32 + 16 + 4, 192 = 128 + 64 and
// 268 = 256 + 8 + 4. Changing a row's flags can therefore require edits in both tests.
TEST(CostTable, FlagBits) {
    const std::pair<int, const char*> bits[] = {
        {2, "aaa, aad, aam, aas, arpl, bound, daa, das, popa, popad, popaw, pusha, pushad"},
        {16,
         "aaa, aad, aam, aas, cbw, cdq, cdqe, cmpxchg, cmpxchg16b, cmpxchg8b, cpuid, cqo, cwd, cwde, div, idiv, "
         "lahf, lodsb, lodsd, lodsq, lodsw, mul"},
        {32, "div, idiv, mul"},
        {128,
         "faddp, fcom, fcomp, fcompp, fdivp, fdivrp, fmulp, fpatan, fprem, fprem1, fscale, fsubp, fsubrp, fucom, "
         "fucomp, fucompp, fxch, fyl2x, fyl2xp1"},
        {256, "pxor, xor, xorpd, xorps"},
    };
    for (const auto& [bit, keys] : bits) {
        SCOPED_TRACE(bit);
        std::set<std::string> found;
        for (const auto& [key, info] : Table())
            if (info.instructionFlags & bit) found.insert(key);
        // Equality of sets works in both directions: a key that lacks the bit and a key that has
        // it without being listed both fail.
        EXPECT_EQ(found, Set(keys));
    }
    for (const auto& [key, info] : Table()) {
        // The allowed bits add up to 510. Anything outside them fails, including bit 1, so flag
        // values are always even.
        EXPECT_EQ(info.instructionFlags & ~(2 | 4 | 8 | 16 | 32 | 64 | 128 | 256), 0) << key;
        // Bit 128 occurs only together with 64, which is why it shows up as 192 in the class
        // lists. Bit 64 may stand alone.
        if (info.instructionFlags & 128) {
            EXPECT_TRUE(info.instructionFlags & 64) << key;
        }
    }
}

// Tests each cost by itself instead of a sum, since costs may be negative and could cancel out.
// One non-zero cost under any processor type is enough to make the result false.
bool AllZero(const x86_info_t& info) {
    return std::all_of(&info.costs[0][0], &info.costs[0][0] + 12, [](float c) { return c == 0; });
}

// A row of zeros is still an entry: looking up its key succeeds and yields a class and flags.
// Callers can therefore tell an instruction without costs from an unknown one.
TEST(CostTable, RowsWithoutCosts) {
    const std::set<std::string> zero = Set(
        "aesdec, aesdeclast, aesenc, aesenclast, aesimc, aeskeygenassist, blendpd, blendps, blendvpd, blendvps, "
        "clflush, crc32, dppd, dpps, extractps, extrq, fnsave, fnstcw, fwait, hlt, insertps, insertq, into, lds, les, "
        "lfence, lfs, lgs, lock, lodsq, lss, ltr, mfence, monitor, movntdqa, movntsd, movntss, mpsadbw, mwait, outsb, "
        "outsd, outsw, pabsb, pabsd, pabsw, packusdw, palignr, pause, pblendvb, pblendw, pclmulqdq, pcmpeqq, "
        "pcmpestri, pcmpestrm, pcmpgtq, pcmpistri, pcmpistrm, pextrb, pextrd, pextrq, phaddd, phaddsw, phaddw, "
        "phminposuw, phsubd, phsubsw, phsubw, pinsrb, pinsrd, pinsrq, pmaddubsw, pmaxsb, pmaxsd, pmaxud, pmaxuw, "
        "pminsb, pminsd, pminud, pminuw, pmovsxbd, pmovsxbq, pmovsxbw, pmovsxdq, pmovsxwd, pmovsxwq, pmovzxbd, "
        "pmovzxbq, pmovzxbw, pmovzxdq, pmovzxwd, pmovzxwq, pmuldq, pmulhrsw, pmulld, popcnt, prefetch, prefetchnta, "
        "prefetcht0, prefetcht1, prefetcht2, prefetchw, psignb, psignd, psignw, ptest, rdpmc, rep, repe, repne, "
        "repnz, repz, roundpd, roundps, roundsd, roundss, rsm, sysenter, sysexit, ud2, umov, wait");
    // Guards the written list itself, since a repeated word would vanish in the set. The next
    // check then compares the list with the table in both directions, so giving one of these rows
    // a cost means removing its key and lowering this number.
    EXPECT_EQ(zero.size(), 121u);
    EXPECT_EQ(KeysWhere(AllZero), zero);
    // The prefixes are keys in their own right, separate from the instructions they precede.
    // Besides having no costs they must have no flags, and lock belongs to class 29 while the
    // repeat prefixes belong to class 7.
    for (const char* key : {"lock", "rep", "repe", "repne", "repnz", "repz"}) {
        const x86_info_t* entry = Entry(key);
        ASSERT_NE(entry, nullptr) << key;
        // The key is converted to std::string because comparing two char pointers with == would
        // compare addresses, not text.
        EXPECT_EQ(entry->instructionClass, std::string(key) == "lock" ? 29 : 7) << key;
        EXPECT_EQ(entry->instructionFlags, 0) << key;
    }
}

TEST(CostTable, RowsWithCostsPerProcessorType) {
    // Rows are counted separately per type, so one row may count up to four times. Of the 663 rows
    // 121 are all zero, which leaves 542 with costs somewhere; 539 have them under type 0. The
    // three others are nop, fyl2x and pshufb, whose rows in kRows start with three zeros.
    const size_t expected[4] = {539, 384, 278, 254};
    for (int type = 0; type < 4; ++type) {
        size_t rows = 0;
        // any_of gives a bool, which adds 1 for a row with at least one non-zero cost under this
        // type and 0 otherwise. A negative cost counts as well.
        for (const auto& [key, info] : Table())
            rows += std::any_of(info.costs[type], info.costs[type] + 3, [](float c) { return c != 0; });
        EXPECT_EQ(rows, expected[type]) << "processor type " << type;
    }
}

// Checks rules that hold for the whole table, in one pass that also collects the extremes. A new
// row has to keep to the order of the first two costs, the step of one half and the limits on the
// third cost.
TEST(CostTable, CostRangesAndSteps) {
    // Starting from 0 works because the table contains both negative and positive costs, so both
    // variables are sure to move away from their start.
    float lowest = 0, highest = 0;
    std::string highestKey;
    for (const auto& [key, info] : Table()) {
        for (int type = 0; type < 4; ++type) {
            const float* c = info.costs[type];
            // The first cost is never below the second, as with 42 and 41 for idiv under type 0;
            // equal values are allowed. The third follows no such order: for movd it is -5, for
            // adc it is 3 beside 1 and 1.
            EXPECT_GE(c[0], c[1]) << key << " type " << type;
            for (int i = 0; i < 3; ++i) {
                // Doubling must give a whole number, so costs are multiples of 0.5: 1.5 becomes 3
                // and passes, while 1.25 would become 2.5 and fail. Halves are exact in a float,
                // so comparing with EXPECT_EQ needs no tolerance.
                EXPECT_EQ(c[i] * 2, std::floor(c[i] * 2)) << key << " type " << type;
                if (c[i] != std::floor(c[i])) {
                    EXPECT_EQ(type, 1) << key << ": halves only under processor type 1";
                }
                if (c[i] < lowest) lowest = c[i];
                // The comma operator keeps the value and its key together under one condition.
                // Because the comparison is strict, the first key in table order would be kept if
                // two rows shared the highest cost.
                if (c[i] > highest) highest = c[i], highestKey = key;
            }
            // Type 0 is left out because third costs are common there and have a test of their
            // own. Under the other types a non-zero third cost is an exception, and it must be 2.
            if (type > 0 && c[2] != 0) {
                // Joins key and type into one label, such as "mov/3", so that the exceptions can
                // be written as plain strings. No label ends in "/1", so a non-zero third cost
                // under type 1 fails for any key.
                const std::string row = std::string(key) + "/" + std::to_string(type);
                EXPECT_TRUE(row == "movdqa/2" || row == "mov/3" || row == "movapd/3" || row == "movaps/3" ||
                            row == "movdqa/3")
                    << row;
                EXPECT_EQ(c[2], 2) << row;
            }
        }
    }
    // The lowest value can only come from a third cost of type 0: the second costs are not below
    // zero in this data, and the four keys with -5 are named in the test of third costs.
    EXPECT_EQ(lowest, -5);
    EXPECT_EQ(highest, 9000);
    EXPECT_EQ(highestKey, "wbinvd");
}

// Pins down which rows have the fractional values that the previous test permits under type 1. The
// first cost is checked for 1.5, the second for 0.5 and for 1.5.
TEST(CostTable, HalvesUnderProcessorType1) {
    const std::string jumps =
        "ja, jae, jb, jbe, jc, je, jg, jge, jl, jle, jna, jnae, jnb, jnbe, jnc, jne, jng, jnge, "
        "jnl, jnle, jno, jnp, jns, jnz, jo, jp, jpe, jpo, js, jz";
    const std::string sets =
        "seta, setae, setb, setbe, setc, sete, setg, setge, setl, setle, setna, setnae, setnb, "
        "setnbe, setnc, setne, setng, setnge, setnl, setnle, setno, setnp, setns, setnz, seto, "
        "setp, setpe, setpo, sets, setz";
    // The literal has to end in a comma and a space before the jumps are appended; otherwise the
    // last word and the first jump would merge into "xorja". The 26 keys written here and the 30
    // jumps give the 56 checked below.
    const std::set<std::string> halfSecond =
        Set("add, and, cmp, dec, inc, mov, movsb, movsq, movsw, movsx, movsxd, movzx, neg, nop, not, or, rol, ror, "
            "sahf, sal, sar, shl, shr, sub, test, xor, " +
            jumps);
    // Joined in the same way: 9 keys written here and the 30 names in sets give 39.
    const std::set<std::string> oneAndHalfSecond =
        Set("loop, loope, loopne, loopnz, loopz, scasb, scasd, scasq, scasw, " + sets);
    EXPECT_EQ(halfSecond.size(), 56u);
    EXPECT_EQ(oneAndHalfSecond.size(), 39u);
    // The lambdas capture nothing and so convert to the function pointer that KeysWhere expects.
    // Comparing with == is exact because 0.5 and 1.5 have exact float representations.
    EXPECT_EQ(KeysWhere([](const x86_info_t& i) { return i.costs[1][0] == 1.5f; }), Set("pop, push, xchg"));
    EXPECT_EQ(KeysWhere([](const x86_info_t& i) { return i.costs[1][1] == 0.5f; }), halfSecond);
    EXPECT_EQ(KeysWhere([](const x86_info_t& i) { return i.costs[1][1] == 1.5f; }), oneAndHalfSecond);
}

// Sorts the whole table into groups by the third cost of type 0 and compares the groups with
// lists, or with a count where the list would be long. Moving a row from one value to another
// changes two groups, and both expectations have to follow.
TEST(CostTable, ThirdCostsOfProcessorType0) {
    const std::string cmovs =
        "cmov, cmova, cmovae, cmovb, cmovbe, cmovc, cmove, cmovg, cmovge, cmovl, cmovle, "
        "cmovna, cmovnae, cmovnb, cmovnbe, cmovnc, cmovne, cmovng, cmovnge, cmovnl, cmovnle, "
        "cmovno, cmovnp, cmovns, cmovnz, cmovo, cmovp, cmovpe, cmovpo, cmovs, cmovz";
    // 33 keys written here plus 31 conditional moves give the 64 checked next.
    const std::set<std::string> three =
        Set("adc, add, and, bsf, bsr, bt, btc, btr, bts, cmp, dec, imul, inc, jmp, mov, movsx, movsxd, movzx, mul, "
            "neg, not, or, rol, ror, sal, sar, sbb, shl, shr, sub, test, xadd, xor, " +
            cmovs);
    EXPECT_EQ(three.size(), 64u);
    // A float as a map key is workable here because the costs are small whole numbers under type
    // 0, so equal costs have identical values and land in the same group.
    std::map<float, std::set<std::string>> byThird;
    for (const auto& [key, info] : Table()) byThird[info.costs[0][2]].insert(key);
    // Indexing creates an empty group if no row has that value. The comparison with a non-empty
    // list then fails, so a vanished value is noticed here and not hidden.
    EXPECT_EQ(byThird[3], three);
    EXPECT_EQ(byThird[1], Set("call, comisd, cvtsd2si, cvtss2si, cvttsd2si, cvttss2si, haddpd, haddps, hsubpd, hsubps, "
                              "idiv, lldt, lmsw, movapd, movaps, movdqa, rcl, rcr"));
    EXPECT_EQ(byThird[5], Set("arpl, movdqu, movupd, movups"));
    EXPECT_EQ(byThird[-3], Set("cvtsd2ss"));
    EXPECT_EQ(byThird[-5], Set("cvtsi2sd, cvtsi2ss, movd, pinsrw"));
    // Only the number is checked for this group. Subtracting all groups named here, 64, 18, 4, 1,
    // 4 and 222, from 663 leaves 350 rows with a third cost of 0, among them the 121 rows without
    // any costs.
    EXPECT_EQ(byThird[2].size(), 222u);
    // Six of the values are looked up above and the seventh is 0, so an eighth group means that
    // some row has a value not expected here.
    EXPECT_EQ(byThird.size(), 7u) << "third costs other than 3, 2, 1, 0, 5, -3 and -5";
}

// One expected row and the keys that must all have it. Initializers give the keys, then four
// groups of three costs, then class and flags, in the order of the fields.
struct Row {
    const char* keys;
    // The first index is the processor type, the second the cost within it, the same layout as in
    // the table entry.
    float costs[4][3];
    int instructionClass;
    int instructionFlags;
};

// Rows given in full: families of mnemonics that share one row, and single rows.
// clang-format off
const Row kRows[] = {
    {"cmov, cmova, cmovae, cmovb, cmovbe, cmovc, cmove, cmovg, cmovge, cmovl, cmovle, cmovna, cmovnae, cmovnb, cmovnbe, cmovnc, cmovne, cmovng, cmovnge, cmovnl, cmovnle, cmovno, cmovnp, cmovns, cmovnz, cmovo, cmovp, cmovpe, cmovpo, cmovs, cmovz", {{1, 1, 3}, {10, 1, 0}, {2, 1, 0}, {2, 1, 0}}, 7, 8},
    {"paddb, paddd, paddsb, paddsw, paddusb, paddusw, paddw, pand, pandn, pavgb, pavgw, pcmpeqb, pcmpeqd, pcmpeqw, pcmpgtb, pcmpgtd, pcmpgtw, pmaxsw, pmaxub, pminsw, pminub, por, pshufhw, pshuflw, psubb, psubd, psubsb, psubsw, psubusb, psubusw, psubw", {{2, 1, 2}, {2, 2, 0}, {1, 1, 0}, {1, 1, 0}}, 23, 12},
    {"ja, jae, jb, jbe, jc, je, jg, jge, jl, jle, jna, jnae, jnb, jnbe, jnc, jne, jng, jnge, jnl, jnle, jno, jnp, jns, jnz, jo, jp, jpe, jpo, js, jz", {{1, 1, 0}, {1, 0.5f, 0}, {0, 0, 0}, {0, 0, 0}}, 26, 0},
    {"seta, setae, setb, setbe, setc, sete, setg, setge, setl, setle, setna, setnae, setnb, setnbe, setnc, setne, setng, setnge, setnl, setnle, setno, setnp, setns, setnz, seto, setp, setpe, setpo, sets, setz", {{1, 1, 2}, {5, 1.5f, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 8},
    {"cmpeqpd, cmpeqps, cmplepd, cmpleps, cmpltpd, cmpltps, cmpneqpd, cmpneqps, cmpnlepd, cmpnleps, cmpnltpd, cmpnltps, cmpordpd, cmpordps, cmppd, cmpps, cmpunordpd, cmpunordps, maxpd, maxps, minpd, minps", {{3, 2, 2}, {5, 2, 0}, {4, 2, 0}, {3, 1, 0}}, 25, 12},
    {"cmpeqsd, cmpeqss, cmplesd, cmpless, cmpltsd, cmpltss, cmpneqsd, cmpneqss, cmpnlesd, cmpnless, cmpnltsd, cmpnltss, cmpordsd, cmpordss, cmpsd, cmpss, cmpunordsd, cmpunordss, maxsd, maxss, minsd, minss", {{2, 1, 2}, {5, 2, 0}, {3, 1, 0}, {3, 1, 0}}, 25, 12},
    {"fcmov, fcmovb, fcmovbe, fcmove, fcmovnb, fcmovnbe, fcmovne, fcmovnu, fcmovu", {{15, 15, 0}, {0, 0, 0}, {2, 2, 0}, {2, 2, 0}}, 12, 64},
    {"pslld, psllq, psllw, psrad, psraw, psrld, psrlq, psrlw", {{2, 1, 2}, {2, 2, 0}, {2, 2, 0}, {2, 1, 0}}, 23, 12},
    {"fld1, fldl2e, fldl2t, fldlg2, fldln2, fldpi, fldz", {{4, 1, 0}, {1, 1, 0}, {0, 0, 0}, {0, 0, 0}}, 17, 64},
    {"addpd, addps, addsubpd, addsubps, subpd, subps", {{5, 2, 2}, {5, 2, 0}, {4, 2, 0}, {3, 1, 0}}, 25, 12},
    {"cbw, cdq, cdqe, cqo, cwd, cwde", {{1, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 16},
    {"fcom, fcomp, fcompp, fucom, fucomp, fucompp", {{3, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 16, 192},
    {"rol, ror, sal, sar, shl, shr", {{1, 1, 3}, {1, 0.5f, 0}, {1, 1, 0}, {1, 1, 0}}, 5, 12},
    {"loop, loope, loopne, loopnz, loopz", {{9, 1, 0}, {8, 1.5f, 0}, {0, 0, 0}, {0, 0, 0}}, 26, 0},
    {"popa, popad, popaw, pusha, pushad", {{6, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 2},
    {"add, dec, inc, sub", {{1, 1, 3}, {1, 0.5f, 0}, {1, 1, 0}, {1, 1, 0}}, 1, 12},
    {"addsd, addss, subsd, subss", {{4, 1, 2}, {5, 2, 0}, {3, 1, 0}, {3, 1, 0}}, 25, 12},
    {"and, neg, not, or", {{1, 1, 3}, {1, 0.5f, 0}, {1, 1, 0}, {1, 1, 0}}, 4, 12},
    {"btc, btr, bts, xadd", {{2, 1, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 12},
    {"clc, cld, cmc, stc", {{1, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 0},
    {"cli, pushf, pushfd, pushfq", {{4, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 0},
    {"fcomi, fcomip, fucomi, fucomip", {{3, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 16, 64},
    {"finit, fninit, fnstenv, fstenv", {{89, 89, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 12, 0},
    {"movhpd, movhps, movlpd, movlps", {{2, 1, 0}, {0, 0, 0}, {1, 1, 0}, {1, 1, 0}}, 25, 12},
    {"punpckhbw, punpckhdq, punpckhqdq, punpckhwd", {{2, 1, 2}, {4, 2, 0}, {2, 2, 0}, {4, 2, 0}}, 23, 12},
    {"scasb, scasd, scasq, scasw", {{4, 1, 0}, {4, 1.5f, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 0},
    {"stosb, stosd, stosq, stosw", {{4, 1, 0}, {5, 2, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 0},
    {"aaa, aad, aas", {{5, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 18},
    {"cmpsb, cmpsq, cmpsw", {{6, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 6, 0},
    {"comiss, ucomisd, ucomiss", {{4, 1, 2}, {7, 2, 0}, {1, 1, 0}, {1, 1, 0}}, 25, 4},
    {"fist, fistp, fisttp", {{4, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 18, 64},
    {"iret, iretd, iretq", {{91, 91, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 27, 0},
    {"movsb, movsq, movsw", {{5, 1, 0}, {1, 0.5f, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 0},
    {"movsx, movsxd, movzx", {{1, 1, 3}, {1, 0.5f, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 8},
    {"packssdw, packsswb, packuswb", {{4, 2, 2}, {4, 2, 0}, {3, 2, 0}, {4, 2, 0}}, 23, 12},
    {"pmulhuw, pmulhw, pmullw", {{4, 2, 2}, {9, 2, 0}, {4, 2, 0}, {3, 1, 0}}, 24, 12},
    {"popf, popfd, popfq", {{15, 15, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 0},
    {"adc", {{1, 1, 3}, {10, 10, 0}, {2, 2, 0}, {2, 2, 0}}, 1, 12},
    {"mov", {{1, 1, 3}, {1, 0.5f, 0}, {1, 1, 0}, {1, 1, 2}}, 7, 8},
    {"lea", {{1, 1, 0}, {2, 1, 0}, {1, 1, 0}, {1, 1, 0}}, 1, 8},
    {"imul", {{4, 1, 3}, {10, 1, 0}, {4, 1, 0}, {3, 1, 0}}, 2, 0},
    {"mul", {{4, 1, 3}, {10, 1, 0}, {5, 5, 0}, {5, 5, 0}}, 2, 52},
    {"idiv", {{42, 41, 1}, {80, 79, 0}, {28, 27, 0}, {17, 17, 0}}, 3, 52},
    {"push", {{3, 1, 0}, {1.5f, 1, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 4},
    {"xor", {{1, 1, 3}, {1, 0.5f, 0}, {1, 1, 0}, {1, 1, 0}}, 4, 268},
    {"jmp", {{1, 1, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 27, 4},
    {"ret", {{5, 1, 0}, {8, 1, 0}, {0, 0, 0}, {0, 0, 0}}, 7, 0},
    {"movd", {{9, 1, -5}, {6, 2, 0}, {2, 2, 0}, {1, 1, 0}}, 7, 8},
    {"cvtsd2ss", {{12, 1, -3}, {17, 2, 0}, {4, 1, 0}, {0, 0, 0}}, 19, 8},
    {"movdqa", {{2, 1, 1}, {6, 1, 0}, {1, 1, 2}, {1, 1, 2}}, 23, 8},
    {"movdqu", {{2, 1, 5}, {6, 1, 0}, {5, 2, 0}, {5, 2, 0}}, 23, 8},
    {"xorps", {{3, 2, 2}, {4, 2, 0}, {1, 1, 0}, {1, 1, 0}}, 25, 260},
    {"haddps", {{5, 2, 1}, {13, 4, 0}, {7, 4, 0}, {9, 3, 0}}, 25, 12},
    {"divps", {{33, 33, 2}, {40, 40, 0}, {34, 33, 0}, {18, 17, 0}}, 11, 12},
    {"sqrtsd", {{27, 24, 2}, {39, 39, 0}, {59, 58, 0}, {58, 57, 0}}, 25, 12},
    {"fdiv", {{20, 17, 2}, {40, 40, 0}, {32, 31, 0}, {32, 31, 0}}, 11, 64},
    {"fsin", {{93, 93, 0}, {180, 180, 0}, {0, 0, 0}, {0, 0, 0}}, 21, 64},
    {"fyl2x", {{0, 0, 0}, {175, 175, 0}, {0, 0, 0}, {0, 0, 0}}, 12, 192},
    {"nop", {{0, 0, 0}, {1, 0.5f, 0}, {1, 1, 0}, {1, 1, 0}}, 7, 0},
    {"pshufb", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {4, 1, 0}}, 23, 12},
    {"wbinvd", {{9000, 9000, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 29, 0},
    {"lock", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 29, 0},
    // the stored and the no-wait forms that differ
    {"fsave", {{159, 159, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 12, 0},
    {"fnsave", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 12, 0},
    {"fstcw", {{4, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 12, 0},
    {"fnstcw", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 12, 0},
    {"fstsw", {{8, 8, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 12, 0},
    {"fnstsw", {{12, 12, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 12, 0},
};
// clang-format on

TEST(CostTable, RowsGivenInFull) {
    // Unlike the tests that check one property at a time, this one compares each field of a row,
    // so a change to a listed instruction has to be repeated in kRows. If only one member of a
    // family changes, its key has to move to a row of its own.
    for (const Row& row : kRows) {
        for (const std::string& key : Words(row.keys)) {
            // The messages below mention only type and cost; the trace adds which key of the
            // family failed.
            SCOPED_TRACE(key);
            const x86_info_t* entry = Entry(key);
            ASSERT_NE(entry, nullptr);
            // These checks do not stop at the first difference, so a single run shows all
            // deviating costs of a row.
            for (int type = 0; type < 4; ++type)
                for (int i = 0; i < 3; ++i)
                    EXPECT_EQ(entry->costs[type][i], row.costs[type][i]) << "type " << type << " cost " << i;
            EXPECT_EQ(entry->instructionClass, row.instructionClass);
            EXPECT_EQ(entry->instructionFlags, row.instructionFlags);
        }
    }
}

// Compares the entries with each other and not with fixed numbers, so both names of a pair may
// change as long as they change together. Pairs chain: jb equals jc and jb equals jnae, hence jc
// equals jnae as well.
TEST(CostTable, AlternativeNamesShareRows) {
    const std::pair<const char*, const char*> pairs[] = {
        {"je", "jz"},      {"jb", "jc"},        {"jb", "jnae"},       {"jne", "jnz"},        {"jae", "jnb"},
        {"jae", "jnc"},    {"cmovpe", "cmovp"}, {"cmove", "cmovz"},   {"setnge", "setl"},    {"setne", "setnz"},
        {"wait", "fwait"}, {"fclex", "fnclex"}, {"finit", "fninit"},  {"fstenv", "fnstenv"}, {"xlat", "xlatb"},
        {"sal", "shl"},    {"loope", "loopz"},  {"loopne", "loopnz"}, {"repe", "repz"},      {"repne", "repnz"},
    };
    for (const auto& [a, b] : pairs) {
        const x86_info_t* first = Entry(a);
        const x86_info_t* second = Entry(b);
        // Both pointers have to be checked before SameRow receives references made from them.
        ASSERT_TRUE(first && second) << a << " " << b;
        EXPECT_TRUE(SameRow(*first, *second)) << a << " " << b;
    }
    // These pairs must stay different although their names look alike: fsave costs 159 against 0,
    // fstcw starts with 4 and 1 against zeros, and fstsw has 8 against 12. The first pair spells
    // out its type so that the type of the braced list can be deduced.
    for (const auto& [a, b] : {std::pair{"fsave", "fnsave"}, {"fstcw", "fnstcw"}, {"fstsw", "fnstsw"}})
        EXPECT_FALSE(SameRow(*Entry(a), *Entry(b))) << a << " " << b;
}

TEST(CostTable, KeysAreFoundByTextNotByPointer) {
    // Joining the parts at run time puts the text into a buffer of its own. A plain literal could
    // share its address with the key in the table, and the test would then prove nothing about
    // comparison by text.
    const std::string key = std::string("wb") + "invd";
    const auto found = Table().find(key.c_str());
    ASSERT_NE(found, Table().end());
    // For two char pointers EXPECT_NE compares addresses, not characters. Different addresses
    // together with a successful search show that the map's comparison reads the text.
    EXPECT_NE(found->first, key.c_str());
    EXPECT_EQ(found->second.costs[0][0], 9000);
    // The search distinguishes case, so a caller has to supply the mnemonic in lower case.
    EXPECT_EQ(Table().find("WBINVD"), Table().end());
    // A prefix and its instruction do not form a joint key. They have to be split and looked up as
    // "rep" and "movsb", which are separate entries.
    EXPECT_EQ(Table().find("rep movsb"), Table().end());
}

}  // namespace
