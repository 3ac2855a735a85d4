// The processor models the x86 cost table holds figures for; the value selects
// the cost triple of a table entry.
#ifndef QLDISASSEMBLERX86_QLPROCESSORTYPEX86_H
#define QLDISASSEMBLERX86_QLPROCESSORTYPEX86_H

namespace QLDisassemblerLibX86 {

enum QLProcessorTypeX86 {
    X86_PENTIUM_M = 0,
    X86_PENTIUM_4 = 1,
    X86_K8 = 2,
    X86_CORE_2 = 3
};

} // namespace QLDisassemblerLibX86

#endif
