/*
 * Writes one counter event to an archive, reads it back, prints it on one line and compares it
 * with another. Encoding and decoding share the key names above them, so a document written by one
 * can be read by the other. The four selects travel as 64-bit integers and are cut to 32 bits on
 * reading. Two of the counts may be missing from a document, and decoding settles what stands in
 * for them.
 */
#include "QLProfile/QLPerfMonEventLinux.h"

#include <cstdio>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyIdentifier("Identifier");
const std::string KeyCounterSelect("CounterSelect");
const std::string KeyEventSelect("EventSelect");
const std::string KeyMuxSelect("MuxSelect");
const std::string KeyUnitMaskSelect("UnitMaskSelect");
const std::string KeyMinCount("MinCount");
const std::string KeyMinCountCallStack("MinCountCallStack");
const std::string KeyMaxCount("MaxCount");

// A select value of a document keeps its low 32 bits.
uint32_t decodeSelect(QLUnarchiver* unarchiver, const std::string& key) {
    uint64_t value = 0;
    unarchiver->decodeIntegerForKey(key, value);
    // The cast drops the upper half: 0x1000000c0 is kept as 0xc0.
    return static_cast<uint32_t>(value);
}
}  // namespace

// The pointer is not empty, it holds a default-built event. The stream operator below therefore
// prints its fields, where an empty pointer prints nothing.
const boost::shared_ptr<QLPerfMonEventLinux> QLPerfMonEventLinux::NULL_EVENT(new QLPerfMonEventLinux());

QLPerfMonEventLinux::QLPerfMonEventLinux(const QLPerfMonEventId& id, uint32_t counterSelect, uint32_t eventSelect,
                                         uint32_t muxSelect, uint32_t unitMaskSelect, uint64_t minCount,
                                         uint64_t minCountCallStack, uint64_t maxCount)
    : id_(id),
      counterSelect_(counterSelect),
      eventSelect_(eventSelect),
      muxSelect_(muxSelect),
      unitMaskSelect_(unitMaskSelect),
      minCount_(minCount),
      minCountCallStack_(minCountCallStack),
      maxCount_(maxCount) {}

QLPerfMonEventLinux::~QLPerfMonEventLinux() = default;

void QLPerfMonEventLinux::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(&id_, KeyIdentifier);
    // Every number in hexadecimal, the selects too (not as 32-bit values).
    archiver->encodeIntegerForKey(static_cast<uint64_t>(counterSelect_), KeyCounterSelect);
    archiver->encodeIntegerForKey(static_cast<uint64_t>(eventSelect_), KeyEventSelect);
    archiver->encodeIntegerForKey(static_cast<uint64_t>(muxSelect_), KeyMuxSelect);
    archiver->encodeIntegerForKey(static_cast<uint64_t>(unitMaskSelect_), KeyUnitMaskSelect);
    archiver->encodeIntegerForKey(minCount_, KeyMinCount);
    archiver->encodeIntegerForKey(minCountCallStack_, KeyMinCountCallStack);
    archiver->encodeIntegerForKey(maxCount_, KeyMaxCount);
}

void QLPerfMonEventLinux::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // The plain object reading: identity attributes on the id are ignored.
    unarchiver->decodeObjectForKey(KeyIdentifier, static_cast<QLUnarchivable*>(&id_));
    counterSelect_ = decodeSelect(unarchiver, KeyCounterSelect);
    eventSelect_ = decodeSelect(unarchiver, KeyEventSelect);
    muxSelect_ = decodeSelect(unarchiver, KeyMuxSelect);
    unitMaskSelect_ = decodeSelect(unarchiver, KeyUnitMaskSelect);
    // Read before the call-stack minimum, which falls back on this value: a document with a
    // MinCount of 100000 and no MinCountCallStack gives 100000 for both.
    unarchiver->decodeIntegerForKey(KeyMinCount, minCount_);
    if (unarchiver->hasValueForKey(KeyMinCountCallStack))
        unarchiver->decodeIntegerForKey(KeyMinCountCallStack, minCountCallStack_);
    else
        minCountCallStack_ = minCount_;
    // Lists of older drivers end an event before its maximum.
    if (unarchiver->hasValueForKey(KeyMaxCount)) unarchiver->decodeIntegerForKey(KeyMaxCount, maxCount_);
}

void QLPerfMonEventLinux::getDescription(std::ostream& os) const {
    // Each select takes 11 characters with its prefix and colon, so the four take 44 and the
    // terminator makes 45 of the 64.
    char selects[64];
    std::snprintf(selects, sizeof selects, "0x%08x:0x%08x:0x%08x:0x%08x:", counterSelect_, eventSelect_, muxSelect_,
                  unitMaskSelect_);
    os << id_ << " - " << selects << minCount_ << ':' << minCountCallStack_ << ':' << maxCount_;
}

// Equality takes in the counts as well as the id and the selects: two events with one id but
// different minimum counts are not equal, although a list's index would hold them under the same
// key.
bool operator==(const QLPerfMonEventLinux& a, const QLPerfMonEventLinux& b) {
    return a.id() == b.id() && a.counterSelect() == b.counterSelect() && a.eventSelect() == b.eventSelect() &&
           a.muxSelect() == b.muxSelect() && a.unitMaskSelect() == b.unitMaskSelect() && a.minCount() == b.minCount() &&
           a.minCountCallStack() == b.minCountCallStack() && a.maxCount() == b.maxCount();
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLPerfMonEventLinux>& event) {
    // An empty pointer leaves the stream untouched.
    if (event) event->getDescription(os);
    return os;
}

}  // namespace Quellora
