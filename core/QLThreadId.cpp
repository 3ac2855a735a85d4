#include "QLCore/QLThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "QLChildIdentifierMembers.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLIdentifierOrder.h"

namespace Quellora {

namespace {
const std::string KeyProcId("ProcId");
const std::string KeyNativeId("NativeId");
const std::string KeyOrder("Order");

// The calling thread's canonical id. The slot owns nothing, so a thread's
// exit only forgets the pointer. Initial-exec keeps the read to one load from
// the thread pointer, which a signal handler may do.
__thread const QLThreadId* currentThreadSlot __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace

QLThreadId::QLThreadId() : tid_(-1), order_(0) {}

QLThreadId::QLThreadId(const QLProcessId& process, long tid, unsigned long order)
    : QLChildIdentifier(process), tid_(tid), order_(order) {}

QLThreadId::QLThreadId(const QLProcessId& process, long tid, const boost::posix_time::ptime& startTime)
    : QLChildIdentifier(process), tid_(tid), order_(QLOrderFromTime(startTime)) {}

QLThreadId::~QLThreadId() = default;

std::ostream& QLThreadId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID THREAD ID";
    return describeParent(os << "Thread " << static_cast<long>(tid_));
}

void QLThreadId::encodeWithArchiver(QLArchiver* archiver) const {
    encodeParent(archiver, KeyProcId);
    archiver->encodeIntegerForKey(tid_, KeyNativeId);
    archiver->encodeIntegerForKey(order_, KeyOrder);
}

void QLThreadId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    decodeParent(unarchiver, KeyProcId);
    unarchiver->decodeIntegerForKey(KeyNativeId, tid_);
    unarchiver->decodeIntegerForKey(KeyOrder, order_);
}

const QLThreadId& QLThreadId::uniqueThreadId(const QLThreadId& thread) { return unique(thread); }

const QLThreadId& QLThreadId::uniqueThreadId(const QLProcessId& process, long tid, unsigned long order) {
    return unique(QLThreadId(process, tid, order));
}

const QLThreadId& QLThreadId::uniqueThreadId(const QLProcessId& process, long tid,
                                             const boost::posix_time::ptime& startTime) {
    return unique(QLThreadId(process, tid, startTime));
}

const QLThreadId& QLThreadId::invalidThreadId() { return invalid(); }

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

}  // namespace Quellora
