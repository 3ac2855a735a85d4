// The x86 CPUID probe: vendor identification, brand text, family, model,
// stepping, feature flags and a vendor-specific model name of the processor
// the calling thread runs on.
#ifndef QLCORE_QLCPUID_H
#define QLCORE_QLCPUID_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>

namespace Quellora {

extern "C" {

// What cpuid_get_info fills; callers clear it before use.
struct QLCORE_EXPORT cpuid_info {
    char vendor[16];     // leaf 0 vendor identification, NUL-terminated
    char brand[48];      // leaves 0x80000002..4 brand text, at most 47 characters
    const char* name;    // model name chosen by the vendor's rules
    int type;            // signature bits 12-13
    int family;          // signature bits 8-11
    int model;           // bits 4-7; for families above 5 plus 16 x ext_model
    int ext_model;       // bits 16-19
    int ext_family;      // bits 20-27
    int stepping;        // bits 0-3
    uint32_t features;   // leaf 1 EDX
    uint32_t signature;  // leaf 1 EAX
    int brand_id;        // leaf 1 EBX bits 0-7
};

// The raw register values (EAX, EBX, ECX, EDX) of the leaves the probe reads,
// so that decoding can run on figures taken elsewhere.
struct QLCORE_EXPORT cpuid_leaves {
    uint32_t leaf0[4];
    uint32_t leaf1[4];
    uint32_t ext_max[4];   // leaf 0x80000000
    uint32_t brand[3][4];  // leaves 0x80000002..0x80000004
};

// 1 when the CPUID instruction is available (the ID flag can be flipped).
QLCORE_EXPORT int cpuid_supported(void);
// Runs CPUID for a leaf without a sub-leaf; stores EAX, EBX, ECX, EDX.
QLCORE_EXPORT void do_cpuid(uint32_t leaf, uint32_t regs[4]);
// Clears the record and fills it from this processor.
QLCORE_EXPORT void cpuid_get_info(struct cpuid_info* info);
// Clears the record and fills it from the given register values, as
// cpuid_get_info does from the processor's.
QLCORE_EXPORT void cpuid_decode_info(const struct cpuid_leaves* leaves, struct cpuid_info* info);

}  // extern "C"

// Names of the leaf-1 EDX flags that are set, in bit order, separated by
// single blanks and cut to fit the buffer with its NUL; returns the buffer.
QLCORE_EXPORT char* cpuid_get_feature_names(uint32_t features, char* buffer, uint32_t size);

}  // namespace Quellora

#endif
