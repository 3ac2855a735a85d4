/*
 * Holds what a metric sampler should measure: an interval, a window and one set of metric ids per
 * kind. The kind number indexes the id sets, the archive keys and the headings alike, so the three
 * must keep one order. Encoding and decoding use the same keys and must change together. Values
 * are stored unchecked here; the sampler's setConfig judges them.
 */
#include "QLProfile/QLMetricSamplerConfig.h"

#include <cstdlib>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

const std::string ConfigName("Metric Sampling Config");
const std::string KeyInterval("Interval");
const std::string KeyWindow("Window");
const std::string KeyMetricId("MetricId");
// In kind order.
const std::string ListKeys[] = {"SystemMetricIds",    "ProcessMetricIds", "ThreadMetricIds",
                                "ProcessorMetricIds", "DiskMetricIds",    "NetworkMetricIds"};
const char* const Headings[] = {"system metrics:",    "process metrics:", "thread metrics:",
                                "processor metrics:", "disk metrics:",    "network metrics:"};
const std::size_t InitialBuckets = 11;

// Text that is no number gives 0, and "1.5x" gives 1.5, as strtod reads the longest valid start.
double numberFromText(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

QLMetricSamplerConfig::QLMetricSamplerConfig(double interval, double window)
    : QLConfig(ConfigName, std::string()), interval_(interval), window_(window) {
    for (MetricIds& ids : ids_) ids.rehash(InitialBuckets);
}

// Copies the id sets too, so the two objects can then change apart. other must not be null.
QLMetricSamplerConfig::QLMetricSamplerConfig(const boost::shared_ptr<QLMetricSamplerConfig>& other)
    : QLConfig(other->name(), other->description()), interval_(other->interval_), window_(other->window_) {
    for (int kind = 0; kind < KindCount; ++kind) ids_[kind] = other->ids_[kind];
}

QLMetricSamplerConfig::~QLMetricSamplerConfig() = default;

int QLMetricSamplerConfig::getCurrentMajorVersion() const { return 0; }
int QLMetricSamplerConfig::getCurrentMinorVersion() const { return 1; }

void QLMetricSamplerConfig::encodeWithArchiver(QLArchiver* archiver) const {
    QLConfig::encodeWithArchiver(archiver);
    archiver->encodeFloatForKey(interval_, KeyInterval);
    archiver->encodeFloatForKey(window_, KeyWindow);
    // An element is written for each kind, even one without ids.
    for (int kind = 0; kind < KindCount; ++kind) {
        archiver->beginElementWithName(ListKeys[kind]);
        for (const std::string& id : ids_[kind]) archiver->encodeStringForKey(id, KeyMetricId);
        archiver->endElementWithName(ListKeys[kind]);
    }
}

void QLMetricSamplerConfig::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLConfig::decodeWithUnarchiver(unarchiver);
    std::string text;
    unarchiver->decodeStringForKey(KeyInterval, text);
    interval_ = numberFromText(text);
    unarchiver->decodeStringForKey(KeyWindow, text);
    window_ = numberFromText(text);
    for (int kind = 0; kind < KindCount; ++kind) {
        // A list that is absent is passed over, so its ids stay as they were.
        if (!unarchiver->hasValueForKey(ListKeys[kind])) continue;
        unarchiver->enterElementWithName(ListKeys[kind]);
        // Relies on each decode using up one value; otherwise hasValueForKey would stay true and
        // the loop would not end.
        while (unarchiver->hasValueForKey(KeyMetricId)) {
            unarchiver->decodeStringForKey(KeyMetricId, text);
            ids_[kind].insert(text);
        }
        unarchiver->exitElementWithName(ListKeys[kind]);
    }
}

void QLMetricSamplerConfig::_getDescription(std::ostream& stream) const {
    stream << "interval: " << FormatTimeSeconds(interval_) << std::endl;
    stream << "window: " << FormatTimeSeconds(window_) << std::endl;
    for (int kind = 0; kind < KindCount; ++kind) {
        stream << Headings[kind];
        for (const std::string& id : ids_[kind]) stream << " " << id;
        stream << std::endl;
    }
}

// Compares the interval, window and ids but not the name or description. Equal sizes plus each id
// found on the other side mean equal sets, whatever the order: {a, b} and {a, c} agree in size,
// but b is missing.
bool QLMetricSamplerConfig::operator==(const QLMetricSamplerConfig& other) const {
    // == on doubles is false for unordered values, so a NaN differs from
    // everything, itself included.
    if (!(interval_ == other.interval_) || !(window_ == other.window_)) return false;
    for (int kind = 0; kind < KindCount; ++kind) {
        if (ids_[kind].size() != other.ids_[kind].size()) return false;
        for (const std::string& id : ids_[kind])
            if (other.ids_[kind].find(id) == other.ids_[kind].end()) return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& stream, const QLMetricSamplerConfig& config) {
    config._getDescription(stream);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const boost::shared_ptr<QLMetricSamplerConfig>& config) {
    // A null pointer prints nothing, so it can be streamed as it is.
    if (config) config->_getDescription(stream);
    return stream;
}

}  // namespace Quellora
