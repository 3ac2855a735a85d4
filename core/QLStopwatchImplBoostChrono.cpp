/*
 * Reads the steady clock for stopwatches, as seconds in a double.
 */
#include "QLStopwatchImplBoostChrono.h"

#include <boost/chrono/system_clocks.hpp>

namespace Quellora {

QLStopwatchImplBoostChrono::~QLStopwatchImplBoostChrono() {}

double QLStopwatchImplBoostChrono::now() const {
    const auto ticks = boost::chrono::steady_clock::now().time_since_epoch().count();
    // Nanosecond ticks become seconds: 2500000000 ticks give 2.5.
    return static_cast<double>(ticks) * 1e-9;
}

}  // namespace Quellora
