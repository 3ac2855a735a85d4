/*
 * Keeps a per-thread count for each lock level, raised after a lock is taken and lowered before it
 * is released, and reads these counts to detect a step against the order.
 */
#include "QLOrderedLock.h"

#include "QLCore/QLException.h"

namespace Quellora {

namespace {

// How often the calling thread holds each level's lock (recursion counts).
thread_local int heldCount[QLOrderedLock::LEVEL_COUNT] = {};

const char* levelName(int level) {
    switch (level) {
        case QLOrderedLock::PROCESS_REFRESH: return "process refresh lock";
        case QLOrderedLock::THREAD_REFRESH: return "thread refresh lock";
        case QLOrderedLock::KERNEL_SETUP: return "kernel process set-up lock";
        case QLOrderedLock::THREAD_REGISTRY: return "thread registry lock";
        default: return "process registry lock";
    }
}

}  // namespace

// A throw from checkOrder comes before the lock and the count, so neither needs undoing.
QLOrderedLock::QLOrderedLock(boost::recursive_mutex& mutex, Level level) : mutex_(mutex), level_(level) {
    checkOrder(level);
    mutex_.lock();
    ++heldCount[level_];
}

QLOrderedLock::~QLOrderedLock() {
    --heldCount[level_];
    mutex_.unlock();
}

void QLOrderedLock::checkOrder(Level level) {
    if (heldCount[level] > 0) return;
    // Holding THREAD_REGISTRY (3) and wanting THREAD_REFRESH (1), the loop starts at 2 and throws
    // at 3.
    for (int later = level + 1; later < LEVEL_COUNT; ++later)
        if (heldCount[later] > 0)
            QL_THROW("lock order violation: " << levelName(level) << " wanted while holding the " << levelName(later));
}

bool QLOrderedLock::holds(Level level) { return heldCount[level] > 0; }

}  // namespace Quellora
