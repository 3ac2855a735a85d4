/*
 * Keeps one metric sample per identifier in six maps, for systems, processes, threads, processors,
 * disks and networks, beside a time range. Adding, lookup, printing and archiving run through
 * templates shared by the six kinds, so a public method does little more than pick the map. Adding
 * creates a missing entry, while a lookup never changes a map and falls back on an empty sample.
 * The archive holds the time range and then the six lists, and reading asks for them in the order
 * in which they were written.
 */
#include "QLProfile/QLMetricData.h"

#include <sstream>
#include <string>
#include <utility>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

// Element names in the archive, used for both writing and reading. A changed key no longer matches
// archives written before.
const std::string KeyTimeRange("TimeRange");
const std::string KeySystemSamples("SystemSamples");
const std::string KeyProcessSamples("ProcessSamples");
const std::string KeyThreadSamples("ThreadSamples");
const std::string KeyProcessorSamples("ProcessorSamples");
const std::string KeyDiskSamples("DiskSamples");
const std::string KeyNetworkSamples("NetworkSamples");
const std::string KeySample("Sample");

// The operations below are the same for every kind; Map is the kind's map,
// whose mapped type is the kind's sample.

template <class Map>
typename Map::mapped_type& addSample(Map& map, const typename Map::key_type& id) {
    // Made first so that the identifier is interned on every call, also
    // when its entry exists already.
    typename Map::mapped_type sample(id);
    // An existing entry is returned with the values it has gathered; the sample made above is then
    // simply dropped.
    const auto found = map.find(id);
    if (found != map.end()) return found->second;
    return map.emplace(id, std::move(sample)).first->second;
}

// Const access, so a miss adds no entry. The caller gets a valid reference either way and needs no
// null check.
template <class Map>
const typename Map::mapped_type& sampleFor(const Map& map, const typename Map::key_type& id) {
    const auto found = map.find(id);
    if (found != map.end()) return found->second;
    // One per kind for the whole process, made on the first miss.
    static const typename Map::mapped_type empty;
    return empty;
}

template <class Map>
void describe(const Map& map, std::ostream& stream) {
    for (const auto& entry : map) {
        // A new stream for each entry, so that a title holds just its own identifier and not those
        // of the entries before it.
        std::ostringstream title;
        title << entry.first;
        stream << FormatHeader(title.str(), '-') << entry.second;
    }
}

// Map keys are not written separately: decodeSamples takes each key back from the sample's own
// identifier. An empty map still writes its list element, with nothing in it.
template <class Map>
void encodeSamples(const Map& map, const std::string& listKey, QLArchiver* archiver) {
    archiver->beginElementWithName(listKey);
    for (const auto& entry : map) archiver->encodeObjectForKey(&entry.second, KeySample);
    archiver->endElementWithName(listKey);
}

// Reads the list up to its first child not named "Sample"; leaving the list
// skips the rest. A sample is stored only once read whole, under its own
// identifier, replacing the values of an entry with an equal one.
template <class Map, class Accessor>
void decodeSamples(Map& map, const std::string& listKey, Accessor identifierOf, QLUnarchiver* unarchiver) {
    unarchiver->enterElementWithName(listKey);
    // The loop ends only when the next child is no sample, so it depends on each decode moving
    // past the sample it has read.
    while (unarchiver->hasValueForKey(KeySample)) {
        // Made anew on every pass, so no value of one sample carries over into the next.
        typename Map::mapped_type sample;
        unarchiver->decodeObjectForKey(KeySample, &sample);
        map[(sample.*identifierOf)()] = sample;
    }
    unarchiver->exitElementWithName(listKey);
}

}  // namespace

QLMetricData::QLMetricData() = default;
// Sets the time range only; the six maps start out empty.
QLMetricData::QLMetricData(const QLRange<unsigned long>& timeRange) : timeRange_(timeRange) {}
QLMetricData::~QLMetricData() = default;

// No map is cleared first, so entries whose identifiers the archive doesn't hold stay as they are.
// The member pointer tells the shared template which accessor yields the key, such as systemId for
// a system sample.
void QLMetricData::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    unarchiver->decodeObjectForKey(KeyTimeRange, &timeRange_);
    decodeSamples(systemSamples_, KeySystemSamples, &QLMetricSampleSystem::systemId, unarchiver);
    decodeSamples(processSamples_, KeyProcessSamples, &QLMetricSampleProcess::processId, unarchiver);
    decodeSamples(threadSamples_, KeyThreadSamples, &QLMetricSampleThread::threadId, unarchiver);
    decodeSamples(processorSamples_, KeyProcessorSamples, &QLMetricSampleProcessor::processorId, unarchiver);
    decodeSamples(diskSamples_, KeyDiskSamples, &QLMetricSampleDisk::diskId, unarchiver);
    decodeSamples(networkSamples_, KeyNetworkSamples, &QLMetricSampleNetwork::networkId, unarchiver);
}

void QLMetricData::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(&timeRange_, KeyTimeRange);
    encodeSamples(systemSamples_, KeySystemSamples, archiver);
    encodeSamples(processSamples_, KeyProcessSamples, archiver);
    encodeSamples(threadSamples_, KeyThreadSamples, archiver);
    encodeSamples(processorSamples_, KeyProcessorSamples, archiver);
    encodeSamples(diskSamples_, KeyDiskSamples, archiver);
    encodeSamples(networkSamples_, KeyNetworkSamples, archiver);
}

// Prints the samples kind by kind. The time range is not part of the text.
void QLMetricData::getDescription(std::ostream& stream) const {
    describe(systemSamples_, stream);
    describe(processSamples_, stream);
    describe(threadSamples_, stream);
    describe(processorSamples_, stream);
    describe(diskSamples_, stream);
    describe(networkSamples_, stream);
}

// The reference leads to the stored sample, so what a caller writes through it is what later
// lookups and the archive see. It must not be used once that entry is removed.
QLMetricSampleSystem& QLMetricData::addSystemSample(const QLSystemId& id) { return addSample(systemSamples_, id); }
QLMetricSampleProcess& QLMetricData::addProcessSample(const QLProcessId& id) { return addSample(processSamples_, id); }
QLMetricSampleThread& QLMetricData::addThreadSample(const QLThreadId& id) { return addSample(threadSamples_, id); }
QLMetricSampleProcessor& QLMetricData::addProcessorSample(const QLProcessorId& id) {
    return addSample(processorSamples_, id);
}
QLMetricSampleDisk& QLMetricData::addDiskSample(const QLDiskId& id) { return addSample(diskSamples_, id); }
QLMetricSampleNetwork& QLMetricData::addNetworkSample(const QLNetworkId& id) { return addSample(networkSamples_, id); }

const QLMetricSampleSystem& QLMetricData::sampleForSystem(const QLSystemId& id) const {
    return sampleFor(systemSamples_, id);
}
const QLMetricSampleProcess& QLMetricData::sampleForProcess(const QLProcessId& id) const {
    return sampleFor(processSamples_, id);
}
const QLMetricSampleThread& QLMetricData::sampleForThread(const QLThreadId& id) const {
    return sampleFor(threadSamples_, id);
}
const QLMetricSampleProcessor& QLMetricData::sampleForProcessor(const QLProcessorId& id) const {
    return sampleFor(processorSamples_, id);
}
const QLMetricSampleDisk& QLMetricData::sampleForDisk(const QLDiskId& id) const { return sampleFor(diskSamples_, id); }
const QLMetricSampleNetwork& QLMetricData::sampleForNetwork(const QLNetworkId& id) const {
    return sampleFor(networkSamples_, id);
}

// The result is the number of entries erased: 1 for a stored identifier, 0 for an unknown one,
// which is no error.
std::size_t QLMetricData::removeSystemSample(const QLSystemId& id) { return systemSamples_.erase(id); }
std::size_t QLMetricData::removeProcessSample(const QLProcessId& id) { return processSamples_.erase(id); }
std::size_t QLMetricData::removeThreadSample(const QLThreadId& id) { return threadSamples_.erase(id); }
std::size_t QLMetricData::removeProcessorSample(const QLProcessorId& id) { return processorSamples_.erase(id); }
std::size_t QLMetricData::removeDiskSample(const QLDiskId& id) { return diskSamples_.erase(id); }
std::size_t QLMetricData::removeNetworkSample(const QLNetworkId& id) { return networkSamples_.erase(id); }

std::ostream& operator<<(std::ostream& stream, const QLMetricData& data) {
    data.getDescription(stream);
    return stream;
}

// A null pointer prints nothing and leaves the stream usable for further output.
std::ostream& operator<<(std::ostream& stream, const boost::shared_ptr<QLMetricData>& data) {
    if (data) data->getDescription(stream);
    return stream;
}

}  // namespace Quellora
