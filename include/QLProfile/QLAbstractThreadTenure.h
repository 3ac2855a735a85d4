// A scheduling interval as stores and session data see it: a thread ran on a
// processor (both named by the context) from a begin to an end tick, then
// stopped for a reason, at a priority.
#ifndef QLPROFILE_QLABSTRACTTHREADTENURE_H
#define QLPROFILE_QLABSTRACTTHREADTENURE_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLProfile/QLContextTenure.h"

namespace Quellora {

class QLPROFILE_EXPORT QLAbstractThreadTenure : public QLContextTenure {
public:
    // Why the interval ended; any other value reads as unknown.
    enum EndReason : int32_t { UNKNOWN = 0, PREEMPTED = 1, YIELD = 2, SLEEP = 3, EXIT = 4 };

    QLAbstractThreadTenure();
    QLAbstractThreadTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick);
    ~QLAbstractThreadTenure() override;

    virtual void setEndReason(EndReason reason) = 0;
    virtual EndReason endReason() const = 0;
    virtual void setPriority(int priority) = 0;
    virtual int priority() const = 0;
    // "Thread Tenure - cpu:" processor " tid:" native thread id
    // " duration:" ticks "ticks endReason:" and the reason's name, numbers
    // in the stream's integer format; no line end.
    virtual void getDescription(std::ostream& os) const;

    // "Preempted", "Yield", "Sleep", "Exit", otherwise "Unknown".
    static const char* endReasonName(EndReason reason);
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLAbstractThreadTenure& tenure);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLAbstractThreadTenure>& tenure);

}  // namespace Quellora

#endif
