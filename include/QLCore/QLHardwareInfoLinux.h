// The hardware description of the running Linux system, read from
// /proc/cpuinfo, the maximum scaling frequency of processor 0 and CPUID.
#ifndef QLCORE_QLHARDWAREINFOLINUX_H
#define QLCORE_QLHARDWAREINFOLINUX_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <string>

#include "QLCore/QLHardwareInfo.h"

namespace Quellora {

class QLCORE_EXPORT QLHardwareInfoLinux : public QLHardwareInfo {
public:
    QLHardwareInfoLinux();
    ~QLHardwareInfoLinux() override;

    // The integer in the file times the multiplier; 0 when unavailable.
    uint64_t _maxProcessorFrequencyFile(const std::string& path, unsigned long multiplier) const;

private:
    // The processor blocks of /proc/cpuinfo become processor descriptions.
    void parseProcessors();
};

}  // namespace Quellora

#endif
