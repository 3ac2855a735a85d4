#include "QLCore/QLStopwatch.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/once.hpp>

#include "QLCore/QLFormat.h"
#include "QLCore/QLLogging.h"
#include "QLStopwatchImplBoostChrono.h"

namespace Quellora {

double QLStopwatch::overhead_ = 0.0;

namespace {
boost::once_flag calibrationOnce = BOOST_ONCE_INIT;
}

QLStopwatch::QLStopwatch() : impl_(new QLStopwatchImplBoostChrono) {
    boost::call_once(calibrationOnce, boost::bind(&QLStopwatch::_init, this));
    startTime_ = endTime_ = impl_->now();
}

QLStopwatch::~QLStopwatch() { delete impl_; }

// The mean cost of one clock reading: the lowest figure over passes of 1025
// consecutive readings, until 1024 passes in a row have not lowered it.
void QLStopwatch::_init() {
    const QLStopwatchImpl& clock = *impl_;
    (void)clock.now();
    const int readings = 1024;
    int passesWithoutImprovement = 0;
    while (passesWithoutImprovement < 1024) {
        const double t0 = clock.now();
        double last = t0;
        for (int i = 0; i < readings; ++i) last = clock.now();
        const double figure = (last - t0) / readings;
        // A clock that did not advance over a whole pass measures nothing; such
        // passes count as no improvement, so the calibration still ends.
        if (figure > 0.0 && (overhead_ == 0.0 || overhead_ > figure)) {
            overhead_ = figure;
            passesWithoutImprovement = 0;
        } else {
            ++passesWithoutImprovement;
        }
    }
    QL_LOG_DEBUG("QLStopwatch overhead:" << FormatTimeSeconds(overhead_));
}

}  // namespace Quellora
