#include "QLTimerImpl.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include <boost/bind/bind.hpp>

#include "QLCore/Internal/QLCaughtException.h"
#include "QLCore/DynamicClassName.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLThreadProperties.h"
#include "QLTimerImplBoostAsio.h"

namespace Quellora {

namespace {

const uint64_t RAND48_MASK = (uint64_t(1) << 48) - 1;
// Delays are capped so that their conversion to clock ticks cannot overflow.
const double MAX_DELAY_SECONDS = 1e9;

}  // namespace

QLTimerImpl::QLTimerImpl(QLTimer* owner, double interval, bool repeats)
    : interval_(interval),
      repeats_(repeats),
      // Seeded as srand48(time(0)) seeds: the time's low 32 bits above 0x330E.
      randomState_(((static_cast<uint64_t>(std::time(nullptr)) & 0xffffffffu) << 16) | 0x330E),
      randomScale_(std::ldexp(1.0, -31)),
      owner_(owner) {}

QLTimerImpl::~QLTimerImpl() {}

bool QLTimerImpl::start() {
    if (!(interval_.load() > 0.0)) return false;
    bool expected = false;
    return active_.compare_exchange_strong(expected, true);
}

bool QLTimerImpl::cancel() {
    bool expected = true;
    return active_.compare_exchange_strong(expected, false);
}

double QLTimerImpl::_nextRandom() {
    randomState_ = (randomState_ * 0x5DEECE66DULL + 11) & RAND48_MASK;
    return static_cast<double>(randomState_ >> 17) * randomScale_;
}

QLTimerImplBoostAsio::QLTimerImplBoostAsio(QLTimer* owner, double interval, bool repeats)
    : QLTimerImpl(owner, interval, repeats), deadlineTimer_(ioService_) {}

QLTimerImplBoostAsio::~QLTimerImplBoostAsio() {
    cancel();
    deadlineTimer_.cancel();
}

bool QLTimerImplBoostAsio::_onTimerThread() const { return timerThreadTid_.load() == ::gettid(); }

// Waits for the timer thread to end and forgets it. Only from other threads.
void QLTimerImplBoostAsio::_endThread() {
    if (!timerThread_) return;
    ioService_.stop();
    timerThread_->join();
    timerThread_.reset();
    // The thread has ended: the waitable timer is this thread's alone now.
    deadlineTimer_.cancel();
}

bool QLTimerImplBoostAsio::start() {
    if (_onTimerThread()) {
        // Restarted from one of its own observers: the running loop takes the
        // new wait.
        if (!QLTimerImpl::start()) return false;
        _scheduleTimer(false);
        return true;
    }
    boost::lock_guard<boost::mutex> guard(controlLock_);
    if (!QLTimerImpl::start()) return false;
    // A thread that ran out of work, or that a cancel from one of its own
    // observers left to finish.
    _endThread();
    ioService_.restart();
    try {
        timerThread_.reset(new boost::thread(boost::bind(&QLTimerImplBoostAsio::_ioserviceThread, this)));
    } catch (...) {
        active_.store(false);
        throw;
    }
    return true;
}

bool QLTimerImplBoostAsio::cancel() {
    QLTimerImpl::cancel();
    if (_onTimerThread()) {
        // From an observer: abort the pending wait and let the loop run out of
        // work once the observer returns; nobody waits for this thread here.
        deadlineTimer_.cancel();
        return true;
    }
    boost::lock_guard<boost::mutex> guard(controlLock_);
    _endThread();
    return true;
}

void QLTimerImplBoostAsio::_ioserviceThread() {
    timerThreadTid_.store(::gettid());
    const std::string owner = DynamicClassName(*this, true);
    UpdateCurrentThreadProperties([&owner](QLPropertyMap& properties) {
        properties.eraseKey(KeyThreadExcludeFromProfile);
        properties.setBooleanForKey(true, KeyThreadExcludeFromProfile);
        properties.eraseKey(KeyThreadOwnerClass);
        properties.setStringForKey(owner, KeyThreadOwnerClass);
    });

    sched_param param;
    std::memset(&param, 0, sizeof param);
    param.sched_priority = sched_get_priority_max(SCHED_RR);
    const int error = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    if (error != 0 && error != EPERM)
        QL_LOG_WARNING("failed to set timer thread priority and scheduling policy - " << std::strerror(error));

    _scheduleTimer(false);
    ioService_.run();
    timerThreadTid_.store(0);
}

void QLTimerImplBoostAsio::_scheduleTimer(bool fromLastExpiry) {
    const double interval = interval_.load();
    const double randomization = intervalRandomization_.load();
    double delay = interval;
    if (randomization > 0.0) {
        const double lo = interval - randomization * interval;
        const double hi = randomization * interval + interval;
        delay = lo + (hi - lo) * _nextRandom();
    }
    // An interval made non-positive while running ends the repetition rather
    // than firing without pause.
    if (!(delay > 0.0)) return;
    if (delay > MAX_DELAY_SECONDS) delay = MAX_DELAY_SECONDS;
    const double seconds = std::trunc(delay);
    const auto duration = std::chrono::seconds(static_cast<long long>(seconds)) +
                          std::chrono::nanoseconds(static_cast<long long>((delay - seconds) * 1e9));
    // Expiries are on the steady clock, so that a step of the wall clock
    // neither stalls nor bursts the timer; a repeating timer keeps its
    // schedule by counting from its previous expiry.
    if (fromLastExpiry)
        deadlineTimer_.expires_at(deadlineTimer_.expiry() + duration);
    else
        deadlineTimer_.expires_after(duration);
    ++scheduleCount_;
    deadlineTimer_.async_wait(boost::bind(&QLTimerImplBoostAsio::_handleTimerExpire, this, boost::placeholders::_1));
}

void QLTimerImplBoostAsio::_handleTimerExpire(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;
    const unsigned long scheduled = scheduleCount_;
    try {
        delegate_.notifyObservers(*owner_);
    } catch (...) {
        // The timer goes on for the other observers and the next expiry.
        QL_LOG_ERROR("timer observer failed - " << QLCaughtExceptionText());
    }
    // An observer that restarted the timer has scheduled its next expiry.
    if (scheduleCount_ != scheduled) return;
    if (repeats_.load() && active_.load()) _scheduleTimer(true);
}

}  // namespace Quellora
