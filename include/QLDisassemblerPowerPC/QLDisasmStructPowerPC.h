// Result record of one decoded PowerPC word: operand values and texts, operand
// count, instruction class, processor attribute bits and update-form flag.
#ifndef QLDISASSEMBLERPOWERPC_QLDISASMSTRUCTPOWERPC_H
#define QLDISASSEMBLERPOWERPC_QLDISASMSTRUCTPOWERPC_H

#include "QLDisassemblerPowerPC/QLDisassemblerPowerPCExport.h"

#include <cstdint>

namespace QLDisassemblerLibPowerPC {

struct QLDISASSEMBLERPOWERPC_EXPORT QLDisasmStructPowerPC {
    int32_t operandValues[5] = {};
    char operandTexts[5][16] = {};
    int32_t instructionClass = 0;
    uint16_t cpuFlags = 0;
    uint32_t operandCount = 0;
    bool isUpdateForm = false;
};

}  // namespace QLDisassemblerLibPowerPC

#endif
