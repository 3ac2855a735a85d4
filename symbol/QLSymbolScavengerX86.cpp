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

// The first return of a decoding pass over `count` bytes at section offset
// `from`: its section offset, with its size in `size`; -1 when there is
// none, with the section offset where decoding stopped in `stopped`. The
// decoder decodes every instruction as decodePass does but hands back only
// the flow-control ones (no other instruction is a return) and stops behind
// each return, so that the many instructions before the first are neither
// copied out nor looked at one by one, and none behind it is decoded.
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
        _CodeInfo code = codeAt(bytes, position, remaining, sectionAddress, is64Bit, DF_STOP_ON_RET);
        const _OffsetType address = code.codeOffset;
        unsigned int used = 0;
        const _DecodeResult result = distorm->decompose(&code, batch, kBatchSize, &used);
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
