/*
 * Fills the catalogues of system, process, disk and network metrics once, then serves the sampling
 * passes of the base class. A step that takes QLMetricData settles which ids to sample and hands
 * over to the base; the overload that takes a single sample refreshes that object's info reader
 * and lets the active metrics copy from it. The steps share state: statRead_ keeps /proc/stat from
 * being read twice in a pass, and the thread step walks the process ids, so it relies on the
 * process step having filled them. Info readers live in tables keyed by id and outlast the pass.
 */
#include "QLMetricSamplerLinux.h"

#include <algorithm>
#include <exception>
#include <tuple>
#include <utility>

#include "QLCore/Internal/QLProcDirectoryReader.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLSystemId.h"
#include "QLMetricInfoDiskLinux.h"
#include "QLMetricInfoNetworkLinux.h"
#include "QLMetricInfoProcessLinux.h"
#include "QLMetricInfoSystemLinux.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLThread.h"

namespace Quellora {

namespace {

// Reader must derive from the Linux base class that belongs to the catalogue, as sampling casts to
// that base without a check. The key is copied out before the catalogue takes over the object.
template <typename Reader>
void AddReader(QLMetricSampler::MetricInfos& infos) {
    std::unique_ptr<QLMetricInfo> reader(new Reader());
    const std::string id = reader->identifier();
    infos.emplace(id, std::move(reader));
}

// The info reader of one object, made on its first sample and kept between
// passes; refreshed once per pass and dropped when the refresh fails (the
// object has gone). On success every active reader copies its figure.
template <typename Reader, typename Table, typename Id, typename Sample, typename Argument>
bool SampleWithInfo(Table& table, const Id& id, const QLMetricSampler::ActiveMetrics& active, Sample& sample,
                    const Argument& argument) {
    auto found = table.find(id);
    // Built in place from the argument, so the info type need not be copyable or movable.
    if (found == table.end())
        found =
            table.emplace(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple(argument)).first;
    if (!found->second.update()) {
        // With the entry gone, a later sample of the same id starts with a new info reader instead
        // of the failed one.
        table.erase(found);
        return false;
    }
    // The cast is right only if the active list was chosen from the catalogue that matches Reader.
    // With no active metric the refresh still runs and the result is still true.
    for (QLMetricInfo* info : active) static_cast<Reader*>(info)->sample(found->second, sample);
    return true;
}

}  // namespace

// Defines the base class's factory for this platform, so callers get the Linux sampler without
// naming it.
boost::shared_ptr<QLMetricSampler> QLMetricSampler::createMetricSampler() {
    return boost::shared_ptr<QLMetricSampler>(new QLMetricSamplerLinux());
}

// Thread and processor catalogues get no reader here, which is why the sampling methods for those
// two have nothing to copy.
QLMetricSamplerLinux::QLMetricSamplerLinux() {
    AddReader<QLMetricInfoSystemLinux_UserTime>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_NiceUserTime>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_SystemTime>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_IdleTime>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_LoadAvg1Min>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_LoadAvg5Min>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_LoadAvg15Min>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_UsedMemorySize>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_FreeMemorySize>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_UsedSwapSize>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_FreeSwapSize>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_PageInCount>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_PageOutCount>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_ContextSwitchCount>(systemMetricInfos_);
    AddReader<QLMetricInfoSystemLinux_InterruptCount>(systemMetricInfos_);
    AddReader<QLMetricInfoProcessLinux_UserTime>(processMetricInfos_);
    AddReader<QLMetricInfoProcessLinux_SystemTime>(processMetricInfos_);
    AddReader<QLMetricInfoProcessLinux_ThreadCount>(processMetricInfos_);
    AddReader<QLMetricInfoProcessLinux_VirtualSize>(processMetricInfos_);
    AddReader<QLMetricInfoProcessLinux_ResidentSize>(processMetricInfos_);
    AddReader<QLMetricInfoProcessLinux_MajorFaultCount>(processMetricInfos_);
    AddReader<QLMetricInfoProcessLinux_MinorFaultCount>(processMetricInfos_);
    AddReader<QLMetricInfoProcessLinux_ContextSwitchCount>(processMetricInfos_);
    AddReader<QLMetricInfoDiskLinux_DiskReadCount>(diskMetricInfos_);
    AddReader<QLMetricInfoDiskLinux_DiskReadBytes>(diskMetricInfos_);
    AddReader<QLMetricInfoDiskLinux_DiskReadTime>(diskMetricInfos_);
    AddReader<QLMetricInfoDiskLinux_DiskWriteCount>(diskMetricInfos_);
    AddReader<QLMetricInfoDiskLinux_DiskWriteBytes>(diskMetricInfos_);
    AddReader<QLMetricInfoDiskLinux_DiskWriteTime>(diskMetricInfos_);
    AddReader<QLMetricInfoNetworkLinux_NetworkPacketReceiveCount>(networkMetricInfos_);
    AddReader<QLMetricInfoNetworkLinux_NetworkPacketReceiveBytes>(networkMetricInfos_);
    AddReader<QLMetricInfoNetworkLinux_NetworkPacketSendCount>(networkMetricInfos_);
    AddReader<QLMetricInfoNetworkLinux_NetworkPacketSendBytes>(networkMetricInfos_);
}

// The stop belongs in this destructor and not just in the base's: once this body ends, the info
// tables are destroyed and virtual calls no longer reach the overrides of this class.
QLMetricSamplerLinux::~QLMetricSamplerLinux() {
    // No pass may run once the info readers below start to go.
    stop();
}

void QLMetricSamplerLinux::_sample() {
    // Must come before the base call, which runs the steps that test and set the flag.
    statRead_ = false;
    QLMetricSampler::_sample();
}

void QLMetricSamplerLinux::_sampleSystem(const boost::shared_ptr<QLMetricData>& data) {
    const bool updated = systemInfo_.update();
    // Set whatever update returned, so that the process step does not read /proc/stat again in
    // this pass.
    statRead_ = true;
    if (updated) QLMetricSampler::_sampleSystem(data);
}

// Reached after a successful refresh, as the other overload skips the base step when update fails.
// So there is no failure left to report.
bool QLMetricSamplerLinux::_sampleSystem(QLMetricSampleSystem& sample) {
    for (QLMetricInfo* info : activeSystemMetrics_)
        static_cast<QLMetricInfoSystemLinux*>(info)->sample(systemInfo_, sample);
    return true;
}

void QLMetricSamplerLinux::_sampleProcesses(const boost::shared_ptr<QLMetricData>& data) {
    // Each /proc file is read once a pass: /proc/stat only when the system
    // figures did not read it already.
    const uint64_t created = systemInfo_.procStatValues(!statRead_).processCount;
    statRead_ = true;
    // A count of 0 means that nothing was listed yet. Later, with 5000 stored and 5000 read, the
    // old ids stay in use; with 5003 read, /proc is looked at, and if the three were threads of
    // known processes the ids still stay.
    bool enumerate = lastProcessCount_ == 0 || processIdsToSample_.empty();
    if (enumerate)
        _newProcessListed();  // the listing the next pass compares with
    else if (created != lastProcessCount_)
        enumerate = _newProcessListed();
    if (enumerate) {
        // Emptied first, so that processes that have ended do not linger beside the new listing.
        processIdsToSample_.clear();
        QLProcess::getProcessIdsForSystem(QLSystemId::currentSystemId(), processIdsToSample_, true, true, false);
    }
    // Stored even when nothing was listed again, so that tasks already looked into do not cause
    // another walk of /proc in the next pass.
    lastProcessCount_ = created;
    QLMetricSampler::_sampleProcesses(data);
}

// Tells whether /proc shows a pid that the previous look did not, and keeps the new listing for
// the next comparison. After {1, 40, 52}, a look that finds {1, 52, 60} gives true because of 60,
// while {1, 52} gives false: processes that ended do not count.
bool QLMetricSamplerLinux::_newProcessListed() {
    // A walk of /proc's names alone: the registry's refresh reads every
    // process's files besides.
    listing_.clear();
    QLProcDirectoryReader proc("/proc");
    int pid = 0;
    while (proc.nextNumber(pid)) listing_.push_back(pid);
    // std::includes needs both ranges sorted; the listing kept from the last look was sorted here
    // too.
    std::sort(listing_.begin(), listing_.end());
    const bool grown = !std::includes(listedPids_.begin(), listedPids_.end(), listing_.begin(), listing_.end());
    // Swapping instead of copying lets both vectors keep their memory from one look to the next.
    listedPids_.swap(listing_);
    return grown;
}

// The table is keyed by the process id object, while the info reader is built from its native pid.
bool QLMetricSamplerLinux::_sampleProcess(QLMetricSampleProcess& sample) {
    const QLProcessId& id = sample.processId();
    return SampleWithInfo<QLMetricInfoProcessLinux>(taskInfos_, id, activeProcessMetrics_, sample,
                                                    id.nativeIdentifier());
}

// Unlike the process ids, the thread ids are gathered anew on each call, one process at a time,
// and merged into one set.
void QLMetricSamplerLinux::_sampleThreads(const boost::shared_ptr<QLMetricData>& data) {
    threadIdsToSample_.clear();
    for (const QLProcessId& process : processIdsToSample_) {
        QLThread::ThreadIdSet threads;
        QLThread::getThreadIdsForProcess(threads, process, true, true, false);
        threadIdsToSample_.insert(threads.begin(), threads.end());
    }
    QLMetricSampler::_sampleThreads(data);
}

// No thread metric exists in the catalogues above, so the sample is accepted as it is.
bool QLMetricSamplerLinux::_sampleThread(QLMetricSampleThread&) { return true; }

// The id list is left empty on purpose: there are no processor readers to run.
void QLMetricSamplerLinux::_sampleProcessors(const boost::shared_ptr<QLMetricData>& data) {
    processorIdsToSample_.clear();
    QLMetricSampler::_sampleProcessors(data);
}

bool QLMetricSamplerLinux::_sampleProcessor(QLMetricSampleProcessor&) { return true; }

// A failed listing must not end the pass, so the exception stops here and the base step still
// runs, with an empty list.
void QLMetricSamplerLinux::_sampleDisks(const boost::shared_ptr<QLMetricData>& data) {
    try {
        QLDiskInfoLinux::getDiskIds(diskIdsToSample_, false);
    } catch (const std::exception& e) {
        // /sys/block there but not listable: no disk this pass.
        diskIdsToSample_.clear();
        QL_LOG_DEBUG("failed to list disks - " << e.what());
    }
    QLMetricSampler::_sampleDisks(data);
}

// The disk id is both the table key and the argument from which the info reader is built.
bool QLMetricSamplerLinux::_sampleDisk(QLMetricSampleDisk& sample) {
    const QLDiskId& id = sample.diskId();
    return SampleWithInfo<QLMetricInfoDiskLinux>(diskInfos_, id, activeDiskMetrics_, sample, id);
}

void QLMetricSamplerLinux::_sampleNetworks(const boost::shared_ptr<QLMetricData>& data) {
    QLNetworkInfoLinux::getNetworkIds(networkIdsToSample_, false);
    QLMetricSampler::_sampleNetworks(data);
}

bool QLMetricSamplerLinux::_sampleNetwork(QLMetricSampleNetwork& sample) {
    const QLNetworkId& id = sample.networkId();
    return SampleWithInfo<QLMetricInfoNetworkLinux>(networkInfos_, id, activeNetworkMetrics_, sample, id);
}

}  // namespace Quellora
