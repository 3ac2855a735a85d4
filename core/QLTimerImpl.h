// The settings, state, random source and observers of a timer; subclasses
// supply the machinery that waits and expires.
#ifndef QLCORE_QLTIMERIMPL_H
#define QLCORE_QLTIMERIMPL_H

#include <atomic>
#include <cstdint>

#include "QLCore/QLDelegate.h"

namespace Quellora {

class QLTimer;

class QLTimerImpl {
public:
    QLTimerImpl(QLTimer* owner, double interval, bool repeats);
    virtual ~QLTimerImpl();
    QLTimerImpl(const QLTimerImpl&) = delete;
    QLTimerImpl& operator=(const QLTimerImpl&) = delete;

    // False when already active or when the interval is not above 0.
    virtual bool start();
    // False when not active.
    virtual bool cancel();

    // The next draw of the timer's rand48 generator, in [0, 1).
    double _nextRandom();

    std::atomic<double> interval_;
    std::atomic<double> intervalRandomization_{0.0};
    std::atomic<bool> repeats_;
    std::atomic<bool> active_{false};
    uint64_t randomState_;
    const double randomScale_;
    QLTimer* owner_;
    QLDelegate1<QLTimer&> delegate_;
};

}  // namespace Quellora

#endif
