// The processor models the x86 cost table holds figures for; the value selects
// the cost triple of a table entry.
#ifndef QLDISASSEMBLERX86_QLPROCESSORTYPEX86_H
#define QLDISASSEMBLERX86_QLPROCESSORTYPEX86_H

#include <cstdint>

namespace QLDisassemblerLibX86 {

// A fixed underlying type, so that any value a caller passes is a value of
// the type and can be checked.
enum QLProcessorTypeX86 : int32_t { X86_PENTIUM_M = 0, X86_PENTIUM_4 = 1, X86_K8 = 2, X86_CORE_2 = 3 };

}  // namespace QLDisassemblerLibX86

#endif
