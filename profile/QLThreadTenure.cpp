/*
 * Describes one stretch of a thread's run: the context and tick range held by the base classes,
 * plus the reason the stretch ended and a priority. Archiving writes the base part first, then the
 * reason as one letter and the priority as decimal text; decoding reads them back in that order
 * through the matching letter table.
 */
#include "QLProfile/QLThreadTenure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

const std::string kEndReasonKey("EndReason");
const std::string kPriorityKey("Priority");

}  // namespace

// The values before anything is set or decoded: no known end reason, and -1 as the priority.
QLThreadTenure::QLThreadTenure() : endReason_(UNKNOWN), priority_(-1) {}

QLThreadTenure::QLThreadTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                               EndReason reason, int priority)
    : QLAbstractThreadTenure(context, beginTick, endTick), endReason_(reason), priority_(priority) {}

QLThreadTenure::~QLThreadTenure() = default;

void QLThreadTenure::setEndReason(EndReason reason) { endReason_ = reason; }

QLAbstractThreadTenure::EndReason QLThreadTenure::endReason() const { return endReason_; }

void QLThreadTenure::setPriority(int priority) { priority_ = priority; }

int QLThreadTenure::priority() const { return priority_; }

// Must stay the inverse of _endReasonFromChar(): a reason added to one switch needs its letter in
// the other. A reason without a letter, UNKNOWN among them, is written as 'X' and so reads back as
// UNKNOWN.
char QLThreadTenure::_endReasonToChar(EndReason reason) const {
    switch (reason) {
        case PREEMPTED: return 'P';
        case YIELD: return 'Y';
        case SLEEP: return 'S';
        case EXIT: return 'E';
        default: return 'X';
    }
}

QLAbstractThreadTenure::EndReason QLThreadTenure::_endReasonFromChar(char letter) const {
    switch (letter) {
        case 'P': return PREEMPTED;
        case 'Y': return YIELD;
        case 'S': return SLEEP;
        case 'E': return EXIT;
        default: return UNKNOWN;
    }
}

void QLThreadTenure::encodeWithArchiver(QLArchiver* archiver) const {
    QLContextTenure::encodeWithArchiver(archiver);
    archiver->encodeCharacterForKey(_endReasonToChar(endReason_), kEndReasonKey);
    char text[256];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(priority_));
    archiver->encodeCStringForKey(text, kPriorityKey);
}

void QLThreadTenure::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLContextTenure::decodeWithUnarchiver(unarchiver);
    // Zero matches no letter in the table, so it too stands for UNKNOWN.
    char letter = 0;
    unarchiver->decodeCharacterForKey(kEndReasonKey, letter);
    endReason_ = _endReasonFromChar(letter);
    std::string text;
    unarchiver->decodeStringForKey(kPriorityKey, text);
    // Base 0 takes the decimal text written above, sign included: "-1" gives -1. Text without
    // digits gives 0.
    priority_ = static_cast<int>(static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 0)));
}

std::ostream& operator<<(std::ostream& os, const QLThreadTenure& tenure) {
    tenure.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLThreadTenure>& tenure) {
    if (tenure) tenure->getDescription(os);
    return os;
}

}  // namespace Quellora
