/*
 * Names a processor by its index within a parent system, and prints and archives that pair. The
 * static functions return the references that unique() and invalid() supply.
 */
#include "QLCore/QLProcessorId.h"

#include "QLChildIdentifierMembers.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeySysId("SysId");
const std::string KeyIdx("Idx");
}  // namespace

QLProcessorId::QLProcessorId() : index_(-1) {}

QLProcessorId::QLProcessorId(const QLSystemId& system, int index) : QLChildIdentifier(system), index_(index) {}

QLProcessorId::~QLProcessorId() = default;

// Index 0 is valid, and the default of -1 is not. A good index under an invalid system still
// fails.
bool QLProcessorId::isValid() const { return index_ >= 0 && asSystemId().isValid(); }

std::ostream& QLProcessorId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID PROCESSOR ID";
    return describeParent(os << "Processor " << index_);
}

void QLProcessorId::encodeWithArchiver(QLArchiver* archiver) const {
    encodeParent(archiver, KeySysId);
    archiver->encodeIntegerForKey(static_cast<int64_t>(index_), KeyIdx);
}

// Stores the index without checking its range, so a negative one decodes quietly and shows up only
// through isValid(). The keys must stay those of encodeWithArchiver.
void QLProcessorId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    decodeParent(unarchiver, KeySysId);
    unarchiver->decodeIntegerForKey(KeyIdx, index_);
}

const QLProcessorId& QLProcessorId::uniqueProcessorId(const QLProcessorId& processor) { return unique(processor); }

const QLProcessorId& QLProcessorId::uniqueProcessorId(const QLSystemId& system, int index) {
    return unique(QLProcessorId(system, index));
}

const QLProcessorId& QLProcessorId::invalidProcessorId() { return invalid(); }

}  // namespace Quellora
