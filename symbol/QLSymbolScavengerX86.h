// The scavenger of 32- and 64-bit x86 code: ends a function at the first
// return at or after an offset (with the no-operation padding behind it) and
// starts it after the nearest return before the offset from which the
// decoded instructions run exactly onto the offset. Decodes with diStorm 3.
// Internal to the library: reached through
// QLSymbolScavenger::symbolScavengerForArchitecture.
#ifndef QLSYMBOL_QLSYMBOLSCAVENGERX86_H
#define QLSYMBOL_QLSYMBOLSCAVENGERX86_H

#include <distorm3/distorm.h>

#include <cstdint>

#include "QLSymbol/QLSymbolScavenger.h"

namespace Quellora {

class QLSymbolScavengerX86 : public QLSymbolScavenger {
public:
    QLSymbolScavengerX86();
    ~QLSymbolScavengerX86() override;

    // Prints one batch of decoded instructions (the decoder's result, then
    // each instruction's address and mnemonic) while the MESSAGE print
    // switch is on.
    void _dumpDisasm(_DecodeResult result, const _DecodedInst* instructions, uint32_t count) const;

    // The length of the 64-bit instruction at `code`, of the `count` bytes
    // there, when it is one of the plain encodings that make up most
    // compiled code and that the decoder reads as any x86 decoder does: no
    // prefix but one REX, an opcode whose ModRM forms taken are all defined,
    // and all its bytes inside the count. 0 for anything else, which only
    // the decoder reads. `isReturn` tells a near return without prefixes
    // (the decoder's "RET"). The end search steps over such instructions
    // without the decoder.
    static int plainInstructionLength(const unsigned char* code, int count, bool& isReturn);

protected:
    bool _findSymbolStart(const QLSection& section, const int& offset, int& start, bool debug) const override;
    bool _findSymbolEnd(const QLSection& section, const int& offset, int& end, bool debug) const override;
};

}  // namespace Quellora

#endif
