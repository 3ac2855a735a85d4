#include "QLDisassemblerX86/QLDisassemblerX86.h"

#include <distorm3/distorm.h>

#include <cctype>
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

// Copies a decoder text (at most MAX_TEXT_SIZE - 1 characters) lower-cased and
// zero-filled into a 60-character field.
void CopyLowerCase(char (&destination)[60], const _WString& text) {
    static_assert(MAX_TEXT_SIZE < sizeof(destination), "decoder texts fit the record");
    const size_t length = strnlen(reinterpret_cast<const char*>(text.p), MAX_TEXT_SIZE - 1);
    for (size_t i = 0; i < length; ++i) destination[i] = static_cast<char>(std::tolower(text.p[i]));
    std::memset(destination + length, 0, sizeof(destination) - length);
}

}  // namespace

QLDisassemblerX86::QLDisassemblerX86(bool is64Bit) : is64Bit(is64Bit) { _initializeInstructionMap(); }

int QLDisassemblerX86::disassemble(const uint8_t* code, int32_t length, uint64_t address, QLDisasmStructX86& result,
                                   QLProcessorTypeX86 processorType) const {
    if (processorType < X86_PENTIUM_M || processorType > X86_CORE_2) return 1;

    _DecodedInst decoded[kResultPlaces];
    unsigned int count = 0;
    const int32_t offered = length < kMaxInstructionBytes + 1 ? length : kMaxInstructionBytes;
    const _DecodeResult status =
        distorm_decode64(address, code, offered, is64Bit ? Decode64Bits : Decode32Bits, decoded, kResultPlaces, &count);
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

    auto entry = instructionMap_.find(result.mnemonic);
    if (entry == instructionMap_.end() && std::strncmp(result.mnemonic, "rep", 3) == 0) {
        // A repeated string instruction takes the figures of the instruction word.
        if (const char* blank = std::strchr(result.mnemonic, ' ')) entry = instructionMap_.find(blank + 1);
    }
    if (entry != instructionMap_.end()) {
        const x86_info_t& info = entry->second;
        for (int i = 0; i < 3; ++i) result.costs[i] = info.costs[processorType][i];
        result.instructionClass = info.instructionClass;
        result.instructionFlags = info.instructionFlags;
    }
    return 0;
}

}  // namespace QLDisassemblerLibX86
