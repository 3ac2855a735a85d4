#include "QLCore/QLProcessId.h"

#include <unistd.h>

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"
#include "QLIdentifierOrder.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

namespace {
const std::string KeySysId("SysId");
const std::string KeyNativeId("NativeId");
const std::string KeyOrder("Order");

QLInternSet<QLProcessId>& processIds() {
    return QLInternSet<QLProcessId>::instance();
}
QLInternSet<QLProcessId>& processIdsAtLoad = processIds();
}  // namespace

QLProcessId::QLProcessId()
    : system_(&QLSystemId::invalidSystemId()), pid_(-1), order_(0), hash_(0), current_(false) {}

QLProcessId::QLProcessId(const QLSystemId& system, int pid, unsigned long order)
    : system_(&QLSystemId::uniqueSystemId(system)), pid_(pid), order_(order), hash_(0), current_(false) {}

QLProcessId::QLProcessId(const QLSystemId& system, int pid, const boost::posix_time::ptime& startTime)
    : system_(&QLSystemId::uniqueSystemId(system)),
      pid_(pid),
      order_(QLOrderFromTime(startTime)),
      hash_(0),
      current_(false) {}

QLProcessId::QLProcessId(const QLProcessId& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      system_(other.system_),
      pid_(other.pid_),
      order_(other.order_),
      hash_(other.hash_.load(std::memory_order_relaxed)),
      current_(other.current_.load(std::memory_order_relaxed)) {}

QLProcessId& QLProcessId::operator=(const QLProcessId& other) {
    QLUniqueArchivable::operator=(other);
    system_ = other.system_;
    pid_ = other.pid_;
    order_ = other.order_;
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    current_.store(other.current_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

QLProcessId::~QLProcessId() = default;

std::ostream& QLProcessId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID PROCESS ID";
    os << "Process " << pid_ << "; ";
    return system_->getDescription(os);
}

void QLProcessId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(system_, KeySysId);
    archiver->encodeIntegerForKey(static_cast<int64_t>(pid_), KeyNativeId);
    archiver->encodeIntegerForKey(order_, KeyOrder);
}

void QLProcessId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLSystemId system;
    unarchiver->decodeObjectForKey(KeySysId, &system);
    system_ = &QLSystemId::uniqueSystemId(system);
    unarchiver->decodeIntegerForKey(KeyNativeId, pid_);
    unarchiver->decodeIntegerForKey(KeyOrder, order_);
}

const QLProcessId& QLProcessId::uniqueProcessId(const QLProcessId& process) {
    return processIds().intern(process);
}

const QLProcessId& QLProcessId::uniqueProcessId(const QLSystemId& system, int pid, unsigned long order) {
    return processIds().internMade([&] { return QLProcessId(system, pid, order); });
}

const QLProcessId& QLProcessId::uniqueProcessId(const QLSystemId& system, int pid,
                                                const boost::posix_time::ptime& startTime) {
    return processIds().internMade([&] { return QLProcessId(system, pid, startTime); });
}

const QLProcessId& QLProcessId::invalidProcessId() {
    static const QLProcessId& invalid = uniqueProcessId(QLProcessId());
    return invalid;
}

const QLProcessId& QLProcessId::currentProcessId() {
    static std::atomic<QLProcessId*> current{nullptr};
    static boost::mutex& initLock = *new boost::mutex();
    QLProcessId* process = current.load(std::memory_order_acquire);
    if (!process) {
        boost::unique_lock<boost::mutex> lock(initLock);
        process = current.load(std::memory_order_relaxed);
        if (!process) {
            const boost::posix_time::ptime& bootTime = LocalMachineBootTime();
            process =
                const_cast<QLProcessId*>(&uniqueProcessId(QLSystemId::currentSystemId(), getpid(), bootTime));
            current.store(process, std::memory_order_release);
        }
    }
    process->current_.store(true, std::memory_order_relaxed);
    return *process;
}

bool operator==(const QLProcessId& a, const QLProcessId& b) {
    if (&a == &b) return true;
    if (a.current_.load(std::memory_order_relaxed) && b.current_.load(std::memory_order_relaxed)) return true;
    return a.order_ == b.order_ && a.pid_ == b.pid_ && *a.system_ == *b.system_;
}

bool operator<(const QLProcessId& a, const QLProcessId& b) {
    if (&a == &b) return false;
    if (a.pid_ != b.pid_) return a.pid_ < b.pid_;
    if (a.order_ != b.order_) return a.order_ < b.order_;
    return *a.system_ < *b.system_;
}

std::size_t hash_value(const QLProcessId& process) {
    uint64_t h = process.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, hash_value(*process.system_));
    QLHashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(process.pid_)));
    QLHashCombine(h, process.order_);
    process.hash_.store(h, std::memory_order_relaxed);
    return h;
}

std::ostream& operator<<(std::ostream& os, const QLProcessId& process) {
    return process.getDescription(os);
}

}  // namespace Quellora
