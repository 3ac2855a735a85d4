/*
 * Names a performance counter event by a string identifier and carries a display name and a group
 * for printing and archiving. Equality, order and hash read the identifier alone, so they agree
 * with one another, and two events that differ just in name or group count as one key in a set or
 * map. The built-in events are constants made during static initialization.
 */
#include "QLProfile/QLPerfMonEventId.h"

#include <cstdint>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyIdentifier("Identifier");
const std::string KeyName("Name");
const std::string KeyGroup("Group");
}  // namespace

const QLPerfMonEventId QLPerfMonEventId::EVENT_ID_NULL;
const QLPerfMonEventId QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS("cpu.branch_instructions",
                                                                          "Branch Instructions", "Built-In");
const QLPerfMonEventId QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS("cpu.branch_mispredicts", "Branch Mispredicts",
                                                                         "Built-In");
const QLPerfMonEventId QLPerfMonEventId::EVENT_ID_CPU_CYCLES("cpu.cycles", "Cycles", "Built-In");
const QLPerfMonEventId QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED("cpu.instructions_completed",
                                                                             "Instructions Completed", "Built-In");
const QLPerfMonEventId QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES("cpu.last_level_cache_misses",
                                                                              "Last Level Cache Misses", "Built-In");

QLPerfMonEventId::QLPerfMonEventId() = default;

QLPerfMonEventId::QLPerfMonEventId(const std::string& identifier, const std::string& name, const std::string& group)
    : identifier_(identifier), name_(name), group_(group) {}

QLPerfMonEventId::~QLPerfMonEventId() = default;

// Reads the keys in the order encodeWithArchiver writes them, so a field added to one belongs at
// the same place in the other.
void QLPerfMonEventId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    unarchiver->decodeStringForKey(KeyIdentifier, identifier_);
    unarchiver->decodeStringForKey(KeyName, name_);
    unarchiver->decodeStringForKey(KeyGroup, group_);
}

void QLPerfMonEventId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeStringForKey(identifier_, KeyIdentifier);
    archiver->encodeStringForKey(name_, KeyName);
    archiver->encodeStringForKey(group_, KeyGroup);
}

// Gives "Built-In:Cycles [cpu.cycles]" for the cycle counter; with no group the prefix and its
// colon are left out, giving "Cycles [cpu.cycles]".
void QLPerfMonEventId::getDescription(std::ostream& os) const {
    if (!group_.empty()) os << group_ << ':';
    os << name_ << " [" << identifier_ << ']';
}

bool operator==(const QLPerfMonEventId& a, const QLPerfMonEventId& b) { return a.identifier() == b.identifier(); }

bool operator<(const QLPerfMonEventId& a, const QLPerfMonEventId& b) {
    // std::string compares through char_traits<char>::compare, which orders
    // bytes as unsigned char.
    return a.identifier().compare(b.identifier()) < 0;
}

// Takes in the identifier alone, as operator== does: mixing in the name or group would give equal
// events different hashes and break look-ups in hashed containers.
std::size_t hash_value(const QLPerfMonEventId& id) {
    uint64_t seed = 0;
    QLHashCombine(seed, QLStringHash(id.identifier()));
    return static_cast<std::size_t>(seed);
}

std::ostream& operator<<(std::ostream& os, const QLPerfMonEventId& id) {
    id.getDescription(os);
    return os;
}

}  // namespace Quellora
