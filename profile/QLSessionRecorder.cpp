/*
 * Runs the life cycle of a recording for concrete recorders, which supply the _start, _stop,
 * _abort and _collect hooks. start notes the time and calls its hook, stop or abort ends the
 * recording, and collect then builds a profile that is kept until the next start. These steps run
 * under one recursive lock, and observers are notified while it is held. With a time limit
 * configured, a timer ends the recording through the same stop.
 */
#include "QLProfile/QLSessionRecorder.h"

#include <chrono>
#include <cmath>

#include <boost/bind/bind.hpp>
#include <mutex>
#include <thread>

#include "QLCore/DynamicClassName.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLStopwatch.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionData.h"
#include "QLProfile/QLSessionProfile.h"

namespace Quellora {

namespace {

// The mutex has to be recursive: start calls abort and _timeLimitInternal calls stop with the lock
// already held, and hooks or observers may call back on the same thread.
typedef std::lock_guard<std::recursive_timed_mutex> Guard;

// Seconds between two times; 0 while either is not a date and time.
double secondsBetween(const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end) {
    if (begin.is_special() || end.is_special()) return 0.0;
    const boost::posix_time::time_duration span = end - begin;
    // total_seconds drops the fraction, so it is added from the remaining ticks: at a million
    // ticks per second, 2.5 s is 2 + 500000 / 1000000.
    return static_cast<double>(span.total_seconds()) +
           static_cast<double>(span.fractional_seconds()) /
               static_cast<double>(boost::posix_time::time_duration::ticks_per_second());
}

}  // namespace

QLSessionRecorder::QLSessionRecorder(const boost::shared_ptr<QLSessionConfig>& config)
    : active_(false),
      stopReason_(STOP_REASON_NONE),
      timeLimit_(0.0),
      timeLimitTimer_(0.0, false),
      startTick_(0),
      endTick_(0),
      config_(config ? config : boost::shared_ptr<QLSessionConfig>(new QLSessionConfig())),
      collectCallStacks_(true),
      gatherKernelSymbols_(true) {
    // The callback holds a plain this pointer, so it is valid only while the recorder lives.
    timeLimitTimer_.delegate().addObserver(
        boost::bind(&QLSessionRecorder::_timeLimitTimerFired, this, boost::placeholders::_1));
}

QLSessionRecorder::~QLSessionRecorder() {
    // Only the base's pure hooks are left here: a concrete recorder ends its
    // own recording in its destructor, so nothing can be ended now.
    Guard guard(lock_);
    active_ = false;
}

boost::posix_time::ptime QLSessionRecorder::_now() { return boost::posix_time::microsec_clock::universal_time(); }

bool QLSessionRecorder::getErrorMessage(std::ostream&, const std::string& errorId) const {
    // False tells the caller that no text was written. The id is checked only for containing
    // "Error", which catches a warning id passed here by mistake.
    if (errorId.find("Error") == std::string::npos) QL_LOG_ERROR_STACK("invalid error id: " << errorId);
    return false;
}

bool QLSessionRecorder::getWarningMessage(std::ostream&, const std::string& warningId) const {
    if (warningId.find("Warning") == std::string::npos) QL_LOG_ERROR_STACK("invalid warning id: " << warningId);
    return false;
}

bool QLSessionRecorder::start() {
    Guard guard(lock_);
    if (active_) return false;
    QL_LOG_DEBUG("start recording");
    // collect returns an existing profile as it is, so the old one must go for this recording to
    // get its own.
    profile_.reset();
    // Set before the hook runs, because stop and abort do their work only on an active recorder
    // and the hook may call them.
    active_ = true;
    stopReason_ = STOP_REASON_NONE;
    sessionErrors_.clear();
    startTime_ = _now();
    startTick_ = TimeNanos();
    if (!_start()) {
        QL_LOG_ERROR("failed to start recording");
        // A hook that already ended the recording (a back end that stopped
        // from inside its start) has told the observers and kept its stop
        // log; only a recording still running is aborted.
        if (active_) abort();
        return false;
    }
    if (timeLimit_ > 0.0) timeLimitTimer_.start();
    observers_.notifyObservers(*this);
    return true;
}

bool QLSessionRecorder::stop() {
    Guard guard(lock_);
    StartCaptureLog();
    if (active_) {
        QL_LOG_DEBUG("stop recording");
        // Cleared before the hook so that a callback waiting in _lockForCallback gives up.
        // Otherwise a _stop that waits for that callback's thread, with the lock held, would never
        // return.
        active_ = false;
        // A reason set beforehand, such as the time limit, is kept; recorded session errors
        // override it further down.
        if (stopReason_ == STOP_REASON_NONE) stopReason_ = STOP_REASON_STOPPED;
        timeLimitTimer_.cancel();
        // Taken before the hook, so the time _stop needs does not count as recording time.
        endTick_ = TimeNanos();
        endTime_ = _now();
        bool stopped = false;
        try {
            stopped = _stop();
        } catch (...) {
            // The recording has ended all the same: the observers hear of it
            // and the log capture ends before the hook's exception goes on.
            if (sessionErrors_.errorCount() > 0) stopReason_ = STOP_REASON_ERRORS;
            observers_.notifyObservers(*this);
            StopCaptureLog(stopLog_);
            throw;
        }
        if (!stopped) QL_LOG_ERROR("failed to stop recording");
        if (sessionErrors_.errorCount() > 0) stopReason_ = STOP_REASON_ERRORS;
        observers_.notifyObservers(*this);
    }
    StopCaptureLog(stopLog_);
    // On a recorder that is not running, this reports the outcome of the last recording again.
    return stopReason_ != STOP_REASON_ERRORS;
}

void QLSessionRecorder::abort() {
    Guard guard(lock_);
    StartCaptureLog();
    if (active_) {
        QL_LOG_DEBUG("abort recording");
        active_ = false;
        stopReason_ = STOP_REASON_ABORTED;
        timeLimitTimer_.cancel();
        _abort();
        observers_.notifyObservers(*this);
    }
    StopCaptureLog(stopLog_);
}

const boost::shared_ptr<QLSessionProfile>& QLSessionRecorder::collect() {
    Guard guard(lock_);
    // During a recording the result is null, since start dropped the profile. After it, the first
    // call collects and later calls return the same profile, even if _collect reported failure.
    if (active_ || profile_) return profile_;
    QLStopwatch stopwatch;
    stopwatch.start();
    profile_.reset(new QLSessionProfile(config_, startTime_, endTime_, false, true));
    if (!_collect()) QL_LOG_ERROR("failed to collect records");
    stopwatch.stop();
    QL_LOG_DEBUG("collected session data in " << stopwatch.elapsed() << " seconds");
    return profile_;
}

bool QLSessionRecorder::isActive() const { return active_; }

QLSessionRecorder::StopReason QLSessionRecorder::stopReason() const { return stopReason_; }

bool QLSessionRecorder::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    Guard guard(lock_);
    if (active_ || !config) return false;
    if (config != config_) {
        config_ = config;
        QL_LOG_DEBUG(DynamicClassName(*this, true) << " session config - " << config_);
    }
    // Updated even when the same object is passed again, as its fields may have changed since. A
    // disabled limit becomes 0, and start then leaves the timer off.
    timeLimit_ = config_->timeLimitEnable ? config_->timeLimit : 0.0;
    timeLimitTimer_.setInterval(timeLimit_);
    return true;
}

const boost::shared_ptr<QLSessionConfig>& QLSessionRecorder::config() const { return config_; }

bool QLSessionRecorder::setCollectCallStacks(bool collect) {
    Guard guard(lock_);
    if (active_) {
        QL_LOG_WARNING("unable to set callstack collection while actively sampling");
        // The setting is fixed during a recording, so the call succeeds only if it asks for the
        // current value.
        return collectCallStacks_ == collect;
    }
    if (collectCallStacks_ == collect) return true;
    collectCallStacks_ = collect;
    QL_LOG_DEBUG("set callstack collection: " << (collect ? "enabled" : "disabled"));
    return true;
}

bool QLSessionRecorder::collectCallStacks() const { return collectCallStacks_; }

bool QLSessionRecorder::setGatherKernelSymbols(bool gather) {
    Guard guard(lock_);
    if (active_) {
        QL_LOG_WARNING("unable to set gather kernel symbols while actively sampling");
        return gatherKernelSymbols_ == gather;
    }
    if (gatherKernelSymbols_ == gather) return true;
    gatherKernelSymbols_ = gather;
    QL_LOG_DEBUG("set gather kernel symbols: " << (gather ? "enabled" : "disabled"));
    return true;
}

bool QLSessionRecorder::gatherKernelSymbols() const { return gatherKernelSymbols_; }

boost::posix_time::ptime QLSessionRecorder::startTime() const { return startTime_; }

boost::posix_time::ptime QLSessionRecorder::endTime() const { return endTime_; }

uint64_t QLSessionRecorder::startTick() const { return startTick_; }

uint64_t QLSessionRecorder::endTick() const { return endTick_; }

uint64_t QLSessionRecorder::durationTicks() const { return endTick_ - startTick_; }

double QLSessionRecorder::durationTime() const { return secondsBetween(startTime_, endTime_); }

double QLSessionRecorder::timeForTick(unsigned long tick) const {
    const uint64_t ticks = durationTicks();
    const double time = durationTime();
    if (ticks == 0 || !std::isfinite(time) || time == 0.0) return 0.0;
    // tick counts from the start of the recording. With 1000 ticks in 2 s, tick 250 gives 250 /
    // 1000 * 2 = 0.5 s; tickForTime turns 0.5 s back into 250.
    return static_cast<double>(tick) / static_cast<double>(ticks) * time;
}

uint64_t QLSessionRecorder::tickForTime(double seconds) const {
    const uint64_t ticks = durationTicks();
    const double time = durationTime();
    if (ticks == 0 || !std::isfinite(time) || time == 0.0) return 0;
    return QLTickCountFromDouble(seconds / time * static_cast<double>(ticks));
}

void QLSessionRecorder::getSessionErrors(QLErrorManager& errors, bool append) const {
    if (!append) errors.clear();
    errors += sessionErrors_;
}

const std::string& QLSessionRecorder::stopErrorLog() const { return stopLog_; }

bool QLSessionRecorder::_lockForCallback() {
    // A plain try_lock with a short pause rather than a timed lock: the timed
    // form waits on pthread_mutex_clocklock, which the thread-race detector
    // does not see, so it would take every such lock for a stray unlock.
    while (!lock_.try_lock()) {
        // A false return means the lock is not held; after true, the caller owns it and must
        // release it.
        if (!active_) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

void QLSessionRecorder::_timeLimitTimerFired(QLTimer&) { _timeLimitInternal(); }

void QLSessionRecorder::_timeLimitInternal() {
    if (!_lockForCallback()) return;
    Guard guard(lock_, std::adopt_lock);
    // The recording may have ended before the lock was obtained. Without this test, the stop
    // reason of a finished recording would be overwritten.
    if (!active_) return;
    stopReason_ = STOP_REASON_TIME_LIMIT;
    stop();
}

}  // namespace Quellora
