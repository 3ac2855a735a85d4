/*
 * Takes metric samples at a timer's pace and keeps the newest in a ring until a reader collects
 * them. A timer tick runs _sample, which adds one QLMetricData for the time since the last pass
 * and fills it kind by kind through the per-object hooks; waitForData empties the ring.
 * controlLock_ lets start, stop and setConfig run one at a time, while samplerLock_ guards the
 * sampled state. Where both are needed controlLock_ comes first, and the timer is cancelled with
 * samplerLock_ free, since a tick wants that lock.
 */
#include "QLProfile/QLMetricSampler.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cmath>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "QLCore/DynamicClassName.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLProcess.h"

namespace Quellora {

namespace {

const double kMinimumInterval = 0.1;
const double kMinimumWindow = 5.0;

// Samples every listed object of one kind; an object whose hook fails loses
// its sample and leaves the list.
template <typename Ids, typename Id, typename Sample, typename Hook>
void SampleObjects(Ids& ids, QLMetricData& data, Sample& (QLMetricData::*add)(const Id&),
                   std::size_t (QLMetricData::*remove)(const Id&), Hook hook, const char* kind, const char* gone) {
    // The iterator moves on by ++ after a good sample and by the successor that erase returns
    // after a failed one. Logging and removing the sample come before the erase, because *it is
    // gone afterwards.
    for (auto it = ids.begin(); it != ids.end();) {
        if (hook((data.*add)(*it))) {
            ++it;
            continue;
        }
        QL_LOG_DEBUG("failed to sample " << kind << " metrics for " << *it << gone);
        (data.*remove)(*it);
        it = ids.erase(it);
    }
}

}  // namespace

// One list per metric kind, filled aside by _findActiveMetrics and swapped in by
// _applyActiveMetrics, so an unknown id halfway through does not leave the sampler with half a
// selection.
struct QLMetricSampler::ActiveLists {
    ActiveMetrics system, process, thread, processor, disk, network;
};

void QLMetricSampler::QLMetricSamplerStats::reset() {
    for (QLTimeStats* stats :
         {&sampleTime, &systemTime, &processTime, &threadTime, &processorTime, &diskTime, &networkTime})
        stats->reset();
}

// The ring has no room until setConfig gives it some: an interval of 1 s and a window of 60 s make
// 60 slots.
QLMetricSampler::QLMetricSampler() : timer_(1.0, true), ring_(0) {
    timer_.delegate().addObserver([this](QLTimer&) { _onTimer(); });
    setConfig(boost::make_shared<QLMetricSamplerConfig>(1.0, 60.0));
}

QLMetricSampler::~QLMetricSampler() {
    stop();
    // A timer that was never started, or that stop found idle, may still own
    // a finished thread.
    timer_.cancel();
}

void QLMetricSampler::_onTimer() { _sample(); }

// Works in three steps: check the configuration and build the new lists and ring aside, cancel a
// running timer, then swap everything in and restart. Returns false for a bad interval or window
// or an unknown metric id, and throws when the ring would be too large. config must not be null.
bool QLMetricSampler::setConfig(const boost::shared_ptr<QLMetricSamplerConfig>& config) {
    std::lock_guard<std::mutex> control(controlLock_);
    bool wasActive = false;
    double interval = 0.0;
    double window = 0.0;
    uint64_t slots = 0;
    ActiveLists lists;
    boost::circular_buffer<boost::shared_ptr<QLMetricData>> ring;
    {
        std::lock_guard<std::recursive_mutex> guard(samplerLock_);
        if (config != config_) {
            config_ = config;
            QL_LOG_DEBUG(DynamicClassName(*this, true) << " metric sampling config - " << *config_);
        }
        // Everything is checked before anything changes: a refused
        // configuration leaves the sampler running as it was.
        interval = config_->interval();
        // Written as a negated >= so that NaN, for which >= is false, is refused too; isfinite
        // then catches infinity.
        if (!(interval >= kMinimumInterval) || !std::isfinite(interval)) {
            QL_LOG_DEBUG("invalid metric sampling interval: " << FormatTimeSeconds(interval));
            return false;
        }
        window = config_->window();
        if (!std::isfinite(window)) {
            QL_LOG_DEBUG("invalid metric sampling window: " << FormatTimeSeconds(window));
            return false;
        }
        // The window spans at least two intervals and at least the minimum: interval 10 with
        // window 15 gives 20, while interval 1 with window 2 passes here and is raised to 5 below.
        if (2.0 * interval > window) {
            window = 2.0 * interval;
            QL_LOG_DEBUG("adjusted metric sample window to be " << FormatTimeSeconds(window));
        }
        if (kMinimumWindow > window) {
            window = kMinimumWindow;
            QL_LOG_DEBUG("adjusted metric sample window to be " << FormatTimeSeconds(window));
        }
        // Rounded up so that the slots cover the whole window: 5 s at an interval of 2 s gives
        // 2.5, so 3 slots.
        const double count = std::ceil(window / interval);
        // Compared as a double before the cast, since converting a value too large for uint64_t is
        // undefined.
        if (!(count < static_cast<double>(ring.max_size())))
            throw std::length_error("metric sample window holds too many elements");
        slots = static_cast<uint64_t>(count);
        if (!_findActiveMetrics(lists)) return false;
        // The memory is claimed here, before paused_ is set, so a failed allocation leaves the
        // sampler running with its old ring.
        ring.set_capacity(slots);
        wasActive = active_;
        if (wasActive) paused_ = true;
    }
    // Without the sampler lock: a pass waiting for it finds the sampler
    // paused and gives up, so the cancel never waits in a circle.
    if (wasActive) timer_.cancel();
    {
        std::lock_guard<std::recursive_mutex> guard(samplerLock_);
        interval_ = interval;
        window_ = window;
        slotCount_ = slots;
        QL_LOG_DEBUG("metric sample window elements: " << slots);
        timer_.setInterval(interval);
        // The old ring goes away with the local variable, so data not yet collected is dropped
        // when the configuration changes.
        ring_.swap(ring);
        _applyActiveMetrics(lists);
        paused_ = false;
    }
    if (wasActive) timer_.start();
    return true;
}

const boost::shared_ptr<QLMetricSamplerConfig>& QLMetricSampler::config() const { return config_; }

// Returns false when the sampler already runs or a configured metric id is unknown. The first
// sample is taken on the calling thread with samplerLock_ held, which _sample takes again; that
// works because the mutex is recursive.
bool QLMetricSampler::start() {
    std::lock_guard<std::mutex> control(controlLock_);
    {
        std::lock_guard<std::recursive_mutex> guard(samplerLock_);
        if (active_) return false;
        QL_LOG_DEBUG("start metric sampling");
        QLProcess::updateProcessList(false);
        if (!_updateActiveMetrics()) return false;
        ring_.clear();
        active_ = true;
        ++startStopCount_;
        stats_.reset();
        currentInterval_ = QLRange<unsigned long>(TimeNanos(), 0);
        try {
            // The first data covers only the moments since now and gives
            // the changing metrics their starting values.
            _sample();
        } catch (...) {
            // A hook that throws must not leave the sampler marked active without a timer, or the
            // next start would return false.
            active_ = false;
            throw;
        }
        dataAvailable_.notify_all();
    }
    timer_.start();
    return true;
}

// Returns true even if nothing was running. The ring is left alone, so waitForData can still
// collect the last samples after a stop.
bool QLMetricSampler::stop() {
    std::lock_guard<std::mutex> control(controlLock_);
    bool wasActive = false;
    {
        std::lock_guard<std::recursive_mutex> guard(samplerLock_);
        wasActive = active_;
        if (wasActive) {
            QL_LOG_DEBUG("stop metric sampling");
            active_ = false;
            // Waiters compare this count with the one they saw on entry, so a change ends their
            // wait even though no data came.
            ++startStopCount_;
            dataAvailable_.notify_all();
        }
    }
    // After the lock is released: a pass that was waiting for it sees the
    // sampler inactive and returns, and the cancel waits for it to end.
    if (wasActive) timer_.cancel();
    return true;
}

bool QLMetricSampler::isActive() const { return active_; }

// Moves the whole ring into data, first waiting up to timeout seconds if it is empty. The caller
// must not already hold samplerLock_: the wait releases a recursive lock just once, and _sample
// would stay blocked.
bool QLMetricSampler::waitForData(std::vector<boost::shared_ptr<QLMetricData>>& data, bool append, int timeout) {
    std::unique_lock<std::recursive_mutex> lock(samplerLock_);
    if (!append) data.clear();
    // Zero or less asks for a default of two rounded-up intervals: 1.0 gives 2 s, 2.5 gives 6 s.
    // The cap at INT_MAX comes before the cast, as a larger double does not fit an int.
    if (timeout <= 0) {
        const double seconds = 2.0 * std::ceil(interval_);
        timeout = seconds > INT_MAX ? INT_MAX : std::max(1, static_cast<int>(seconds));
    }
    if (ring_.empty()) {
        // The steady clock, so that a step of the wall clock neither cuts the
        // wait short nor stretches it; the loop rides out spurious wake-ups.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
        const uint64_t seen = startStopCount_;
        while (ring_.empty() && startStopCount_ == seen) {
            if (dataAvailable_.wait_until(lock, deadline) == std::cv_status::timeout) {
                // Data may have come in just as the time ran out, so the state is checked again
                // before giving up.
                if (ring_.empty() && startStopCount_ == seen) {
                    QL_LOG_DEBUG("QLMetricSampler waitForData() timeout");
                    return false;
                }
                break;
            }
        }
    }
    data.insert(data.end(), ring_.begin(), ring_.end());
    ring_.clear();
    return !data.empty();
}

const QLMetricSampler::MetricInfos& QLMetricSampler::systemMetricInfos() const { return systemMetricInfos_; }
const QLMetricSampler::MetricInfos& QLMetricSampler::processMetricInfos() const { return processMetricInfos_; }
const QLMetricSampler::MetricInfos& QLMetricSampler::threadMetricInfos() const { return threadMetricInfos_; }
const QLMetricSampler::MetricInfos& QLMetricSampler::processorMetricInfos() const { return processorMetricInfos_; }
const QLMetricSampler::MetricInfos& QLMetricSampler::diskMetricInfos() const { return diskMetricInfos_; }
const QLMetricSampler::MetricInfos& QLMetricSampler::networkMetricInfos() const { return networkMetricInfos_; }

double QLMetricSampler::interval() const {
    std::lock_guard<std::recursive_mutex> guard(samplerLock_);
    return interval_;
}

double QLMetricSampler::window() const {
    std::lock_guard<std::recursive_mutex> guard(samplerLock_);
    return window_;
}

uint64_t QLMetricSampler::slotCount() const {
    std::lock_guard<std::recursive_mutex> guard(samplerLock_);
    return slotCount_;
}

// Resolves the configured ids against the catalogue of their kind and stops at the first unknown
// one; the caller then discards the half-filled lists. Reads config_, so samplerLock_ must be
// held.
bool QLMetricSampler::_findActiveMetrics(ActiveLists& lists) const {
    struct Kind {
        const QLMetricSamplerConfig::MetricIds& ids;
        const MetricInfos& catalogue;
        ActiveMetrics& active;
        const char* name;
    };
    const Kind kinds[] = {
        {config_->systemMetricIds(), systemMetricInfos_, lists.system, "system"},
        {config_->processMetricIds(), processMetricInfos_, lists.process, "process"},
        {config_->threadMetricIds(), threadMetricInfos_, lists.thread, "thread"},
        {config_->processorMetricIds(), processorMetricInfos_, lists.processor, "processor"},
        {config_->diskMetricIds(), diskMetricInfos_, lists.disk, "disk"},
        {config_->networkMetricIds(), networkMetricInfos_, lists.network, "network"},
    };
    for (const Kind& kind : kinds) {
        for (const std::string& id : kind.ids) {
            const auto found = kind.catalogue.find(id);
            if (found == kind.catalogue.end()) {
                QL_LOG_ERROR("failed to find available " << kind.name << " metric '" << id << "'");
                return false;
            }
            // A bare pointer: the catalogue stays the owner, so an entry must outlive its use in
            // the active lists.
            kind.active.push_back(found->second.get());
        }
    }
    return true;
}

bool QLMetricSampler::_updateActiveMetrics() {
    std::lock_guard<std::recursive_mutex> guard(samplerLock_);
    ActiveLists lists;
    if (!_findActiveMetrics(lists)) return false;
    _applyActiveMetrics(lists);
    return true;
}

void QLMetricSampler::_applyActiveMetrics(ActiveLists& lists) {
    activeSystemMetrics_.swap(lists.system);
    activeProcessMetrics_.swap(lists.process);
    activeThreadMetrics_.swap(lists.thread);
    activeProcessorMetrics_.swap(lists.processor);
    activeDiskMetrics_.swap(lists.disk);
    activeNetworkMetrics_.swap(lists.network);
}

// Runs on timer ticks and once from start. A tick that finds the sampler stopped or paused returns
// without touching the ring.
void QLMetricSampler::_sample() {
    std::lock_guard<std::recursive_mutex> guard(samplerLock_);
    if (!active_ || paused_) return;
    // The range began at the end of the last pass: begun at 1000 and reached at 1500, it gets
    // length 500.
    currentInterval_.setLength(TimeNanos() - currentInterval_.location());
    const boost::shared_ptr<QLMetricData> data = boost::make_shared<QLMetricData>(currentInterval_);
    // In the ring before it is filled: waiters need the sampler lock to see
    // it, and the oldest data makes room when the ring is full.
    ring_.push_back(data);
    if (!activeSystemMetrics_.empty()) _sampleSystem(data);
    if (!activeProcessMetrics_.empty()) _sampleProcesses(data);
    if (!activeThreadMetrics_.empty()) _sampleThreads(data);
    if (!activeProcessorMetrics_.empty()) _sampleProcessors(data);
    if (!activeDiskMetrics_.empty()) _sampleDisks(data);
    if (!activeNetworkMetrics_.empty()) _sampleNetworks(data);
    // The time spent sampling lies between two intervals.
    currentInterval_ = QLRange<unsigned long>(TimeNanos(), 0);
    dataAvailable_.notify_all();
}

// Hands the new sample to the overload that takes a sample. There is no id list to shorten, so a
// failure is just logged and the sample stays in the data.
void QLMetricSampler::_sampleSystem(const boost::shared_ptr<QLMetricData>& data) {
    if (!_sampleSystem(data->addSystemSample(QLSystemId::currentSystemId())))
        QL_LOG_ERROR("failed to sample system metrics");
}

// A failing id leaves processIdsToSample_ itself, so later passes do not ask for that process
// again unless it is added anew. The four methods below treat their kinds the same way.
void QLMetricSampler::_sampleProcesses(const boost::shared_ptr<QLMetricData>& data) {
    SampleObjects(
        processIdsToSample_, *data, &QLMetricData::addProcessSample, &QLMetricData::removeProcessSample,
        [this](QLMetricSampleProcess& sample) { return _sampleProcess(sample); }, "process",
        " - assuming that it has exited");
}

void QLMetricSampler::_sampleThreads(const boost::shared_ptr<QLMetricData>& data) {
    SampleObjects(
        threadIdsToSample_, *data, &QLMetricData::addThreadSample, &QLMetricData::removeThreadSample,
        [this](QLMetricSampleThread& sample) { return _sampleThread(sample); }, "thread",
        " - assuming that it has exited");
}

void QLMetricSampler::_sampleProcessors(const boost::shared_ptr<QLMetricData>& data) {
    SampleObjects(
        processorIdsToSample_, *data, &QLMetricData::addProcessorSample, &QLMetricData::removeProcessorSample,
        [this](QLMetricSampleProcessor& sample) { return _sampleProcessor(sample); }, "processor",
        " - assuming that it has been removed");
}

void QLMetricSampler::_sampleDisks(const boost::shared_ptr<QLMetricData>& data) {
    SampleObjects(
        diskIdsToSample_, *data, &QLMetricData::addDiskSample, &QLMetricData::removeDiskSample,
        [this](QLMetricSampleDisk& sample) { return _sampleDisk(sample); }, "disk",
        " - assuming that it has been removed");
}

void QLMetricSampler::_sampleNetworks(const boost::shared_ptr<QLMetricData>& data) {
    SampleObjects(
        networkIdsToSample_, *data, &QLMetricData::addNetworkSample, &QLMetricData::removeNetworkSample,
        [this](QLMetricSampleNetwork& sample) { return _sampleNetwork(sample); }, "network",
        " - assuming that it has been removed");
}

}  // namespace Quellora
