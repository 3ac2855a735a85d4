/*
 * Holds the settings of an event profile: a processor, a trigger event with its count, and a set
 * of counter events. The setters change these values without checking them against the processor,
 * and the archiver pair stores and reloads them on top of the base config's own data. Encoding and
 * decoding use the same keys in the same order, so a change to one side needs its match in the
 * other. Equality and the text output look at these settings alone, not at the base config's name
 * or description.
 */
#include "QLProfile/QLEventProfileConfig.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyProcessor("Processor");
const std::string KeyTriggerEventId("TriggerEventId");
const std::string KeyTriggerCount("TriggerCount");
const std::string KeyCounterEventIds("CounterEventIds");
const std::string KeyEventId("EventId");
// Room for a few counter events before the set grows.
const std::size_t CounterBuckets = 11;
}  // namespace

QLEventProfileConfig::QLEventProfileConfig() : QLEventProfileConfig(QLProcessor_UNKNOWN) {}

QLEventProfileConfig::QLEventProfileConfig(QLProcessor processor)
    : QLConfig("Event Profile Config", std::string()),
      processor(processor),
      triggerCount(0),
      counterEvents(CounterBuckets) {}

// Copies the settings by value, so later changes to either config leave the other alone. The
// pointer is read without a check and must not be null.
QLEventProfileConfig::QLEventProfileConfig(const boost::shared_ptr<QLEventProfileConfig>& other)
    : QLConfig(other->name(), other->description()),
      processor(other->processor),
      triggerEvent(other->triggerEvent),
      triggerCount(other->triggerCount),
      counterEvents(other->counterEvents) {}

QLEventProfileConfig::~QLEventProfileConfig() = default;

void QLEventProfileConfig::encodeWithArchiver(QLArchiver* archiver) const {
    QLConfig::encodeWithArchiver(archiver);
    // The processor is stored as text, which decoding turns back with ProcessorFromString; the two
    // conversions must stay in step for older archives to load.
    archiver->encodeStringForKey(ProcessorToString(processor), KeyProcessor);
    archiver->encodeObjectForKey(&triggerEvent, KeyTriggerEventId);
    archiver->encodeIntegerForKey(triggerCount, KeyTriggerCount);
    archiver->beginElementWithName(KeyCounterEventIds);
    // Every counter event is written under the same key inside the enclosing element, so no count
    // is stored; two events give two entries named alike.
    for (const QLPerfMonEventId& event : counterEvents) archiver->encodeObjectForKey(&event, KeyEventId);
    archiver->endElementWithName(KeyCounterEventIds);
}

void QLEventProfileConfig::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLConfig::decodeWithUnarchiver(unarchiver);
    std::string text;
    unarchiver->decodeStringForKey(KeyProcessor, text);
    processor = ProcessorFromString(text);
    // The plain object reading: identity attributes on an id are ignored.
    unarchiver->decodeObjectForKey(KeyTriggerEventId, static_cast<QLUnarchivable*>(&triggerEvent));
    unarchiver->decodeIntegerForKey(KeyTriggerCount, triggerCount);
    unarchiver->enterElementWithName(KeyCounterEventIds);
    // The number of entries is not known beforehand, so reading goes on until no further one is
    // found. This relies on each decode moving past the entry it read.
    while (unarchiver->hasValueForKey(KeyEventId)) {
        QLPerfMonEventId event;
        unarchiver->decodeObjectForKey(KeyEventId, static_cast<QLUnarchivable*>(&event));
        counterEvents.insert(event);
    }
    unarchiver->exitElementWithName(KeyCounterEventIds);
}

int QLEventProfileConfig::getCurrentMajorVersion() const { return 0; }

int QLEventProfileConfig::getCurrentMinorVersion() const { return 1; }

bool QLEventProfileConfig::setTriggerCount(uint64_t count) {
    triggerCount = count;
    return true;
}

bool QLEventProfileConfig::setTriggerEvent(const QLPerfMonEventId& event, uint64_t count) {
    triggerEvent = event;
    triggerCount = count;
    return true;
}

bool QLEventProfileConfig::addCounterEvent(const QLPerfMonEventId& event) {
    // Adding an event that is already in the set changes nothing, and the result is true all the
    // same.
    counterEvents.insert(event);
    return true;
}

bool QLEventProfileConfig::removeCounterEvent(const QLPerfMonEventId& event) {
    counterEvents.erase(event);
    return false;
}

void QLEventProfileConfig::getDescription(std::ostream& os) const {
    os << "cpu: " << ProcessorToPrettyString(processor) << " triggerEvent: " << triggerEvent
       << " triggerCount: " << triggerCount;
    for (const QLPerfMonEventId& event : counterEvents) os << " counterEvent: " << event;
}

bool operator==(const QLEventProfileConfig& a, const QLEventProfileConfig& b) {
    if (a.processor != b.processor || a.triggerEvent != b.triggerEvent || a.triggerCount != b.triggerCount ||
        a.counterEvents.size() != b.counterEvents.size())
        return false;
    // With the sizes already equal and no duplicates in a set, one direction of lookup is enough:
    // {A, B} equals {B, A}, while {A, B} against {A, C} fails at B.
    for (const QLPerfMonEventId& event : a.counterEvents)
        if (b.counterEvents.find(event) == b.counterEvents.end()) return false;
    return true;
}

std::ostream& operator<<(std::ostream& os, const QLEventProfileConfig& config) {
    config.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLEventProfileConfig>& config) {
    // A null pointer prints nothing, and the stream stays usable for chaining.
    if (config) config->getDescription(os);
    return os;
}

}  // namespace Quellora
