// The scavenger of 32-bit PowerPC instruction words (ppc, ppc64, spu code):
// walks a section word by word from an offset, classifies each word with the
// PowerPC disassembler, and takes a function boundary from a branch to the
// link register, from an undecodable word, or from a neighbouring function's
// prologue (the move from the link register paired with the store that sets
// up the stack frame). Internal to the library: reached through
// QLSymbolScavenger::symbolScavengerForArchitecture. Every search and
// listing decodes through a decoder of its own, since a decoder keeps the
// state of its current decode; the first decoder made builds the op and
// cost tables, not the loading of the library.
#ifndef QLSYMBOL_QLSYMBOLSCAVENGERPOWERPC_H
#define QLSYMBOL_QLSYMBOLSCAVENGERPOWERPC_H

#include <cstdint>

#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"
#include "QLSymbol/QLSymbolScavenger.h"

namespace Quellora {

class QLSymbolScavengerPowerPC : public QLSymbolScavenger {
public:
    QLSymbolScavengerPowerPC();
    ~QLSymbolScavengerPowerPC() override;

    // Prints the word at a section offset ("0x<address> <mnemonic>
    // <operands>", or "0x<address> ILLEGAL") while the MESSAGE print switch
    // is on; an offset outside the section's whole words is logged as an
    // ERROR instead.
    void _dumpDisasm(const QLSection& section, const int64_t& offset) const;

protected:
    bool _findSymbolStart(const QLSection& section, const int& offset, int& start, bool debug) const override;
    bool _findSymbolEnd(const QLSection& section, const int& offset, int& end, bool debug) const override;
};

}  // namespace Quellora

#endif
