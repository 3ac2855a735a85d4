#include "QLCore/QLProcessorId.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLUnarchiver.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

namespace {
const std::string KeySysId("SysId");
const std::string KeyIdx("Idx");

QLInternSet<QLProcessorId>& processorIds() {
    return QLInternSet<QLProcessorId>::instance();
}
QLInternSet<QLProcessorId>& processorIdsAtLoad = processorIds();
}  // namespace

QLProcessorId::QLProcessorId() : system_(&QLSystemId::invalidSystemId()), index_(-1), hash_(0) {}

QLProcessorId::QLProcessorId(const QLSystemId& system, int index)
    : system_(&QLSystemId::uniqueSystemId(system)), index_(index), hash_(0) {}

QLProcessorId::QLProcessorId(const QLProcessorId& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      system_(other.system_),
      index_(other.index_),
      hash_(other.hash_.load(std::memory_order_relaxed)) {}

QLProcessorId& QLProcessorId::operator=(const QLProcessorId& other) {
    QLUniqueArchivable::operator=(other);
    system_ = other.system_;
    index_ = other.index_;
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

QLProcessorId::~QLProcessorId() = default;

bool QLProcessorId::isValid() const {
    return index_ >= 0 && system_->isValid();
}

std::ostream& QLProcessorId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID PROCESSOR ID";
    os << "Processor " << index_ << "; ";
    return system_->getDescription(os);
}

void QLProcessorId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(system_, KeySysId);
    archiver->encodeIntegerForKey(static_cast<int64_t>(index_), KeyIdx);
}

void QLProcessorId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLSystemId system;
    unarchiver->decodeObjectForKey(KeySysId, &system);
    system_ = &QLSystemId::uniqueSystemId(system);
    unarchiver->decodeIntegerForKey(KeyIdx, index_);
}

const QLProcessorId& QLProcessorId::uniqueProcessorId(const QLProcessorId& processor) {
    return processorIds().intern(processor);
}

const QLProcessorId& QLProcessorId::uniqueProcessorId(const QLSystemId& system, int index) {
    return processorIds().internMade([&] { return QLProcessorId(system, index); });
}

const QLProcessorId& QLProcessorId::invalidProcessorId() {
    static const QLProcessorId& invalid = uniqueProcessorId(QLProcessorId());
    return invalid;
}

bool operator==(const QLProcessorId& a, const QLProcessorId& b) {
    if (&a == &b) return true;
    return a.index_ == b.index_ && *a.system_ == *b.system_;
}

bool operator<(const QLProcessorId& a, const QLProcessorId& b) {
    if (&a == &b) return false;
    if (a.index_ != b.index_) return a.index_ < b.index_;
    return *a.system_ < *b.system_;
}

std::size_t hash_value(const QLProcessorId& processor) {
    uint64_t h = processor.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, hash_value(*processor.system_));
    QLHashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(processor.index_)));
    processor.hash_.store(h, std::memory_order_relaxed);
    return h;
}

std::ostream& operator<<(std::ostream& os, const QLProcessorId& processor) {
    return processor.getDescription(os);
}

}  // namespace Quellora
