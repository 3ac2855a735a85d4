// A traced system call of a thread as stores and session data see it: the
// call's tick interval and context, its number, arguments and result, and the
// call stack of the code that made it. Described as a call stack, it writes
// its system-call line rather than frame lines.
#ifndef QLPROFILE_QLABSTRACTSYSTEMCALLTENURE_H
#define QLPROFILE_QLABSTRACTSYSTEMCALLTENURE_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLProfile/QLAbstractCallStackTenure.h"

namespace Quellora {

class QLPROFILE_EXPORT QLAbstractSystemCallTenure : public QLAbstractCallStackTenure {
public:
    QLAbstractSystemCallTenure();
    QLAbstractSystemCallTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick);
    ~QLAbstractSystemCallTenure() override;

    virtual void setNumber(int number) = 0;
    virtual int number() const = 0;
    virtual void setArguments(const std::vector<uint64_t>& arguments) = 0;
    virtual const std::vector<uint64_t>& arguments() const = 0;
    virtual void setResult(const uint64_t& result) = 0;
    virtual const uint64_t& result() const = 0;
    // "System Call - number:" and the number in the stream's integer
    // format; no line end.
    void getDescription(std::ostream& os) const override;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLAbstractSystemCallTenure& tenure);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os,
                                          const boost::shared_ptr<QLAbstractSystemCallTenure>& tenure);

}  // namespace Quellora

#endif
