// Processor architecture of a module, process, thread, symbol or machine: a
// one-byte code whose high nibble is the family, with a short name (the
// archived form) and a display name.
#ifndef QLCORE_QLARCHITECTURE_H
#define QLCORE_QLARCHITECTURE_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace Quellora {

// A distinct type, so that its stream operator never captures plain bytes;
// any byte value may be held, values outside the table format as unknown.
enum QLArchitecture : uint8_t {
    QLArchitectureUnknown = 0x00,
    QLArchitectureI386 = 0x10,
    QLArchitectureX86_64 = 0x11,
    QLArchitecturePPC = 0x20,
    QLArchitecturePPC64 = 0x21,
    QLArchitectureSPU = 0x22,
    QLArchitectureMSIL = 0x30,
    QLArchitectureMIPS = 0x40,
    QLArchitectureARM = 0x50,
    QLArchitectureARMv4 = 0x52,
    QLArchitectureARMv4T = 0x53,
    QLArchitectureARMv5TE = 0x54,
    QLArchitectureARMv5TEJ = 0x55,
    QLArchitectureARMv6 = 0x56,
    QLArchitectureARMv7 = 0x57,
};

QLCORE_EXPORT std::string ArchitectureToString(const QLArchitecture& arch);
QLCORE_EXPORT std::string ArchitectureToPrettyString(const QLArchitecture& arch);
QLCORE_EXPORT QLArchitecture ArchitectureFromString(const std::string& text);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLArchitecture& arch);

}  // namespace Quellora

#endif
