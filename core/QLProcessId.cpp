/*
 * Pairs a pid and an order number with a parent system identifier, and prints and archives the
 * result. The order is either passed in or derived from a start time by QLOrderFromTime. The
 * static functions build a temporary identifier and return the reference that unique() gives for
 * it, and the current process takes the same route.
 */
#include "QLCore/QLProcessId.h"

#include <unistd.h>

#include "QLChildIdentifierMembers.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"
#include "QLIdentifierOrder.h"

namespace Quellora {

namespace {
const std::string KeySysId("SysId");
const std::string KeyNativeId("NativeId");
const std::string KeyOrder("Order");
}  // namespace

// No real process has pid -1, so a default identifier cannot name one by accident.
QLProcessId::QLProcessId() : pid_(-1), order_(0), current_(false) {}

QLProcessId::QLProcessId(const QLSystemId& system, int pid, unsigned long order)
    : QLChildIdentifier(system), pid_(pid), order_(order), current_(false) {}

QLProcessId::QLProcessId(const QLSystemId& system, int pid, const boost::posix_time::ptime& startTime)
    : QLChildIdentifier(system), pid_(pid), order_(QLOrderFromTime(startTime)), current_(false) {}

QLProcessId::~QLProcessId() = default;

std::ostream& QLProcessId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID PROCESS ID";
    return describeParent(os << "Process " << pid_);
}

void QLProcessId::encodeWithArchiver(QLArchiver* archiver) const {
    encodeParent(archiver, KeySysId);
    // Widening through a signed type keeps a pid of -1 negative in the archive.
    archiver->encodeIntegerForKey(static_cast<int64_t>(pid_), KeyNativeId);
    archiver->encodeIntegerForKey(order_, KeyOrder);
}

// Reads back the keys that encodeWithArchiver writes, so a key must change in both. Neither
// function mentions current_.
void QLProcessId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    decodeParent(unarchiver, KeySysId);
    unarchiver->decodeIntegerForKey(KeyNativeId, pid_);
    unarchiver->decodeIntegerForKey(KeyOrder, order_);
}

const QLProcessId& QLProcessId::uniqueProcessId(const QLProcessId& process) { return unique(process); }

const QLProcessId& QLProcessId::uniqueProcessId(const QLSystemId& system, int pid, unsigned long order) {
    return unique(QLProcessId(system, pid, order));
}

const QLProcessId& QLProcessId::uniqueProcessId(const QLSystemId& system, int pid,
                                                const boost::posix_time::ptime& startTime) {
    return unique(QLProcessId(system, pid, startTime));
}

const QLProcessId& QLProcessId::invalidProcessId() { return invalid(); }

const QLProcessId& QLProcessId::currentProcessId() {
    // The explicit reference return type matters: without it the lambda would return a copy. The
    // order comes from the machine's boot time.
    return current([]() -> const QLProcessId& {
        const boost::posix_time::ptime& bootTime = LocalMachineBootTime();
        return uniqueProcessId(QLSystemId::currentSystemId(), getpid(), bootTime);
    });
}

}  // namespace Quellora
