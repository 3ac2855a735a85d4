// The base of every recorder: the life cycle of one recording (start, stop by
// the caller, by the time limit, by a sample limit or with errors, abort and
// collect) under one recursive lock, with its stop reason, its error and
// warning ids, its begin and end on the wall clock and in ticks, observers
// told of every change between active and inactive, the log captured while
// it ended, and the session profile that collect makes. Back ends plug in
// through the four hooks, which run under the lock.
//
// Lock order: the recorder lock comes before every lock a back end takes
// inside its hooks. Timer callbacks that need the recorder lock never wait
// for it once their recording has ended (see _lockForCallback), because
// whoever ended the recording holds the lock while it waits for the timers'
// threads.
#ifndef QLPROFILE_QLSESSIONRECORDER_H
#define QLPROFILE_QLSESSIONRECORDER_H

#include "QLProfile/QLProfileExport.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <mutex>

#include "QLCore/QLDelegate.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLErrorMessageProvider.h"
#include "QLCore/QLTimer.h"

namespace Quellora {

class QLSessionConfig;
class QLSessionProfile;

class QLPROFILE_EXPORT QLSessionRecorder : public QLErrorMessageProvider, private boost::noncopyable {
public:
    enum StopReason : uint32_t {
        STOP_REASON_NONE = 0,
        STOP_REASON_STOPPED = 1,
        STOP_REASON_SAMPLE_LIMIT = 4,
        STOP_REASON_TIME_LIMIT = 5,
        STOP_REASON_ABORTED = 6,
        STOP_REASON_ERRORS = 7,
    };

    typedef QLDelegate1<const QLSessionRecorder&> Observers;

    // An empty configuration is replaced by a default one.
    explicit QLSessionRecorder(const boost::shared_ptr<QLSessionConfig>& config);
    ~QLSessionRecorder() override;

    // The base knows no id: false, with an ERROR for an id that does not name
    // an error (resp. a warning).
    bool getErrorMessage(std::ostream& os, const std::string& errorId) const override;
    bool getWarningMessage(std::ostream& os, const std::string& warningId) const override;

    virtual bool start();
    // False when the recording (this one or, when inactive, the last one)
    // ended with errors.
    virtual bool stop();
    virtual void abort();
    // The profile of the last recording, made once; empty while active.
    virtual const boost::shared_ptr<QLSessionProfile>& collect();
    virtual bool isActive() const;
    virtual StopReason stopReason() const;
    // False while active or for an empty pointer; nothing changes then.
    virtual bool setConfig(const boost::shared_ptr<QLSessionConfig>& config);
    virtual const boost::shared_ptr<QLSessionConfig>& config() const;
    virtual bool setCollectCallStacks(bool collect);
    virtual bool collectCallStacks() const;
    virtual bool setGatherKernelSymbols(bool gather);
    virtual bool gatherKernelSymbols() const;
    virtual boost::posix_time::ptime startTime() const;
    virtual boost::posix_time::ptime endTime() const;
    virtual uint64_t startTick() const;
    virtual uint64_t endTick() const;
    virtual uint64_t durationTicks() const;
    // Seconds; 0 while either time is not a date and time.
    virtual double durationTime() const;
    // Conversions between ticks and seconds of the recording; 0 when it spans
    // no ticks or no time.
    virtual double timeForTick(unsigned long tick) const;
    virtual uint64_t tickForTime(double seconds) const;
    virtual void getSessionErrors(QLErrorManager& errors, bool append) const;
    virtual const std::string& stopErrorLog() const;

    // Told after every successful start and after every stop or abort of an
    // active recording, with the recorder lock held, on the thread that
    // changed the state.
    Observers& observers() { return observers_; }

protected:
    virtual bool _start() = 0;
    virtual bool _stop() = 0;
    virtual bool _abort() = 0;
    virtual bool _collect() = 0;
    // The time-limit timer's callback.
    virtual void _timeLimitInternal();

    // Takes the recorder lock for a timer callback; false (lock not taken)
    // once the recording has ended, so that the callback never waits on a
    // stop or abort that holds the lock while cancelling its timer.
    bool _lockForCallback();
    // The wall clock in UTC, microsecond resolution.
    static boost::posix_time::ptime _now();

    mutable std::recursive_timed_mutex lock_;
    std::atomic<bool> active_;
    std::atomic<StopReason> stopReason_;
    QLErrorManager sessionErrors_;
    double timeLimit_;
    QLTimer timeLimitTimer_;
    Observers observers_;
    boost::posix_time::ptime startTime_;
    boost::posix_time::ptime endTime_;
    uint64_t startTick_;
    uint64_t endTick_;
    boost::shared_ptr<QLSessionConfig> config_;
    boost::shared_ptr<QLSessionProfile> profile_;
    bool collectCallStacks_;
    bool gatherKernelSymbols_;
    std::string stopLog_;

private:
    void _timeLimitTimerFired(QLTimer& timer);
};

}  // namespace Quellora

#endif
