// Decoder of one x86 or x86-64 instruction that annotates it with the figures
// of the static cost table: a cost triple for a chosen processor type, the
// instruction class and flag bits. Instances hold only their mode; the table
// is shared, filled once and read-only afterwards, so any number of instances
// decode on any threads at the same time.
#ifndef QLDISASSEMBLERX86_QLDISASSEMBLERX86_H
#define QLDISASSEMBLERX86_QLDISASSEMBLERX86_H

#include "QLDisassemblerX86/QLDisassemblerX86Export.h"

#include "QLDisassemblerX86/QLDisasmStructX86.h"
#include "QLDisassemblerX86/QLProcessorTypeX86.h"
#include "QLDisassemblerX86/lessThanStringCompare.h"
#include "QLDisassemblerX86/x86_info_t.h"

#include <cstdint>
#include <map>

namespace QLDisassemblerLibX86 {

class QLDISASSEMBLERX86_EXPORT QLDisassemblerX86 {
public:
    // Decodes 64-bit code when is64Bit is true, 32-bit code otherwise. The
    // first construction in the process fills the table.
    explicit QLDisassemblerX86(bool is64Bit);

    // Decodes the first instruction of `code` (at most 15 of the `length`
    // bytes are looked at) at `address` into `result` with the figures of
    // `processorType`. Returns 0 when `result` was filled (also for a
    // mnemonic missing from the table, whose figures are 0, and for a length
    // of 0, which gives empty texts and size 0); 1 when the decoder rejected
    // the input (a negative length) or the processor type is not one of the
    // table's; 2 when the decoder ran out of room. On 1 and 2 `result` is
    // left as it was.
    int disassemble(const uint8_t* code, int32_t length, uint64_t address, QLDisasmStructX86& result,
                    QLProcessorTypeX86 processorType) const;

    bool is64Bit;

protected:
    // Fills instructionMap_ once per process; later calls return at once.
    static void _initializeInstructionMap();

    // Mnemonic (lower case) to figures; the keys are text literals.
    static std::map<const char*, x86_info_t, lessThanStringCompare> instructionMap_;
};

}  // namespace QLDisassemblerLibX86

#endif
