// Description of a machine as a whole: a display name from the firmware's
// system identification, physical memory, page size and swap space.
#ifndef QLCORE_QLMACHINEINFO_H
#define QLCORE_QLMACHINEINFO_H

#include <cstdint>
#include <memory>
#include <string>

namespace Quellora {

class QLMachineInfo {
public:
    QLMachineInfo();
    virtual ~QLMachineInfo();

    const std::string& name() const { return name_; }
    uint64_t memorySize() const { return memorySize_; }
    uint64_t swapSize() const { return swapSize_; }
    uint64_t pageSize() const { return pageSize_; }

    // The process-wide description of this machine, built on the first call.
    static std::shared_ptr<QLMachineInfo> currentMachineInfo();

protected:
    std::string name_;
    uint64_t memorySize_;
    uint64_t pageSize_;
    uint64_t swapSize_;
};

}  // namespace Quellora

#endif
