// Description of a machine as a whole: a display name from the firmware's
// system identification, physical memory, page size and swap space.
#ifndef QLCORE_QLMACHINEINFO_H
#define QLCORE_QLMACHINEINFO_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLUnarchivable.h"
#include <string>

namespace Quellora {

class QLCORE_EXPORT QLMachineInfo : public QLArchivable, public QLUnarchivable {
public:
    QLMachineInfo();
    ~QLMachineInfo() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const std::string& name() const { return name_; }
    uint64_t memorySize() const { return memorySize_; }
    uint64_t swapSize() const { return swapSize_; }
    uint64_t pageSize() const { return pageSize_; }
    const QLPropertyMap& properties() const { return properties_; }
    QLPropertyMap& mutableProperties() { return properties_; }

    // The process-wide description of this machine, built on the first call.
    static boost::shared_ptr<QLMachineInfo> currentMachineInfo();

protected:
    std::string name_;
    uint64_t memorySize_;
    uint64_t pageSize_;
    uint64_t swapSize_;
    QLPropertyMap properties_;
};

}  // namespace Quellora

#endif
