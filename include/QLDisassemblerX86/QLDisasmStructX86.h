// Result record of one decoded x86 instruction: lower-case mnemonic and operand
// texts, size in bytes, and the cost triple, class and flags of its table entry.
#ifndef QLDISASSEMBLERX86_QLDISASMSTRUCTX86_H
#define QLDISASSEMBLERX86_QLDISASMSTRUCTX86_H

#include <cstdint>

namespace QLDisassemblerLibX86 {

struct QLDisasmStructX86 {
    char mnemonic[60];  // NUL-terminated, at most 59 characters
    char operands[60];  // NUL-terminated, at most 59 characters
    uint32_t size;
    float costs[3];
    int32_t instructionClass;
    int32_t instructionFlags;
};

}  // namespace QLDisassemblerLibX86

#endif
