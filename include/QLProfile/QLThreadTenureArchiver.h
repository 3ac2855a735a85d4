// The scheduling-interval sample store: one thread tenure per interval,
// written as consecutive "Tenure" elements.
#ifndef QLPROFILE_QLTHREADTENUREARCHIVER_H
#define QLPROFILE_QLTHREADTENUREARCHIVER_H

#include "QLProfile/QLProfileExport.h"

#include "QLProfile/QLAbstractThreadTenureArchiver.h"

namespace Quellora {

class QLPROFILE_EXPORT QLThreadTenureArchiver : public QLAbstractThreadTenureArchiver {
public:
    QLThreadTenureArchiver();
    ~QLThreadTenureArchiver() override;

    // One "Tenure" element per sample, in stored order.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    void archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                 QLAbstractThreadTenure::EndReason reason, int priority) override;
    // Replaces the samples with the consecutive "Tenure" elements that
    // follow; on a failure the samples held before stay.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
};

}  // namespace Quellora

#endif
