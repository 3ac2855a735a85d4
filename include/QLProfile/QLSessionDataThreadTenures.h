// The session data block of thread scheduling intervals: their store with the times and
// ticks of the recording that made it.
#ifndef QLPROFILE_QLSESSIONDATATHREADTENURES_H
#define QLPROFILE_QLSESSIONDATATHREADTENURES_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLProfile/QLAbstractThreadTenure.h"
#include "QLProfile/QLAbstractThreadTenureArchiver.h"
#include "QLProfile/QLSessionData.h"

namespace Quellora {

class QLPROFILE_EXPORT QLSessionDataThreadTenures
    : public QLSessionData<boost::shared_ptr<QLAbstractThreadTenure>,
                           boost::shared_ptr<QLAbstractThreadTenureArchiver>> {
public:
    typedef QLSessionData<boost::shared_ptr<QLAbstractThreadTenure>, boost::shared_ptr<QLAbstractThreadTenureArchiver>>
        Base;

    static const std::string KeyTenures;

    QLSessionDataThreadTenures();
    QLSessionDataThreadTenures(const boost::posix_time::ptime& beginTime, const boost::posix_time::ptime& endTime,
                               const uint64_t& beginTick, const uint64_t& endTick,
                               const boost::shared_ptr<QLAbstractThreadTenureArchiver>& store);
    ~QLSessionDataThreadTenures() override;

    // The header and the store; a block without a store cannot be written.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
};

}  // namespace Quellora

#endif
