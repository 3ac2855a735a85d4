// Measures elapsed real time in seconds on a monotonic clock, less the cost of
// one clock reading (measured once per process).
#ifndef QLCORE_QLSTOPWATCH_H
#define QLCORE_QLSTOPWATCH_H

#include "QLCore/QLCoreExport.h"

#include "QLCore/QLStopwatchImpl.h"

namespace Quellora {

class QLCORE_EXPORT QLStopwatch {
public:
    QLStopwatch();
    virtual ~QLStopwatch();
    QLStopwatch(const QLStopwatch&) = delete;
    QLStopwatch& operator=(const QLStopwatch&) = delete;

    // Starting a running stopwatch keeps its start time.
    void start() {
        if (running_) return;
        running_ = true;
        startTime_ = endTime_ = impl_->now();
    }

    void stop() {
        if (!running_) return;
        endTime_ = impl_->now();
        running_ = false;
    }

    // Seconds from start to stop (or to now while running), never negative.
    double elapsed() {
        if (running_) endTime_ = impl_->now();
        const double e = endTime_ - startTime_;
        return overhead_ > e ? 0.0 : e - overhead_;
    }

    // Seconds that one clock reading costs; 0 until the first stopwatch of the
    // process has measured it.
    static double overhead_;

private:
    void _init();

    QLStopwatchImpl* impl_;
    double startTime_ = 0.0;
    double endTime_ = 0.0;
    bool running_ = false;
};

}  // namespace Quellora

#endif
