// The whole-buffer decoder against objdump on real code.
//
// 32-bit: a fixture assembled with `as --32` at test time, covering the
// integer, x87, MMX, SSE to SSE4.2, AES and system instructions that diStorm
// 3.4.1 decodes in 32-bit code: every instruction's address and length equal
// objdump's.
//
// 64-bit: the .text of programs in /usr/bin and of the C library this test
// runs with. At least 99% of objdump's instruction start addresses are
// decoder start addresses too. Every place where the two disagree on an
// instruction's length is classified in kGaps: it is an encoding diStorm
// 3.4.1 does not decode, which it returns as a one-byte data record before it
// decodes on from the next byte (endbr64, for one, comes back as three data
// bytes and cli); the start addresses objdump has and the decoder lacks are
// those that follow such a place until both are back in step.
//
// Mnemonics are compared where both agree on an instruction's address and
// length, after this normalisation on both sides: prefix words (lock, the rep
// forms, segment, size, bnd, notrack, REX) are taken away, lock being
// compared on its own; the condition-code aliases are brought to one name
// (e -> z, ne -> nz, c and nae -> b, nc and nb -> ae, na -> be, nbe -> a,
// pe -> p, po -> np, nge -> l, nl -> ge, ng -> le, nle -> g) in jumps, sets
// and conditional moves. What differs after that is in kDifferencesByDesign.
#include "X86TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <iomanip>
#include <iostream>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

using X86Test::Record;

namespace {

// Both expressions have to match their whole text, which is why the byte patterns that fix only
// the first byte end in ".*".
struct Gap {
    // Also the key under which Comparison counts the places and the lacked starts of this kind.
    const char* name;
    const char* objdump;  // regular expression over objdump's mnemonic
    // Matched against at most four bytes, written as lower-case digits without spaces, so a
    // pattern asking for more than eight digits could not match.
    const char* bytes;    // regular expression over the instruction's first bytes in hexadecimal
    const char* reason;
};

// Encodings where diStorm 3.4.1 returns one data byte and objdump an instruction.
const Gap kGaps[] = {
    {"endbr", "endbr(64|32)", "f30f1e(fa|fb)",
     "CET landing pad, unknown to diStorm 3.4.1: three one-byte data records, then cli (sti)"},
    {"EVEX", "v[a-z0-9]+", "62.*", "EVEX-encoded AVX-512 instruction: diStorm 3.4.1 has no EVEX decoding"},
    {"VEX", "v[a-z0-9]+|k[a-z]+|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx", "c[45].*",
     "VEX-encoded AVX2, AVX-512 mask-register, BMI1 or BMI2 instruction, newer than diStorm 3.4.1"},
    {"0F", "xtest|rdpkru|wrpkru|rdseed|rdpid|rdtscp", "0f.*",
     "0F-map instruction newer than diStorm 3.4.1 (TSX test, protection keys, RDSEED, RDPID)"},
};

// A row accepts one pair of names that differ between the two tools. It is consulted only after
// both agree on the address, the length and the lock prefix.
struct Difference {
    // The decoder's name comes first. A back reference ties the two halves together: "movsb movs"
    // matches the string row, "movsb stos" does not. The pattern also serves as the key of the
    // byDesign counts.
    const char* pattern;  // regular expression over "<decoder mnemonic> <objdump mnemonic>" after normalisation
    const char* reason;
};

const Difference kDifferencesByDesign[] = {
    {"nop xchg", "66 90: objdump writes xchg ax,ax, diStorm nop"},
    {"mov movabs", "objdump calls the moves with a 64-bit immediate or absolute address movabs"},
    {"wait fwait", "9b on its own: objdump writes fwait, diStorm wait"},
    {"int int3", "cc: objdump writes int3, diStorm int 3"},
    {"(movs|stos|lods|scas|cmps|ins|outs)[bwdq] \\1",
     "string instructions: diStorm writes the operand size into the mnemonic, objdump into the operands"},
    {"pclmulqdq pclmul[lh]q[lh]qdq", "objdump names pclmulqdq after the quadwords its immediate selects"},
    {"(lgdt|lidt|sgdt|sidt) \\1d",
     "objdump adds the size suffix d to the descriptor-table instructions of 32-bit code"},
};

// There is no length here: users of the list take the distance to the next instruction's address,
// so the list has to be complete and in address order.
struct ObjdumpInstruction {
    uint64_t address;
    std::string text;
};

// objdump -d in Intel syntax, zeros included, of one section.
bool Objdump(const std::string& path, const std::string& section, std::vector<ObjdumpInstruction>& out) {
    std::string output;
    // -z makes objdump list runs of zero bytes too. Without it they would be skipped, and the
    // instruction before such a run would seem to reach to its end, since lengths are taken from
    // neighbouring addresses.
    if (X86Test::Run("objdump -d -z -M intel --no-show-raw-insn -j " + section + " '" + path + "' 2>/dev/null",
                     output) != 0)
        return false;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // "  401000:\tmov    rax,..."
        const size_t colon = line.find(":\t");
        // Instruction lines are indented. Symbol lines such as "00401000 <start>:" begin with a
        // digit, and headings have no colon followed by a tab, so both are passed over.
        if (colon == std::string::npos || line.empty() || line[0] != ' ') continue;
        const size_t first = line.find_first_not_of(' ');
        const std::string address = line.substr(first, colon - first);
        // Only text made wholly of hexadecimal digits goes on to stoull, which throws when it
        // finds no number.
        if (address.empty() || address.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        // The two characters skipped are the colon and the tab, so the text begins with the first
        // prefix or mnemonic.
        out.push_back({std::stoull(address, nullptr, 16), line.substr(colon + 2)});
    }
    return true;
}

// Splits at any run of white space, so the padding objdump puts between mnemonic and operands
// leaves no empty words.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// The lock prefix is kept apart from the name so that a difference in it can be told from a
// difference in the mnemonic. A text made only of prefixes leaves word empty.
struct Mnemonic {
    bool lock = false;
    std::string word;
};

// Brings the texts of both tools to one form. "lock cmpxchg [edi], ecx" gives lock and cmpxchg,
// "rep movsb" gives movsb, "je 1f" gives jz. Compare, ClassifyGap and the tables' patterns all
// rely on this form, so a change here can call for changes in the patterns.
Mnemonic Normalise(const std::string& text) {
    static const std::set<std::string> prefixes = {
        "rep", "repz", "repe", "repnz", "repne", "data16", "data32",  "addr16",   "addr32",  "cs",
        "ds",  "es",   "fs",   "gs",    "ss",    "bnd",    "notrack", "xacquire", "xrelease"};
    static const std::map<std::string, std::string> conditions = {
        {"e", "z"},   {"ne", "nz"}, {"c", "b"},   {"nae", "b"}, {"nc", "ae"}, {"nb", "ae"}, {"na", "be"},
        {"nbe", "a"}, {"pe", "p"},  {"po", "np"}, {"nge", "l"}, {"nl", "ge"}, {"ng", "le"}, {"nle", "g"}};
    Mnemonic m;
    // The first word that is no prefix ends the loop, so operands never reach the result, not even
    // a segment name such as ds, which is also in the prefix set.
    for (const std::string& word : Words(text)) {
        if (word == "lock") {
            m.lock = true;
        } else if (!prefixes.count(word) && word.rfind("rex", 0) != 0) {
            m.word = word;
            break;
        }
    }
    // No two of the stems can begin the same word, so their order does not matter. The whole rest
    // of the word has to be an alias: "cmovnae" becomes "cmovb", while "jmp" leaves "mp", which is
    // not in the map, and stays as it is.
    for (const char* stem : {"cmov", "set", "j"}) {
        if (m.word.rfind(stem, 0) == 0) {
            const auto alias = conditions.find(m.word.substr(std::strlen(stem)));
            if (alias != conditions.end()) m.word = stem + alias->second;
            break;
        }
    }
    return m;
}

// Two lower-case digits a byte: the bytes f3 0f give "f30f". The mask is needed where char is
// signed, since f3 would otherwise widen to fffffff3. Near the end of the section fewer than count
// bytes are written.
std::string Hex(const std::string& bytes, size_t offset, size_t count) {
    std::ostringstream out;
    for (size_t i = offset; i < bytes.size() && i < offset + count; ++i)
        out << std::hex << std::setw(2) << std::setfill('0') << (static_cast<unsigned>(bytes[i]) & 0xff);
    return out.str();
}

// The figures add up: each instruction counted in mnemonicsCompared is also counted once in
// mnemonicsEqual, byDesign or unreviewed. Only unclassified and unreviewed make ExpectAllReviewed
// fail; the others are there for the report and for the tests' own checks.
struct Comparison {
    size_t objdumpInstructions = 0;
    // Counts equal addresses, including those where the lengths then differ.
    size_t startsAgreeing = 0;
    std::map<std::string, size_t> gaps;       // kind -> places where the lengths differ
    std::map<std::string, size_t> gapStarts;  // kind -> objdump starts the decoder lacks after such a place
    // Full texts rather than counts, one for each disagreement that no row of kGaps explains.
    std::vector<std::string> unclassified;
    size_t mnemonicsCompared = 0;
    size_t mnemonicsEqual = 0;
    std::map<std::string, size_t> byDesign;    // pattern -> count
    std::map<std::string, size_t> unreviewed;  // "ours objdump" -> count

    // A share from 0 to 1: 990 of 1000 starts give 0.99. An empty list gives 0 rather than a
    // division by zero, so it cannot pass a lower bound.
    double agreement() const {
        return objdumpInstructions ? static_cast<double>(startsAgreeing) / objdumpInstructions : 0;
    }
};

// Names the row of kGaps that explains a difference in length, or returns null when none does. The
// pointer leads into the constant table, so it stays valid and nobody has to free it.
const Gap* ClassifyGap(const std::string& objdumpText, const Record& ours, const std::string& hex) {
    // Compiled once, on the first call, because building a std::regex is costly and this runs for
    // each place where the lengths differ. The order is that of kGaps, so one index serves both.
    static const std::vector<std::pair<std::regex, std::regex>> patterns = [] {
        std::vector<std::pair<std::regex, std::regex>> compiled;
        for (const Gap& gap : kGaps) compiled.emplace_back(std::regex(gap.objdump), std::regex(gap.bytes));
        return compiled;
    }();
    // Only a one-byte data record, such as "db 0x62", can be a gap. An instruction the decoder did
    // decode, but with another length, is a real disagreement and must not be excused by the
    // table.
    if (ours.length != 1 || ours.mnemonic.rfind("db ", 0) != 0) return nullptr;
    const std::string mnemonic = Normalise(objdumpText).word;
    // The name and the bytes must both fit, and the first such row wins. A vaddps that begins with
    // 62 passes the name test of the EVEX and the VEX row, but only the EVEX row accepts its
    // bytes.
    for (size_t i = 0; i < patterns.size(); ++i)
        if (std::regex_match(mnemonic, patterns[i].first) && std::regex_match(hex, patterns[i].second))
            return &kGaps[i];
    return nullptr;
}

// Looks for a row that accepts the two names joined by one space, as in "int int3". Both are
// expected in the form Normalise gives; a null result means that nobody has entered this pair.
const Difference* ReviewedDifference(const std::string& ours, const std::string& objdump) {
    static const std::vector<std::regex> patterns = [] {
        std::vector<std::regex> compiled;
        for (const Difference& d : kDifferencesByDesign) compiled.emplace_back(d.pattern);
        return compiled;
    }();
    for (size_t i = 0; i < patterns.size(); ++i)
        if (std::regex_match(ours + " " + objdump, patterns[i])) return &kDifferencesByDesign[i];
    return nullptr;
}

// Walks objdump's list and looks each address up among the decoder's records. A missing start, a
// different length and a different name are booked separately. Starts that only the decoder has
// are not counted, since the walk never asks for them.
Comparison Compare(const X86Test::Section& section, const std::vector<ObjdumpInstruction>& objdump, bool is64Bit) {
    Comparison c;
    std::unordered_map<uint64_t, Record> ours;
    for (Record& r : X86Test::Decode(section.address, section.bytes, is64Bit)) ours.emplace(r.address, std::move(r));
    // One past the last byte of the section; it stands in for the next address when the last
    // instruction's length is worked out.
    const uint64_t end = section.address + section.bytes.size();
    c.objdumpInstructions = objdump.size();
    const Gap* open = nullptr;  // the gap the decoder has not yet come back into step from
    for (size_t i = 0; i < objdump.size(); ++i) {
        const ObjdumpInstruction& o = objdump[i];
        // The distance to the next start: instructions at 0x401000 and 0x401004 make the first 4
        // bytes long. This holds only while objdump's list has no holes.
        const uint64_t length = (i + 1 < objdump.size() ? objdump[i + 1].address : end) - o.address;
        const auto found = ours.find(o.address);
        if (found == ours.end()) {
            // While a gap is open, a lacked start is put down to it, since the decoder is still
            // reading from inside some instruction. With no gap open there is nothing to explain
            // it.
            if (open)
                ++c.gapStarts[open->name];
            else
                c.unclassified.push_back("objdump start the decoder lacks: " + o.text);
            continue;
        }
        ++c.startsAgreeing;
        const Record& r = found->second;
        if (r.length != length) {
            // The buffer begins at the section's address, so that is subtracted to get an offset.
            // Four bytes are enough for the longest byte pattern, that of endbr.
            const std::string hex = Hex(section.bytes, o.address - section.address, 4);
            // Take endbr64 at 0x1000. objdump has 4 bytes, the decoder a one-byte data record, so
            // the endbr gap opens. The decoder goes on with records at 0x1001, 0x1002 and 0x1003,
            // and both meet again at 0x1004, so no start is lacked. A null result also closes an
            // earlier gap, so that later lacked starts are not put down to it.
            open = ClassifyGap(o.text, r, hex);
            if (open) {
                ++c.gaps[open->name];
            } else {
                std::ostringstream what;
                what << "length " << r.length << " against " << length << " at " << std::hex << o.address << " (" << hex
                     << "): " << r.mnemonic << " " << r.operands << " / " << o.text;
                c.unclassified.push_back(what.str());
            }
            continue;
        }
        // Equal address and equal length mean that both go on from the same byte, so the gap is
        // over.
        open = nullptr;
        // The decoder keeps prefixes in its mnemonic, as in "rep movsb", so its text needs the
        // same treatment as objdump's.
        const Mnemonic a = Normalise(r.mnemonic);
        const Mnemonic b = Normalise(o.text);
        ++c.mnemonicsCompared;
        if (a.lock == b.lock && a.word == b.word) {
            ++c.mnemonicsEqual;
            continue;
        }
        // Lock is written into the key, so that "lock add add" shows a prefix only one side
        // reported.
        const std::string pair = (a.lock ? "lock " : "") + a.word + " " + (b.lock ? "lock " : "") + b.word;
        // A row can excuse a different name but not a different lock prefix, which goes straight
        // to the unreviewed pairs.
        const Difference* reviewed = a.lock == b.lock ? ReviewedDifference(a.word, b.word) : nullptr;
        if (reviewed)
            ++c.byDesign[reviewed->pattern];
        else
            ++c.unreviewed[pair];
    }
    return c;
}

// Writes the figures as one line to the output and also stores them as a property of the running
// test, so they reach the result file even when the test passes.
void Report(const std::string& name, const Comparison& c) {
    std::ostringstream out;
    out << name << ": objdump " << c.objdumpInstructions << " instructions, starts agreeing " << c.startsAgreeing
        << " (" << std::fixed << std::setprecision(3) << 100 * c.agreement() << "%)";
    // A kind whose places lacked no starts has no entry in gapStarts, and at() would throw for it,
    // so the count is looked up first.
    for (const auto& [kind, count] : c.gaps)
        out << "; " << kind << " " << count << " places, " << (c.gapStarts.count(kind) ? c.gapStarts.at(kind) : 0)
            << " starts lacked";
    out << "; mnemonics compared " << c.mnemonicsCompared << ", equal " << c.mnemonicsEqual;
    for (const auto& [pattern, count] : c.byDesign) out << "; by design [" << pattern << "] " << count;
    std::cout << "[  FIGURES ] " << out.str() << std::endl;
    ::testing::Test::RecordProperty(name, out.str());
}

// These failures do not end the test, so one run lists each open difference. A new one is settled
// by a row in kGaps or kDifferencesByDesign, with its reason.
void ExpectAllReviewed(const Comparison& c) {
    for (const std::string& u : c.unclassified) ADD_FAILURE() << "unclassified difference: " << u;
    for (const auto& [pair, count] : c.unreviewed)
        ADD_FAILURE() << "mnemonic difference not reviewed: " << pair << " (" << count << " times)";
}

// clang-format off
const char* const kFixture32 = R"(.intel_syntax noprefix
.text
start:
 push ebp; mov ebp, esp; sub esp, 0x20; mov eax, [ebp+8]; mov ecx, DWORD PTR [eax+ecx*4+0x10]
 mov BYTE PTR [esi], 7; mov WORD PTR [edi+2], 0x1234; mov ax, ds; mov eax, DWORD PTR ds:0x12345678
 fwait; lea edx, [eax+eax*2]; add eax, 1; add eax, 0x12345; adc ebx, 2; sbb ecx, edx; imul eax, ecx, 12
 imul eax, DWORD PTR [ebx]; mul ecx; div ecx; idiv DWORD PTR [ebp-4]; and eax, 0xff; or al, 1
 xor eax, eax; not ecx; neg edx; shl eax, 3; sar ecx, cl; shr edx, 1; rol edx, 1; ror eax, 5
 rcl ebx, 1; rcr eax, 2; shld eax, edx, 4; shrd eax, edx, cl; bt eax, 3; bts ecx, eax; btr DWORD PTR [esi], 2
 btc eax, ecx; bsf eax, ecx; bsr edx, eax; bswap eax; cmp eax, 100; cmp BYTE PTR [esi+eax], 0
 test al, al; test DWORD PTR [edi], 0x100; je 1f; jne 1f; jg 1f; jle 1f; jb 1f; jae 1f; js 1f
 jo 1f; jp 1f; jne start
1:
 cmove eax, ecx; cmovb edx, [esi]; seta al; setne bl; movzx eax, BYTE PTR [esi]; movsx ecx, WORD PTR [edi]
 xchg eax, ecx; xchg [esi], edx; lock xadd [esi], eax; lock cmpxchg [edi], ecx; lock inc DWORD PTR [eax]
 lock cmpxchg8b [esi]; cbw; cwde; cwd; cdq; rep movsb; rep movsd; rep stosd; rep stosb; repne scasb
 repe cmpsb; lodsb; lodsd; movsb; stosw; cld; std; clc; stc; cmc; cli; sti; pushfd; popfd; pushad
 popad; lahf; sahf; inc eax; dec ecx; inc BYTE PTR [eax]; daa; das; aaa; aas; aam; aad; enter 16, 0
 leave; call start; call eax; call DWORD PTR [eax+4]; jmp start; jmp ecx; jmp DWORD PTR [eax*4+0x1000]
 loop 1b; jecxz 1b; int 0x80; int3; into; nop; xchg ax, ax; nop DWORD PTR [eax+eax*1+0x0]; pause
 cpuid; rdtsc; ud2; hlt; xlatb; bound eax, QWORD PTR [ecx]; arpl WORD PTR [eax], bx; push 5; push 0x1000
 push DWORD PTR [ebx]; pop edx; pop DWORD PTR [eax]; push ds; pop es; lds eax, [ebx]; in al, 0x60
 out dx, al; insb; outsd; fld DWORD PTR [eax]; fld QWORD PTR [eax+8]; fld st(1); fild DWORD PTR [eax]
 fadd st, st(1); faddp st(1), st; fiadd DWORD PTR [eax]; fsub QWORD PTR [ecx]; fsubrp st(2), st
 fmul st, st(3); fmulp st(1), st; fdiv DWORD PTR [edx]; fdivr st, st(1); fdivp st(1), st; fsqrt
 fsin; fcos; fsincos; fpatan; fptan; f2xm1; fyl2x; fscale; fprem; frndint; fxch st(1); fcom st(1)
 fcomp DWORD PTR [eax]; fcompp; fucomi st, st(1); fcomip st, st(1); ftst; fxam; fst DWORD PTR [eax]
 fstp QWORD PTR [eax]; fist WORD PTR [eax]; fistp DWORD PTR [eax]; fisttp DWORD PTR [eax]; fnstsw ax
 fldcw [eax]; fnstcw [eax]; fnstenv [eax]; fldenv [eax]; fnsave [eax]; frstor [eax]; fld1; fldz
 fldpi; fchs; fabs; fcmovb st, st(1); fcmovne st, st(2); ffree st(3); fninit; fnclex; fincstp
 fdecstp; fxsave [eax]; fxrstor [eax]; movd mm0, eax; movq mm1, mm0; paddb mm0, mm1; psubw mm2, [eax]
 pmullw mm0, mm1; pand mm0, mm1; pxor mm0, mm0; psllq mm0, 4; punpcklbw mm0, mm1; packsswb mm0, mm1
 pcmpeqb mm0, mm1; emms; movaps xmm0, [eax]; movups [eax], xmm1; movss xmm0, DWORD PTR [eax]
 addps xmm0, xmm1; addss xmm0, xmm1; subps xmm0, xmm1; mulps xmm0, xmm1; divps xmm0, xmm1; sqrtps xmm0, xmm1
 maxps xmm0, xmm1; minss xmm0, xmm1; cmpltps xmm0, xmm1; cmpeqss xmm0, xmm1; andps xmm0, xmm1
 andnps xmm0, xmm1; orps xmm0, xmm1; xorps xmm0, xmm0; shufps xmm0, xmm1, 0x1b; unpcklps xmm0, xmm1
 unpckhps xmm0, xmm1; movhlps xmm0, xmm1; movlhps xmm0, xmm1; movhps xmm0, QWORD PTR [eax]; movlps QWORD PTR [eax], xmm0
 movmskps eax, xmm0; cvtsi2ss xmm0, eax; cvttss2si eax, xmm0; cvtss2si eax, xmm1; cvtpi2ps xmm0, mm1
 cvtps2pi mm0, xmm1; comiss xmm0, xmm1; ucomiss xmm0, DWORD PTR [eax]; rcpps xmm0, xmm1; rsqrtss xmm0, xmm1
 ldmxcsr [eax]; stmxcsr [eax]; prefetchnta [eax]; prefetcht0 [eax]; sfence; movntps [eax], xmm0
 movntq [eax], mm0; maskmovq mm0, mm1; pshufw mm0, mm1, 0x1b; pavgb mm0, mm1; pextrw eax, mm0, 1
 pinsrw mm0, eax, 2; pmovmskb eax, mm0; psadbw mm0, mm1; movapd xmm0, xmm1; movupd xmm0, [eax]
 movsd xmm0, QWORD PTR [eax]; addpd xmm0, xmm1; mulsd xmm0, xmm1; divsd xmm0, xmm1; sqrtsd xmm0, xmm1
 subsd xmm0, xmm1; maxpd xmm0, xmm1; cmpnlepd xmm0, xmm1; andpd xmm0, xmm1; xorpd xmm0, xmm0
 shufpd xmm0, xmm1, 1; unpcklpd xmm0, xmm1; cvtsd2ss xmm0, xmm1; cvtss2sd xmm0, xmm1; cvtsi2sd xmm0, eax
 cvttsd2si eax, xmm0; cvtdq2ps xmm0, xmm1; cvtps2dq xmm0, xmm1; cvttpd2dq xmm0, xmm1; cvtpd2ps xmm0, xmm1
 cvtdq2pd xmm0, xmm1; comisd xmm0, xmm1; movdqa xmm0, [eax]; movdqu [eax], xmm1; movq xmm0, QWORD PTR [eax]
 movd xmm0, eax; movd eax, xmm0; paddq xmm0, xmm1; psubq xmm0, xmm1; pmuludq xmm0, xmm1; pmaddwd xmm0, xmm1
 pmulhw xmm0, xmm1; pshufd xmm0, xmm1, 0x4e; pshuflw xmm0, xmm1, 0x4e; pshufhw xmm0, xmm1, 0x4e
 punpcklqdq xmm0, xmm1; punpckhdq xmm0, xmm1; pslldq xmm0, 4; psrldq xmm0, 8; psrlq xmm0, 1; psraw xmm0, xmm1
 packuswb xmm0, xmm1; pcmpgtd xmm0, xmm1; pminub xmm0, xmm1; pmaxsw xmm0, xmm1; pmovmskb eax, xmm0
 movdq2q mm0, xmm1; movq2dq xmm0, mm1; maskmovdqu xmm0, xmm1; movntdq [eax], xmm0; movntpd [eax], xmm0
 movnti [eax], ecx; lfence; mfence; clflush [eax]; addsubps xmm0, xmm1; addsubpd xmm0, xmm1; haddps xmm0, xmm1
 hsubpd xmm0, xmm1; movddup xmm0, xmm1; movshdup xmm0, xmm1; movsldup xmm0, xmm1; lddqu xmm0, [eax]
 monitor; mwait; pshufb xmm0, xmm1; palignr xmm0, xmm1, 4; pabsb xmm0, xmm1; pabsd xmm0, xmm1
 phaddw xmm0, xmm1; phsubd xmm0, xmm1; pmaddubsw xmm0, xmm1; pmulhrsw xmm0, xmm1; psignb xmm0, xmm1
 pblendw xmm0, xmm1, 0x0f; blendps xmm0, xmm1, 3; blendvpd xmm0, xmm1, xmm0; pblendvb xmm0, xmm1, xmm0
 ptest xmm0, xmm1; pmovzxbw xmm0, xmm1; pmovsxwd xmm0, QWORD PTR [eax]; pminsd xmm0, xmm1; pmaxud xmm0, xmm1
 pmulld xmm0, xmm1; pmuldq xmm0, xmm1; pcmpeqq xmm0, xmm1; packusdw xmm0, xmm1; pextrd eax, xmm0, 1
 pextrb eax, xmm0, 2; pinsrb xmm0, eax, 3; pinsrd xmm0, DWORD PTR [eax], 1; extractps eax, xmm0, 1
 insertps xmm0, xmm1, 0x10; roundps xmm0, xmm1, 1; roundsd xmm0, xmm1, 2; dpps xmm0, xmm1, 0xff
 mpsadbw xmm0, xmm1, 0; phminposuw xmm0, xmm1; movntdqa xmm0, [eax]; pcmpistri xmm0, xmm1, 0x0c
 pcmpestrm xmm0, xmm1, 0x40; pcmpgtq xmm0, xmm1; crc32 eax, BYTE PTR [ecx]; crc32 eax, ecx; popcnt eax, ecx
 aesenc xmm0, xmm1; aesdeclast xmm0, xmm1; aesimc xmm0, xmm1; aeskeygenassist xmm0, xmm1, 1; pclmulqdq xmm0, xmm1, 0
 lgdt [eax]; sidt [eax]; lldt ax; str ax; smsw ax; lmsw ax; invlpg [eax]; invd; wbinvd; rdmsr
 wrmsr; rdpmc; mov cr0, eax; mov eax, cr3; mov dr7, eax; clts; lar eax, ecx; lsl eax, ecx; verr ax
 verw ax; sysenter; sysexit; rsm; movbe eax, [ecx]; xgetbv; ret 4; ret
)";
// clang-format on

TEST(ObjdumpComparison, AssembledThirtyTwoBitCodeAgreesInstructionByInstruction) {
    if (!X86Test::HaveTool("as") || !X86Test::HaveTool("objdump"))
        GTEST_SKIP() << "as or objdump is missing (binutils)";
    X86Test::ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string source = scratch.path() + "/fixture.s";
    const std::string object = scratch.path() + "/fixture.o";
    X86Test::WriteFile(source, kFixture32);
    std::string output;
    // The assembler's messages are sent to the same output, so that a line it rejects is named in
    // the failure.
    ASSERT_EQ(X86Test::Run("as --32 -o '" + object + "' '" + source + "' 2>&1", output), 0) << output;

    const X86Test::Section text = X86Test::ElfSection(object, ".text");
    ASSERT_FALSE(text.bytes.empty());
    std::vector<ObjdumpInstruction> objdump;
    ASSERT_TRUE(Objdump(object, ".text", objdump));
    bool ok = false;
    const std::vector<Record> ours = X86Test::Decode(text.address, text.bytes, false, &ok);
    EXPECT_TRUE(ok);
    // Guards against an objdump listing of which only part was understood.
    ASSERT_GT(objdump.size(), 350u);
    // The loop below indexes both lists with one index, so equal sizes come first.
    ASSERT_EQ(ours.size(), objdump.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        // The size alone serves as the end address because .text of an unlinked object file begins
        // at address 0.
        const uint64_t next = i + 1 < objdump.size() ? objdump[i + 1].address : text.bytes.size();
        // Ends the test at the first difference: after one wrong length, the records that follow
        // would be paired with the wrong instructions.
        ASSERT_EQ(ours[i].address, objdump[i].address) << ours[i] << " / " << objdump[i].text;
        ASSERT_EQ(ours[i].length, next - objdump[i].address) << ours[i] << " / " << objdump[i].text;
    }
    // Addresses and lengths are already known to agree; this pass adds the comparison of the
    // mnemonics.
    const Comparison c = Compare(text, objdump, false);
    Report("as --32 fixture", c);
    EXPECT_EQ(c.startsAgreeing, objdump.size());
    // Stricter than for the installed programs: the fixture may not contain even the encodings
    // that kGaps explains.
    EXPECT_TRUE(c.gaps.empty());
    ExpectAllReviewed(c);
}

TEST(ObjdumpComparison, ProgramsAndTheCLibrary) {
    if (!X86Test::HaveTool("objdump")) GTEST_SKIP() << "objdump is missing (binutils)";
    // The C library comes first and programs are only appended, so files.front() below is still
    // its path, or empty if it was not found.
    std::vector<std::string> files = {X86Test::LoadedLibc()};
    for (const char* program : {"/usr/bin/bash", "/usr/bin/ls", "/usr/bin/tar", "/usr/bin/objdump", "/usr/bin/perl"}) {
        // A program that is not installed is reported and left out, so the set of files compared
        // depends on the machine.
        if (access(program, R_OK) == 0)
            files.push_back(program);
        else
            std::cout << "[  SKIPPED ] " << program << " is missing" << std::endl;
    }
    ASSERT_FALSE(files.front().empty()) << "the C library's path was not found in /proc/self/maps";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const X86Test::Section text = X86Test::ElfSection(file, ".text");
        ASSERT_FALSE(text.bytes.empty());
        std::vector<ObjdumpInstruction> objdump;
        // A section that cannot be read or listed ends the whole test, while the two checks at the
        // end of the loop let the remaining files run.
        ASSERT_TRUE(Objdump(file, ".text", objdump));
        ASSERT_FALSE(objdump.empty());
        const Comparison c = Compare(text, objdump, true);
        Report(file, c);
        EXPECT_GE(c.agreement(), 0.99);
        // Applied as well as the 99% share: a single unexplained place fails the test however high
        // the share is.
        ExpectAllReviewed(c);
    }
}

}  // namespace
