#include "QLCore/QLSystemId.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLNetworkUtils.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"
#include "QLIdentifierOrder.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

namespace {
const std::string KeyNativeId("NativeId");
const std::string KeyOrder("Order");

QLInternSet<QLSystemId>& systemIds() {
    return QLInternSet<QLSystemId>::instance();
}
// Made at load, before any identifier can be built.
QLInternSet<QLSystemId>& systemIdsAtLoad = systemIds();
}  // namespace

QLSystemId::QLSystemId() : order_(0), hash_(0), current_(false) {}

QLSystemId::QLSystemId(const std::string& identifier, unsigned long order)
    : identifier_(identifier), order_(order), hash_(0), current_(false) {}

QLSystemId::QLSystemId(const std::string& identifier, const boost::posix_time::ptime& bootTime)
    : identifier_(identifier), order_(QLOrderFromTime(bootTime)), hash_(0), current_(false) {}

QLSystemId::QLSystemId(const QLSystemId& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      identifier_(other.identifier_),
      order_(other.order_),
      hash_(other.hash_.load(std::memory_order_relaxed)),
      current_(other.current_.load(std::memory_order_relaxed)) {}

QLSystemId& QLSystemId::operator=(const QLSystemId& other) {
    QLUniqueArchivable::operator=(other);
    identifier_ = other.identifier_;
    order_ = other.order_;
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    current_.store(other.current_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

QLSystemId::~QLSystemId() = default;

std::ostream& QLSystemId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID SYSTEM ID";
    return os << "System " << identifier_;
}

void QLSystemId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeStringForKey(identifier_, KeyNativeId);
    archiver->encodeIntegerForKey(order_, KeyOrder);
}

void QLSystemId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    unarchiver->decodeStringForKey(KeyNativeId, identifier_);
    unarchiver->decodeIntegerForKey(KeyOrder, order_);
}

const QLSystemId& QLSystemId::uniqueSystemId(const QLSystemId& system) {
    return systemIds().intern(system);
}

const QLSystemId& QLSystemId::uniqueSystemId(const std::string& identifier, unsigned long order) {
    return systemIds().internMade([&] { return QLSystemId(identifier, order); });
}

const QLSystemId& QLSystemId::uniqueSystemId(const std::string& identifier,
                                             const boost::posix_time::ptime& bootTime) {
    return systemIds().internMade([&] { return QLSystemId(identifier, bootTime); });
}

const QLSystemId& QLSystemId::invalidSystemId() {
    static const QLSystemId& invalid = uniqueSystemId(QLSystemId());
    return invalid;
}

const QLSystemId& QLSystemId::currentSystemId() {
    // One-time initialisation that a failure leaves undone, so that the next
    // call tries again.
    static std::atomic<QLSystemId*> current{nullptr};
    static boost::mutex& initLock = *new boost::mutex();
    QLSystemId* system = current.load(std::memory_order_acquire);
    if (!system) {
        boost::unique_lock<boost::mutex> lock(initLock);
        system = current.load(std::memory_order_relaxed);
        if (!system) {
            const std::string& identifier = LocalMachineUniqueIdentifier();
            const boost::posix_time::ptime& bootTime = LocalMachineBootTime();
            system = const_cast<QLSystemId*>(&uniqueSystemId(identifier, bootTime));
            current.store(system, std::memory_order_release);
        }
    }
    // The flag is not part of the set's hash or of value equality, so
    // setting it on the canonical instance leaves the set consistent.
    system->current_.store(true, std::memory_order_relaxed);
    return *system;
}

bool operator==(const QLSystemId& a, const QLSystemId& b) {
    if (&a == &b) return true;
    if (a.current_.load(std::memory_order_relaxed) && b.current_.load(std::memory_order_relaxed)) return true;
    return a.order_ == b.order_ && a.identifier_ == b.identifier_;
}

bool operator<(const QLSystemId& a, const QLSystemId& b) {
    if (&a == &b) return false;
    if (a.order_ != b.order_) return a.order_ < b.order_;
    return a.identifier_.compare(b.identifier_) < 0;
}

std::size_t hash_value(const QLSystemId& system) {
    uint64_t h = system.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, QLStringHash(system.identifier_));
    QLHashCombine(h, system.order_);
    system.hash_.store(h, std::memory_order_relaxed);
    return h;
}

std::ostream& operator<<(std::ostream& os, const QLSystemId& system) {
    return system.getDescription(os);
}

}  // namespace Quellora
