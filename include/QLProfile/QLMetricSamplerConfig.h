// What the metric sampler samples and how often: the interval between
// samples, how far back it keeps them, and per kind of sampled object
// (system, process, thread, processor, disk, network) the set of metric
// identifiers to sample. Values are stored as given; the sampler applies
// its own limits.
#ifndef QLPROFILE_QLMETRICSAMPLERCONFIG_H
#define QLPROFILE_QLMETRICSAMPLERCONFIG_H

#include "QLProfile/QLProfileExport.h"

#include <ostream>
#include <string>

#include <boost/functional/hash.hpp>
#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLConfig.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricSamplerConfig : public QLConfig, boost::equality_comparable<QLMetricSamplerConfig> {
public:
    typedef boost::unordered_set<std::string, boost::hash<std::string>> MetricIds;

    // Named "Metric Sampling Config", no description, no metric selected.
    QLMetricSamplerConfig(double interval, double window);
    // A deep copy of *other, which must not be null.
    explicit QLMetricSamplerConfig(const boost::shared_ptr<QLMetricSamplerConfig>& other);
    ~QLMetricSamplerConfig() override;

    // The base's version attributes, Name and Description, then "Interval"
    // and "Window" as "%.10f" and one list of "MetricId" elements per kind.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Adds the archive's identifiers to the sets; a missing list leaves its
    // set as it was. Interval and Window are required; text that is no
    // number reads as 0.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    int getCurrentMajorVersion() const override;
    int getCurrentMinorVersion() const override;

    // Eight lines: interval, window and the identifiers of each kind.
    void _getDescription(std::ostream& stream) const;

    // Seconds.
    double interval() const { return interval_; }
    void setInterval(double interval) { interval_ = interval; }
    double window() const { return window_; }
    void setWindow(double window) { window_ = window; }

    const MetricIds& systemMetricIds() const { return ids_[System]; }
    void setSystemMetricIds(const MetricIds& ids) { ids_[System] = ids; }
    const MetricIds& processMetricIds() const { return ids_[Process]; }
    void setProcessMetricIds(const MetricIds& ids) { ids_[Process] = ids; }
    const MetricIds& threadMetricIds() const { return ids_[Thread]; }
    void setThreadMetricIds(const MetricIds& ids) { ids_[Thread] = ids; }
    const MetricIds& processorMetricIds() const { return ids_[Processor]; }
    void setProcessorMetricIds(const MetricIds& ids) { ids_[Processor] = ids; }
    const MetricIds& diskMetricIds() const { return ids_[Disk]; }
    void setDiskMetricIds(const MetricIds& ids) { ids_[Disk] = ids; }
    const MetricIds& networkMetricIds() const { return ids_[Network]; }
    void setNetworkMetricIds(const MetricIds& ids) { ids_[Network] = ids; }

    // Equal intervals and windows (a NaN equals nothing, itself included)
    // and the same identifiers per kind, in any order. Name and description
    // do not count.
    bool operator==(const QLMetricSamplerConfig& other) const;

private:
    enum Kind { System, Process, Thread, Processor, Disk, Network, KindCount };

    double interval_;
    double window_;
    MetricIds ids_[KindCount];
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& stream, const QLMetricSamplerConfig& config);
// Nothing for a null pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& stream, const boost::shared_ptr<QLMetricSamplerConfig>& config);

}  // namespace Quellora

#endif
