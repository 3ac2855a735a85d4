// The processor models the PowerPC disassembler has cost tables for; the value
// selects the cost slot of an op-table row.
#ifndef QLDISASSEMBLERPOWERPC_QLPROCESSORTYPEPOWERPC_H
#define QLDISASSEMBLERPOWERPC_QLPROCESSORTYPEPOWERPC_H

#include <cstdint>

namespace QLDisassemblerLibPowerPC {

enum QLProcessorTypePowerPC : uint32_t { POWERPC_970 = 0, CELL_PPU = 1 };

}  // namespace QLDisassemblerLibPowerPC

#endif
