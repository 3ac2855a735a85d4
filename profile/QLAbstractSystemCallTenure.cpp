/*
 * Extends a call stack sample with a system call number, which is all that its printed form shows.
 */
#include "QLProfile/QLAbstractSystemCallTenure.h"

namespace Quellora {

QLAbstractSystemCallTenure::QLAbstractSystemCallTenure() = default;

QLAbstractSystemCallTenure::QLAbstractSystemCallTenure(const QLContext& context, const uint64_t& beginTick,
                                                       const uint64_t& endTick)
    : QLAbstractCallStackTenure(context, beginTick, endTick) {}

QLAbstractSystemCallTenure::~QLAbstractSystemCallTenure() = default;

// The context and tick interval held by the base classes are left out of the text.
void QLAbstractSystemCallTenure::getDescription(std::ostream& os) const { os << "System Call - number:" << number(); }

std::ostream& operator<<(std::ostream& os, const QLAbstractSystemCallTenure& tenure) {
    tenure.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLAbstractSystemCallTenure>& tenure) {
    // A null pointer prints nothing, so a list with gaps can be streamed without checking each
    // entry first.
    if (tenure) tenure->getDescription(os);
    return os;
}

}  // namespace Quellora
