// The plain call-stack sample store: one call-stack tenure with its own
// address list per sample, written as consecutive "CallStack" elements.
#ifndef QLPROFILE_QLCALLSTACKTENUREARCHIVER_H
#define QLPROFILE_QLCALLSTACKTENUREARCHIVER_H

#include "QLProfile/QLProfileExport.h"

#include "QLProfile/QLAbstractCallStackTenureArchiver.h"

namespace Quellora {

class QLPROFILE_EXPORT QLCallStackTenureArchiver : public QLAbstractCallStackTenureArchiver {
public:
    QLCallStackTenureArchiver();
    ~QLCallStackTenureArchiver() override;

    // One "CallStack" element per sample, in stored order.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Appends a tenure holding the addresses as given; equal stacks are not
    // merged and nothing is resolved.
    void archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                 const std::vector<uint64_t>& frames) override;
    // Replaces the samples with the consecutive "CallStack" elements that
    // follow; on a failure the samples held before stay.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
};

}  // namespace Quellora

#endif
