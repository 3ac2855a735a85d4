// Processor model together with its architecture: a 32-bit code whose low
// byte is the QLArchitecture and whose upper bits are a model code. Short
// names give the archived form "architecture:model"; display names are for
// messages.
#ifndef QLCORE_QLPROCESSOR_H
#define QLCORE_QLPROCESSOR_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <string>

#include "QLCore/QLArchitecture.h"

namespace Quellora {

// A distinct type, so that its stream operator never captures plain integers;
// any 32-bit value may be held.
enum QLProcessor : uint32_t {
    QLProcessor_UNKNOWN = 0,
    QLProcessor_TIMER = 0x0100,
    QLProcessor_RSX = 0x0200,
    QLProcessor_PERFMON = 0x0110,
    QLProcessor_I486 = 0x2010,
    QLProcessor_PENTIUM = 0x3010,
    QLProcessor_P6 = 0x4010,
    QLProcessor_PENTIUM_M = 0x4110,
    QLProcessor_CORE = 0x4210,
    QLProcessor_PII = 0x4310,
    QLProcessor_PIII = 0x4410,
    QLProcessor_P4 = 0x5010,
    QLProcessor_AM486 = 0x12010,
    QLProcessor_AM5X86 = 0x13010,
    QLProcessor_K5 = 0x14010,
    QLProcessor_K6 = 0x15010,
    QLProcessor_ATHLON = 0x16010,
    QLProcessor_CORE2 = 0x4511,
    QLProcessor_CORE2P = 0x4611,
    QLProcessor_P4_HT = 0x5111,
    QLProcessor_NEHALEM = 0x6011,
    QLProcessor_WESTMERE = 0x6111,
    QLProcessor_SANDY_BRIDGE = 0x6211,
    QLProcessor_IVY_BRIDGE = 0x6311,
    QLProcessor_HASWELL = 0x6411,
    QLProcessor_ATOM = 0x7011,
    QLProcessor_ATHLON64 = 0x17011,
    QLProcessor_FAMILY10 = 0x18011,
    QLProcessor_FAMILY11H = 0x19011,
    QLProcessor_FAMILY12H = 0x1A011,
    QLProcessor_FAMILY14H = 0x1B011,
    QLProcessor_FAMILY15H = 0x1C011,
    QLProcessor_FAMILY16H = 0x1D011,
    QLProcessor_PPC601 = 0x0120,
    QLProcessor_PPC603 = 0x0320,
    QLProcessor_PPC604 = 0x0420,
    QLProcessor_PPC750 = 0x1020,
    QLProcessor_PPC7400 = 0x2020,
    QLProcessor_PPC7450 = 0x3020,
    QLProcessor_E500 = 0x9020,
    QLProcessor_E300 = 0x9120,
    QLProcessor_E500V2 = 0x9220,
    QLProcessor_PPC970 = 0x4021,
    QLProcessor_POWER4 = 0x4121,
    QLProcessor_CELL_PPU = 0x5021,
    QLProcessor_PPC970MP = 0x6021,
    QLProcessor_POWER5 = 0x7021,
    QLProcessor_POWER5_PLUS = 0x7121,
    QLProcessor_POWER5_PLUS_PLUS = 0x7221,
    QLProcessor_IBM_COMPAT_V1 = 0x7321,
    QLProcessor_POWER6 = 0x8021,
    QLProcessor_POWER7 = 0xA021,
    QLProcessor_PA6T = 0xB021,
    QLProcessor_CELL_SPU = 0x1022,
    QLProcessor_PSP = 0x1040,
    QLProcessor_R10000 = 0x2040,
    QLProcessor_XSCALE = 0xC054,
    QLProcessor_XSCALE2 = 0xC154,
    QLProcessor_ARMV5 = 0xC254,
    QLProcessor_MRVL_KIRKWOOD = 0xC354,
    QLProcessor_ARM11 = 0xD056,
    QLProcessor_MPCORE = 0xD156,
    QLProcessor_ARMV6 = 0xD256,
    QLProcessor_CORTEX_A8 = 0xE057,
    QLProcessor_CORTEX_A9 = 0xE157,
    QLProcessor_ARMV7 = 0xE257,
    QLProcessor_MRVL_PJ4 = 0xE357,
};

QLCORE_EXPORT std::string ProcessorToString(const QLProcessor& processor);
QLCORE_EXPORT std::string ProcessorToPrettyString(const QLProcessor& processor);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLProcessor& processor);
QLCORE_EXPORT QLProcessor ProcessorFromString(const std::string& text);
QLCORE_EXPORT QLArchitecture ProcessorArchitecture(const QLProcessor& processor);
QLCORE_EXPORT bool ProcessorHasArchPerfMon(const QLProcessor& processor);

// The processor type that x86 CPUID figures denote; for families above 5 the
// model already includes the extended model. 0 when not recognised (the first
// time with a warning).
QLCORE_EXPORT QLProcessor ProcessorFromX86CpuId(const std::string& vendor, int32_t extFamily, int32_t family,
                                                int32_t model);

}  // namespace Quellora

#endif
