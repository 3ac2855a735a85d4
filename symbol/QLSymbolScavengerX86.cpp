#include "QLSymbolScavengerX86.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "QLCore/Internal/QLDynamicLibrary.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModuleReader.h"
#include "QLSymbol/QLSection.h"

namespace Quellora {

namespace {

// diStorm, from libdistorm3 loaded on first use: a program that never
// scavenges x86 code neither maps nor binds it at start. Instructions are
// decomposed, and only those whose mnemonic could be one the searches look
// for are formatted to text.
struct Distorm {
    decltype(&::distorm_decompose64) decompose;
    decltype(&::distorm_format64) format;
    const unsigned char* mnemonics;  // length-prefixed names, by opcode id
};

void loadDistorm(Distorm& distorm) {
    const QLDynamicLibrary library("libdistorm3.so.3");
    library.bind("distorm_decompose64", distorm.decompose);
    library.bind("distorm_format64", distorm.format);
    library.bind("_MNEMONICS", distorm.mnemonics);
}

// The decoder; null, with a warning, when libdistorm3 cannot be loaded (a
// later call tries again).
const Distorm* decoder() {
    try {
        return &QLDynamicLibrary::filledOnce<Distorm, loadDistorm>();
    } catch (const QLException& e) {
        QL_LOG_WARNING(e.what() << "; x86 code is not scavenged for symbols");
        return nullptr;
    }
}

// Instructions per decoder call; the batch lives on the stack.
const unsigned int kBatchSize = 32;
// Instructions per decoder call behind a return, where the padding (if any)
// is a few instructions long and the first other instruction ends the pass.
const unsigned int kPaddingBatchSize = 4;
// The longest x86 instruction, in bytes.
const int kLongestInstruction = 15;

// What the searches tell apart in an instruction's text mnemonic.
enum class Mnemonic { Other, Return, InterruptReturn, NoOperation };

struct Instruction {
    int size;
    Mnemonic mnemonic;
};

Mnemonic mnemonicOf(const char* text) {
    if (::strcasecmp(text, "ret") == 0 || ::strcasecmp(text, "retq") == 0) return Mnemonic::Return;
    if (::strcasecmp(text, "iret") == 0) return Mnemonic::InterruptReturn;
    if (::strcasecmp(text, "nop") == 0) return Mnemonic::NoOperation;
    return Mnemonic::Other;
}

// Whether an opcode's name could be part of a text mnemonic the searches
// look for: the text holds the name, with at most prefixes and a suffix
// around it, so a name that is no piece of "RETQ", "IRET" or "NOP" never
// spells one.
bool maySpellSought(const Distorm& distorm, uint16_t opcode) {
    const unsigned char* const entry = distorm.mnemonics + opcode;
    const unsigned int length = entry[0];
    if (length > 4) return false;
    static const char* const kSought[] = {"RETQ", "IRET", "NOP"};
    for (const char* sought : kSought) {
        const std::size_t soughtLength = std::strlen(sought);
        for (std::size_t at = 0; at + length <= soughtLength; ++at) {
            unsigned int i = 0;
            while (i < length && std::toupper(entry[1 + i]) == sought[at + i]) ++i;
            if (i == length) return true;
        }
    }
    return false;
}

// maySpellSought's answers by opcode, each worked out on its first use: 0
// not yet, 1 no, 2 yes. An answer depends on the opcode alone, so threads
// that work one out at once store the same value.
std::atomic<uint8_t> soughtByOpcode[UINT16_MAX + 1];

bool maySpellSoughtOnce(const Distorm& distorm, uint16_t opcode) {
    std::atomic<uint8_t>& known = soughtByOpcode[opcode];
    uint8_t answer = known.load(std::memory_order_relaxed);
    if (answer == 0) {
        answer = maySpellSought(distorm, opcode) ? 2 : 1;
        known.store(answer, std::memory_order_relaxed);
    }
    return answer == 2;
}

// What the searches tell apart in a decoded instruction: its text mnemonic,
// formatted only when the opcode's name could spell one they look for.
Mnemonic mnemonicOf(const Distorm& distorm, const _CodeInfo& code, const _DInst& decoded) {
    if (decoded.flags != FLAG_NOT_DECODABLE && !maySpellSoughtOnce(distorm, decoded.opcode)) return Mnemonic::Other;
    _DecodedInst text;
    distorm.format(&code, &decoded, &text);
    return mnemonicOf(reinterpret_cast<const char*>(text.mnemonic.p));
}

// The decoder's view of `remaining` bytes from section offset `position` on,
// with the caller's `features` besides; 32-bit code reports its addresses
// modulo 2^32, as text decoding does.
_CodeInfo codeAt(const unsigned char* bytes, int position, int remaining, unsigned long sectionAddress, bool is64Bit,
                 unsigned int features = DF_NONE) {
    _CodeInfo code{};
    code.dt = is64Bit ? Decode64Bits : Decode32Bits;
    code.features = (is64Bit ? DF_NONE : DF_MAXIMUM_ADDR32) | features;
    code.codeOffset = static_cast<_OffsetType>(sectionAddress + static_cast<unsigned long>(position));
    code.code = bytes + position;
    code.codeLen = remaining;
    return code;
}

// The section offset of an instruction of a batch decoded from section
// offset `position`, whose first byte is at `address`. Offsets are taken to
// 32 bits, as 32-bit code's addresses are.
int offsetOf(const _DInst& decoded, _OffsetType address, int position) {
    return static_cast<int>(static_cast<uint32_t>(decoded.addr - address)) + position;
}

// One decoding pass over `count` bytes at section offset `from`, batch after
// batch: hands each instruction with its section offset to visit(offset,
// instruction), which answers false to stop the pass, and asks keepGoing
// (position) between batches. Answers the section offset where decoding
// stopped: the end of the last instruction decoded.
template <class Visit, class KeepGoing>
int decodePass(const QLSymbolScavengerX86& scavenger, const unsigned char* bytes, int from, int count,
               unsigned long sectionAddress, bool is64Bit, bool debug, Visit visit, KeepGoing keepGoing,
               unsigned int batchSize = kBatchSize) {
    const Distorm* const distorm = decoder();
    if (!distorm) return from;
    _DInst batch[kBatchSize];
    int position = from;
    int remaining = count;
    while (remaining > 0) {
        _CodeInfo code = codeAt(bytes, position, remaining, sectionAddress, is64Bit);
        const _OffsetType address = code.codeOffset;
        unsigned int used = 0;
        const _DecodeResult result = distorm->decompose(&code, batch, batchSize, &used);
        if (debug) {
            _DecodedInst text[kBatchSize];
            const unsigned int shown = used < batchSize ? used : batchSize;
            for (unsigned int i = 0; i < shown; ++i) distorm->format(&code, &batch[i], &text[i]);
            scavenger._dumpDisasm(result, text, shown);
        }
        if (used == 0 || used > batchSize) break;
        bool stop = false;
        for (unsigned int i = 0; i < used && !stop; ++i) {
            Instruction instruction{batch[i].size, mnemonicOf(*distorm, code, batch[i])};
            stop = !visit(offsetOf(batch[i], address, position), instruction);
        }
        const _DInst& last = batch[used - 1];
        const uint32_t consumed = static_cast<uint32_t>(last.addr + last.size - address);
        // A decoder answer that does not fit its input ends the pass.
        if (consumed == 0 || consumed > static_cast<uint32_t>(remaining)) break;
        position += static_cast<int>(consumed);
        remaining -= static_cast<int>(consumed);
        if (stop || (result != DECRES_SUCCESS && result != DECRES_MEMORYERR) || !keepGoing(position)) break;
    }
    return position;
}

// The bytes of a ModRM byte at `at` with the SIB byte and displacement it
// calls for, in 64-bit code without an address-size prefix; 0 when they run
// past the `count` bytes at `code`.
int addressBytes(const unsigned char* code, int count, int at) {
    if (at >= count) return 0;
    const unsigned int mod = code[at] >> 6, rm = code[at] & 7u;
    if (mod == 3) return 1;
    int length = 1;
    if (rm == 4) {
        if (at + 1 >= count) return 0;
        ++length;
        if (mod == 0 && (code[at + 1] & 7u) == 5) length += 4;
    } else if (mod == 0 && rm == 5) {
        length += 4;
    }
    return length + (mod == 1 ? 1 : mod == 2 ? 4 : 0);
}

// The first return of a decoding pass over `count` bytes at section offset
// `from`: its section offset, with its size in `size`; -1 when there is
// none, with the section offset where decoding stopped in `stopped`. The
// decoder stops behind each return, so that none behind the first is
// decoded. In 64-bit code the plain instructions are stepped over without
// it (most are plain, and the decoder costs tens of nanoseconds each): it
// reads each other one. The instructions are the same, one after another,
// whoever reads them and however many the decoder is asked for at once: an
// instruction's reading depends only on its bytes up to the end of the
// window.
int firstReturn(const unsigned char* bytes, int from, int count, unsigned long sectionAddress, bool is64Bit, int& size,
                int& stopped) {
    stopped = from;
    size = 0;
    const Distorm* const distorm = decoder();
    if (!distorm) return -1;
    _DInst batch[kBatchSize];
    int position = from;
    int remaining = count;
    while (remaining > 0) {
        if (is64Bit) {
            bool isReturn = false;
            int length;
            while ((length = QLSymbolScavengerX86::plainInstructionLength(bytes + position, remaining, isReturn)) > 0) {
                if (isReturn) {
                    size = length;
                    stopped = position;
                    return position;
                }
                position += length;
                remaining -= length;
            }
            if (remaining <= 0) break;
        }
        _CodeInfo code = codeAt(bytes, position, remaining, sectionAddress, is64Bit, DF_STOP_ON_RET);
        const _OffsetType address = code.codeOffset;
        unsigned int used = 0;
        // Behind plain code, the decoder reads the one instruction that is
        // not, and the plain path goes on behind it. Bytes it cannot read as
        // an instruction come back as a run of single bytes all at once, or
        // not at all when the run does not fit: then it is given a batch.
        _DecodeResult result = distorm->decompose(&code, batch, is64Bit ? 1 : kBatchSize, &used);
        if (used == 0 && is64Bit) {
            code = codeAt(bytes, position, remaining, sectionAddress, is64Bit, DF_STOP_ON_RET);
            result = distorm->decompose(&code, batch, kBatchSize, &used);
        }
        if (used > kBatchSize) break;
        for (unsigned int i = 0; i < used; ++i) {
            if (mnemonicOf(*distorm, code, batch[i]) != Mnemonic::Return) continue;
            size = batch[i].size;
            stopped = position;
            return offsetOf(batch[i], address, position);
        }
        // Past the last instruction decoded, which need not be one handed back.
        const uint32_t consumed = static_cast<uint32_t>(code.nextOffset - address);
        if (consumed == 0 || consumed > static_cast<uint32_t>(remaining)) break;
        position += static_cast<int>(consumed);
        remaining -= static_cast<int>(consumed);
        if (result != DECRES_SUCCESS && result != DECRES_MEMORYERR) break;
    }
    stopped = position;
    return -1;
}

bool isReturnByte(unsigned char byte) {
    // 0xC2, 0xC3, 0xCA, 0xCB and 0xCF.
    const unsigned int bit = static_cast<unsigned int>(byte) - 0xC2u;
    return bit < 16 && ((0x2303u >> bit) & 1u);
}

}  // namespace

QLSymbolScavengerX86::QLSymbolScavengerX86() = default;

int QLSymbolScavengerX86::plainInstructionLength(const unsigned char* code, int count, bool& isReturn) {
    isReturn = false;
    if (count <= 0) return 0;
    int at = 0;
    bool rex = false, wide = false;
    if ((code[0] & 0xF0u) == 0x40) {
        rex = true;
        wide = (code[0] & 8u) != 0;
        at = 1;
        if (count < 2) return 0;
    }
    const unsigned int opcode = code[at];
    // An operand in r/m, from the ModRM byte at `modrm`, then `immediate` bytes.
    const auto withAddress = [&](int modrm, int immediate) {
        const int address = addressBytes(code, count, modrm);
        const int length = modrm + address + immediate;
        return address != 0 && length <= count ? length : 0;
    };
    // The field of that ModRM byte that names no register but the operation.
    const auto field = [&](int modrm) { return modrm < count ? int((code[modrm] >> 3) & 7u) : -1; };
    const auto plain = [&](int length) { return length <= count ? length : 0; };
    const int modrm = at + 1;
    // add, or, adc, sbb, and, sub, xor and cmp: with r/m, then with AL or
    // eAX and an immediate.
    if (opcode < 0x40 && (opcode & 7u) < 4) return withAddress(modrm, 0);
    if (opcode < 0x40 && (opcode & 7u) == 4) return plain(at + 2);
    if (opcode < 0x40 && (opcode & 7u) == 5) return plain(at + 5);
    if (opcode >= 0x50 && opcode <= 0x5F) return plain(at + 1);               // push, pop
    if (opcode >= 0x70 && opcode <= 0x7F) return rex ? 0 : plain(2);          // jcc rel8
    if (opcode >= 0x84 && opcode <= 0x8B) return withAddress(modrm, 0);       // test, xchg, mov
    if (opcode >= 0xB0 && opcode <= 0xB7) return plain(at + 2);               // mov r8, imm8
    if (opcode >= 0xB8 && opcode <= 0xBF) return plain(at + (wide ? 9 : 5));  // mov r, imm
    switch (opcode) {
        case 0x8D:  // lea of an address, never of a register
            return modrm < count && (code[modrm] >> 6) != 3 ? withAddress(modrm, 0) : 0;
        case 0x63:  // movsxd
            return wide ? withAddress(modrm, 0) : 0;
        case 0x80:
        case 0x83:
        case 0x6B: return withAddress(modrm, 1);
        case 0x81:
        case 0x69: return withAddress(modrm, 4);
        // Shifts and rotates; /6 has no name of its own.
        case 0xC0:
        case 0xC1: return field(modrm) >= 0 && field(modrm) != 6 ? withAddress(modrm, 1) : 0;
        case 0xD0:
        case 0xD1:
        case 0xD3: return field(modrm) >= 0 && field(modrm) != 6 ? withAddress(modrm, 0) : 0;
        case 0xC6:  // mov r/m, imm
            return field(modrm) == 0 ? withAddress(modrm, 1) : 0;
        case 0xC7: return field(modrm) == 0 ? withAddress(modrm, 4) : 0;
        // test with an immediate (/0); not, neg, mul, imul, div, idiv (/2 to /7).
        case 0xF6: return field(modrm) == 0 ? withAddress(modrm, 1) : field(modrm) >= 2 ? withAddress(modrm, 0) : 0;
        case 0xF7: return field(modrm) == 0 ? withAddress(modrm, 4) : field(modrm) >= 2 ? withAddress(modrm, 0) : 0;
        case 0xFE:  // inc, dec
            return field(modrm) == 0 || field(modrm) == 1 ? withAddress(modrm, 0) : 0;
        case 0xFF: {  // inc, dec, near call, near jmp, push
            const int f = field(modrm);
            return f == 0 || f == 1 || f == 2 || f == 4 || f == 6 ? withAddress(modrm, 0) : 0;
        }
        case 0xA8:  // test AL, imm8
            return plain(at + 2);
        case 0xA9: return plain(at + 5);
        case 0x6A:  // push imm8, jmp rel8
        case 0xEB: return rex ? 0 : plain(2);
        case 0x68:  // push imm32, call rel32, jmp rel32
        case 0xE8:
        case 0xE9: return rex ? 0 : plain(5);
        case 0x90:  // nop, cwde, cdq, leave, int3
        case 0x98:
        case 0x99:
        case 0xC9:
        case 0xCC: return rex ? 0 : 1;
        case 0xC3:
            if (rex) return 0;
            isReturn = true;
            return 1;
        case 0x0F: {
            if (at + 1 >= count) return 0;
            const unsigned int second = code[at + 1];
            const int modrm2 = at + 2;
            if (second >= 0x80 && second <= 0x8F) return rex ? 0 : plain(6);                               // jcc rel32
            if (second >= 0x40 && second <= 0x4F) return withAddress(modrm2, 0);                           // cmovcc
            if (second >= 0x90 && second <= 0x9F) return field(modrm2) == 0 ? withAddress(modrm2, 0) : 0;  // setcc
            switch (second) {
                case 0x1F:  // nop r/m
                    return field(modrm2) == 0 ? withAddress(modrm2, 0) : 0;
                // movzx, movsx, imul, bt, bts, btr, btc, cmpxchg, xadd, and
                // shld and shrd by CL.
                case 0xB6:
                case 0xB7:
                case 0xBE:
                case 0xBF:
                case 0xAF:
                case 0xA3:
                case 0xAB:
                case 0xB3:
                case 0xBB:
                case 0xB0:
                case 0xB1:
                case 0xC0:
                case 0xC1:
                case 0xA5:
                case 0xAD: return withAddress(modrm2, 0);
                case 0xA4:  // shld and shrd by an immediate
                case 0xAC: return withAddress(modrm2, 1);
                default: return 0;
            }
        }
        default: return 0;
    }
}

QLSymbolScavengerX86::~QLSymbolScavengerX86() = default;

void QLSymbolScavengerX86::_dumpDisasm(_DecodeResult result, const _DecodedInst* instructions, uint32_t count) const {
    if (!_QLPrintMessage) return;
    const char* name;
    switch (result) {
        case DECRES_NONE: name = "NONE"; break;
        case DECRES_SUCCESS: name = "SUCCESS"; break;
        case DECRES_MEMORYERR: name = "MEMORYERR"; break;
        case DECRES_INPUTERR: name = "INPUTERR"; break;
        case DECRES_FILTERED: name = "FILTERED"; break;
        default: name = "UNKNOWN"; break;
    }
    std::ostringstream text;
    text << "[" << name << "] decoded " << count << " instructions";
    _PRINT(text.str(), false);
    for (uint32_t i = 0; i < count; ++i) {
        std::ostringstream line;
        line << "0x" << std::hex << instructions[i].offset << " "
             << reinterpret_cast<const char*>(instructions[i].mnemonic.p);
        _PRINT(line.str(), false);
    }
}

bool QLSymbolScavengerX86::_findSymbolEnd(const QLSection& section, const int& offset, int& end, bool debug) const {
    end = -1;
    int count = 0;
    const unsigned char* bytes = sectionBytes(section, count);
    if (!bytes || offset < 0 || offset > count) return false;
    int limit = count;
    const QLRange<int>& next = section.symbolMap().rangeAfterLocation(offset);
    if (next.location() != 0 || next.length() != 0) {
        limit = next.location();
        if (offset >= limit) return false;
    }
    const bool is64Bit = section.moduleReader()->architecture() == QLArchitectureX86_64;
    const unsigned long sectionAddress = section.addressRange().location();
    // Padding behind the return joins the function.
    const auto padding = [](int& found) {
        return [&found](int at, const Instruction& instruction) {
            if (instruction.mnemonic != Mnemonic::NoOperation) return false;
            found = at + instruction.size;
            return true;
        };
    };
    const auto beforeLimit = [limit](int position) { return position < limit; };
    int found = -1;
    int stopped = offset;
    if (debug) {
        // Every batch is shown as decoded, so every instruction is decoded.
        stopped = decodePass(
            *this, bytes, offset, count - offset, sectionAddress, is64Bit, debug,
            [&found, &padding](int at, const Instruction& instruction) {
                if (found != -1) return padding(found)(at, instruction);
                if (instruction.mnemonic == Mnemonic::Return) found = at + instruction.size;
                return true;
            },
            beforeLimit);
    } else {
        // The answer is capped at the limit, so what lies past it changes
        // nothing: decoding need not go beyond the longest instruction that
        // starts before it. Whatever the batches, a pass ends on the first
        // instruction behind the padding or once past the limit.
        const int window = std::min(count - offset, limit - offset + kLongestInstruction);
        int size = 0;
        const int at = firstReturn(bytes, offset, window, sectionAddress, is64Bit, size, stopped);
        if (at >= 0) {
            found = at + size;
            if (found < limit)
                decodePass(*this, bytes, found, count - found, sectionAddress, is64Bit, false, padding(found),
                           beforeLimit, kPaddingBatchSize);
        }
    }
    if (found == -1 && stopped > offset) found = stopped;
    if (found != -1 && found > limit) found = limit;
    end = found;
    return end != -1;
}

bool QLSymbolScavengerX86::_findSymbolStart(const QLSection& section, const int& offset, int& start, bool debug) const {
    start = -1;
    int count = 0;
    const unsigned char* bytes = sectionBytes(section, count);
    if (!bytes || offset < 0 || offset > count) return false;
    const QLRange<int>& before = section.symbolMap().rangeBeforeLocation(offset);
    // A map read back from elsewhere may hold ranges below the section.
    const int lower = before.location() > 0 ? before.location() : 0;
    const long previousEnd = static_cast<long>(before.location()) + before.length();
    if (offset <= lower) return false;
    const bool is64Bit = section.moduleReader()->architecture() == QLArchitectureX86_64;
    const unsigned long sectionAddress = section.addressRange().location();
    for (int p = offset - 1; p >= lower; --p) {
        if (!isReturnByte(bytes[p])) continue;
        bool sawReturn = false;
        int returnEnd = -1;
        int candidate = -1;
        const int stopped = decodePass(
            *this, bytes, p, offset - p, sectionAddress, is64Bit, debug,
            [&](int at, const Instruction& instruction) {
                if (!sawReturn) {
                    if (instruction.mnemonic == Mnemonic::Return || instruction.mnemonic == Mnemonic::InterruptReturn) {
                        sawReturn = true;
                        returnEnd = at + instruction.size;
                    }
                } else if (candidate == -1 && instruction.mnemonic != Mnemonic::NoOperation) {
                    candidate = at;
                }
                return true;
            },
            [offset](int position) { return position < offset; });
        // The instructions from p must fall exactly onto the offset.
        if (stopped != offset) continue;
        if (candidate == -1 && sawReturn) candidate = returnEnd;
        if (candidate != -1) {
            start = candidate;
            break;
        }
    }
    if (start == -1) return false;
    if (start < previousEnd) start = static_cast<int>(previousEnd);
    return true;
}

}  // namespace Quellora
