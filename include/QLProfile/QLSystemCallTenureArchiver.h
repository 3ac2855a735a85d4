// The system-call sample store: one system-call tenure per traced call,
// written as consecutive "SysCall" elements.
#ifndef QLPROFILE_QLSYSTEMCALLTENUREARCHIVER_H
#define QLPROFILE_QLSYSTEMCALLTENUREARCHIVER_H

#include "QLProfile/QLProfileExport.h"

#include "QLProfile/QLAbstractSystemCallTenureArchiver.h"

namespace Quellora {

class QLPROFILE_EXPORT QLSystemCallTenureArchiver : public QLAbstractSystemCallTenureArchiver {
public:
    QLSystemCallTenureArchiver();
    ~QLSystemCallTenureArchiver() override;

    // One "SysCall" element per sample, in stored order.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Appends a tenure with the number and frames; no arguments, result 0.
    void archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick, int number,
                 const std::vector<uint64_t>& frames) override;
    // Replaces the samples with the consecutive "SysCall" elements that
    // follow; on a failure the samples held before stay.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
};

}  // namespace Quellora

#endif
