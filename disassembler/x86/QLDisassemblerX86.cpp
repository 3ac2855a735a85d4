#include "QLDisassemblerX86/QLDisassemblerX86.h"

#include <distorm3/distorm.h>
#include <distorm3/mnemonics.h>

#include <atomic>
#include <cstring>

namespace QLDisassemblerLibX86 {

std::map<const char*, x86_info_t, lessThanStringCompare> QLDisassemblerX86::instructionMap_;

namespace {

// One instruction is at most 15 bytes; the decoder is never offered more.
constexpr int32_t kMaxInstructionBytes = 15;
// Room for every instruction 15 bytes can hold (each record takes at least
// one byte), and no more: the records live on the caller's stack, which may
// be a small thread's.
constexpr unsigned kResultPlaces = kMaxInstructionBytes;

// The decoder writes ASCII only; lower-casing it needs no locale.
char LowerAscii(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Copies a decoder text (at most MAX_TEXT_SIZE - 1 characters) lower-cased and
// zero-filled into a 60-character field.
void CopyLowerCase(char (&destination)[60], const _WString& text) {
    static_assert(MAX_TEXT_SIZE < sizeof(destination), "decoder texts fit the record");
    const size_t length = strnlen(reinterpret_cast<const char*>(text.p), MAX_TEXT_SIZE - 1);
    for (size_t i = 0; i < length; ++i) destination[i] = LowerAscii(text.p[i]);
    std::memset(destination + length, 0, sizeof(destination) - length);
}

using InstructionMap = std::map<const char*, x86_info_t, lessThanStringCompare>;

// The table row of a lower-case mnemonic, or null.
const x86_info_t* FindFigures(const InstructionMap& map, const char* mnemonic) {
    auto entry = map.find(mnemonic);
    if (entry == map.end() && std::strncmp(mnemonic, "rep", 3) == 0) {
        // A repeated string instruction takes the figures of the instruction word.
        if (const char* blank = std::strchr(mnemonic, ' ')) entry = map.find(blank + 1);
    }
    return entry == map.end() ? nullptr : &entry->second;
}

// The table row of each decoder instruction code, looked up by the code's own
// mnemonic on first use. Filled from any thread: every writer stores the same
// value.
const x86_info_t kNoFigures{};
std::atomic<const x86_info_t*> figuresByCode[1 << 16];

// The row for a decoded instruction whose mnemonic text is its code's own
// name (no prefix word, no size suffix).
const x86_info_t* FiguresOfCode(const InstructionMap& map, uint16_t code) {
    const x86_info_t* figures = figuresByCode[code].load(std::memory_order_acquire);
    if (!figures) {
        const _WMnemonic* name = reinterpret_cast<const _WMnemonic*>(&_MNEMONICS[code]);
        char lower[256];
        for (unsigned i = 0; i < name->length; ++i) lower[i] = LowerAscii(name->p[i]);
        lower[name->length] = '\0';
        figures = FindFigures(map, lower);
        if (!figures) figures = &kNoFigures;
        figuresByCode[code].store(figures, std::memory_order_release);
    }
    return figures == &kNoFigures ? nullptr : figures;
}

bool IsNameOfCode(const _WString& mnemonic, uint16_t code) {
    const _WMnemonic* name = reinterpret_cast<const _WMnemonic*>(&_MNEMONICS[code]);
    return mnemonic.length == name->length && std::memcmp(mnemonic.p, name->p, name->length) == 0;
}

void SetFigures(QLDisasmStructX86& result, const x86_info_t* info, QLProcessorTypeX86 processorType) {
    if (!info) return;
    for (int i = 0; i < 3; ++i) result.costs[i] = info->costs[processorType][i];
    result.instructionClass = info->instructionClass;
    result.instructionFlags = info->instructionFlags;
}

}  // namespace

QLDisassemblerX86::QLDisassemblerX86(bool is64Bit) : is64Bit(is64Bit) { _initializeInstructionMap(); }

int QLDisassemblerX86::disassemble(const uint8_t* code, int32_t length, uint64_t address, QLDisasmStructX86& result,
                                   QLProcessorTypeX86 processorType) const {
    if (processorType < X86_PENTIUM_M || processorType > X86_CORE_2) return 1;

    const int32_t offered = length < kMaxInstructionBytes + 1 ? length : kMaxInstructionBytes;
    const _DecodeType mode = is64Bit ? Decode64Bits : Decode32Bits;
    // The first instruction alone, found by its instruction code. Undecodable
    // bytes and unused prefixes, which the text decoder gives as data records
    // of their own, take the general path below.
    if (offered > 0) {
        _CodeInfo info{};
        info.codeOffset = address;
        info.code = code;
        info.codeLen = offered;
        info.dt = mode;
        // The text decoder takes 32-bit addresses modulo 2^32.
        info.features = is64Bit ? DF_NONE : DF_MAXIMUM_ADDR32;
        _DInst instruction;
        unsigned int used = 0;
        const _DecodeResult status = distorm_decompose64(&info, &instruction, 1, &used);
        if ((status == DECRES_SUCCESS || status == DECRES_MEMORYERR) && used == 1 &&
            instruction.flags != FLAG_NOT_DECODABLE && instruction.unusedPrefixesMask == 0) {
            _DecodedInst text;
            distorm_format64(&info, &instruction, &text);
            std::memset(result.costs, 0, sizeof(result.costs));
            result.instructionClass = 0;
            result.instructionFlags = 0;
            CopyLowerCase(result.mnemonic, text.mnemonic);
            CopyLowerCase(result.operands, text.operands);
            result.size = text.size;
            SetFigures(result,
                       IsNameOfCode(text.mnemonic, instruction.opcode)
                           ? FiguresOfCode(instructionMap_, instruction.opcode)
                           : FindFigures(instructionMap_, result.mnemonic),
                       processorType);
            return 0;
        }
    }

    _DecodedInst decoded[kResultPlaces];
    unsigned int count = 0;
    const _DecodeResult status = distorm_decode64(address, code, offered, mode, decoded, kResultPlaces, &count);
    if (status == DECRES_INPUTERR) return 1;
    if (status == DECRES_MEMORYERR) return 2;

    std::memset(result.costs, 0, sizeof(result.costs));
    result.instructionClass = 0;
    result.instructionFlags = 0;
    if (count == 0) {
        // Nothing to decode (no bytes): an empty record.
        std::memset(result.mnemonic, 0, sizeof(result.mnemonic));
        std::memset(result.operands, 0, sizeof(result.operands));
        result.size = 0;
        return 0;
    }

    const _DecodedInst& first = decoded[0];
    CopyLowerCase(result.mnemonic, first.mnemonic);
    CopyLowerCase(result.operands, first.operands);
    result.size = first.size;

    SetFigures(result, FindFigures(instructionMap_, result.mnemonic), processorType);
    return 0;
}

}  // namespace QLDisassemblerLibX86
