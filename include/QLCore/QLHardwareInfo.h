// Description of a machine's hardware: its machine description and one
// processor description per logical processor, plus the local processor type
// found through CPUID.
#ifndef QLCORE_QLHARDWAREINFO_H
#define QLCORE_QLHARDWAREINFO_H

#include <cstdint>
#include <memory>
#include <vector>

#include "QLCore/QLMachineInfo.h"
#include "QLCore/QLProcessor.h"
#include "QLCore/QLProcessorInfo.h"

namespace Quellora {

class QLHardwareInfo {
public:
    // Holds the process-wide machine description and no processors.
    QLHardwareInfo();
    virtual ~QLHardwareInfo();

    const std::shared_ptr<QLMachineInfo>& machineInfo() const { return machineInfo_; }
    const std::vector<std::shared_ptr<QLProcessorInfo>>& processors() const { return processors_; }
    uint64_t processorCount() const { return processors_.size(); }

    // The process-wide description of this machine, built on the first call.
    static std::shared_ptr<QLHardwareInfo> currentHardwareInfo();
    // This machine's processor type from CPUID; 0 when unknown.
    static QLProcessor currentProcessorType();

protected:
    std::shared_ptr<QLMachineInfo> machineInfo_;
    std::vector<std::shared_ptr<QLProcessorInfo>> processors_;
};

}  // namespace Quellora

#endif
