#include "QLProfile/QLSamplerLinuxQLProfile.h"

#include <x86intrin.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Linux/QLDriverBufferCursor.h"
#include "Linux/QLDriverEventStream.h"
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

typedef std::lock_guard<std::recursive_timed_mutex> Guard;
typedef QLDriverEventStream Stream;

// The driver stamps its samples with the processor's time-stamp counter;
// the recording's own begin and end are read from the same clock.
uint64_t TimeStampCounter() { return __rdtsc(); }

struct ThreadKey {
    int32_t tgid;
    int64_t tid;
    bool operator==(const ThreadKey& other) const { return tgid == other.tgid && tid == other.tid; }
};
struct ThreadKeyHash {
    size_t operator()(const ThreadKey& key) const {
        return std::hash<uint64_t>()(static_cast<uint64_t>(key.tid) * 0x9e3779b97f4a7c15ull ^
                                     static_cast<uint32_t>(key.tgid));
    }
};

// Interned contexts of the samples, looked up once per (thread, processor,
// mode): interning takes a lock, a sample should not.
struct ContextKey {
    const QLThreadId* thread;
    uint64_t processorAndState;
    bool operator==(const ContextKey& other) const {
        return thread == other.thread && processorAndState == other.processorAndState;
    }
};
struct ContextKeyHash {
    size_t operator()(const ContextKey& key) const {
        return std::hash<uint64_t>()(reinterpret_cast<uintptr_t>(key.thread) * 0x9e3779b97f4a7c15ull ^
                                     key.processorAndState);
    }
};

}  // namespace

QLSamplerLinuxQLProfile::QLSamplerLinuxQLProfile(const boost::shared_ptr<QLSessionConfig>& config)
    : QLSamplerLinux(config), driver(QLProfileDriverLinuxQLProfile::defaultDriver()) {
    setCollectCallStacks(true);
    setGatherKernelSymbols(true);
    setConfig(config_);
    buffer = new QLDriverBufferWindow(driver->filesystem());
    is64Bit = buffer->is64Bit;
}

QLSamplerLinuxQLProfile::~QLSamplerLinuxQLProfile() { _abortAndDeleteBuffer(); }

bool QLSamplerLinuxQLProfile::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    Guard guard(lock_);
    if (active_) return false;
    if (!QLSampler::setConfig(config)) return false;
    driver->setConfig(config);
    return true;
}

bool QLSamplerLinuxQLProfile::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    if (QLSamplerLinux::getErrorMessage(os, errorId)) return true;
    return driver && driver->getErrorMessage(os, errorId);
}

bool QLSamplerLinuxQLProfile::_start() {
    if (!QLSampler::_start()) return false;
    // A read thread kept from the last recording goes before the buffer is
    // opened again.
    if (!_finishReadThread()) return false;

    const bool wanted = collectCallStacks_;
    driver->setCollectCallstacks(wanted);
    if (driver->collectCallstacks() != wanted)
        QL_LOG_WARNING("failed to " << (wanted ? "enable" : "disable") << " callstack collection.");
    // Without a driver nothing can be set up: the session says so.
    if (!driver->isLoaded()) {
        QL_LOG_ERROR("profile driver is not loaded");
        sessionErrors_.setErrorId(QLProfileDriverErrorNoDriver);
        return false;
    }
    if (!driver->setup()) {
        QL_LOG_ERROR("failed to setup profile driver");
        return false;
    }
    if (!buffer->open(driver->config())) {
        QL_LOG_ERROR("failed to open event buffer");
        return false;
    }
    _startReadThread();
    QLThread::updateThreadList(false);
    startTime_ = _now();
    startTick_ = TimeStampCounter();
    if (!driver->filesystem()->writeInt<int32_t>("enable", 1)) {
        QL_LOG_ERROR("failed to enable sampling");
        return false;
    }
    return true;
}

bool QLSamplerLinuxQLProfile::_stop() {
    const bool result = QLSampler::_stop();
    // A driver that cannot be disabled still gets the rest of the stop, so
    // that the read thread ends and the buffer holds what was recorded; the
    // failure is reported at the end.
    const bool disabled = driver->filesystem()->writeInt<int32_t>("enable", 0);
    endTick_ = TimeStampCounter();
    endTime_ = _now();
    buffer->dump();
    _joinReadThread();
    if (!driver->shutdown()) QL_LOG_WARNING("failed to shutdown profile driver");
    QLThread::updateThreadList(false);
    if (!disabled) {
        sessionErrors_.setErrorId(QLSamplerLinuxErrorFailedToStop);
        QL_THROW("failed to disable sampling");
    }
    return result;
}

bool QLSamplerLinuxQLProfile::_abort() {
    const bool result = QLSampler::_abort();
    _endAbortedRecording(*driver);
    store_.reset();
    return result;
}

bool QLSamplerLinuxQLProfile::_collect() {
    bool result = QLSampler::_collect();
    // Nothing is decoded or closed while a read thread may still read.
    if (!_finishReadThread()) return false;
    // A recording aborted before collect has no store left: its block is
    // empty.
    if (!store_) store_.reset(new QLUniqueCallStackTenureArchiver());

    if (!_checkDrainedBuffer(*driver)) result = false;
    if (result) _processSamples(buffer->getFileBuffers());
    buffer->close();

    if (buffer->adaptFactor != 1) {
        boost::shared_ptr<QLSessionConfig> scaled(new QLSessionConfig(config_));
        config_ = scaled;
        scaled->scale(buffer->adaptFactor);
    }
    boost::shared_ptr<QLSessionDataCallStackTenures> data(
        new QLSessionDataCallStackTenures(startTime_, endTime_, 0, endTick_ - startTick_, store_));
    profile_->setCallStackData(data);
    return result;
}

void QLSamplerLinuxQLProfile::_processSamples(std::deque<QLFileBufferId>& files) {
    if (!store_) return;
    QLUniqueCallStackTenureArchiver& store = *store_;
    const bool trace = debug_ && (_QLLogDebug || _QLPrintDebug);

    // The kernel's idle context (tgid 0, tid 0) is the kernel's thread.
    std::unordered_map<ThreadKey, const QLThreadId*, ThreadKeyHash> threads(11);
    const boost::shared_ptr<QLProcess> kernel =
        QLProcess::kernelProcessForSystem(QLSystemId::currentSystemId(), gatherKernelSymbols_);
    if (kernel) {
        std::vector<boost::shared_ptr<QLThread>> kernelThreads;
        kernel->getThreads(kernelThreads, false, true);
        if (!kernelThreads.empty())
            threads[ThreadKey{0, 0}] = &QLThreadId::uniqueThreadId(kernelThreads.front()->threadId());
    }
    std::unordered_map<ContextKey, const QLContext*, ContextKeyHash> contexts;

    const boost::shared_ptr<QLSessionConfig> driverConfig = driver->config() ? driver->config() : config_;
    const bool limitEnabled = driverConfig->sampleLimitEnable;
    const uint64_t limit = driverConfig->sampleLimit;
    _reserveSamples(store, files, limitEnabled, limit);
    const bool adaptive = driverConfig->adaptiveEnable;
    const int32_t factor = buffer->adaptFactor;
    int32_t decimation = factor > 0 ? factor : 1;
    int64_t driverSamples = 0;
    int64_t keptSamples = 0;

    // A machine whose processor count is unknown still gets one entry.
    const uint32_t processorCount = LocalMachineProcessorCount();
    const uint32_t processors = processorCount > 0 ? processorCount : 1;
    std::vector<uint64_t> beginTicks(processors, 0);
    std::vector<uint64_t> endTicks(processors, 0);
    std::vector<uint32_t> counters(processors, 0);

    const QLThreadId* current = &QLThreadId::invalidThreadId();
    uint64_t lastTid = 0;
    uint64_t lastTgid = 0;
    uint32_t processor = 0;
    bool kernelMode = false;
    int traceState = 0;
    const QLContext* pending = nullptr;
    // The context of the last sample: consecutive samples of one thread on
    // one processor skip the map.
    ContextKey lastContextKey{nullptr, 0};
    const QLContext* lastContext = nullptr;
    uint64_t pendingBegin = 0;
    uint64_t pendingEnd = 0;
    std::vector<uint64_t> frames;
    frames.reserve(64);

    const uint64_t wordSize = is64Bit ? 8 : 4;
    const uint64_t escape = is64Bit ? ~uint64_t(0) : 0xffffffffull;
    const uint64_t startTick = startTick_;

    auto storePending = [&] {
        if (!pending) return;
        store.archive(*pending, pendingBegin, pendingEnd, frames);
        pending = nullptr;
        pendingBegin = 0;
        pendingEnd = 0;
        frames.clear();
    };

    for (QLFileBufferId& file : files) {
        if (debug_ && _QLPrintDebug) _PRINT(std::string(80, '-'), false);
        QL_LOG_DEBUG("processing file buffer " << file.path << " consisting of " << file.recordCount << " records, "
                                               << file.sampleCount << " samples");
        if (file.recordCount == 0) continue;
        if (limitEnabled && store.size() >= limit) break;

        QLDriverBufferCursorMapped cursor(file.path, file.recordCount, wordSize);
        // Reads a time stamp: one word, or two (high half first) on a
        // driver of 4-byte words.
        auto timeStamp = [&](uint64_t& stamp) {
            uint64_t high = 0;
            if (!cursor.nextRecord(high)) return false;
            if (is64Bit) {
                stamp = high;
                return true;
            }
            uint64_t low = 0;
            if (!cursor.nextRecord(low)) return false;
            stamp = (high << 32) | low;
            return true;
        };

        bool abandoned = false;
        uint64_t word = 0;
        while (cursor.nextRecord(word)) {
            if (word != escape) {
                uint64_t event = 0;
                cursor.nextRecord(event);
                if (traceState == 2) {
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] FRAME - pc:0x" << std::hex << word);
                    frames.push_back(word);
                    continue;
                }
                if (trace)
                    QL_LOG_DEBUG("[" << cursor.index() << "] SAMPLE - pc:0x" << std::hex << word << std::dec
                                     << " event:" << event);
                if (pending) {
                    storePending();
                    // The limit is reached: the rest of this file and every
                    // later one are left.
                    if (limitEnabled && store.size() >= limit) break;
                }
                frames.clear();
                bool keep = true;
                if (adaptive) {
                    const uint32_t count = counters[processor] + 1;
                    if (static_cast<int64_t>(count) == decimation) {
                        ++keptSamples;
                        counters[processor] = 0;
                    } else {
                        counters[processor] = count;
                        keep = false;
                    }
                }
                if (keep) {
                    if (!current->isValid()) {
                        QL_LOG_WARNING("skipping sample with invalid thread id (tgid=" << lastTgid << " tid=" << lastTid
                                                                                       << ")");
                    } else {
                        const QLContext::ThreadState state = kernelMode ? QLContext::SUPERVISOR : QLContext::USER;
                        const ContextKey key{current, (uint64_t(processor) << 2) | uint64_t(state)};
                        if (!lastContext || !(key == lastContextKey)) {
                            auto found = contexts.find(key);
                            if (found == contexts.end())
                                found =
                                    contexts.emplace(key, &QLContext::uniqueContext(*current, processor, state)).first;
                            lastContextKey = key;
                            lastContext = found->second;
                        }
                        pending = lastContext;
                        pendingBegin = beginTicks[processor];
                        pendingEnd = endTicks[processor];
                        if (pendingBegin > pendingEnd)
                            QL_LOG_WARNING("sample start timestamp is later than sample stop time stamp");
                        frames.push_back(word);
                    }
                }
                if (traceState == 1) traceState = 2;
                continue;
            }

            uint64_t codeWord = 0;
            if (!cursor.nextRecord(codeWord)) {
                QL_LOG_WARNING("[" << cursor.index() << "] unterminated escape code sequence");
                abandoned = true;
                break;
            }
            const uint32_t code = static_cast<uint32_t>(codeWord);
            switch (code) {
                case Stream::OP_CTX_SWITCH_CODE: {
                    uint64_t tid = 0, tgid = 0;
                    if (!cursor.nextRecord(tid) || !cursor.nextRecord(tgid)) {
                        QL_LOG_WARNING("[" << cursor.index() << "] OP_CTX_SWITCH_CODE: unterminated sequence");
                        abandoned = true;
                        break;
                    }
                    if (trace)
                        QL_LOG_DEBUG("[" << cursor.index() << "] OP_CTX_SWITCH_CODE - tid:" << tid << " tgid:" << tgid);
                    lastTid = tid;
                    lastTgid = tgid;
                    const ThreadKey key{static_cast<int32_t>(tgid), static_cast<int64_t>(tid)};
                    auto found = threads.find(key);
                    if (found == threads.end()) {
                        const QLThreadId* id = &QLThreadId::invalidThreadId();
                        const boost::shared_ptr<QLThread> thread =
                            QLThread::threadWithNativeIdentifier(key.tgid, key.tid, false, false);
                        if (!thread) {
                            QL_LOG_WARNING("[" << cursor.index() << "] OP_CTX_SWITCH_CODE - unknown thread - tid:"
                                               << tid << " tgid:" << tgid);
                        } else {
                            const QLThreadId& threadId = QLThreadId::uniqueThreadId(thread->threadId());
                            if (threadId.asProcessId().nativeIdentifier() != key.tgid)
                                QL_LOG_WARNING("[" << cursor.index() << "] OP_CTX_SWITCH_CODE - tid:" << tid << " tgid:"
                                                   << tgid << " doesn't match registered thread " << threadId);
                            else
                                id = &threadId;
                        }
                        found = threads.emplace(key, id).first;
                    }
                    current = found->second;
                    break;
                }
                case Stream::OP_CPU_SWITCH_CODE: {
                    uint64_t index = 0;
                    if (!cursor.nextRecord(index)) {
                        QL_LOG_WARNING("[" << cursor.index() << "] OP_CPU_SWITCH_CODE - unterminated sequence");
                        abandoned = true;
                        break;
                    }
                    const uint32_t cpu = static_cast<uint32_t>(index);
                    if (cpu < processors) {
                        if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_CPU_SWITCH_CODE - cpuIdx: " << cpu);
                        processor = cpu;
                    } else {
                        QL_LOG_WARNING("[" << cursor.index()
                                           << "] invalid cpu index in CPU_SWITCH_CODE, using cpu index 0 as default: "
                                           << cpu);
                        processor = 0;
                    }
                    break;
                }
                case Stream::OP_KERNEL_ENTER_SWITCH_CODE:
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_KERNEL_ENTER_SWITCH_CODE");
                    kernelMode = true;
                    break;
                case Stream::OP_KERNEL_EXIT_SWITCH_CODE:
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_KERNEL_EXIT_SWITCH_CODE");
                    kernelMode = false;
                    break;
                case Stream::OP_MODULE_LOADED_CODE:
                    if (trace) QL_LOG_DEBUG("OP_MODULE_LOADED_CODE");
                    break;
                case Stream::OP_TRACE_BEGIN_CODE:
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_TRACE_BEGIN_CODE");
                    traceState = 1;
                    break;
                case Stream::OP_TRACE_END_CODE:
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_TRACE_END_CODE");
                    traceState = 0;
                    break;
                case Stream::OP_QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE:
                case Stream::OP_QL_SAMPLE_BEGIN_TIMESTAMP_CODE: {
                    uint64_t stamp = 0;
                    const bool complete = timeStamp(stamp);
                    if (trace)
                        QL_LOG_DEBUG("[" << cursor.index() << "] QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE - timestamp:0x"
                                         << std::hex << stamp);
                    if (!complete) {
                        QL_LOG_WARNING("[" << cursor.index()
                                           << "] QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE - unterminated sequence");
                        abandoned = true;
                        break;
                    }
                    if (code == Stream::OP_QL_SAMPLE_BEGIN_TIMESTAMP_CODE) {
                        if (!adaptive || counters[processor] == 0) beginTicks[processor] = stamp - startTick;
                        if (adaptive) ++driverSamples;
                    }
                    break;
                }
                case Stream::OP_QL_CPU_SAMPLING_END_TIMESTAMP_CODE:
                case Stream::OP_QL_SAMPLE_END_TIMESTAMP_CODE: {
                    uint64_t stamp = 0;
                    const bool complete = timeStamp(stamp);
                    if (trace)
                        QL_LOG_DEBUG("[" << cursor.index() << "] QL_CPU_SAMPLING_END_TIMESTAMP_CODE - timestamp:0x"
                                         << std::hex << stamp);
                    if (!complete) {
                        QL_LOG_WARNING("[" << cursor.index()
                                           << "] QL_CPU_SAMPLING_END_TIMESTAMP_CODE - unterminated sequence");
                        abandoned = true;
                        break;
                    }
                    if (code == Stream::OP_QL_SAMPLE_END_TIMESTAMP_CODE) endTicks[processor] = stamp - startTick;
                    break;
                }
                case Stream::OP_QL_ADAPT_SAMPLING_INTERVAL_CODE: {
                    uint64_t argument = 0;
                    if (!cursor.nextRecord(argument)) {
                        QL_LOG_WARNING("[" << cursor.index()
                                           << "] OP_QL_ADAPT_SAMPLING_INTERVAL_CODE - unterminated sequence");
                        abandoned = true;
                        break;
                    }
                    const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(argument));
                    // The driver only ever lengthens its interval: a factor
                    // below 1 is no rate at all and changes nothing.
                    if (w < 1) {
                        QL_LOG_WARNING("[" << cursor.index() << "] invalid adapt factor " << w);
                        break;
                    }
                    if (trace && driverSamples != 0)
                        QL_LOG_DEBUG("[" << cursor.index() << "] OP_QL_ADAPT_SAMPLING_INTERVAL_CODE - adapted "
                                         << driverSamples << " samples at " << decimation << "x decimation into "
                                         << keptSamples << " samples.");
                    decimation = factor / w;
                    if (decimation <= 0) decimation = 1;
                    if (trace)
                        QL_LOG_DEBUG("[" << cursor.index()
                                         << "] OP_QL_ADAPT_SAMPLING_INTERVAL_CODE - scaled buffer adapt factor of "
                                         << factor << "x by " << w << " -> " << decimation);
                    std::fill(counters.begin(), counters.end(), 0);
                    driverSamples = 0;
                    keptSamples = 0;
                    break;
                }
                default:
                    QL_LOG_WARNING("unknown escape code 0x" << std::hex << code);
                    abandoned = true;
                    break;
            }
            if (abandoned) break;
        }

        if (abandoned) {
            QL_LOG_WARNING("Processing of samples from " << file.path << " was aborted with " << cursor.index()
                                                         << " of " << file.recordCount
                                                         << " records processed.  Please send the contents of this "
                                                            "file to "
                                                         << SupportContactAddress() << ".");
            if (!file.corrupted || !sessionErrors_.testWarningId(QLSamplerWarningBufferCorrupt)) {
                QL_LOG_ERROR("inconsistent buffer corruption");
                file.corrupted = true;
                sessionErrors_.setWarningId(QLSamplerWarningBufferCorrupt);
            }
            continue;
        }
        QL_LOG_DEBUG("finished processing samples from " << file.path << " with " << cursor.index() << " of "
                                                         << file.recordCount << " records processed");
        storePending();
    }
}

}  // namespace Quellora
