#include "QLVeskProcess/QLVeskProcessSessionRecorder.h"

#include <pthread.h>

#include <mutex>
#include <new>

#include "QLCore/QLBoostConfig.h"
#include <boost/thread/locks.hpp>

#include "QLCore/Internal/QLLogPrintHold.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessId.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "QLVeskProcess/QLVeskProcessThreadSampler.h"

namespace Quellora {

QLVeskProcessSessionRecorder::ThreadStateMap& QLVeskProcessSessionRecorder::threadStateMap_ = *new ThreadStateMap;
boost::upgrade_mutex& QLVeskProcessSessionRecorder::threadStateLock_ = *new boost::upgrade_mutex;

namespace {
typedef std::lock_guard<std::recursive_timed_mutex> RecorderGuard;

// The samplers a child made by fork copied from its parent (and those its
// parent copied from its own): kept, never destroyed, so that they touch
// nothing of the parent's.
struct ParentSamplers {
    QLVeskProcessSessionRecorder::ThreadStateMap samplers;
    ParentSamplers* older;
};
ParentSamplers* gParentSamplers = nullptr;

void forgetSamplersInChild() {
    ParentSamplers* kept = new ParentSamplers{{}, gParentSamplers};
    kept->samplers.swap(QLVeskProcessSessionRecorder::threadStateMap_);
    gParentSamplers = kept;
    new (&QLVeskProcessSessionRecorder::threadStateLock_) boost::upgrade_mutex;
}

const bool forkHandlerInstalled = (::pthread_atfork(nullptr, nullptr, &forgetSamplersInChild) == 0);

// The machine facts the session file describes, found before it is written:
// their one-time warnings (a processor or virtual machine the tables do not
// know) belong to the recording's log, captured while it stops, and never
// to the standard error of the program, which is not the library's.
void findMachineFacts() {
    QLLogPrintHold quiet;
    LocalMachineProcessorType();
    LocalMachineIsVM();
}
}  // namespace

QLVeskProcessSessionRecorder::QLVeskProcessSessionRecorder(const boost::shared_ptr<QLSessionConfig>& config)
    : QLSessionRecorder(config),
      threadMonitor_(QLProcessId::currentProcessId()),
      intervalTimer_(0.0, true),
      lostSamples_(0) {
    intervalTimer_.delegate().addObserver([this](QLTimer&) { _sampleThreads(); });
    setConfig(QLSessionRecorder::config());
}

QLVeskProcessSessionRecorder::~QLVeskProcessSessionRecorder() {
    {
        RecorderGuard guard(lock_);
        if (active_) stop();
        intervalTimer_.cancel();
    }
    // No tick runs any more: the samplers and their files go with the
    // recorder instead of lingering until the process exits.
    ThreadStateMap released;
    {
        boost::unique_lock<boost::upgrade_mutex> exclusive(threadStateLock_);
        released.swap(threadStateMap_);
    }
}

bool QLVeskProcessSessionRecorder::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    RecorderGuard guard(lock_);
    if (active_) return false;
    if (!QLSessionRecorder::setConfig(config)) return false;
    const boost::shared_ptr<QLSessionConfig>& kept = QLSessionRecorder::config();
    intervalTimer_.setInterval(kept && kept->timerConfig ? kept->timerConfig->interval : 0.0);
    return true;
}

bool QLVeskProcessSessionRecorder::_start() {
    _resetThreads();
    store_.reset(new QLUniqueCallStackTenureArchiver());
    startTime_ = _now();
    startTick_ = TimeNanos();
    if (!intervalTimer_.start()) {
        QL_LOG_ERROR("unable to start profiling - failed to start interval timer");
        return false;
    }
    return true;
}

bool QLVeskProcessSessionRecorder::_stop() {
    intervalTimer_.cancel();
    findMachineFacts();
    endTime_ = _now();
    endTick_ = TimeNanos();
    return true;
}

bool QLVeskProcessSessionRecorder::_abort() {
    intervalTimer_.cancel();
    findMachineFacts();
    store_.reset();
    return true;
}

bool QLVeskProcessSessionRecorder::_collect() {
    // Found already when a recording stopped.
    findMachineFacts();
    // After an abort or a failed start there is no store: the profile then
    // carries call-stack data with an empty one, and no sampler is read.
    const bool haveSamples = static_cast<bool>(store_);
    const boost::shared_ptr<QLUniqueCallStackTenureArchiver> store =
        haveSamples ? store_
                    : boost::shared_ptr<QLUniqueCallStackTenureArchiver>(new QLUniqueCallStackTenureArchiver());
    {
        boost::shared_lock<boost::upgrade_mutex> shared(threadStateLock_);
        lostSamples_ = 0;
        if (haveSamples) {
            for (const ThreadStateMap::value_type& entry : threadStateMap_) {
                const boost::shared_ptr<QLVeskProcessThreadSampler>& sampler = entry.second;
                if (sampler->isExcluded() || sampler->signalsSent() == 0) continue;
                sampler->collect(store, startTick_);
                lostSamples_ += sampler->lostSamples();
            }
        }
        if (lostSamples_ != 0) QL_LOG_ERROR(lostSamples_ << " samples of the recording were lost");
        boost::shared_ptr<QLSessionDataCallStackTenures> data(
            new QLSessionDataCallStackTenures(startTime_, endTime_, startTick_, endTick_, store));
        data->setLostSamples(lostSamples_);
        if (profile_) profile_->setCallStackData(data);
    }
    _resetThreads();
    return true;
}

QLVeskProcessSessionRecorder::ThreadStateMap::iterator QLVeskProcessSessionRecorder::_addSampler(
    const QLThreadId& thread) {
    QL_LOG_DEBUG("creating QLVeskProcessThreadSampler for thread tid:" << thread.nativeIdentifier());
    return threadStateMap_
        .emplace(thread, boost::shared_ptr<QLVeskProcessThreadSampler>(new QLVeskProcessThreadSampler(thread)))
        .first;
}

void QLVeskProcessSessionRecorder::_sampleThreads() {
    const uint64_t tick = TimeNanos();
    const boost::unordered_set<QLThreadId>& threads = threadMonitor_.getThreadIds();
    boost::upgrade_lock<boost::upgrade_mutex> upgradeable(threadStateLock_);
    for (const QLThreadId& thread : threads) {
        ThreadStateMap::iterator found = threadStateMap_.find(thread);
        if (found == threadStateMap_.end()) {
            boost::upgrade_to_unique_lock<boost::upgrade_mutex> exclusive(upgradeable);
            found = _addSampler(thread);
        }
        found->second->signal(tick);
    }
}

void QLVeskProcessSessionRecorder::_resetThreads() {
    boost::unique_lock<boost::upgrade_mutex> exclusive(threadStateLock_);
    const boost::unordered_set<QLThreadId>& threads = threadMonitor_.getThreadIds();
    for (const QLThreadId& thread : threads) {
        ThreadStateMap::iterator found = threadStateMap_.find(thread);
        if (found == threadStateMap_.end()) {
            found = _addSampler(thread);
        }
        found->second->reset();
    }
    for (ThreadStateMap::iterator entry = threadStateMap_.begin(); entry != threadStateMap_.end();) {
        if (threads.find(entry->first) == threads.end()) {
            QL_LOG_DEBUG("removing QLVeskProcessThreadSampler for thread tid:" << entry->first.nativeIdentifier());
            entry = threadStateMap_.erase(entry);
        } else {
            ++entry;
        }
    }
}

}  // namespace Quellora
