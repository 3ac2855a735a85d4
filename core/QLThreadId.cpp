#include "QLCore/QLThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLIdentifierOrder.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

namespace {
const std::string KeyProcId("ProcId");
const std::string KeyNativeId("NativeId");
const std::string KeyOrder("Order");

QLInternSet<QLThreadId>& threadIds() {
    return QLInternSet<QLThreadId>::instance();
}
QLInternSet<QLThreadId>& threadIdsAtLoad = threadIds();

// The calling thread's canonical id. The slot owns nothing, so a thread's
// exit only forgets the pointer. Initial-exec keeps the read to one load from
// the thread pointer, which a signal handler may do.
__thread const QLThreadId* currentThreadSlot __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace

QLThreadId::QLThreadId() : process_(&QLProcessId::invalidProcessId()), tid_(-1), order_(0), hash_(0) {}

QLThreadId::QLThreadId(const QLProcessId& process, long tid, unsigned long order)
    : process_(&QLProcessId::uniqueProcessId(process)), tid_(tid), order_(order), hash_(0) {}

QLThreadId::QLThreadId(const QLProcessId& process, long tid, const boost::posix_time::ptime& startTime)
    : process_(&QLProcessId::uniqueProcessId(process)),
      tid_(tid),
      order_(QLOrderFromTime(startTime)),
      hash_(0) {}

QLThreadId::QLThreadId(const QLThreadId& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      process_(other.process_),
      tid_(other.tid_),
      order_(other.order_),
      hash_(other.hash_.load(std::memory_order_relaxed)) {}

QLThreadId& QLThreadId::operator=(const QLThreadId& other) {
    QLUniqueArchivable::operator=(other);
    process_ = other.process_;
    tid_ = other.tid_;
    order_ = other.order_;
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

QLThreadId::~QLThreadId() = default;

std::ostream& QLThreadId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID THREAD ID";
    os << "Thread " << static_cast<long>(tid_) << "; ";
    return process_->getDescription(os);
}

void QLThreadId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(process_, KeyProcId);
    archiver->encodeIntegerForKey(tid_, KeyNativeId);
    archiver->encodeIntegerForKey(order_, KeyOrder);
}

void QLThreadId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLProcessId process;
    unarchiver->decodeObjectForKey(KeyProcId, &process);
    process_ = &QLProcessId::uniqueProcessId(process);
    unarchiver->decodeIntegerForKey(KeyNativeId, tid_);
    unarchiver->decodeIntegerForKey(KeyOrder, order_);
}

const QLThreadId& QLThreadId::uniqueThreadId(const QLThreadId& thread) {
    return threadIds().intern(thread);
}

const QLThreadId& QLThreadId::uniqueThreadId(const QLProcessId& process, long tid, unsigned long order) {
    return threadIds().internMade([&] { return QLThreadId(process, tid, order); });
}

const QLThreadId& QLThreadId::uniqueThreadId(const QLProcessId& process, long tid,
                                             const boost::posix_time::ptime& startTime) {
    return threadIds().internMade([&] { return QLThreadId(process, tid, startTime); });
}

const QLThreadId& QLThreadId::invalidThreadId() {
    static const QLThreadId& invalid = uniqueThreadId(QLThreadId());
    return invalid;
}

const QLThreadId& QLThreadId::currentThreadId() {
    const QLThreadId* current = currentThreadSlot;
    if (__builtin_expect(current != nullptr, 1)) return *current;
    return _makeCurrentThreadId();
}

// A thread's first call. An exception of currentProcessId() (no boot time)
// leaves the slot empty, so that the next call tries again.
const QLThreadId& QLThreadId::_makeCurrentThreadId() {
    const QLProcessId& process = QLProcessId::currentProcessId();
    const long tid = syscall(SYS_gettid);
    const QLThreadId& thread = QLThreadIdFromNativeIdentifier(process, tid);
    currentThreadSlot = &thread;
    if (!thread.isValid()) QL_LOG_WARNING("unable to create identifier for current thread " << tid);
    return thread;
}

bool operator==(const QLThreadId& a, const QLThreadId& b) {
    if (&a == &b) return true;
    return a.order_ == b.order_ && a.tid_ == b.tid_ && *a.process_ == *b.process_;
}

bool operator<(const QLThreadId& a, const QLThreadId& b) {
    if (&a == &b) return false;
    if (a.tid_ != b.tid_) return a.tid_ < b.tid_;
    if (a.order_ != b.order_) return a.order_ < b.order_;
    return *a.process_ < *b.process_;
}

std::size_t hash_value(const QLThreadId& thread) {
    uint64_t h = thread.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, hash_value(*thread.process_));
    QLHashCombine(h, static_cast<uint64_t>(thread.tid_));
    QLHashCombine(h, thread.order_);
    thread.hash_.store(h, std::memory_order_relaxed);
    return h;
}

std::ostream& operator<<(std::ostream& os, const QLThreadId& thread) {
    return thread.getDescription(os);
}

}  // namespace Quellora
