/*
 * Runs a recording from a kernel profile driver with a read thread and, at the sample limit, a
 * second thread that performs the stop. A subclass attaches its driver once, then builds its
 * start, stop, abort and collect on the shared versions here, handing collect a callback that
 * decodes the drained files. lock_ guards changes of the recording's state, and generation_ tells
 * a limit thread that its recording is over. The buffer must stay open while a read may be under
 * way, so a read thread that did not end in time is kept for a later try.
 */
#include "QLProfile/QLSamplerLinux.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "QLCore/Internal/QLCaughtException.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLProfileDriverLinux.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace Quellora {

namespace {

// The mutex is recursive, so a thread that holds lock_ may call another method that takes it.
typedef std::lock_guard<std::recursive_timed_mutex> Guard;

const char* const ReadThreadBodyName = "void Quellora::QLSamplerLinux::_readBufferThreadBody()";
// Bounds the wait in _joinReadThread; the unbounded join is kept for teardown.
const int JoinSeconds = 10;

}  // namespace

// linuxDriver and buffer stay null until _attachDriver, which has to run before setConfig or a
// recording.
QLSamplerLinux::QLSamplerLinux(const boost::shared_ptr<QLSessionConfig>& config)
    : QLSampler(config),
      buffer(nullptr),
      readThreadRunning(false),
      is64Bit(false),
      linuxDriver(nullptr),
      generation_(0) {}

QLSamplerLinux::~QLSamplerLinux() {
    _finishLimitThread();
    // A subclass that left its read thread running has deleted the buffer
    // under it already; nothing here may touch it.
    if (readThread) readThread->detach();
}

bool QLSamplerLinux::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    if (errorId == QLSamplerLinuxErrorFailedToStop) {
        os << "Failed to stop profile driver.";
        return true;
    }
    if (QLSampler::getErrorMessage(os, errorId)) return true;
    return linuxDriver && linuxDriver->getErrorMessage(os, errorId);
}

bool QLSamplerLinux::getWarningMessage(std::ostream& os, const std::string& warningId) const {
    return QLSampler::getWarningMessage(os, warningId);
}

void QLSamplerLinux::_sampleLimitInternal() {
    // The sampler's stop at the limit, run on the limit thread: nothing may
    // leave it, not even from the abort that follows a failed stop.
    try {
        QLSampler::_sampleLimitInternal();
    } catch (...) {
        QL_LOG_ERROR("failed to stop the sampler at its limit - " << QLCaughtExceptionText());
    }
}

// A read error, an ended recording or the sample limit leaves the loop and returns normally; an
// exception ends in an abort of the recording instead.
void QLSamplerLinux::_readBufferThreadBody() {
    try {
        sched_param param;
        std::memset(&param, 0, sizeof param);
        param.sched_priority = sched_get_priority_max(SCHED_RR);
        // The call returns its error number rather than setting errno. A refusal costs only the
        // priority: reading goes on.
        const int refused = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
        if (refused != 0)
            QL_LOG_WARNING("failed to set read buffer thread priority and scheduling policy - "
                           << std::strerror(refused));
        {
            boost::mutex::scoped_lock latch(readThreadMutex);
            readThreadRunning = true;
        }
        readThreadCondition.notify_all();

        for (;;) {
            // A negative result ends the loop, a positive one reads again at once, and only zero
            // goes on to the limit test. active_ is tested after the read, so a result that
            // arrives once the recording has ended is the last.
            const int r = buffer->read();
            if (r < 0)
                QL_LOG_WARNING("QLSamplerLinux failed to read sample data (" << r << ")");
            else
                QL_LOG_DEBUG("QLSamplerLinux read " << r << " bytes of sample data");
            if (r < 0 || !active_) break;
            if (r > 0) continue;
            // An empty read is the limit only when the buffer says so; a
            // driver that had nothing yet is read again shortly, never in a
            // busy loop at real-time priority.
            if (buffer->sampleLimitReached()) {
                // The stop needs its own thread because it joins this one, and a thread cannot
                // join itself. The generation is copied now, so the new thread can tell later
                // whether its recording is still the current one.
                const uint64_t generation = generation_;
                limitThread_.reset(new boost::thread([this, generation] { _limitThreadBody(generation); }));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        {
            boost::mutex::scoped_lock latch(readThreadMutex);
            readThreadRunning = false;
        }
        readThreadCondition.notify_all();
        return;
    } catch (const QLException& e) {
        QL_LOG_ERROR("Caught QLException in " << ReadThreadBodyName << ": " << e.message);
        QL_LOG_MESSAGE("   at " << e.file << ":" << e.line);
        if (!e.callstack.empty()) {
            QL_LOG_MESSAGE("Stack Trace: ");
            if (_QLLogMessage || _QLPrintMessage) e.printStackTrace();
        }
    } catch (const std::exception& e) {
        QL_LOG_ERROR("Caught exception in " << ReadThreadBodyName << ": " << e.what());
    } catch (...) {
        QL_LOG_ERROR("Caught unknown exception in " << ReadThreadBodyName);
    }
    // Reached only from the handlers above, since the normal end has returned.
    _abortFromReadThread();
}

void QLSamplerLinux::_abortFromReadThread() {
    try {
        // Whoever holds the lock may be joining this thread: once the
        // recording has ended there is nothing left to abort.
        if (!_lockForCallback()) return;
        // _lockForCallback has already taken the lock; the guard only gives it back.
        Guard guard(lock_, std::adopt_lock);
        abort();
    } catch (...) {
        QL_LOG_ERROR("failed to abort the sampler from its read thread - " << QLCaughtExceptionText());
    }
}

void QLSamplerLinux::_limitThreadBody(uint64_t generation) {
    try {
        // Polls rather than blocks, because the holder may be waiting in _finishLimitThread for
        // this thread to end. That method raises generation_ before it joins, so the next round
        // returns and the join completes.
        while (!lock_.try_lock()) {
            if (!active_ || generation_ != generation) return;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        Guard guard(lock_, std::adopt_lock);
        // The recording may have changed between the last poll and getting the lock: a thread made
        // for generation 3 that now finds 4 must not stop the newer recording.
        if (generation_ != generation) return;
        _sampleLimitInternal();
    } catch (...) {
        QL_LOG_ERROR("failed to stop the sampler at its limit - " << QLCaughtExceptionText());
    }
}

void QLSamplerLinux::_startReadThread() {
    _finishLimitThread();
    {
        boost::mutex::scoped_lock latch(readThreadMutex);
        // Cleared before the thread exists; cleared afterwards, it could wipe out the thread's own
        // signal and leave the wait below without an end.
        readThreadRunning = false;
    }
    readThread.reset(new boost::thread([this] { _readBufferThreadBody(); }));
    boost::mutex::scoped_lock latch(readThreadMutex);
    while (!readThreadRunning) readThreadCondition.wait(latch);
}

// True means that no read thread is left. On false the thread object is kept, so that a later
// _finishReadThread can try again.
bool QLSamplerLinux::_joinReadThread() {
    if (!readThread) return true;
    if (readThread->get_id() == boost::this_thread::get_id()) {
        QL_LOG_WARNING("unable to join read buffer thread (current thread)");
        return false;
    }
    if (readThread->try_join_for(boost::chrono::seconds(JoinSeconds))) {
        readThread.reset();
        return true;
    }
    QL_LOG_WARNING("failed to join read buffer thread");
    return false;
}

// With `forever` the wait has no limit, as needed before the buffer is deleted: a thread left
// behind would read from freed memory.
bool QLSamplerLinux::_finishReadThread(bool forever) {
    if (!readThread) return true;
    if (readThread->get_id() == boost::this_thread::get_id()) return false;
    if (buffer) buffer->dump();
    if (forever) {
        readThread->join();
        readThread.reset();
        return true;
    }
    return _joinReadThread();
}

void QLSamplerLinux::_finishLimitThread() {
    // Raised before the join, since a limit thread still polling for the lock gives up only when
    // it sees the change.
    ++generation_;
    if (!limitThread_) return;
    if (limitThread_->get_id() == boost::this_thread::get_id())
        limitThread_->detach();
    else
        limitThread_->join();
    limitThread_.reset();
}

void QLSamplerLinux::_finishThreads() {
    {
        // Under the lock, so that a limit thread inside stop() is not joining
        // the read thread at the same time; a limit thread made from here on
        // belongs to an ended recording and does nothing.
        Guard guard(lock_);
        ++generation_;
        _finishReadThread(true);
    }
    // Comes after the read thread's join, because that thread is the one that creates limit
    // threads: once it is gone, no new one can appear.
    _finishLimitThread();
}

// For a subclass's destructor: by the time the base destructor runs, abort() could no longer reach
// the subclass's overrides. Exceptions are logged and held back so that the threads and buffer are
// still cleaned up.
void QLSamplerLinux::_abortAndDeleteBuffer() {
    try {
        Guard guard(lock_);
        if (active_) abort();
    } catch (...) {
        QL_LOG_ERROR("failed to abort the sampler - " << QLCaughtExceptionText());
    }
    _finishThreads();
    delete buffer;
    buffer = nullptr;
}

void QLSamplerLinux::_attachDriver(QLProfileDriverLinux& driver) {
    // Set first, because setConfig below passes the configuration on through this pointer.
    linuxDriver = &driver;
    setCollectCallStacks(true);
    setGatherKernelSymbols(true);
    setConfig(config_);
    buffer = new QLDriverBufferWindow(driver.filesystem());
    is64Bit = buffer->is64Bit;
}

bool QLSamplerLinux::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    Guard guard(lock_);
    if (active_) return false;
    // The driver gets the configuration only after the base class has accepted it, so a refused
    // one reaches neither.
    if (!QLSampler::setConfig(config)) return false;
    linuxDriver->setConfig(config);
    return true;
}

bool QLSamplerLinux::_startRecording(uint64_t (*tickClock)()) {
    // A read thread kept from the last recording goes before the buffer is
    // opened again.
    if (!_finishReadThread()) return false;

    const bool wanted = collectCallStacks_;
    linuxDriver->setCollectCallstacks(wanted);
    // The setting is read back because the driver may not take it; the recording then goes on with
    // a warning.
    if (linuxDriver->collectCallstacks() != wanted)
        QL_LOG_WARNING("failed to " << (wanted ? "enable" : "disable") << " callstack collection.");
    // Without a driver nothing can be set up: the session says so.
    if (!linuxDriver->isLoaded()) {
        QL_LOG_ERROR("profile driver is not loaded");
        sessionErrors_.setErrorId(QLProfileDriverErrorNoDriver);
        return false;
    }
    if (!linuxDriver->setup()) {
        QL_LOG_ERROR("failed to setup profile driver");
        return false;
    }
    if (!buffer->open(linuxDriver->config())) {
        QL_LOG_ERROR("failed to open event buffer");
        return false;
    }
    // The reader is running before "enable" is written, and the start time and tick are taken in
    // between, so sampling is switched on only after the recording's start.
    _startReadThread();
    QLThread::updateThreadList(false);
    startTime_ = _now();
    startTick_ = tickClock();
    if (!linuxDriver->filesystem()->writeInt<int32_t>("enable", 1)) {
        QL_LOG_ERROR("failed to enable sampling");
        return false;
    }
    return true;
}

// `order` decides whether the driver is shut down before or after the wait for the read thread.
bool QLSamplerLinux::_stopRecording(uint64_t (*tickClock)(), StopOrder order) {
    const bool result = QLSampler::_stop();
    // A driver that cannot be disabled still gets the rest of the stop, so
    // that the read thread ends and the buffer holds what was recorded; the
    // failure is reported at the end.
    const bool disabled = linuxDriver->filesystem()->writeInt<int32_t>("enable", 0);
    endTick_ = tickClock();
    endTime_ = _now();
    buffer->dump();
    if (order == SHUTDOWN_BEFORE_JOIN && !linuxDriver->shutdown()) QL_LOG_WARNING("failed to shutdown profile driver");
    // A timeout is not fatal here: _collectRecording waits again and refuses to decode until the
    // thread has ended.
    _joinReadThread();
    if (order == SHUTDOWN_AFTER_JOIN && !linuxDriver->shutdown()) QL_LOG_WARNING("failed to shutdown profile driver");
    QLThread::updateThreadList(false);
    if (!disabled) {
        sessionErrors_.setErrorId(QLSamplerLinuxErrorFailedToStop);
        QL_THROW("failed to disable sampling");
    }
    return result;
}

bool QLSamplerLinux::_abortRecording() {
    const bool result = QLSampler::_abort();
    _endAbortedRecording();
    // Drops what was recorded; a later _collectRecording puts an empty store in its place.
    store_.reset();
    return result;
}

bool QLSamplerLinux::_collectRecording(const std::function<void(std::deque<QLFileBufferId>&)>& decode,
                                       bool scaleConfig) {
    bool result = QLSampler::_collect();
    // Nothing is decoded or closed while a read thread may still read.
    if (!_finishReadThread()) return false;
    // A recording aborted before collect has no store left: its block is
    // empty.
    if (!store_) store_.reset(new QLUniqueCallStackTenureArchiver());

    if (!_checkDrainedBuffer()) result = false;
    // Skipped after a failed base collect or with too few records; the profile still gets its
    // block, only without newly decoded samples.
    if (result) decode(buffer->getFileBuffers());
    buffer->close();

    if (scaleConfig && buffer->adaptFactor != 1) {
        // The scaled values go into a new object that replaces config_, rather than into the one
        // already handed out.
        boost::shared_ptr<QLSessionConfig> scaled(new QLSessionConfig(config_));
        config_ = scaled;
        scaled->scale(buffer->adaptFactor);
    }
    // Ticks are relative to the start: with startTick_ 1000 and endTick_ 5000 the block runs from
    // 0 to 4000.
    boost::shared_ptr<QLSessionDataCallStackTenures> data(
        new QLSessionDataCallStackTenures(startTime_, endTime_, 0, endTick_ - startTick_, store_));
    profile_->setCallStackData(data);
    return result;
}

void QLSamplerLinux::_endAbortedRecording() {
    if (!linuxDriver->filesystem()->writeInt<int32_t>("enable", 0)) QL_LOG_WARNING("failed to disable sampling.");
    buffer->dump();
    if (!linuxDriver->shutdown()) QL_LOG_WARNING("failed to shutdown profile driver");
    // The read thread cannot join itself, but while it runs this code it is not inside a read, so
    // closing is allowed. After a timeout on another thread the buffer stays open.
    const bool onReadThread = readThread && readThread->get_id() == boost::this_thread::get_id();
    if (_joinReadThread() || onReadThread) buffer->close();
}

void QLSamplerLinux::_reserveSamples(QLUniqueCallStackTenureArchiver& store, const std::deque<QLFileBufferId>& files,
                                     bool limitEnabled, uint64_t limit) {
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    uint64_t expected = 0;
    for (const QLFileBufferId& file : files) {
        // A sample takes at least two records, which caps the file's own count: 900 samples
        // claimed in 1000 records count as 500.
        const uint64_t samples = std::min(file.sampleCount, file.recordCount / 2);
        // Compares against the room left instead of adding first, so the sum stops at the maximum
        // rather than wrapping.
        expected = samples > most - expected ? most : expected + samples;
    }
    // Only the room below the limit counts: with limit 1000 and 300 stored, 900 expected become
    // 700. A store already past the limit gives 0, not a wrapped difference.
    if (limitEnabled) expected = std::min(expected, limit > store.size() ? limit - store.size() : 0);
    try {
        store.reserve(static_cast<std::size_t>(std::min<uint64_t>(expected, std::numeric_limits<std::size_t>::max())));
    } catch (const std::exception& e) {
        // Only a reservation: the store grows as the samples come.
        QL_LOG_DEBUG("no room reserved for " << expected << " samples - " << e.what());
    }
}

// Only too few records make this false; overflow, corruption and the other warnings still let the
// samples be decoded.
bool QLSamplerLinux::_checkDrainedBuffer() {
    bool enough = true;
    if (buffer->bufferOverflowed())
        sessionErrors_.setWarningId(QLSamplerWarningBufferOverflow);
    else if (buffer->corrupted)
        sessionErrors_.setWarningId(QLSamplerWarningBufferCorrupt);
    // Nine records are refused, ten are enough.
    if (buffer->recordCount <= 9) {
        sessionErrors_.setErrorId(QLSamplerErrorInsufficientSamples);
        enough = false;
    }
    const boost::shared_ptr<QLSessionConfig> driverConfig = linuxDriver->config();
    if (driverConfig) {
        // Reaching the limit is reported only if samples were left out, that is, when the held and
        // total counts differ.
        if (driverConfig->sampleLimitEnable && buffer->heldSampleCount != buffer->totalSampleCount)
            sessionErrors_.setWarningId(QLSamplerWarningSampleLimitReached);
        if (driverConfig->adaptiveEnable && buffer->adaptFactor > 1)
            sessionErrors_.setWarningId(QLSamplerWarningSamplingIntervalChanged);
    }
    return enough;
}

}  // namespace Quellora
