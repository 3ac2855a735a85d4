// Stopwatch clock on the monotonic steady clock, with nanosecond ticks.
#ifndef QLCORE_QLSTOPWATCHIMPLBOOSTCHRONO_H
#define QLCORE_QLSTOPWATCHIMPLBOOSTCHRONO_H

#include "QLCore/QLStopwatchImpl.h"

namespace Quellora {

class QLStopwatchImplBoostChrono : public QLStopwatchImpl {
public:
    ~QLStopwatchImplBoostChrono() override;
    double now() const override;
};

}  // namespace Quellora

#endif
