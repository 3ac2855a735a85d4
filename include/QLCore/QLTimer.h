// One-shot or repeating timer: an interval in seconds with an optional random
// spread, and observers called on a real-time thread of the timer's own each
// time it expires.
#ifndef QLCORE_QLTIMER_H
#define QLCORE_QLTIMER_H

#include "QLCore/QLCoreExport.h"

#include "QLCore/QLDelegate.h"

namespace Quellora {

class QLTimerImpl;

class QLCORE_EXPORT QLTimer {
public:
    QLTimer(double interval, bool repeats);
    virtual ~QLTimer();
    QLTimer(const QLTimer&) = delete;
    QLTimer& operator=(const QLTimer&) = delete;

    // Read at every scheduling: a running timer uses a new interval from its
    // next expiry on.
    virtual void setInterval(double interval);
    virtual double interval() const;
    // A fraction in [0.0, 1.0]: each delay is drawn uniformly from
    // [interval * (1 - r), interval * (1 + r)).
    virtual void setIntervalRandomization(double randomization);
    virtual double intervalRandomization() const;
    virtual void setRepeats(bool repeats);
    virtual bool repeats() const;
    // A one-shot timer stays active after it has fired, until cancel.
    virtual bool isActive() const;
    // True when this call started the timer.
    virtual bool start();
    // Always true. From inside an observer it does not wait for the timer's
    // thread.
    virtual bool cancel();

    // Observers, called with this timer on the timer's thread.
    QLDelegate1<QLTimer&>& delegate();

private:
    QLTimerImpl* impl_;
};

}  // namespace Quellora

#endif
