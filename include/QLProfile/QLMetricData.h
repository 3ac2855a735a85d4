// The metric samples taken in one sampling interval: the interval as a range
// of nanosecond times and, for each kind of sampled object, a hash map from
// the object's identifier to its sample. Kinds come in a fixed order
// (system, process, thread, processor, disk, network), which the text and
// archived forms follow.
#ifndef QLPROFILE_QLMETRICDATA_H
#define QLPROFILE_QLMETRICDATA_H

#include "QLProfile/QLProfileExport.h"

#include <cstddef>
#include <ostream>

#include <boost/functional/hash.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLUnarchivable.h"
#include "QLProfile/QLMetricSampleDisk.h"
#include "QLProfile/QLMetricSampleNetwork.h"
#include "QLProfile/QLMetricSampleProcess.h"
#include "QLProfile/QLMetricSampleProcessor.h"
#include "QLProfile/QLMetricSampleSystem.h"
#include "QLProfile/QLMetricSampleThread.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricData : public QLUnarchivable, public QLArchivable {
public:
    typedef boost::unordered_map<QLSystemId, QLMetricSampleSystem, boost::hash<QLSystemId>> SystemSamples;
    typedef boost::unordered_map<QLProcessId, QLMetricSampleProcess, boost::hash<QLProcessId>> ProcessSamples;
    typedef boost::unordered_map<QLThreadId, QLMetricSampleThread, boost::hash<QLThreadId>> ThreadSamples;
    typedef boost::unordered_map<QLProcessorId, QLMetricSampleProcessor, boost::hash<QLProcessorId>> ProcessorSamples;
    typedef boost::unordered_map<QLDiskId, QLMetricSampleDisk, boost::hash<QLDiskId>> DiskSamples;
    typedef boost::unordered_map<QLNetworkId, QLMetricSampleNetwork, boost::hash<QLNetworkId>> NetworkSamples;

    // An empty range and no samples: the object that decoding fills.
    QLMetricData();
    explicit QLMetricData(const QLRange<unsigned long>& timeRange);
    ~QLMetricData() override;

    // Reads "TimeRange" and the six lists in place: entries whose identifiers
    // the archive lacks stay; a read sample replaces the values of an entry
    // with an equal identifier.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // "TimeRange", then one list element per kind holding a "Sample" per entry.
    void encodeWithArchiver(QLArchiver* archiver) const override;

    // Per sample, in kind order: a banner naming the object, then its values.
    // The time range is not written.
    void getDescription(std::ostream& stream) const;

    const QLRange<unsigned long>& timeRange() const { return timeRange_; }

    // The sample stored for id, added empty when there is none; a sample
    // already present keeps its values. The identifier is interned either way.
    QLMetricSampleSystem& addSystemSample(const QLSystemId& id);
    QLMetricSampleProcess& addProcessSample(const QLProcessId& id);
    QLMetricSampleThread& addThreadSample(const QLThreadId& id);
    QLMetricSampleProcessor& addProcessorSample(const QLProcessorId& id);
    QLMetricSampleDisk& addDiskSample(const QLDiskId& id);
    QLMetricSampleNetwork& addNetworkSample(const QLNetworkId& id);

    // The sample stored for id, or else the kind's one shared empty sample
    // (whose identifier is the kind's invalid one); never adds an entry.
    const QLMetricSampleSystem& sampleForSystem(const QLSystemId& id) const;
    const QLMetricSampleProcess& sampleForProcess(const QLProcessId& id) const;
    const QLMetricSampleThread& sampleForThread(const QLThreadId& id) const;
    const QLMetricSampleProcessor& sampleForProcessor(const QLProcessorId& id) const;
    const QLMetricSampleDisk& sampleForDisk(const QLDiskId& id) const;
    const QLMetricSampleNetwork& sampleForNetwork(const QLNetworkId& id) const;

    // The number of entries removed, 0 or 1.
    std::size_t removeSystemSample(const QLSystemId& id);
    std::size_t removeProcessSample(const QLProcessId& id);
    std::size_t removeThreadSample(const QLThreadId& id);
    std::size_t removeProcessorSample(const QLProcessorId& id);
    std::size_t removeDiskSample(const QLDiskId& id);
    std::size_t removeNetworkSample(const QLNetworkId& id);

    // Every sample of a kind, in the map's own order.
    const SystemSamples& systemSamples() const { return systemSamples_; }
    const ProcessSamples& processSamples() const { return processSamples_; }
    const ThreadSamples& threadSamples() const { return threadSamples_; }
    const ProcessorSamples& processorSamples() const { return processorSamples_; }
    const DiskSamples& diskSamples() const { return diskSamples_; }
    const NetworkSamples& networkSamples() const { return networkSamples_; }

private:
    QLRange<unsigned long> timeRange_;
    SystemSamples systemSamples_;
    ProcessSamples processSamples_;
    ThreadSamples threadSamples_;
    ProcessorSamples processorSamples_;
    DiskSamples diskSamples_;
    NetworkSamples networkSamples_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& stream, const QLMetricData& data);
// Nothing for a null pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& stream, const boost::shared_ptr<QLMetricData>& data);

}  // namespace Quellora

#endif
