// The system-call sample store: one system-call tenure per traced call,
// written as consecutive "SysCall" elements. The tenures filed are made many
// to a block; each one stays valid while a pointer to it lives, also after
// the store is gone.
#ifndef QLPROFILE_QLSYSTEMCALLTENUREARCHIVER_H
#define QLPROFILE_QLSYSTEMCALLTENUREARCHIVER_H

#include "QLProfile/QLProfileExport.h"

#include <memory>

#include "QLProfile/QLAbstractSystemCallTenureArchiver.h"

namespace Quellora {

class QLSystemCallTenure;
template <class T>
class QLTenureBlockArena;

class QLPROFILE_EXPORT QLSystemCallTenureArchiver : public QLAbstractSystemCallTenureArchiver {
public:
    QLSystemCallTenureArchiver();
    ~QLSystemCallTenureArchiver() override;

    // One "SysCall" element per sample, in stored order.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Drops the store's reference to every sample.
    void clear() override;
    // Appends a tenure with the number and frames; no arguments, result 0.
    void archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick, int number,
                 const std::vector<uint64_t>& frames) override;
    // Replaces the samples with the consecutive "SysCall" elements that
    // follow; on a failure the samples held before stay.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

private:
    std::unique_ptr<QLTenureBlockArena<QLSystemCallTenure>> tenures_;
};

}  // namespace Quellora

#endif
