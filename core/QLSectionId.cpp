#include "QLCore/QLSectionId.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLUnarchiver.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

namespace {
// Holds the section's module id, not a file id.
const std::string KeyFileId("FileId");
const std::string KeyIndex("Index");

QLInternSet<QLSectionId>& sectionIds() {
    return QLInternSet<QLSectionId>::instance();
}
QLInternSet<QLSectionId>& sectionIdsAtLoad = sectionIds();
}  // namespace

QLSectionId::QLSectionId() : module_(&QLModuleId::invalidModuleId()), index_(-1), hash_(0) {}

QLSectionId::QLSectionId(const QLModuleId& module, int index)
    : module_(&QLModuleId::uniqueModuleId(module)), index_(index), hash_(0) {}

QLSectionId::QLSectionId(const QLSectionId& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      module_(other.module_),
      index_(other.index_),
      hash_(other.hash_.load(std::memory_order_relaxed)) {}

QLSectionId& QLSectionId::operator=(const QLSectionId& other) {
    QLUniqueArchivable::operator=(other);
    module_ = other.module_;
    index_ = other.index_;
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

QLSectionId::~QLSectionId() = default;

std::ostream& QLSectionId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID SECTION ID";
    os << "Section # " << index_ << "; ";
    return module_->getDescription(os);
}

void QLSectionId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(module_, KeyFileId);
    archiver->encodeIntegerForKey(static_cast<int64_t>(index_), KeyIndex);
}

void QLSectionId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLModuleId module;
    unarchiver->decodeObjectForKey(KeyFileId, &module);
    module_ = &QLModuleId::uniqueModuleId(module);
    unarchiver->decodeIntegerForKey(KeyIndex, index_);
}

const QLSectionId& QLSectionId::uniqueSectionId(const QLSectionId& section) {
    return sectionIds().intern(section);
}

const QLSectionId& QLSectionId::uniqueSectionId(const QLModuleId& module, int index) {
    return sectionIds().internMade([&] { return QLSectionId(module, index); });
}

const QLSectionId& QLSectionId::invalidSectionId() {
    static const QLSectionId& invalid = uniqueSectionId(QLSectionId());
    return invalid;
}

bool operator==(const QLSectionId& a, const QLSectionId& b) {
    if (&a == &b) return true;
    return a.index_ == b.index_ && *a.module_ == *b.module_;
}

bool operator<(const QLSectionId& a, const QLSectionId& b) {
    if (&a == &b) return false;
    if (a.index_ != b.index_) return a.index_ < b.index_;
    return *a.module_ < *b.module_;
}

std::size_t hash_value(const QLSectionId& section) {
    uint64_t h = section.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, hash_value(*section.module_));
    QLHashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(section.index_)));
    section.hash_.store(h, std::memory_order_relaxed);
    return h;
}

std::ostream& operator<<(std::ostream& os, const QLSectionId& section) {
    return section.getDescription(os);
}

}  // namespace Quellora
