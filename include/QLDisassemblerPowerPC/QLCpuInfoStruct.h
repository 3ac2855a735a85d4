// Cost record of one instruction form on one processor model: cycle figures,
// instruction class and processor-specific attribute bits.
#ifndef QLDISASSEMBLERPOWERPC_QLCPUINFOSTRUCT_H
#define QLDISASSEMBLERPOWERPC_QLCPUINFOSTRUCT_H

#include "QLDisassemblerPowerPC/QLDisassemblerPowerPCExport.h"

#include <cstdint>

namespace QLDisassemblerLibPowerPC {

struct QLDISASSEMBLERPOWERPC_EXPORT QLCpuInfoStruct {
    float latency = -1.0f;           // cycles until the result is available
    float throughput = -1.0f;        // issue interval in cycles
    float secondaryLatency = -1.0f;  // cycles until the second result (CR field, base register)
    int32_t instructionClass = 0;
    uint16_t cpuFlags = 0;
};

}  // namespace QLDisassemblerLibPowerPC

#endif
