/*
 * Holds the events of one processor in two forms: a vector that keeps their order, and an index
 * that finds them by id. Adding and decoding fill both, with the same shared events in each.
 * Archiving, printing and access by position go through the vector, so an event's number survives
 * a write and a read.
 */
#include "QLProfile/QLPerfMonEventListLinux.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyProcessor("Processor");
const std::string KeyNumberOfCounters("NumberOfCounters");
const std::string KeyEvents("Events");
const std::string KeyEvent("Event");
// Buckets of a new index; it grows with the list.
const std::size_t IndexBuckets = 11;
}  // namespace

QLPerfMonEventListLinux::QLPerfMonEventListLinux(QLProcessor processor, uint32_t numberOfCounters,
                                                 const std::string& text)
    : processor_(processor), numberOfCounters_(numberOfCounters), index_(IndexBuckets), text_(text) {}

QLPerfMonEventListLinux::~QLPerfMonEventListLinux() = default;

void QLPerfMonEventListLinux::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    std::string text;
    unarchiver->decodeStringForKey(KeyProcessor, text);
    processor_ = ProcessorFromString(text);
    uint64_t counters = 0;
    unarchiver->decodeIntegerForKey(KeyNumberOfCounters, counters);
    numberOfCounters_ = static_cast<uint32_t>(counters);
    // The Event elements lie inside this one, so the loop must run between entering and leaving
    // it.
    unarchiver->enterElementWithName(KeyEvents);
    events_.clear();
    while (unarchiver->hasValueForKey(KeyEvent)) {
        // Declared inside the loop so that each turn starts from an empty pointer and not from the
        // event stored the turn before.
        boost::shared_ptr<QLPerfMonEventLinux> event;
        unarchiver->decodeObjectForKey(KeyEvent, event);
        events_.push_back(event);
    }
    unarchiver->exitElementWithName(KeyEvents);
    // Where two events share an id, the later one is what the index gives, while both keep their
    // places in the vector.
    for (const boost::shared_ptr<QLPerfMonEventLinux>& event : events_) index_[event->id()] = event;
}

void QLPerfMonEventListLinux::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeStringForKey(ProcessorToString(processor_), KeyProcessor);
    archiver->encodeIntegerForKey(static_cast<uint64_t>(numberOfCounters_), KeyNumberOfCounters);
    archiver->beginElementWithName(KeyEvents);
    for (const boost::shared_ptr<QLPerfMonEventLinux>& event : events_)
        archiver->encodeObjectForKey(event.get(), KeyEvent);
    archiver->endElementWithName(KeyEvents);
}

// The event must not be null, as its id is read for the index.
void QLPerfMonEventListLinux::addEvent(const boost::shared_ptr<QLPerfMonEventLinux>& event) {
    events_.push_back(event);
    index_[event->id()] = event;
}

boost::shared_ptr<QLPerfMonEventLinux> QLPerfMonEventListLinux::eventAtIndex(unsigned long index) const {
    // With three events, index 3 already gives an empty pointer, so a caller can count up until it
    // gets one.
    if (index >= events_.size()) return boost::shared_ptr<QLPerfMonEventLinux>();
    return events_[index];
}

boost::shared_ptr<QLPerfMonEventLinux> QLPerfMonEventListLinux::eventWithIdentifier(const QLPerfMonEventId& id) const {
    const Index::const_iterator found = index_.find(id);
    if (found == index_.end()) return boost::shared_ptr<QLPerfMonEventLinux>();
    return found->second;
}

void QLPerfMonEventListLinux::getDescription(std::ostream& os) const {
    os << "Event List for " << ProcessorToPrettyString(processor_) << " - " << numberOfCounters_ << " PMCs - "
       << events_.size() << " Events" << std::endl;
    for (std::size_t i = 0; i < events_.size(); ++i) {
        // The number printed starts at 0 and is the one eventAtIndex takes.
        os << "Event #" << i << std::endl;
        events_[i]->getDescription(os);
        os << std::endl;
    }
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLPerfMonEventListLinux>& list) {
    if (list) list->getDescription(os);
    return os;
}

}  // namespace Quellora
