// The clock behind a stopwatch: the current time in seconds on a monotonic
// clock.
#ifndef QLCORE_QLSTOPWATCHIMPL_H
#define QLCORE_QLSTOPWATCHIMPL_H

namespace Quellora {

class QLStopwatchImpl {
public:
    virtual ~QLStopwatchImpl();
    virtual double now() const = 0;
};

}  // namespace Quellora

#endif
