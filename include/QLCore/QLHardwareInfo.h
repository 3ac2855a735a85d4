// Description of a machine's hardware: its machine description and one
// processor description per logical processor, plus the local processor type
// found through CPUID.
#ifndef QLCORE_QLHARDWAREINFO_H
#define QLCORE_QLHARDWAREINFO_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>
#include <vector>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLMachineInfo.h"
#include "QLCore/QLProcessor.h"
#include "QLCore/QLProcessorInfo.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLHardwareInfo : public QLArchivable, public QLUnarchivable {
public:
    // Holds the process-wide machine description and no processors.
    QLHardwareInfo();
    ~QLHardwareInfo() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Replaces the machine description by a plain decoded one and the
    // processors by the decoded ones.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const boost::shared_ptr<QLMachineInfo>& machineInfo() const { return machineInfo_; }
    const std::vector<boost::shared_ptr<QLProcessorInfo>>& processors() const { return processors_; }
    uint64_t processorCount() const { return processors_.size(); }

    // The process-wide description of this machine, built on the first call.
    static boost::shared_ptr<QLHardwareInfo> currentHardwareInfo();
    // This machine's processor type from CPUID; 0 when unknown.
    static QLProcessor currentProcessorType();

protected:
    boost::shared_ptr<QLMachineInfo> machineInfo_;
    std::vector<boost::shared_ptr<QLProcessorInfo>> processors_;
};

}  // namespace Quellora

#endif
