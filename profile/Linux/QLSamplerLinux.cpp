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
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace Quellora {

namespace {

typedef std::lock_guard<std::recursive_timed_mutex> Guard;

const char* const ReadThreadBodyName = "void Quellora::QLSamplerLinux::_readBufferThreadBody()";
const int JoinSeconds = 10;

}  // namespace

QLSamplerLinux::QLSamplerLinux(const boost::shared_ptr<QLSessionConfig>& config)
    : QLSampler(config), buffer(nullptr), readThreadRunning(false), is64Bit(false), generation_(0) {}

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
    return QLSampler::getErrorMessage(os, errorId);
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

void QLSamplerLinux::_readBufferThreadBody() {
    try {
        sched_param param;
        std::memset(&param, 0, sizeof param);
        param.sched_priority = sched_get_priority_max(SCHED_RR);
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
    _abortFromReadThread();
}

void QLSamplerLinux::_abortFromReadThread() {
    try {
        // Whoever holds the lock may be joining this thread: once the
        // recording has ended there is nothing left to abort.
        if (!_lockForCallback()) return;
        Guard guard(lock_, std::adopt_lock);
        abort();
    } catch (...) {
        QL_LOG_ERROR("failed to abort the sampler from its read thread - " << QLCaughtExceptionText());
    }
}

void QLSamplerLinux::_limitThreadBody(uint64_t generation) {
    try {
        while (!lock_.try_lock()) {
            if (!active_ || generation_ != generation) return;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        Guard guard(lock_, std::adopt_lock);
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
        readThreadRunning = false;
    }
    readThread.reset(new boost::thread([this] { _readBufferThreadBody(); }));
    boost::mutex::scoped_lock latch(readThreadMutex);
    while (!readThreadRunning) readThreadCondition.wait(latch);
}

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
    _finishLimitThread();
}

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

void QLSamplerLinux::_endAbortedRecording(QLProfileDriverLinux& driver) {
    if (!driver.filesystem()->writeInt<int32_t>("enable", 0)) QL_LOG_WARNING("failed to disable sampling.");
    buffer->dump();
    if (!driver.shutdown()) QL_LOG_WARNING("failed to shutdown profile driver");
    const bool onReadThread = readThread && readThread->get_id() == boost::this_thread::get_id();
    if (_joinReadThread() || onReadThread) buffer->close();
}

void QLSamplerLinux::_reserveSamples(QLUniqueCallStackTenureArchiver& store, const std::deque<QLFileBufferId>& files,
                                     bool limitEnabled, uint64_t limit) {
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    uint64_t expected = 0;
    for (const QLFileBufferId& file : files) {
        const uint64_t samples = std::min(file.sampleCount, file.recordCount / 2);
        expected = samples > most - expected ? most : expected + samples;
    }
    if (limitEnabled) expected = std::min(expected, limit > store.size() ? limit - store.size() : 0);
    try {
        store.reserve(static_cast<std::size_t>(std::min<uint64_t>(expected, std::numeric_limits<std::size_t>::max())));
    } catch (const std::exception& e) {
        // Only a reservation: the store grows as the samples come.
        QL_LOG_DEBUG("no room reserved for " << expected << " samples - " << e.what());
    }
}

bool QLSamplerLinux::_checkDrainedBuffer(const QLProfileDriverLinux& driver) {
    bool enough = true;
    if (buffer->bufferOverflowed())
        sessionErrors_.setWarningId(QLSamplerWarningBufferOverflow);
    else if (buffer->corrupted)
        sessionErrors_.setWarningId(QLSamplerWarningBufferCorrupt);
    if (buffer->recordCount <= 9) {
        sessionErrors_.setErrorId(QLSamplerErrorInsufficientSamples);
        enough = false;
    }
    const boost::shared_ptr<QLSessionConfig> driverConfig = driver.config();
    if (driverConfig) {
        if (driverConfig->sampleLimitEnable && buffer->heldSampleCount != buffer->totalSampleCount)
            sessionErrors_.setWarningId(QLSamplerWarningSampleLimitReached);
        if (driverConfig->adaptiveEnable && buffer->adaptFactor > 1)
            sessionErrors_.setWarningId(QLSamplerWarningSamplingIntervalChanged);
    }
    return enough;
}

}  // namespace Quellora
