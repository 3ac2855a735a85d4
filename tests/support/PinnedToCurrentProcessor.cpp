/*
 * Narrows the calling thread's affinity to one processor and, if that succeeded, puts the saved
 * mask back on destruction.
 */
#include "PinnedToCurrentProcessor.h"

namespace qltest {

PinnedToCurrentProcessor::PinnedToCurrentProcessor() {
    CPU_ZERO(&allowed_);
    if (::sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
    const int processor = ::sched_getcpu();
    // CPU_ISSET and CPU_SET need an index below CPU_SETSIZE, hence the range check first.
    if (processor < 0 || processor >= CPU_SETSIZE || !CPU_ISSET(processor, &allowed_)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
}

PinnedToCurrentProcessor::~PinnedToCurrentProcessor() {
    if (pinned_) ::sched_setaffinity(0, sizeof allowed_, &allowed_);
}

}  // namespace qltest
