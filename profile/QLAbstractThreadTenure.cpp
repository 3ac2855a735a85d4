/*
 * Describes a thread's stay on a processor as text, made of its context, its duration in ticks and
 * the reason it ended.
 */
#include "QLProfile/QLAbstractThreadTenure.h"

namespace Quellora {

QLAbstractThreadTenure::QLAbstractThreadTenure() = default;

QLAbstractThreadTenure::QLAbstractThreadTenure(const QLContext& context, const uint64_t& beginTick,
                                               const uint64_t& endTick)
    : QLContextTenure(context, beginTick, endTick) {}

QLAbstractThreadTenure::~QLAbstractThreadTenure() = default;

// Returns string literals, so the caller need not free or copy the result. Values outside the four
// named cases give "Unknown" rather than failing.
const char* QLAbstractThreadTenure::endReasonName(EndReason reason) {
    switch (reason) {
        case PREEMPTED: return "Preempted";
        case YIELD: return "Yield";
        case SLEEP: return "Sleep";
        case EXIT: return "Exit";
        default: return "Unknown";
    }
}

void QLAbstractThreadTenure::getDescription(std::ostream& os) const {
    // The thread identifier is cast so that it prints as a signed number. The unit follows the
    // duration directly, as in "duration:500ticks endReason:Sleep".
    os << "Thread Tenure - cpu:" << context().processorIndex()
       << " tid:" << static_cast<int64_t>(context().threadId().nativeIdentifier()) << " duration:" << durationTicks()
       << "ticks endReason:" << endReasonName(endReason());
}

std::ostream& operator<<(std::ostream& os, const QLAbstractThreadTenure& tenure) {
    tenure.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLAbstractThreadTenure>& tenure) {
    if (tenure) tenure->getDescription(os);
    return os;
}

}  // namespace Quellora
