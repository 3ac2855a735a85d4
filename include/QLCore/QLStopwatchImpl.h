// The clock behind a stopwatch: the current time in seconds on a monotonic
// clock.
#ifndef QLCORE_QLSTOPWATCHIMPL_H
#define QLCORE_QLSTOPWATCHIMPL_H

#include "QLCore/QLCoreExport.h"

namespace Quellora {

class QLCORE_EXPORT QLStopwatchImpl {
public:
    virtual ~QLStopwatchImpl();
    virtual double now() const = 0;
};

}  // namespace Quellora

#endif
