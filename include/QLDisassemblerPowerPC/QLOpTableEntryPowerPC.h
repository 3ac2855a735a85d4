// One row of the process-wide PowerPC op table (opcodes, mnemonic, operand
// fields, flags and per-processor costs) and the lookup of a word's row.
#ifndef QLDISASSEMBLERPOWERPC_QLOPTABLEENTRYPOWERPC_H
#define QLDISASSEMBLERPOWERPC_QLOPTABLEENTRYPOWERPC_H

#include "QLDisassemblerPowerPC/QLDisassemblerPowerPCExport.h"

#include "QLDisassemblerPowerPC/QLCpuInfoStruct.h"
#include "QLDisassemblerPowerPC/QLOperandField.h"
#include "QLDisassemblerPowerPC/QLProcessorTypePowerPC.h"

#include <cstdint>
#include <mutex>
#include <ostream>
#include <unordered_map>
#include <vector>

namespace QLDisassemblerLibPowerPC {

// Instruction flags: what kind of instruction a row is.
enum : uint32_t { I_PRIV = 0x1, I_OPT = 0x2, I_PPC32 = 0x4, I_PPC64 = 0x8, I_VEC = 0x10, I_CELL = 0x20 };

// Decode flags: how the decoder treats a row.
enum : uint32_t {
    D_EXT_MNE = 0x1,
    D_RA_ZERO_INV = 0x2,
    D_RA_EQ_RT_INV = 0x4,
    D_RA_RT_ZERO_INV = 0x8,
    D_RA_ZERO_IS_ZERO = 0x10,
    D_DOT_REQ = 0x20,
    D_DOT = 0x40,
    D_LINK = 0x80,
    D_ABS = 0x100,
    D_UPDATE = 0x200
};

class QLDISASSEMBLERPOWERPC_EXPORT QLOpTableEntryPowerPC {
public:
    QLOpTableEntryPowerPC(uint8_t primary, uint16_t extended, const char* mnemonic, QLOperandField op1,
                          QLOperandField op2, QLOperandField op3, QLOperandField op4, QLOperandField op5,
                          uint32_t instructionFlags, uint32_t decodeFlags);

    // Builds the table once per process; later calls return at once.
    static void init();
    // The row describing `word`, or row 0 when no row matches. Needs init().
    static const QLOpTableEntryPowerPC* getEntry(uint32_t word);

    void _print(std::ostream& out) const;

    uint8_t primary_;
    uint16_t extended_;
    char mnemonic_[16];
    QLOperandField operands_[5];
    uint32_t instructionFlags_;
    uint32_t decodeFlags_;
    QLCpuInfoStruct cpuInfo_[2];

    static std::vector<QLOpTableEntryPowerPC> opTableVector_;
    static std::unordered_map<int32_t, const QLOpTableEntryPowerPC*> opTableMap_;

    static const uint32_t OP_0_MASK_;
    static const uint32_t OP_4_MASK_;
    static const uint32_t OP_4A_MASK_;
    static const uint32_t OP_4B_MASK_;
    static const uint32_t OP_17_MASK_;
    static const uint32_t OP_19_MASK_;
    static const uint32_t OP_30_MASK_;
    static const uint32_t OP_31_MASK_;
    static const uint32_t OP_58_MASK_;
    static const uint32_t OP_59_MASK_;
    static const uint32_t OP_62_MASK_;
    static const uint32_t OP_63_MASK_;

    static void _init();
    static void _initOpTableEntries();
    static void _setCpuInfo(QLCpuInfoStruct info, QLProcessorTypePowerPC type, uint8_t primary, uint16_t extended);
    static void _initCpuInfoPowerPC970();
    static void _initCpuInfoCellPPU();

private:
    static std::once_flag initOnce_;
};

}  // namespace QLDisassemblerLibPowerPC

#endif
