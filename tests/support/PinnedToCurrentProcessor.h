// Keeps the calling thread, and every child it starts meanwhile, on the
// processor it runs on when made, until it goes: a benchmark times ours and a
// peer within one such scope so that both run on the same processor. The
// processors of a virtual machine can differ in speed from minute to minute
// (one host core busier than another), and two programs timed on a set of
// two processors would each run at the speed of whichever one it landed on.
#ifndef QLTESTS_PINNEDTOCURRENTPROCESSOR_H
#define QLTESTS_PINNEDTOCURRENTPROCESSOR_H

#include <sched.h>

namespace qltest {

class PinnedToCurrentProcessor {
public:
    PinnedToCurrentProcessor();
    // Gives the thread back the processors it was allowed before.
    ~PinnedToCurrentProcessor();
    PinnedToCurrentProcessor(const PinnedToCurrentProcessor&) = delete;
    PinnedToCurrentProcessor& operator=(const PinnedToCurrentProcessor&) = delete;

private:
    cpu_set_t allowed_;
    // False when the thread's affinity could not be read or narrowed: it
    // then runs where it may, as before.
    bool pinned_ = false;
};

}  // namespace qltest

#endif
