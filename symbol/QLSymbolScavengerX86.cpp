#include "QLSymbolScavengerX86.h"

#include <strings.h>

#include <sstream>

#include "QLCore/Internal/QLDynamicLibrary.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModuleReader.h"
#include "QLSymbol/QLSection.h"

namespace Quellora {

namespace {

// diStorm's decoder, from libdistorm3 loaded on first use: a program that
// never scavenges x86 code neither maps nor binds it at start.
struct Distorm {
    decltype(&::distorm_decode64) decode;
};

void loadDistorm(Distorm& distorm) { QLDynamicLibrary("libdistorm3.so.3").bind("distorm_decode64", distorm.decode); }

// The decoder; null, with a warning, when libdistorm3 cannot be loaded (a
// later call tries again).
decltype(&::distorm_decode64) decoder() {
    try {
        return QLDynamicLibrary::filledOnce<Distorm, loadDistorm>().decode;
    } catch (const QLException& e) {
        QL_LOG_WARNING(e.what() << "; x86 code is not scavenged for symbols");
        return nullptr;
    }
}

// Instructions per decoder call; the batch lives on the stack.
const unsigned int kBatchSize = 32;

bool isMnemonic(const _DecodedInst& instruction, const char* word) {
    return ::strcasecmp(reinterpret_cast<const char*>(instruction.mnemonic.p), word) == 0;
}

// One decoding pass over `count` bytes at section offset `from`, batch after
// batch: hands each instruction with its section offset to visit(offset,
// instruction), which answers false to stop the pass, and asks keepGoing
// (position) between batches. Answers the section offset where decoding
// stopped: the end of the last instruction decoded.
template <class Visit, class KeepGoing>
int decodePass(const QLSymbolScavengerX86& scavenger, const unsigned char* bytes, int from, int count,
               unsigned long sectionAddress, bool is64Bit, bool debug, Visit visit, KeepGoing keepGoing) {
    const auto decode = decoder();
    if (!decode) return from;
    _DecodedInst batch[kBatchSize];
    const _DecodeType mode = is64Bit ? Decode64Bits : Decode32Bits;
    int position = from;
    int remaining = count;
    while (remaining > 0) {
        const _OffsetType address = static_cast<_OffsetType>(sectionAddress + static_cast<unsigned long>(position));
        unsigned int used = 0;
        const _DecodeResult result = decode(address, bytes + position, remaining, mode, batch, kBatchSize, &used);
        if (debug) scavenger._dumpDisasm(result, batch, used);
        if (used == 0 || used > kBatchSize) break;
        bool stop = false;
        for (unsigned int i = 0; i < used && !stop; ++i) {
            // 32-bit code reports its addresses modulo 2^32: offsets are
            // taken to 32 bits.
            const int at = static_cast<int>(static_cast<uint32_t>(batch[i].offset - address)) + position;
            stop = !visit(at, batch[i]);
        }
        const _DecodedInst& last = batch[used - 1];
        const uint32_t consumed = static_cast<uint32_t>(last.offset + last.size - address);
        // A decoder answer that does not fit its input ends the pass.
        if (consumed == 0 || consumed > static_cast<uint32_t>(remaining)) break;
        position += static_cast<int>(consumed);
        remaining -= static_cast<int>(consumed);
        if (stop || (result != DECRES_SUCCESS && result != DECRES_MEMORYERR) || !keepGoing(position)) break;
    }
    return position;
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
    int found = -1;
    const int stopped = decodePass(
        *this, bytes, offset, count - offset, section.addressRange().location(), is64Bit, debug,
        [&found](int at, const _DecodedInst& instruction) {
            if (found == -1) {
                if (isMnemonic(instruction, "ret") || isMnemonic(instruction, "retq"))
                    found = at + static_cast<int>(instruction.size);
                return true;
            }
            // Padding behind the return joins the function.
            if (!isMnemonic(instruction, "nop")) return false;
            found = at + static_cast<int>(instruction.size);
            return true;
        },
        [limit](int position) { return position < limit; });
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
            [&](int at, const _DecodedInst& instruction) {
                if (!sawReturn) {
                    if (isMnemonic(instruction, "ret") || isMnemonic(instruction, "retq") ||
                        isMnemonic(instruction, "iret")) {
                        sawReturn = true;
                        returnEnd = at + static_cast<int>(instruction.size);
                    }
                } else if (candidate == -1 && !isMnemonic(instruction, "nop")) {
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
