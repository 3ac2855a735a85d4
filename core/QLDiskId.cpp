#include "QLCore/QLDiskId.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLUnarchiver.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

namespace {
const std::string KeySysId("SysId");
const std::string KeyName("Name");

QLInternSet<QLDiskId>& diskIds() {
    return QLInternSet<QLDiskId>::instance();
}
QLInternSet<QLDiskId>& diskIdsAtLoad = diskIds();
}  // namespace

QLDiskId::QLDiskId() : system_(&QLSystemId::invalidSystemId()), hash_(0) {}

QLDiskId::QLDiskId(const QLSystemId& system, const std::string& name)
    : system_(&QLSystemId::uniqueSystemId(system)), name_(name), hash_(0) {}

QLDiskId::QLDiskId(const QLDiskId& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      system_(other.system_),
      name_(other.name_),
      hash_(other.hash_.load(std::memory_order_relaxed)) {}

QLDiskId& QLDiskId::operator=(const QLDiskId& other) {
    QLUniqueArchivable::operator=(other);
    system_ = other.system_;
    name_ = other.name_;
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

QLDiskId::~QLDiskId() = default;

bool QLDiskId::isValid() const {
    return !name_.empty() && system_->isValid();
}

std::ostream& QLDiskId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID DISK ID";
    os << "Disk \"" << name_ << "\"; ";
    return system_->getDescription(os);
}

void QLDiskId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(system_, KeySysId);
    archiver->encodeStringForKey(name_, KeyName);
}

void QLDiskId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLSystemId system;
    unarchiver->decodeObjectForKey(KeySysId, &system);
    system_ = &QLSystemId::uniqueSystemId(system);
    unarchiver->decodeStringForKey(KeyName, name_);
}

const QLDiskId& QLDiskId::uniqueDiskId(const QLDiskId& disk) {
    return diskIds().intern(disk);
}

const QLDiskId& QLDiskId::uniqueDiskId(const QLSystemId& system, const std::string& name) {
    return diskIds().internMade([&] { return QLDiskId(system, name); });
}

const QLDiskId& QLDiskId::invalidDiskId() {
    static const QLDiskId& invalid = uniqueDiskId(QLDiskId());
    return invalid;
}

bool operator==(const QLDiskId& a, const QLDiskId& b) {
    if (&a == &b) return true;
    return a.name_ == b.name_ && *a.system_ == *b.system_;
}

bool operator<(const QLDiskId& a, const QLDiskId& b) {
    if (&a == &b) return false;
    const int byName = a.name_.compare(b.name_);
    if (byName != 0) return byName < 0;
    return *a.system_ < *b.system_;
}

std::size_t hash_value(const QLDiskId& disk) {
    uint64_t h = disk.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, hash_value(*disk.system_));
    QLHashCombine(h, QLStringHash(disk.name_));
    disk.hash_.store(h, std::memory_order_relaxed);
    return h;
}

std::ostream& operator<<(std::ostream& os, const QLDiskId& disk) {
    return disk.getDescription(os);
}

}  // namespace Quellora
