/*
 * Public face of a timer: settings, state and observers live in the implementation object, to
 * which calls are forwarded. The settings are atomics, so they may change while the timer runs; a
 * wait already pending keeps its length.
 */
#include "QLCore/QLTimer.h"

#include "QLCore/QLException.h"
#include "QLTimerImplBoostAsio.h"

namespace Quellora {

QLTimer::QLTimer(double interval, bool repeats) : impl_(new QLTimerImplBoostAsio(this, interval, repeats)) {}

QLTimer::~QLTimer() { delete impl_; }

void QLTimer::setInterval(double interval) { impl_->interval_.store(interval); }

double QLTimer::interval() const { return impl_->interval_.load(); }

void QLTimer::setIntervalRandomization(double randomization) {
    // Written as a negated range so that NaN is rejected too. With interval 10 and randomization
    // 0.2, delays are drawn from 8 up to 12.
    if (!(randomization >= 0.0 && randomization <= 1.0))
        QL_THROW("amount of interval randomization must be a fraction [0.0..1.0]");
    impl_->intervalRandomization_.store(randomization);
}

double QLTimer::intervalRandomization() const { return impl_->intervalRandomization_.load(); }

void QLTimer::setRepeats(bool repeats) { impl_->repeats_.store(repeats); }

bool QLTimer::repeats() const { return impl_->repeats_.load(); }

bool QLTimer::isActive() const { return impl_->active_.load(); }

bool QLTimer::start() { return impl_->start(); }

bool QLTimer::cancel() { return impl_->cancel(); }

QLDelegate1<QLTimer&>& QLTimer::delegate() { return impl_->delegate_; }

}  // namespace Quellora
