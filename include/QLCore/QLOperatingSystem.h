// Operating system of a machine: a 32-bit code with a short name, which is
// also its archived form.
#ifndef QLCORE_QLOPERATINGSYSTEM_H
#define QLCORE_QLOPERATINGSYSTEM_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace Quellora {

// A distinct type; any 32-bit value may be held, values outside the table
// format as unknown.
enum QLOperatingSystem : uint32_t {
    QLOperatingSystemUnknown = 0,
    QLOperatingSystemLinux = 1,
    QLOperatingSystemWindows = 2,
    QLOperatingSystemMacOSX = 3,
    QLOperatingSystemFreeBSD = 4,
    QLOperatingSystemAndroid = 5,
};

QLCORE_EXPORT std::string OperatingSystemToString(const QLOperatingSystem& os);
QLCORE_EXPORT QLOperatingSystem OperatingSystemFromString(const std::string& text);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLOperatingSystem& system);

}  // namespace Quellora

#endif
