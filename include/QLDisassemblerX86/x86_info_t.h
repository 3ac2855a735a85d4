// The figures the x86 cost table keeps for one mnemonic: a cost triple per
// processor type, the instruction class and the flag bits.
#ifndef QLDISASSEMBLERX86_X86_INFO_T_H
#define QLDISASSEMBLERX86_X86_INFO_T_H

#include <cstdint>

namespace QLDisassemblerLibX86 {

struct x86_info_t {
    float costs[4][3];  // [processor type][first, second, third cost]
    int32_t instructionClass;
    int32_t instructionFlags;
};

}  // namespace QLDisassemblerLibX86

#endif
