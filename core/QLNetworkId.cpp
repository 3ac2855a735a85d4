#include "QLCore/QLNetworkId.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLUnarchiver.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

namespace {
const std::string KeySysId("SysId");
const std::string KeyName("Name");

QLInternSet<QLNetworkId>& networkIds() {
    return QLInternSet<QLNetworkId>::instance();
}
QLInternSet<QLNetworkId>& networkIdsAtLoad = networkIds();
}  // namespace

QLNetworkId::QLNetworkId() : system_(&QLSystemId::invalidSystemId()), hash_(0) {}

QLNetworkId::QLNetworkId(const QLSystemId& system, const std::string& name)
    : system_(&QLSystemId::uniqueSystemId(system)), name_(name), hash_(0) {}

QLNetworkId::QLNetworkId(const QLNetworkId& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      system_(other.system_),
      name_(other.name_),
      hash_(other.hash_.load(std::memory_order_relaxed)) {}

QLNetworkId& QLNetworkId::operator=(const QLNetworkId& other) {
    QLUniqueArchivable::operator=(other);
    system_ = other.system_;
    name_ = other.name_;
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

QLNetworkId::~QLNetworkId() = default;

bool QLNetworkId::isValid() const {
    return !name_.empty() && system_->isValid();
}

std::ostream& QLNetworkId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID NETWORK ID";
    os << "Network \"" << name_ << "\"; ";
    return system_->getDescription(os);
}

void QLNetworkId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(system_, KeySysId);
    archiver->encodeStringForKey(name_, KeyName);
}

void QLNetworkId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLSystemId system;
    unarchiver->decodeObjectForKey(KeySysId, &system);
    system_ = &QLSystemId::uniqueSystemId(system);
    unarchiver->decodeStringForKey(KeyName, name_);
}

const QLNetworkId& QLNetworkId::uniqueNetworkId(const QLNetworkId& network) {
    return networkIds().intern(network);
}

const QLNetworkId& QLNetworkId::uniqueNetworkId(const QLSystemId& system, const std::string& name) {
    return networkIds().internMade([&] { return QLNetworkId(system, name); });
}

const QLNetworkId& QLNetworkId::invalidNetworkId() {
    static const QLNetworkId& invalid = uniqueNetworkId(QLNetworkId());
    return invalid;
}

bool operator==(const QLNetworkId& a, const QLNetworkId& b) {
    if (&a == &b) return true;
    return a.name_ == b.name_ && *a.system_ == *b.system_;
}

bool operator<(const QLNetworkId& a, const QLNetworkId& b) {
    if (&a == &b) return false;
    const int byName = a.name_.compare(b.name_);
    if (byName != 0) return byName < 0;
    return *a.system_ < *b.system_;
}

std::size_t hash_value(const QLNetworkId& network) {
    uint64_t h = network.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, hash_value(*network.system_));
    QLHashCombine(h, QLStringHash(network.name_));
    network.hash_.store(h, std::memory_order_relaxed);
    return h;
}

std::ostream& operator<<(std::ostream& os, const QLNetworkId& network) {
    return network.getDescription(os);
}

}  // namespace Quellora
