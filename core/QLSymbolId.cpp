/*
 * Identifies a symbol by its parent section and an offset, with the shared child identifier code
 * handling the parent, validity and unique instances. The archive holds the section first and then
 * the offset, and decoding reads them in that order.
 */
#include "QLCore/QLSymbolId.h"

#include "QLChildIdentifierMembers.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeySectId("SectId");
const std::string KeyOffset("Offset");
}  // namespace

// Offset 0 can also be given to the other constructor, so the offset alone does not mark an id as
// invalid.
QLSymbolId::QLSymbolId() : offset_(0) {}

QLSymbolId::QLSymbolId(const QLSectionId& section, const int& offset) : QLChildIdentifier(section), offset_(offset) {}

QLSymbolId::~QLSymbolId() = default;

std::ostream& QLSymbolId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID SYMBOL ID";
    // The offset is printed before the parent's part, in the stream's current number base: offset
    // 64 normally starts the text with "Symbol @ 64".
    return describeParent(os << "Symbol @ " << offset_);
}

void QLSymbolId::encodeWithArchiver(QLArchiver* archiver) const {
    encodeParent(archiver, KeySectId);
    // The offset is widened to 64 bits for the archive but read back into the int member.
    archiver->encodeIntegerForKey(static_cast<int64_t>(offset_), KeyOffset);
}

void QLSymbolId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    decodeParent(unarchiver, KeySectId);
    unarchiver->decodeIntegerForKey(KeyOffset, offset_);
}

const QLSymbolId& QLSymbolId::uniqueSymbolId(const QLSymbolId& symbol) { return unique(symbol); }

const QLSymbolId& QLSymbolId::uniqueSymbolId(const QLSectionId& section, const int& offset) {
    return unique(QLSymbolId(section, offset));
}

const QLSymbolId& QLSymbolId::invalidSymbolId() { return invalid(); }

void QLSymbolId::reserveUniqueSymbolIds(std::size_t count) { reserveUnique(count); }

}  // namespace Quellora
