/*
 * Implements what samplers add to a recording session: a sample limit taken from the
 * configuration, a fresh store at each start, and a warning when samples were lost. A sampler that
 * reaches its limit ends the session through _sampleLimitInternal, which tries stop() and falls
 * back to abort() if that throws. The message methods turn ids into text and hand ids they do not
 * know to QLSessionRecorder. Changing the configuration and stopping at the limit both hold lock_.
 */
#include "QLProfile/QLSampler.h"

#include <exception>
#include <ostream>

#include <mutex>

#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace Quellora {

namespace {
// Recursive, so stop() and abort(), called below with lock_ held, may take it again on the same
// thread.
typedef std::lock_guard<std::recursive_timed_mutex> Guard;
}

QLSampler::QLSampler(const boost::shared_ptr<QLSessionConfig>& config)
    : QLSessionRecorder(config), lostSampleCount_(0), sampleLimit_(0) {}

QLSampler::~QLSampler() {}

bool QLSampler::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    Guard guard(lock_);
    if (active_) return false;
    if (!QLSessionRecorder::setConfig(config)) return false;
    // Reached only once the base has accepted the configuration. A disabled limit is kept as 0,
    // the value sampleLimit_ also has before any configuration is set.
    sampleLimit_ = config_->sampleLimitEnable ? config_->sampleLimit : 0;
    return true;
}

bool QLSampler::_start() {
    store_.reset(new QLUniqueCallStackTenureArchiver());
    lostSampleCount_ = 0;
    return true;
}

bool QLSampler::_stop() { return true; }

bool QLSampler::_abort() {
    store_.reset();
    return true;
}

bool QLSampler::_collect() {
    // Only the id is recorded here. getWarningMessage reads lostSampleCount_ when the text is
    // asked for, so the count has to stay until then.
    if (lostSampleCount_ != 0) sessionErrors_.setWarningId(QLSamplerWarningBufferOverflow);
    return true;
}

void QLSampler::_sampleLimitInternal() {
    Guard guard(lock_);
    // The session may have ended while this thread waited for the lock.
    if (!active_) return;
    // Set ahead of stop(), so the reason is already in place while stopping runs.
    stopReason_ = STOP_REASON_SAMPLE_LIMIT;
    try {
        stop();
        return;
    } catch (const QLException& e) {
        QL_LOG_ERROR("Caught QLException in _sampleLimitInternal(): " << e.message);
        QL_LOG_MESSAGE(" at " << e.file << ":" << e.line);
        if (!e.callstack.empty()) {
            QL_LOG_MESSAGE("Stack Trace: ");
            if (_QLLogMessage || _QLPrintMessage) e.printStackTrace();
        }
    } catch (const std::exception& e) {
        QL_LOG_ERROR("Caught exception in _sampleLimitInternal(): " << e.what());
    } catch (...) {
        QL_LOG_ERROR("Caught unknown exception in _sampleLimitInternal()");
    }
    // Reached only when stop() threw, since success returns above; the session is then given up
    // instead of being left half stopped.
    abort();
}

bool QLSampler::getWarningMessage(std::ostream& os, const std::string& warningId) const {
    if (warningId == QLSamplerWarningBufferOverflow) {
        os << "Profile driver buffer overflow detected:";
        // A count of 0 is left out, giving "detected: samples have been lost."; a count of 1 gives
        // " 1 sample has been lost."
        if (lostSampleCount_ != 0) os << " " << lostSampleCount_;
        os << (lostSampleCount_ == 1 ? " sample has been lost." : " samples have been lost.") << std::endl;
        os << "Please increase the time between samples or increase the size of the" << std::endl;
        os << "profile driver event buffer.";
        return true;
    }
    if (warningId == QLSamplerWarningBufferCorrupt) {
        os << "Profile driver buffer corruption detected - samples have been lost." << std::endl;
        os << "Please submit a bug report or email " << SupportContactAddress() << ".";
        return true;
    }
    if (warningId == QLSamplerWarningSampleLimitReached) {
        os << "The sample limit has been reached - older samples have been discarded on a FIFO basis. " << std::endl;
        os << "Please increase the time between samples.";
        return true;
    }
    if (warningId == QLSamplerWarningSamplingIntervalChanged) {
        os << "The sampling interval was changed for optimal performance.";
        return true;
    }
    return QLSessionRecorder::getWarningMessage(os, warningId);
}

bool QLSampler::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    if (errorId == QLSamplerErrorInsufficientSamples) {
        os << "Insufficient samples have been collected. Please ensure that the CPUs " << std::endl;
        os << "are not idle.";
        return true;
    }
    return QLSessionRecorder::getErrorMessage(os, errorId);
}

}  // namespace Quellora
