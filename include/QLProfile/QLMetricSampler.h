// Periodic sampler of system metrics beside a recording: every interval a
// timer thread takes one QLMetricData with a sample of the system and of every
// process, thread, processor, disk and network interface the platform lists,
// restricted to the metrics the configuration selects, and keeps the data of
// the most recent window in a bounded ring that a client collects with
// waitForData. The platform subclass fills the catalogues of available
// metrics, keeps the lists of objects to sample up to date and measures each
// object.
#ifndef QLPROFILE_QLMETRICSAMPLER_H
#define QLPROFILE_QLMETRICSAMPLER_H

#include "QLProfile/QLProfileExport.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/circular_buffer.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLDiskId.h"
#include "QLCore/QLNetworkId.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLProcessorId.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLThreadId.h"
#include "QLCore/QLTimeStats.h"
#include "QLCore/QLTimer.h"
#include "QLProfile/QLMetricData.h"
#include "QLProfile/QLMetricInfo.h"
#include "QLProfile/QLMetricSamplerConfig.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricSampler : private boost::noncopyable {
public:
    // Catalogue of one kind: metric identifier to its descriptor, owned.
    typedef std::map<std::string, std::unique_ptr<QLMetricInfo>> MetricInfos;
    typedef std::vector<QLMetricInfo*> ActiveMetrics;
    typedef boost::unordered_set<QLProcessId> ProcessIds;
    typedef boost::unordered_set<QLThreadId> ThreadIds;
    typedef boost::unordered_set<QLProcessorId> ProcessorIds;
    typedef boost::unordered_set<QLDiskId> DiskIds;
    typedef boost::unordered_set<QLNetworkId> NetworkIds;

    // Timings of the sampler's own passes; all zero when made and again at
    // every start.
    struct QLMetricSamplerStats {
        QLTimeStats sampleTime;
        QLTimeStats systemTime;
        QLTimeStats processTime;
        QLTimeStats threadTime;
        QLTimeStats processorTime;
        QLTimeStats diskTime;
        QLTimeStats networkTime;

        void reset();
    };

    // The platform's sampler, inactive, with a 1 s interval, a 60 s window
    // and no metric selected.
    static boost::shared_ptr<QLMetricSampler> createMetricSampler();

    // Stops sampling; no pass runs once it has begun.
    virtual ~QLMetricSampler();

    // Applies a configuration (not null), which is stored even when refused.
    // False, with everything applied before left as it was (interval,
    // window, ring, active metrics and a running timer), when the interval
    // is below 0.1 s or not finite, the window is not finite or a metric
    // identifier is not in its kind's catalogue. Otherwise the ring is
    // emptied and a running sampler goes on at the new interval.
    virtual bool setConfig(const boost::shared_ptr<QLMetricSamplerConfig>& config);
    virtual const boost::shared_ptr<QLMetricSamplerConfig>& config() const;
    // Takes one sample at once and then one every interval. False when
    // already active or when the configuration names an unknown metric.
    virtual bool start();
    // No sample is taken after it returns; the ring keeps its data. True.
    virtual bool stop();
    virtual bool isActive() const;
    // Moves the collected data into `data` (emptied first unless `append`),
    // oldest first, waiting while there is none until a start or stop, or
    // until `timeout` seconds have passed (0 or less: twice the interval
    // rounded up, at least 1 s). False on a time-out or when `data` ends
    // empty.
    virtual bool waitForData(std::vector<boost::shared_ptr<QLMetricData>>& data, bool append, int timeout);

    virtual const MetricInfos& systemMetricInfos() const;
    virtual const MetricInfos& processMetricInfos() const;
    virtual const MetricInfos& threadMetricInfos() const;
    virtual const MetricInfos& processorMetricInfos() const;
    virtual const MetricInfos& diskMetricInfos() const;
    virtual const MetricInfos& networkMetricInfos() const;

    // The applied figures.
    double interval() const;
    double window() const;
    uint64_t slotCount() const;
    const QLMetricSamplerStats& stats() const { return stats_; }

protected:
    QLMetricSampler();

    // One pass: a new QLMetricData for the interval just ended, appended to
    // the ring and filled kind by kind.
    virtual void _sample();

    // The per-kind steps: a sample per listed object, dropped with the
    // object when its hook fails.
    virtual void _sampleSystem(const boost::shared_ptr<QLMetricData>& data);
    virtual void _sampleProcesses(const boost::shared_ptr<QLMetricData>& data);
    virtual void _sampleThreads(const boost::shared_ptr<QLMetricData>& data);
    virtual void _sampleProcessors(const boost::shared_ptr<QLMetricData>& data);
    virtual void _sampleDisks(const boost::shared_ptr<QLMetricData>& data);
    virtual void _sampleNetworks(const boost::shared_ptr<QLMetricData>& data);

    // The per-object hooks: fill the sample with the active metrics of its
    // kind; false when the object could not be sampled (it has gone).
    virtual bool _sampleSystem(QLMetricSampleSystem& sample) = 0;
    virtual bool _sampleProcess(QLMetricSampleProcess& sample) = 0;
    virtual bool _sampleThread(QLMetricSampleThread& sample) = 0;
    virtual bool _sampleProcessor(QLMetricSampleProcessor& sample) = 0;
    virtual bool _sampleDisk(QLMetricSampleDisk& sample) = 0;
    virtual bool _sampleNetwork(QLMetricSampleNetwork& sample) = 0;

    // Selects the active metrics of the stored configuration; false (lists
    // unchanged) when an identifier is missing from its catalogue.
    bool _updateActiveMetrics();

    // The catalogues, filled by the subclass's constructor.
    MetricInfos systemMetricInfos_;
    MetricInfos processMetricInfos_;
    MetricInfos threadMetricInfos_;
    MetricInfos processorMetricInfos_;
    MetricInfos diskMetricInfos_;
    MetricInfos networkMetricInfos_;

    ActiveMetrics activeSystemMetrics_;
    ActiveMetrics activeProcessMetrics_;
    ActiveMetrics activeThreadMetrics_;
    ActiveMetrics activeProcessorMetrics_;
    ActiveMetrics activeDiskMetrics_;
    ActiveMetrics activeNetworkMetrics_;

    // The objects the per-kind steps sample, kept by the subclass.
    ProcessIds processIdsToSample_;
    ThreadIds threadIdsToSample_;
    ProcessorIds processorIdsToSample_;
    DiskIds diskIdsToSample_;
    NetworkIds networkIdsToSample_;

private:
    struct ActiveLists;

    // Looks the configuration's identifiers up; false (with the ERROR line)
    // at the first one missing from its catalogue.
    bool _findActiveMetrics(ActiveLists& lists) const;
    void _applyActiveMetrics(ActiveLists& lists);
    void _onTimer();

    // Lock order: control lock, then sampler lock. The control lock
    // serialises start, stop, setConfig and destruction, and is the only lock
    // held while the timer is cancelled: a pass on the timer thread takes the
    // sampler lock alone, so cancelling never waits for a pass that waits
    // for a lock.
    std::mutex controlLock_;
    mutable std::recursive_mutex samplerLock_;
    std::condition_variable_any dataAvailable_;
    std::atomic<bool> active_{false};
    // Set while the timer is being cancelled for a new configuration: passes
    // then give up without sampling.
    bool paused_ = false;
    // Counts starts and stops, so that a waiter sees one that happened while
    // it waited.
    uint64_t startStopCount_ = 0;
    boost::shared_ptr<QLMetricSamplerConfig> config_;
    double interval_ = 1.0;
    double window_ = 60.0;
    uint64_t slotCount_ = 60;
    QLTimer timer_;
    QLRange<unsigned long> currentInterval_;
    boost::circular_buffer<boost::shared_ptr<QLMetricData>> ring_;
    QLMetricSamplerStats stats_;
};

}  // namespace Quellora

#endif
