/*
 * Identifies a section by its parent module and an index, building on the shared child identifier
 * code for the parent, validity and unique instances. Encoding and decoding handle the parent
 * first and the index second, under the same keys.
 */
#include "QLCore/QLSectionId.h"

#include "QLChildIdentifierMembers.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
// Holds the section's module id, not a file id.
const std::string KeyFileId("FileId");
// Archive keys are part of the stored format; changing one stops earlier archives from being read.
const std::string KeyIndex("Index");
}  // namespace

QLSectionId::QLSectionId() : index_(-1) {}

QLSectionId::QLSectionId(const QLModuleId& module, int index) : QLChildIdentifier(module), index_(index) {}

QLSectionId::~QLSectionId() = default;

std::ostream& QLSectionId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID SECTION ID";
    return describeParent(os << "Section # " << index_);
}

void QLSectionId::encodeWithArchiver(QLArchiver* archiver) const {
    encodeParent(archiver, KeyFileId);
    archiver->encodeIntegerForKey(static_cast<int64_t>(index_), KeyIndex);
}

void QLSectionId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    decodeParent(unarchiver, KeyFileId);
    unarchiver->decodeIntegerForKey(KeyIndex, index_);
}

const QLSectionId& QLSectionId::uniqueSectionId(const QLSectionId& section) { return unique(section); }

const QLSectionId& QLSectionId::uniqueSectionId(const QLModuleId& module, int index) {
    // The id built here dies with this statement, so the returned reference has to be to the
    // instance unique keeps.
    return unique(QLSectionId(module, index));
}

const QLSectionId& QLSectionId::invalidSectionId() { return invalid(); }

}  // namespace Quellora
