// The session data block of traced system calls: their store with the times and
// ticks of the recording that made it.
#ifndef QLPROFILE_QLSESSIONDATASYSTEMCALLTENURES_H
#define QLPROFILE_QLSESSIONDATASYSTEMCALLTENURES_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLProfile/QLAbstractSystemCallTenure.h"
#include "QLProfile/QLAbstractSystemCallTenureArchiver.h"
#include "QLProfile/QLSessionData.h"

namespace Quellora {

class QLPROFILE_EXPORT QLSessionDataSystemCallTenures
    : public QLSessionData<boost::shared_ptr<QLAbstractSystemCallTenure>,
                           boost::shared_ptr<QLAbstractSystemCallTenureArchiver>> {
public:
    typedef QLSessionData<boost::shared_ptr<QLAbstractSystemCallTenure>,
                          boost::shared_ptr<QLAbstractSystemCallTenureArchiver>>
        Base;

    static const std::string KeySystemCalls;

    QLSessionDataSystemCallTenures();
    QLSessionDataSystemCallTenures(const boost::posix_time::ptime& beginTime, const boost::posix_time::ptime& endTime,
                                   const uint64_t& beginTick, const uint64_t& endTick,
                                   const boost::shared_ptr<QLAbstractSystemCallTenureArchiver>& store);
    ~QLSessionDataSystemCallTenures() override;

    // The header and the store; a block without a store cannot be written.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
};

}  // namespace Quellora

#endif
