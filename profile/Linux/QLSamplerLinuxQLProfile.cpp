#include "QLProfile/QLSamplerLinuxQLProfile.h"

#include <x86intrin.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Linux/QLDriverBufferCursor.h"
#include "Linux/QLDriverSampleDecoder.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace Quellora {

bool QLSamplerLinuxQLProfile::debug_ = std::getenv("QL_DEBUG_QLPROFILE") != nullptr;

namespace {

// The driver stamps its samples with the processor's time-stamp counter;
// the recording's own begin and end are read from the same clock.
uint64_t TimeStampCounter() { return __rdtsc(); }

// One decode of the own driver's window files, oldest first. The state of
// the event stream (current thread, processor and mode, trace state, the
// processors' time stamps, the decimation) carries over from one file to
// the next; a sample waits as `pending` until its frames have come.
class OwnEventDecoder : public QLDriverSampleDecoder<OwnEventDecoder> {
public:
    OwnEventDecoder(QLUniqueCallStackTenureArchiver& store, QLErrorManager& errors, const QLSessionConfig& config,
                    int32_t adaptFactor, bool is64Bit, uint64_t startTick, bool gatherKernelSymbols);

    // Decodes one file; false when the sample limit was reached before it,
    // so that neither it nor a later file is read.
    bool decodeFile(QLFileBufferId& file);

private:
    friend class QLDriverSampleDecoder<OwnEventDecoder>;

    // A plain word pair: a frame of the open trace, or a sample. False when
    // storing the sample before it reached the sample limit.
    bool _wordPair(Cursor& cursor, uint64_t word);
    // Whether the decimation keeps the next sample of the processor.
    bool _decimationKeeps();
    // The kept sample becomes the pending one, its ticks those of its
    // processor's last stamps.
    void _keepSample(uint64_t pc);
    // The escape codes only this driver writes.
    bool _driverRecord(Cursor& cursor, uint32_t code);
    bool _switchThread(Cursor& cursor);
    const QLThreadId* _threadFor(const QLNativeThreadKey& key, uint64_t index);
    bool _timeStampRecord(Cursor& cursor, uint32_t code);
    // A time stamp: one word, or two (high half first) on a driver of
    // 4-byte words.
    bool _readTimeStamp(Cursor& cursor, uint64_t& stamp);
    bool _adaptInterval(Cursor& cursor);
    void _storePending();
    bool _limitReached() const { return limitEnabled_ && store_.size() >= limit_; }

    const bool adaptive_;
    const int32_t factor_;
    const bool is64Bit_;
    const uint64_t startTick_;

    // Each processor's last begin and end stamps, and the pending sample's.
    std::vector<uint64_t> beginTicks_;
    std::vector<uint64_t> endTicks_;
    uint64_t pendingBegin_ = 0;
    uint64_t pendingEnd_ = 0;

    // The decimation: every decimation_-th sample of a processor is kept,
    // counted in counters_.
    int32_t decimation_;
    std::vector<uint32_t> counters_;
    int64_t driverSamples_ = 0;
    int64_t keptSamples_ = 0;

    // The task of the last context switch, for the warnings.
    uint64_t lastTid_ = 0;
    uint64_t lastTgid_ = 0;
};

// A machine whose processor count is unknown still gets one entry.
uint32_t KnownProcessorCount() {
    const uint32_t count = LocalMachineProcessorCount();
    return count > 0 ? count : 1;
}

OwnEventDecoder::OwnEventDecoder(QLUniqueCallStackTenureArchiver& store, QLErrorManager& errors,
                                 const QLSessionConfig& config, int32_t adaptFactor, bool is64Bit, uint64_t startTick,
                                 bool gatherKernelSymbols)
    : QLDriverSampleDecoder(store, errors, QLSamplerLinuxQLProfile::debug_, is64Bit, KnownProcessorCount(),
                            config.sampleLimitEnable, config.sampleLimit),
      adaptive_(config.adaptiveEnable),
      factor_(adaptFactor),
      is64Bit_(is64Bit),
      startTick_(startTick),
      beginTicks_(processors_, 0),
      endTicks_(processors_, 0),
      decimation_(adaptFactor > 0 ? adaptFactor : 1),
      counters_(processors_, 0) {
    const QLThreadId* kernel = nullptr;
    if (_kernelThread(gatherKernelSymbols, kernel) && kernel) threads_[QLNativeThreadKey{0, 0}] = kernel;
}

bool OwnEventDecoder::decodeFile(QLFileBufferId& file) {
    if (!_announceFile(file)) return true;
    if (_limitReached()) return false;

    Cursor cursor(file.path, file.recordCount, wordSize_);
    if (_readRecords(cursor) == ABANDONED) {
        _reportAbandoned(file, cursor);
        return true;
    }
    _reportFinished(file, cursor);
    _storePending();
    return true;
}

bool OwnEventDecoder::_wordPair(Cursor& cursor, uint64_t word) {
    uint64_t event = 0;
    cursor.nextRecord(event);
    if (traceState_ == 2) {
        if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] FRAME - pc:0x" << std::hex << word);
        frames_.push_back(word);
        return true;
    }
    if (trace_)
        QL_LOG_DEBUG("[" << cursor.index() << "] SAMPLE - pc:0x" << std::hex << word << std::dec << " event:" << event);
    if (pending_) {
        _storePending();
        if (_limitReached()) return false;
    }
    frames_.clear();
    if (_decimationKeeps()) _keepSample(word);
    if (traceState_ == 1) traceState_ = 2;
    return true;
}

bool OwnEventDecoder::_decimationKeeps() {
    if (!adaptive_) return true;
    const uint32_t count = counters_[processor_] + 1;
    if (static_cast<int64_t>(count) == decimation_) {
        ++keptSamples_;
        counters_[processor_] = 0;
        return true;
    }
    counters_[processor_] = count;
    return false;
}

void OwnEventDecoder::_keepSample(uint64_t pc) {
    if (!current_->isValid()) {
        QL_LOG_WARNING("skipping sample with invalid thread id (tgid=" << lastTgid_ << " tid=" << lastTid_ << ")");
        return;
    }
    pending_ = contexts_.context(current_, processor_, kernelMode_);
    pendingBegin_ = beginTicks_[processor_];
    pendingEnd_ = endTicks_[processor_];
    if (pendingBegin_ > pendingEnd_) QL_LOG_WARNING("sample start timestamp is later than sample stop time stamp");
    frames_.push_back(pc);
}

bool OwnEventDecoder::_driverRecord(Cursor& cursor, uint32_t code) {
    switch (code) {
        case Stream::OP_CTX_SWITCH_CODE: return _switchThread(cursor);
        case Stream::OP_CPU_SWITCH_CODE: return _switchProcessor(cursor);
        case Stream::OP_QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE:
        case Stream::OP_QL_SAMPLE_BEGIN_TIMESTAMP_CODE:
        case Stream::OP_QL_CPU_SAMPLING_END_TIMESTAMP_CODE:
        case Stream::OP_QL_SAMPLE_END_TIMESTAMP_CODE: return _timeStampRecord(cursor, code);
        case Stream::OP_QL_ADAPT_SAMPLING_INTERVAL_CODE: return _adaptInterval(cursor);
        default: return _unknownCode(code);
    }
}

bool OwnEventDecoder::_switchThread(Cursor& cursor) {
    uint64_t tid = 0, tgid = 0;
    if (!cursor.nextRecord(tid) || !cursor.nextRecord(tgid)) {
        QL_LOG_WARNING("[" << cursor.index() << "] OP_CTX_SWITCH_CODE: unterminated sequence");
        return false;
    }
    if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_CTX_SWITCH_CODE - tid:" << tid << " tgid:" << tgid);
    lastTid_ = tid;
    lastTgid_ = tgid;
    const QLNativeThreadKey key{static_cast<int32_t>(tgid), static_cast<int64_t>(tid)};
    auto found = threads_.find(key);
    if (found == threads_.end()) found = threads_.emplace(key, _threadFor(key, cursor.index())).first;
    current_ = found->second;
    return true;
}

const QLThreadId* OwnEventDecoder::_threadFor(const QLNativeThreadKey& key, uint64_t index) {
    const boost::shared_ptr<QLThread> thread = QLThread::threadWithNativeIdentifier(key.tgid, key.tid, false, false);
    if (!thread) {
        QL_LOG_WARNING("[" << index << "] OP_CTX_SWITCH_CODE - unknown thread - tid:" << lastTid_
                           << " tgid:" << lastTgid_);
        return &QLThreadId::invalidThreadId();
    }
    const QLThreadId& threadId = QLThreadId::uniqueThreadId(thread->threadId());
    if (threadId.asProcessId().nativeIdentifier() != key.tgid) {
        QL_LOG_WARNING("[" << index << "] OP_CTX_SWITCH_CODE - tid:" << lastTid_ << " tgid:" << lastTgid_
                           << " doesn't match registered thread " << threadId);
        return &QLThreadId::invalidThreadId();
    }
    return &threadId;
}

bool OwnEventDecoder::_timeStampRecord(Cursor& cursor, uint32_t code) {
    const bool begin =
        code == Stream::OP_QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE || code == Stream::OP_QL_SAMPLE_BEGIN_TIMESTAMP_CODE;
    const char* const name = begin ? "QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE" : "QL_CPU_SAMPLING_END_TIMESTAMP_CODE";
    uint64_t stamp = 0;
    const bool complete = _readTimeStamp(cursor, stamp);
    if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] " << name << " - timestamp:0x" << std::hex << stamp);
    if (!complete) {
        QL_LOG_WARNING("[" << cursor.index() << "] " << name << " - unterminated sequence");
        return false;
    }
    if (code == Stream::OP_QL_SAMPLE_BEGIN_TIMESTAMP_CODE) {
        if (!adaptive_ || counters_[processor_] == 0) beginTicks_[processor_] = stamp - startTick_;
        if (adaptive_) ++driverSamples_;
    } else if (code == Stream::OP_QL_SAMPLE_END_TIMESTAMP_CODE) {
        endTicks_[processor_] = stamp - startTick_;
    }
    return true;
}

bool OwnEventDecoder::_readTimeStamp(Cursor& cursor, uint64_t& stamp) {
    uint64_t high = 0;
    if (!cursor.nextRecord(high)) return false;
    if (is64Bit_) {
        stamp = high;
        return true;
    }
    uint64_t low = 0;
    if (!cursor.nextRecord(low)) return false;
    stamp = (high << 32) | low;
    return true;
}

bool OwnEventDecoder::_adaptInterval(Cursor& cursor) {
    uint64_t argument = 0;
    if (!cursor.nextRecord(argument)) {
        QL_LOG_WARNING("[" << cursor.index() << "] OP_QL_ADAPT_SAMPLING_INTERVAL_CODE - unterminated sequence");
        return false;
    }
    const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(argument));
    // The driver only ever lengthens its interval: a factor below 1 is no
    // rate at all and changes nothing.
    if (w < 1) {
        QL_LOG_WARNING("[" << cursor.index() << "] invalid adapt factor " << w);
        return true;
    }
    if (trace_ && driverSamples_ != 0)
        QL_LOG_DEBUG("[" << cursor.index() << "] OP_QL_ADAPT_SAMPLING_INTERVAL_CODE - adapted " << driverSamples_
                         << " samples at " << decimation_ << "x decimation into " << keptSamples_ << " samples.");
    decimation_ = factor_ / w;
    if (decimation_ <= 0) decimation_ = 1;
    if (trace_)
        QL_LOG_DEBUG("[" << cursor.index() << "] OP_QL_ADAPT_SAMPLING_INTERVAL_CODE - scaled buffer adapt factor of "
                         << factor_ << "x by " << w << " -> " << decimation_);
    std::fill(counters_.begin(), counters_.end(), 0);
    driverSamples_ = 0;
    keptSamples_ = 0;
    return true;
}

void OwnEventDecoder::_storePending() {
    if (!pending_) return;
    store_.archive(*pending_, pendingBegin_, pendingEnd_, frames_);
    pending_ = nullptr;
    pendingBegin_ = 0;
    pendingEnd_ = 0;
    frames_.clear();
}

}  // namespace

QLSamplerLinuxQLProfile::QLSamplerLinuxQLProfile(const boost::shared_ptr<QLSessionConfig>& config)
    : QLSamplerLinux(config), driver(QLProfileDriverLinuxQLProfile::defaultDriver()) {
    _attachDriver(*driver);
}

QLSamplerLinuxQLProfile::~QLSamplerLinuxQLProfile() { _abortAndDeleteBuffer(); }

bool QLSamplerLinuxQLProfile::_start() {
    if (!QLSampler::_start()) return false;
    return _startRecording(TimeStampCounter);
}

bool QLSamplerLinuxQLProfile::_stop() { return _stopRecording(TimeStampCounter, SHUTDOWN_AFTER_JOIN); }

bool QLSamplerLinuxQLProfile::_abort() { return _abortRecording(); }

bool QLSamplerLinuxQLProfile::_collect() {
    return _collectRecording([this](std::deque<QLFileBufferId>& files) { _processSamples(files); }, true);
}

void QLSamplerLinuxQLProfile::_processSamples(std::deque<QLFileBufferId>& files) {
    if (!store_) return;
    const boost::shared_ptr<QLSessionConfig> driverConfig = driver->config() ? driver->config() : config_;
    OwnEventDecoder decoder(*store_, sessionErrors_, *driverConfig, buffer->adaptFactor, is64Bit, startTick_,
                            gatherKernelSymbols_);
    _reserveSamples(*store_, files, driverConfig->sampleLimitEnable, driverConfig->sampleLimit);
    for (QLFileBufferId& file : files)
        if (!decoder.decodeFile(file)) break;
}

}  // namespace Quellora
