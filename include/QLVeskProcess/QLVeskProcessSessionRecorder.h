// Records the program the library lives in: an interval timer asks every
// thread of the process for a call-stack sample on each tick, through one
// thread sampler per thread, and collect gathers the samples of all threads
// into one store attached to the session profile.
//
// Lock order: the recorder lock (QLSessionRecorder::lock_), then
// threadStateLock_. The timer thread takes only threadStateLock_ (upgradeable,
// exclusive only to add a sampler); the signal handler takes no lock at all.
#ifndef QLVESKPROCESS_QLVESKPROCESSSESSIONRECORDER_H
#define QLVESKPROCESS_QLVESKPROCESSSESSIONRECORDER_H

#include "QLVeskProcess/QLVeskProcessExport.h"

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLTaskInfoMonitorLinux.h"
#include "QLCore/QLThreadId.h"
#include "QLCore/QLTimer.h"
#include "QLProfile/QLSessionRecorder.h"

namespace Quellora {

class QLUniqueCallStackTenureArchiver;
class QLVeskProcessThreadSampler;

class QLVESKPROCESS_EXPORT QLVeskProcessSessionRecorder : public QLSessionRecorder {
public:
    typedef boost::unordered_map<QLThreadId, boost::shared_ptr<QLVeskProcessThreadSampler>> ThreadStateMap;

    explicit QLVeskProcessSessionRecorder(const boost::shared_ptr<QLSessionConfig>& config);
    // Stops a running recording, then drops every thread's sampler, which
    // removes its sample file.
    ~QLVeskProcessSessionRecorder() override;

    // False while recording; otherwise the interval of the configuration's
    // timer settings is used from the next start on.
    bool setConfig(const boost::shared_ptr<QLSessionConfig>& config) override;

    // Samples of the last collected recording that could not be kept (a
    // sample file that could not be written or read back).
    uint64_t lostSamples() const { return lostSamples_; }

    // One sampler per thread seen, process-wide; guarded by threadStateLock_.
    // Neither is ever destroyed: a child made by fork may exit while a
    // thread of the parent held the lock, and destroying such a copy can
    // wait for ever. The child starts with an empty map and a fresh lock.
    static ThreadStateMap& threadStateMap_;
    static boost::upgrade_mutex& threadStateLock_;

protected:
    bool _start() override;
    bool _stop() override;
    bool _abort() override;
    bool _collect() override;

private:
    void _sampleThreads();
    void _resetThreads();
    // Makes and enters the sampler of a thread; threadStateLock_ held
    // exclusively.
    static ThreadStateMap::iterator _addSampler(const QLThreadId& thread);

    QLTaskInfoMonitorLinux threadMonitor_;
    QLTimer intervalTimer_;
    boost::shared_ptr<QLUniqueCallStackTenureArchiver> store_;
    uint64_t lostSamples_;
};

}  // namespace Quellora

#endif
