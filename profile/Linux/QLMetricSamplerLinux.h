// The metric sampler of Linux: its catalogues hold the Linux metric readers,
// each pass lists the running processes, block devices and network
// interfaces, refreshes one /proc or /sys info reader per sampled object and
// lets the active readers copy their figures into the object's sample.
#ifndef QLPROFILE_QLMETRICSAMPLERLINUX_H
#define QLPROFILE_QLMETRICSAMPLERLINUX_H

#include <cstdint>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/unordered_map.hpp>

#include "QLCore/QLDiskInfoLinux.h"
#include "QLCore/QLNetworkInfoLinux.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLProfile/QLMetricSampler.h"

namespace Quellora {

class QLMetricSamplerLinux : public QLMetricSampler {
public:
    QLMetricSamplerLinux();
    // Stops sampling before the info readers go.
    ~QLMetricSamplerLinux() override;

protected:
    void _sample() override;

    // Refresh the system figures, then sample when all four files were read.
    void _sampleSystem(const boost::shared_ptr<QLMetricData>& data) override;
    // Lists the running processes again only when a task was created since
    // the last listing (or none is left to sample).
    void _sampleProcesses(const boost::shared_ptr<QLMetricData>& data) override;
    void _sampleThreads(const boost::shared_ptr<QLMetricData>& data) override;
    void _sampleProcessors(const boost::shared_ptr<QLMetricData>& data) override;
    void _sampleDisks(const boost::shared_ptr<QLMetricData>& data) override;
    void _sampleNetworks(const boost::shared_ptr<QLMetricData>& data) override;

    bool _sampleSystem(QLMetricSampleSystem& sample) override;
    bool _sampleProcess(QLMetricSampleProcess& sample) override;
    bool _sampleThread(QLMetricSampleThread& sample) override;
    bool _sampleProcessor(QLMetricSampleProcessor& sample) override;
    bool _sampleDisk(QLMetricSampleDisk& sample) override;
    bool _sampleNetwork(QLMetricSampleNetwork& sample) override;

    // Used only within passes, under the sampler lock.
    QLSystemInfoLinux systemInfo_;
    boost::unordered_map<QLProcessId, QLTaskInfoLinux> taskInfos_;
    boost::unordered_map<QLDiskId, QLDiskInfoLinux> diskInfos_;
    boost::unordered_map<QLNetworkId, QLNetworkInfoLinux> networkInfos_;
    // The kernel's count of created tasks at the last listing; 0 before it.
    uint64_t lastProcessCount_ = 0;
    // Whether this pass has read /proc/stat already (the system figures).
    bool statRead_ = false;
    // The pids /proc listed at the last look, sorted, and the buffer of the
    // next look: a count of created tasks that moved with no new pid in
    // /proc (threads made, processes come and gone) leaves the registry
    // alone.
    std::vector<int> listedPids_;
    std::vector<int> listing_;
    bool _newProcessListed();
};

}  // namespace Quellora

#endif
