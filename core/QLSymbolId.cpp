#include "QLCore/QLSymbolId.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLUnarchiver.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

namespace {
const std::string KeySectId("SectId");
const std::string KeyOffset("Offset");

QLInternSet<QLSymbolId>& symbolIds() {
    return QLInternSet<QLSymbolId>::instance();
}
QLInternSet<QLSymbolId>& symbolIdsAtLoad = symbolIds();
}  // namespace

QLSymbolId::QLSymbolId() : section_(&QLSectionId::invalidSectionId()), offset_(0), hash_(0) {}

QLSymbolId::QLSymbolId(const QLSectionId& section, const int& offset)
    : section_(&QLSectionId::uniqueSectionId(section)), offset_(offset), hash_(0) {}

QLSymbolId::QLSymbolId(const QLSymbolId& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      section_(other.section_),
      offset_(other.offset_),
      hash_(other.hash_.load(std::memory_order_relaxed)) {}

QLSymbolId& QLSymbolId::operator=(const QLSymbolId& other) {
    QLUniqueArchivable::operator=(other);
    section_ = other.section_;
    offset_ = other.offset_;
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

QLSymbolId::~QLSymbolId() = default;

std::ostream& QLSymbolId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID SYMBOL ID";
    os << "Symbol @ " << offset_ << "; ";
    return section_->getDescription(os);
}

void QLSymbolId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(section_, KeySectId);
    archiver->encodeIntegerForKey(static_cast<int64_t>(offset_), KeyOffset);
}

void QLSymbolId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLSectionId section;
    unarchiver->decodeObjectForKey(KeySectId, &section);
    section_ = &QLSectionId::uniqueSectionId(section);
    unarchiver->decodeIntegerForKey(KeyOffset, offset_);
}

const QLSymbolId& QLSymbolId::uniqueSymbolId(const QLSymbolId& symbol) {
    return symbolIds().intern(symbol);
}

const QLSymbolId& QLSymbolId::uniqueSymbolId(const QLSectionId& section, const int& offset) {
    return symbolIds().internMade([&] { return QLSymbolId(section, offset); });
}

const QLSymbolId& QLSymbolId::invalidSymbolId() {
    static const QLSymbolId& invalid = uniqueSymbolId(QLSymbolId());
    return invalid;
}

bool operator==(const QLSymbolId& a, const QLSymbolId& b) {
    if (&a == &b) return true;
    return a.offset_ == b.offset_ && *a.section_ == *b.section_;
}

bool operator<(const QLSymbolId& a, const QLSymbolId& b) {
    if (&a == &b) return false;
    if (a.offset_ != b.offset_) return a.offset_ < b.offset_;
    return *a.section_ < *b.section_;
}

std::size_t hash_value(const QLSymbolId& symbol) {
    uint64_t h = symbol.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, hash_value(*symbol.section_));
    QLHashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(symbol.offset_)));
    symbol.hash_.store(h, std::memory_order_relaxed);
    return h;
}

std::ostream& operator<<(std::ostream& os, const QLSymbolId& symbol) {
    return symbol.getDescription(os);
}

}  // namespace Quellora
