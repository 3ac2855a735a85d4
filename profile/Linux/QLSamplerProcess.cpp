#include "QLProfile/QLSamplerProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <vector>

#include <boost/bind/bind.hpp>
#include <mutex>

#include "QLCore/Internal/QLProcDirectoryReader.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "QLProfile/QLDebugger.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "QLProcessStateLinux.h"
#include "QLTaskIdentityLinux.h"

namespace Quellora {

namespace {

typedef std::lock_guard<std::recursive_timed_mutex> Guard;
typedef std::lock_guard<std::mutex> PassGuard;

const uint64_t kMaxFrames = 512;

// A recording that achieves less than this share of the configured rate is
// warned about.
const double kShortfallShare = 0.5;
const double kShortestJudged = 0.1;

// A pass waits this share of the interval for the threads it asked to stop;
// the warm-up pass waits as long as it takes (up to the debugger's bound).
const double kPassWaitShare = 0.25;
// At the end of a recording, the threads still to stop are awaited as long
// as the debugger awaits a stop, for the stacks of the passes they were
// asked at: a busy processor may come to a thread only after many others.
const std::chrono::milliseconds kEndWait(QLDebuggerLinux::ATTACH_STOP_TIMEOUT_MS);

// The date and time of a reading of TimeNanos. The recording's start and end
// are each taken from one reading: its span in time is then its span in
// ticks, and the rate kept with the session is the one its samples and its
// span show, however the system's date is stepped or slewed meanwhile.
boost::posix_time::ptime TimeOfTick(uint64_t tick) {
    const int64_t perSecond = boost::posix_time::time_duration::ticks_per_second();
    return boost::posix_time::from_time_t(static_cast<time_t>(tick / 1000000000u)) +
           boost::posix_time::time_duration(0, 0, 0, static_cast<int64_t>(tick % 1000000000u) * perSecond / 1000000000);
}

// Whether a caller whose real user is not root may sample the process: only
// when the process's real and effective user are the caller's real user.
bool mayTarget(const boost::shared_ptr<QLProcess>& process) {
    const uid_t caller = ::getuid();
    if (caller == 0) return true;
    QLProcessLinux* linux = dynamic_cast<QLProcessLinux*>(process.get());
    if (!linux) return false;
    const QLTaskInfoLinux::QLProcStatusValues* status = linux->taskInfo().procStatusValues(true);
    return status->uid[0] == caller && status->uid[1] == caller;
}

}  // namespace

const std::string QLSamplerProcess::KeySamplingPasses("sampling_passes");
const std::string QLSamplerProcess::KeyAchievedInterval("achieved_interval");

QLSamplerProcess::QLSamplerProcess(const boost::shared_ptr<QLSessionConfig>& config)
    : QLSampler(config), samplingTimer_(0.0, true), lastSampleTick_(0), lastLibrarySize_(0) {
    samplingTimer_.delegate().addObserver(
        boost::bind(&QLSamplerProcess::_samplingTimerFired, this, boost::placeholders::_1));
    setConfig(config_);
}

QLSamplerProcess::~QLSamplerProcess() {
    {
        Guard guard(lock_);
        if (active_) stop();
    }
    // Ends a timer thread that a pass which ended the recording left to run
    // out, before the members it uses go.
    samplingTimer_.cancel();
    if (statFile_ >= 0) ::close(statFile_);
}

bool QLSamplerProcess::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    Guard guard(lock_);
    if (active_) return false;
    if (!QLSampler::setConfig(config)) return false;
    samplingTimer_.setInterval(config_->timerConfig ? config_->timerConfig->interval : 0.0);
    return true;
}

bool QLSamplerProcess::setTargetProcess(const boost::shared_ptr<QLProcess>& process) {
    Guard guard(lock_);
    if (active_) {
        QL_LOG_WARNING("unable to set target process while active");
        return false;
    }
    {
        PassGuard pass(passLock_);
        target_.reset();
        debugger_.reset();
    }
    if (!process) {
        QL_LOG_DEBUG("cleared target process");
        return true;
    }
    const int pid = process->processId().nativeIdentifier();
    if (!process->isRunning()) {
        QL_LOG_ERROR("unable to set target process to " << process->name() << " [" << pid << "] - process has exited");
        return false;
    }
    if (pid == ::getpid() && process->processId().asSystemId() == QLSystemId::currentSystemId()) {
        QL_LOG_ERROR("unable to set target process to self");
        return false;
    }
    if (!mayTarget(process)) {
        QL_LOG_ERROR("unable to set target process to " << process->name() << " [" << pid << "] - permission denied");
        return false;
    }
    if (process->executablePath().empty()) {
        QL_LOG_ERROR("unable to set target process to kernel thread or system service");
        return false;
    }
    if (pid == 1) {
        QL_LOG_ERROR("unable to set target process to init process");
        return false;
    }
    if (process->architecture() != LocalMachineArchitecture()) {
        QL_LOG_ERROR("unable to target a " << ArchitectureToPrettyString(process->architecture())
                                           << " process running on a "
                                           << ArchitectureToPrettyString(LocalMachineArchitecture()) << " system");
        return false;
    }
    const boost::shared_ptr<QLDebugger> debugger = process->debugger();
    {
        PassGuard pass(passLock_);
        target_ = process;
        debugger_ = debugger;
    }
    if (debugger) debugger->sectionMap(false);
    QL_LOG_DEBUG("set target process to " << process);
    return true;
}

boost::shared_ptr<QLProcess> QLSamplerProcess::targetProcess() const {
    PassGuard pass(passLock_);
    return target_;
}

bool QLSamplerProcess::_start() {
    {
        PassGuard pass(passLock_);
        if (!QLSampler::_start()) return false;
    }
    boost::shared_ptr<QLProcess> target;
    boost::shared_ptr<QLDebugger> debugger;
    {
        PassGuard pass(passLock_);
        target = target_;
        debugger = debugger_;
    }
    if (!target) {
        QL_LOG_ERROR("failed to start profiling - no target process set");
        return false;
    }
    if (!target->isRunning()) {
        QL_LOG_ERROR("failed to start profiling - target process "
                     << target->name() << " [" << target->processId().nativeIdentifier() << "] has exited");
        return false;
    }
    if (!debugger) {
        QL_LOG_ERROR("failed to start profiling - no debugger for target process");
        return false;
    }

    // The warm-up pass reads the memory map and the threads and takes the
    // stacks once, archiving nothing.
    {
        PassGuard pass(passLock_);
        store_.reset();
    }
    // Each pass reads the target's state through one file kept open.
    {
        const int pid = target->processId().nativeIdentifier();
        char path[40];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        if (statFile_ >= 0) ::close(statFile_);
        statFile_ = pid > 0 ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
        targetStartTicks_ = QLProcessStateLinux(pid, statFile_).startTicks();
    }
    lastState_.reset();
    lastTasks_.clear();
    passThreads_.clear();
    listedThreadCount_ = 0;
    lastVirtualSize_ = 0;
    nextUnmappedCodeReading_ = 0;
    openPasses_.clear();
    limitReached_ = false;
    passes_ = 0;
    achievedInterval_ = 0.0;
    // It gets no second try: a failure here means the target cannot be
    // sampled at all.
    failedPasses_ = 1;
    _sampleInternal();
    // A target whose stacks cannot be taken has ended the recording.
    if (!active_) return false;
    {
        PassGuard pass(passLock_);
        store_.reset(new QLUniqueCallStackTenureArchiver());
    }
    startTick_ = TimeNanos();
    startTime_ = TimeOfTick(startTick_);
    lastSampleTick_ = 0;
    failedPasses_ = 0;
    passes_ = 0;
    lastPassStart_ = 0;
    if (!samplingTimer_.start()) {
        QL_LOG_ERROR("unable to start profiling - failed to start interval timer");
        return false;
    }
    return true;
}

bool QLSamplerProcess::_stop() {
    const bool stopped = QLSampler::_stop();
    samplingTimer_.cancel();
    endTick_ = TimeNanos();
    endTime_ = TimeOfTick(endTick_);
    // No pass runs now: the timer's thread has ended, or this is the pass
    // that ended the recording.
    _endPasses(!limitReached_);
    _noteAchievedRate();
    return stopped;
}

void QLSamplerProcess::_endPasses(bool collect) {
    boost::shared_ptr<QLDebugger> debugger;
    {
        PassGuard pass(passLock_);
        debugger = debugger_;
    }
    QLDebuggerLinux* const stepper = dynamic_cast<QLDebuggerLinux*>(debugger.get());
    if (stepper) {
        std::vector<QLDebuggerLinux::PassStack> late;
        const uint64_t maxFrames = collectCallStacks_ ? kMaxFrames : 1;
        stepper->endPasses(collect ? std::chrono::microseconds(kEndWait) : std::chrono::microseconds(0), maxFrames,
                           late);
        if (collect)
            for (const QLDebuggerLinux::PassStack& stack : late) _fileStack(stack.thread, stack.passes, stack.stack);
    }
    if (collect)
        _archivePasses(UINT64_MAX);
    else
        openPasses_.clear();
}

void QLSamplerProcess::_fileStack(const QLThreadId& thread, const std::vector<uint64_t>& passes,
                                  const boost::shared_ptr<QLAbstractCallStack>& stack) {
    // Both lists rise: one walk through the open passes files the stack.
    auto open = openPasses_.begin();
    for (const uint64_t number : passes) {
        while (open != openPasses_.end() && open->number < number) ++open;
        if (open == openPasses_.end()) return;
        if (open->number == number) open->stacks.emplace_back(thread, stack);
    }
}

bool QLSamplerProcess::_archivePasses(uint64_t oldestPending) {
    boost::shared_ptr<QLUniqueCallStackTenureArchiver> store;
    {
        PassGuard pass(passLock_);
        store = store_;
    }
    std::vector<uint64_t> frames;
    while (!openPasses_.empty() && openPasses_.front().number < oldestPending) {
        const OpenPass& pass = openPasses_.front();
        if (store && !pass.stacks.empty()) {
            ++passes_;
            for (const auto& entry : pass.stacks) {
                const QLContext& context = QLContext::uniqueContext(entry.first, 0, QLContext::USER);
                entry.second->getFrames(frames);
                store->archive(context, pass.beginTick, pass.endTick, frames);
                if (sampleLimit_ != 0 && store->size() >= sampleLimit_) {
                    limitReached_ = true;
                    openPasses_.clear();
                    return true;
                }
            }
        }
        openPasses_.pop_front();
    }
    return false;
}

void QLSamplerProcess::_noteAchievedRate() {
    const double asked = config_->timerConfig ? config_->timerConfig->interval : 0.0;
    const double seconds = double(endTick_ - startTick_) / 1e9;
    achievedInterval_ = passes_ != 0 ? seconds / double(passes_) : 0.0;
    // Judged only over a recording long enough to have held ten passes and
    // to outlast the start of the sampling timer's thread.
    if (!(asked > 0.0) || seconds < 10.0 * asked || seconds < kShortestJudged) return;
    if (double(passes_) >= kShortfallShare * seconds / asked) return;
    sessionErrors_.setWarningId(QLSamplerProcessWarningIntervalNotAchieved);
    std::ostringstream text;
    getWarningMessage(text, QLSamplerProcessWarningIntervalNotAchieved);
    QL_LOG_WARNING(text.str());
}

bool QLSamplerProcess::_abort() {
    bool aborted;
    {
        PassGuard pass(passLock_);
        aborted = QLSampler::_abort();
    }
    samplingTimer_.cancel();
    _endPasses(false);
    return aborted;
}

bool QLSamplerProcess::_collect() {
    const bool collected = QLSampler::_collect();
    // An aborted recording has no store, and a block without one could not
    // be written.
    if (store_) {
        const boost::shared_ptr<QLSessionDataCallStackTenures> block(
            new QLSessionDataCallStackTenures(startTime_, endTime_, startTick_, endTick_, store_));
        // What was achieved, beside what was asked in the configuration.
        block->mutableProperties().setIntegerForKey(passes_, KeySamplingPasses);
        if (passes_ != 0) block->mutableProperties().setFloatForKey(achievedInterval_, KeyAchievedInterval);
        profile_->setCallStackData(block);
        std::ostringstream note;
        note << "Samples were taken for all threads in the target process " << passes_
             << (passes_ == 1 ? " time" : " times") << " in " << FormatTimeSeconds(double(endTick_ - startTick_) / 1e9);
        if (passes_ != 0) note << ", every " << FormatTimeSeconds(achievedInterval_) << " on average";
        if (config_->timerConfig)
            note << " (every " << FormatTimeSeconds(config_->timerConfig->interval) << " was asked)";
        note << ".";
        if (!profile_->notes.empty()) profile_->notes += "\n";
        profile_->notes += note.str();
    }
    return collected;
}

void QLSamplerProcess::_samplingTimerFired(QLTimer&) {
    // The timer keeps its schedule: after a pass that outlasted several
    // intervals, the expiries it missed all come at once. Those are not
    // passes of their own (they would be taken microseconds apart and
    // counted as the rate achieved): a pass starts at least half an
    // interval after the one before.
    const double interval = config_->timerConfig ? config_->timerConfig->interval : 0.0;
    const uint64_t now = TimeNanos();
    if (lastPassStart_ != 0 && interval > 0.0 && double(now - lastPassStart_) < interval * 0.5e9) return;
    lastPassStart_ = now;
    _sampleInternal();
}

void QLSamplerProcess::_endFromPass(const std::string* errorId, const std::string* warningId, bool sampleLimit) {
    if (!_lockForCallback()) return;
    Guard guard(lock_, std::adopt_lock);
    if (!active_) return;
    if (errorId) sessionErrors_.setErrorId(*errorId);
    if (warningId) sessionErrors_.setWarningId(*warningId);
    if (sampleLimit) stopReason_ = STOP_REASON_SAMPLE_LIMIT;
    stop();
}

bool QLSamplerProcess::_targetEnded(const boost::shared_ptr<QLProcess>& target) const {
    return QLProcessStateLinux(target->processId().nativeIdentifier(), statFile_).ended(targetStartTicks_);
}

const std::vector<QLThreadId>& QLSamplerProcess::_passThreads(const QLProcessId& process, uint64_t threadCount,
                                                              bool relist) {
    if (!relist && !lastTasks_.empty() && threadCount == listedThreadCount_) return passThreads_;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/task", process.nativeIdentifier());
    std::vector<int> tasks;
    tasks.reserve(lastTasks_.size());
    {
        QLProcDirectoryReader listing(path);
        int tid = 0;
        while (listing.nextNumber(tid)) tasks.push_back(tid);
    }
    std::sort(tasks.begin(), tasks.end());
    // The count the next passes compare with is the listing's own, not the
    // one read before it: a thread that ended in between would leave that
    // one a thread too high, and a thread started after it would bring the
    // count back to it unlisted.
    listedThreadCount_ = tasks.size();
    if (tasks == lastTasks_) {
        if (!relist) return passThreads_;
        // The same ids, yet a listed thread was lost: one that ended may
        // have given its id to a new thread (which leaves the count as it
        // was), and that thread would be asked for under the old one's id
        // at every pass. One read for each tells whether they are still the
        // threads they were.
        if (std::all_of(passThreads_.begin(), passThreads_.end(),
                        [](const QLThreadId& thread) { return QLTaskIdentityLinux::isSameThread(thread); }))
            return passThreads_;
    }
    // Threads that come and go keep the others' ids: only a thread not
    // listed before has its id read (and a listing with one is registered),
    // while a thread that has gone is dropped. With relist (the program was
    // executed, or a listed thread was found gone or to be another task) the
    // ids of all are read again.
    std::vector<QLThreadId> kept;
    if (!relist) kept.swap(passThreads_);
    const bool added = relist || !std::includes(lastTasks_.begin(), lastTasks_.end(), tasks.begin(), tasks.end());
    if (added) QLThread::updateThreadListForProcess(process, false);
    passThreads_.clear();
    // A new thread's id takes one read of its stat file in the target's task
    // directory, which holds only the target's threads while the target
    // leads its group (asked once for all of them).
    int leads = -1;
    auto old = kept.begin();
    for (const int tid : tasks) {
        // Both lists rise by tid.
        while (old != kept.end() && old->nativeIdentifier() < tid) ++old;
        if (old != kept.end() && old->nativeIdentifier() == tid) {
            passThreads_.push_back(*old);
            continue;
        }
        if (leads < 0) leads = QLTaskInfoLinux(process.nativeIdentifier()).tgid() == process.nativeIdentifier();
        const QLThreadId& thread =
            leads ? QLTaskIdentityLinux::groupThread(process, tid) : QLThreadIdFromNativeIdentifier(process, tid);
        if (thread.isValid()) passThreads_.push_back(thread);
    }
    lastTasks_.swap(tasks);
    return passThreads_;
}

void QLSamplerProcess::_sampleInternal() {
    if (!active_) return;
    boost::shared_ptr<QLProcess> target;
    boost::shared_ptr<QLDebugger> debugger;
    boost::shared_ptr<QLUniqueCallStackTenureArchiver> store;
    {
        PassGuard pass(passLock_);
        target = target_;
        debugger = debugger_;
        store = store_;
    }
    if (!target || !debugger) return;

    QLProcessLinux* const linux = dynamic_cast<QLProcessLinux*>(target.get());
    bool executed = false;
    uint64_t threadCount = 0;
    if (linux) {
        // One reading of the target's state: an ended target ends the
        // recording with every sample kept, and a target that executed
        // another program has its maps read again.
        std::unique_ptr<QLProcessStateLinux> state(
            new QLProcessStateLinux(target->processId().nativeIdentifier(), statFile_));
        threadCount = state->threadCount();
        if (state->ended(targetStartTicks_)) {
            _endFromPass(nullptr, &QLSamplerProcessWarningTargetProcessExited, false);
            return;
        }
        // The first pass of a recording reads them in any case: the target
        // may have executed a program since they were last read.
        executed = lastState_ && state->executedSince(*lastState_);
        if (executed)
            QL_LOG_DEBUG("updating process " << target->processId() << " memory map as it executed a program");
        bool reload = !lastState_ || executed;
        // Libraries loaded or unloaded since the last pass change the size
        // of the mapped library code, and with it the size of all the
        // mappings, which the state shows: the status that tells the former
        // is read only when the latter moved.
        const uint64_t virtualSize = state->virtualSize();
        const bool mappingsMoved = virtualSize != lastVirtualSize_ || virtualSize == 0;
        lastVirtualSize_ = virtualSize;
        // Only a reading that shows the image is compared with later: one
        // taken inside an exec would otherwise hide the exec from every
        // later pass.
        if (state->showsImage()) lastState_.swap(state);
        const uint64_t librarySize = mappingsMoved ? linux->taskInfo().procStatusValues(true)->vmLib : 0;
        if (librarySize != 0 && librarySize != lastLibrarySize_) {
            QL_LOG_DEBUG("updating process " << target->processId()
                                             << " memory map as shared library size changed from " << lastLibrarySize_
                                             << " -> " << librarySize);
            lastLibrarySize_ = librarySize;
            reload = true;
        }
        if (reload) target->setSectionMap(debugger->sectionMap(true));
    }

    const uint64_t begin = lastSampleTick_;
    const uint64_t tick = TimeNanos() - startTick_;
    const uint64_t maxFrames = collectCallStacks_ ? kMaxFrames : 1;
    const uint64_t number = ++passNumber_;
    QLDebuggerLinux* const stepper = linux ? dynamic_cast<QLDebuggerLinux*>(debugger.get()) : nullptr;
    std::vector<QLDebuggerLinux::PassStack> taken;
    uint64_t oldestPending = UINT64_MAX;
    bool tookAny = false;
    if (stepper) {
        // A program executed since the last pass: the threads still to stop
        // give no stack for the passes of the program they were asked in.
        if (executed) stepper->forgetPendingPasses();
        // The warm-up pass waits for every thread; the others never wait on
        // the scheduler for long.
        const double interval = config_->timerConfig ? config_->timerConfig->interval : 0.0;
        const std::chrono::microseconds wait =
            store ? std::chrono::microseconds(static_cast<int64_t>(interval * kPassWaitShare * 1e6))
                  : std::chrono::milliseconds(QLDebuggerLinux::ATTACH_STOP_TIMEOUT_MS);
        bool lostThread = false;
        tookAny = stepper->samplePass(_passThreads(target->processId(), threadCount, executed), number, wait, maxFrames,
                                      taken, oldestPending, lostThread);
        if (lostThread) {
            // A listed thread has ended (or was never to be had): the list
            // is read again, and a thread that started meanwhile, which may
            // have left the count as it was, is taken in this pass too.
            const std::vector<QLThreadId> listed = passThreads_;
            std::vector<QLThreadId> fresh;
            for (const QLThreadId& thread : _passThreads(target->processId(), threadCount, true))
                if (std::find(listed.begin(), listed.end(), thread) == listed.end()) fresh.push_back(thread);
            if (!fresh.empty())
                tookAny =
                    stepper->samplePass(fresh, number, wait, maxFrames, taken, oldestPending, lostThread) || tookAny;
        }
        // Code mapped in place since the maps were read (its library's
        // reservation moved the size of the mappings, its code did not) is
        // found by the walks: the maps are read again before this pass's
        // stacks are filed, so that they name it.
        if (number >= nextUnmappedCodeReading_ && stepper->takeUnmappedCodeSeen()) {
            nextUnmappedCodeReading_ = number + kPassesBetweenUnmappedCodeReadings;
            QL_LOG_DEBUG("updating process " << target->processId() << " memory map as a walk met code outside it");
            target->setSectionMap(debugger->sectionMap(true));
        }
    } else {
        QLDebugger::CallStackMap stacks;
        tookAny = (linux ? debugger->captureCallStacks(_passThreads(target->processId(), threadCount, true), stacks,
                                                       maxFrames)
                         : debugger->getProcessCallStacks(stacks, maxFrames)) &&
                  !stacks.empty();
        for (const QLDebugger::CallStackMap::value_type& entry : stacks)
            taken.push_back(QLDebuggerLinux::PassStack{entry.first, std::vector<uint64_t>(1, number), entry.second});
    }
    if (!tookAny) {
        // A target that is being killed can still look alive for a moment
        // after its stacks failed: one such pass is tried again on the next
        // tick, and only a second in a row ends the recording in error.
        if ((linux && _targetEnded(target)) || !debugger->isProcessRunning())
            _endFromPass(nullptr, &QLSamplerProcessWarningTargetProcessExited, false);
        else if (++failedPasses_ >= 2)
            _endFromPass(&QLSamplerProcessErrorUnableToSampleTargetProcess, nullptr, false);
        return;
    }
    failedPasses_ = 0;
    lastSampleTick_ = tick;
    if (!store) return;

    OpenPass pass;
    pass.number = number;
    pass.beginTick = begin;
    pass.endTick = tick;
    openPasses_.push_back(std::move(pass));
    for (const QLDebuggerLinux::PassStack& stack : taken) _fileStack(stack.thread, stack.passes, stack.stack);
    if (_archivePasses(oldestPending)) _endFromPass(nullptr, nullptr, true);
}

bool QLSamplerProcess::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    if (errorId == QLSamplerProcessErrorUnableToSampleTargetProcess) {
        os << "Unable to sample the target process. " << std::endl;
        os << "Please select another process for profiling.";
        return true;
    }
    return QLSampler::getErrorMessage(os, errorId);
}

bool QLSamplerProcess::getWarningMessage(std::ostream& os, const std::string& warningId) const {
    if (warningId == QLSamplerProcessWarningTargetProcessExited) {
        os << "The target process exited.";
        return true;
    }
    if (warningId == QLSamplerProcessWarningIntervalNotAchieved) {
        const double asked = config_->timerConfig ? config_->timerConfig->interval : 0.0;
        const double seconds = double(endTick_ - startTick_) / 1e9;
        os << "Samples were taken " << passes_ << (passes_ == 1 ? " time" : " times") << " in "
           << FormatTimeSeconds(seconds);
        if (passes_ != 0) os << ", every " << FormatTimeSeconds(achievedInterval_) << " on average,";
        os << " where every " << FormatTimeSeconds(asked) << " was asked. " << std::endl;
        os << "Please increase the time between samples.";
        return true;
    }
    return QLSampler::getWarningMessage(os, warningId);
}

}  // namespace Quellora
