/*
 * Holds the sampling interval of a time profile on top of the name and description kept by
 * QLConfig. Archiving and decoding both let the base class go first and then handle the interval.
 */
#include "QLProfile/QLTimeProfileConfig.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyInterval("Interval");
const std::string KeyIntervalRandomization("IntervalRandomization");
}  // namespace

QLTimeProfileConfig::QLTimeProfileConfig(double interval)
    : QLConfig("Time Profile Config", std::string()), interval(interval) {}

// Copies name, description and interval out of the other configuration. The pointer is followed at
// once, so it must not be null.
QLTimeProfileConfig::QLTimeProfileConfig(const boost::shared_ptr<QLTimeProfileConfig>& other)
    : QLConfig(other->name(), other->description()), interval(other->interval) {}

QLTimeProfileConfig::~QLTimeProfileConfig() = default;

void QLTimeProfileConfig::encodeWithArchiver(QLArchiver* archiver) const {
    QLConfig::encodeWithArchiver(archiver);
    archiver->encodeFloatForKey(interval, KeyInterval);
}

void QLTimeProfileConfig::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLConfig::decodeWithUnarchiver(unarchiver);
    unarchiver->decodeFloatForKey(KeyInterval, interval);
    // encodeWithArchiver() does not write this element; where an archive has one, it is stepped
    // over and its value dropped.
    if (unarchiver->hasValueForKey(KeyIntervalRandomization)) unarchiver->skipElementWithName(KeyIntervalRandomization);
}

int QLTimeProfileConfig::getCurrentMajorVersion() const { return 0; }

int QLTimeProfileConfig::getCurrentMinorVersion() const { return 1; }

void QLTimeProfileConfig::_getDescription(std::ostream& os) const { os << "interval: " << interval; }

// Compares the interval alone, as an exact double: two configurations with different names are
// equal when their intervals are.
bool operator==(const QLTimeProfileConfig& a, const QLTimeProfileConfig& b) { return a.interval == b.interval; }

std::ostream& operator<<(std::ostream& os, const QLTimeProfileConfig& config) {
    config._getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLTimeProfileConfig>& config) {
    if (config) config->_getDescription(os);
    return os;
}

}  // namespace Quellora
