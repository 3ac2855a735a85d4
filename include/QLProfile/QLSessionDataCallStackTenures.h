// The session data block of call-stack samples: their store with the times and
// ticks of the recording that made it.
#ifndef QLPROFILE_QLSESSIONDATACALLSTACKTENURES_H
#define QLPROFILE_QLSESSIONDATACALLSTACKTENURES_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLAbstractCallStackTenureArchiver.h"
#include "QLProfile/QLSessionData.h"

namespace Quellora {

class QLPROFILE_EXPORT QLSessionDataCallStackTenures
    : public QLSessionData<boost::shared_ptr<QLAbstractCallStackTenure>,
                           boost::shared_ptr<QLAbstractCallStackTenureArchiver>> {
public:
    typedef QLSessionData<boost::shared_ptr<QLAbstractCallStackTenure>,
                          boost::shared_ptr<QLAbstractCallStackTenureArchiver>>
        Base;

    // The store's element: "UniqueCallStacksV2" for a store with one
    // call-frame trie per thread, else "CallStacks".
    static const std::string KeyUniqueCallStacks;
    static const std::string KeyCallStacks;
    // "LostSamples": samples the recording took but could not keep; written
    // only when there were any, and 0 when a document has none.
    static const std::string KeyLostSamples;

    QLSessionDataCallStackTenures();
    QLSessionDataCallStackTenures(const boost::posix_time::ptime& beginTime, const boost::posix_time::ptime& endTime,
                                  const uint64_t& beginTick, const uint64_t& endTick,
                                  const boost::shared_ptr<QLAbstractCallStackTenureArchiver>& store);
    ~QLSessionDataCallStackTenures() override;

    // The header and the store; a block without a store cannot be written.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    uint64_t lostSamples() const { return lostSamples_; }
    void setLostSamples(uint64_t lost) { lostSamples_ = lost; }

private:
    uint64_t lostSamples_ = 0;
};

}  // namespace Quellora

#endif
