/*
 * Exchanges messages with another process through a Boost message queue mapped from /dev/shm,
 * working on its raw memory. Opening maps the object and keeps the mapping only if the layout
 * check finds it usable; sending and receiving need that mapping and the geometry stored with it.
 * Both go through one routine that takes the shared mutex, validates the counts and waits while
 * the queue is full or empty. They then resolve an index entry to a slot, copy the message, update
 * the counts, and wake the other side after unlocking.
 */
#include "QLScriptQueue.h"

#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/Internal/QLTrustedPeerFile.h"

#include <boost/interprocess/sync/interprocess_condition.hpp>
#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace bi = boost::interprocess;
namespace pt = boost::posix_time;

namespace Quellora {

namespace {

// How long a queue may stay empty or uninitialised while its creator makes
// it: making one takes microseconds.
const pt::time_duration kCreatorGrace = pt::seconds(1);
// Ten milliseconds between attempts, so the one-second grace allows roughly a hundred of them.
constexpr long kRetryNs = 10 * 1000 * 1000;

void sleepRetryInterval() {
    // When a signal interrupts the sleep, nanosleep stores the remaining time back into `ts`, so
    // the loop sleeps only for what is left.
    struct timespec ts = {0, kRetryNs};
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

std::string number(uint64_t value) { return std::to_string(value); }

using Layout = QLScriptQueueLayout;

}  // namespace

QLScriptQueue::~QLScriptQueue() { unmap(); }

std::string QLScriptQueue::path() const { return std::string("/dev/shm/") + name_; }

// Uses geometry_.size as the mapped length, so bytes_ and geometry_ must be set together, as open
// does. Clearing the pointer makes a second call harmless.
void QLScriptQueue::unmap() {
    if (bytes_) ::munmap(bytes_, geometry_.size);
    bytes_ = nullptr;
}

bool QLScriptQueue::open(const pt::ptime& deadline, std::string& problem) {
    unmap();
    const std::string at = path();
    // With a deadline 5 s away the grace ends after 1 s; with one 300 ms away it ends after 300
    // ms.
    const pt::ptime graceEnd = std::min(deadline, pt::microsec_clock::universal_time() + kCreatorGrace);
    for (;;) {
        // The name is opened anew on each attempt, so both the object and its size are current. A
        // missing object fails at once; only one that exists but is unfinished is waited for.
        const QLFileDescriptor fd = QLFileDescriptor::open(at.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        if (!fd.isOpen()) {
            problem = at + ": " + strerror(errno);
            return false;
        }
        struct stat status;
        if (::fstat(fd.get(), &status) != 0) {
            problem = at + ": " + strerror(errno);
            return false;
        }
        problem = trustedPeerFileRefusal(at, status);
        if (!problem.empty()) return false;
        // Checked before mapping. The cast also turns a negative size into a huge one, which is
        // refused here.
        if (static_cast<uint64_t>(status.st_size) > Layout::kMaxObjectSize) {
            problem = at + " is " + std::to_string(status.st_size) + " bytes long, more than a queue needs";
            return false;
        }
        const std::size_t size = static_cast<std::size_t>(status.st_size);
        unsigned char* bytes = nullptr;
        // mmap rejects a length of zero. An empty object goes to the check with a null pointer,
        // and the check answers Unready for size 0 before reading anything.
        if (size > 0) {
            void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
            if (mapped == MAP_FAILED) {
                problem = at + " cannot be mapped: " + strerror(errno);
                return false;
            }
            bytes = static_cast<unsigned char*>(mapped);
        }
        std::string why;
        Layout::Geometry geometry;
        const Layout::Verdict verdict = Layout::check(bytes, size, messageSize_, why, &geometry);
        if (verdict == Layout::Usable) {
            bytes_ = bytes;
            geometry_ = geometry;
            return true;
        }
        // This attempt's mapping must go before a retry or a failure return, since bytes_ was
        // never set to it and unmap would not find it.
        if (bytes) ::munmap(bytes, size);
        if (verdict == Layout::Unready && pt::microsec_clock::universal_time() < graceEnd) {
            sleepRetryInterval();
            continue;
        }
        problem = at + " " + why + (verdict == Layout::Unready ? " (its creator did not finish it)" : "");
        return false;
    }
}

// Every word of the object is read and written once per use: another process
// may change it at any moment.
uint64_t QLScriptQueue::load(std::size_t at) const {
    // Relaxed order is enough because the queue's mutex orders the accesses of cooperating
    // processes; the atomic access only ensures a single, untorn read.
    return __atomic_load_n(reinterpret_cast<const uint64_t*>(bytes_ + at), __ATOMIC_RELAXED);
}

void QLScriptQueue::store(std::size_t at, uint64_t value) const {
    __atomic_store_n(reinterpret_cast<uint64_t*>(bytes_ + at), value, __ATOMIC_RELAXED);
}

bool QLScriptQueue::counts(uint64_t& count, uint64_t& first, std::string& problem) const {
    count = load(Layout::fieldOffset(Layout::StoredCount));
    first = load(Layout::fieldOffset(Layout::FirstStored));
    // A count equal to maxCount is a full queue and valid, while the first slot is an index and
    // must stay below maxCount.
    if (count <= geometry_.maxCount && first < geometry_.maxCount) return true;
    problem = path() + " claims " + number(count) + " stored messages from slot " + number(first) + " of " +
              number(geometry_.maxCount);
    return false;
}

bool QLScriptQueue::slot(uint64_t entry, uint64_t& at, std::string& problem) const {
    if (Layout::slotOf(bytes_, geometry_, entry, at)) return true;
    problem = path() + " has index entry " + number(entry) + " pointing outside its message slots";
    return false;
}

QLScriptQueue::Outcome QLScriptQueue::lockUnlessBusy(bi::scoped_lock<bi::interprocess_mutex>& guard,
                                                     std::size_t signalOffset, Layout::Field waiters, uint64_t busy,
                                                     bool wait, const pt::ptime& deadline, uint64_t& count,
                                                     uint64_t& first, std::string& problem) {
    // A mutex still held at the deadline is reported as Failed, not TimedOut, which is kept for a
    // full or empty queue. This wait happens even when `wait` is false.
    if (!guard.timed_lock(deadline)) {
        problem = path() + " stays locked by another process";
        return Failed;
    }
    if (!counts(count, first, problem)) return Failed;
    if (count != busy) return Done;
    if (!wait) return TimedOut;
    auto* signal = reinterpret_cast<bi::interprocess_condition*>(bytes_ + signalOffset);
    const std::size_t blocked = Layout::fieldOffset(waiters);
    // The other side reads this counter under the lock to decide whether to notify, so it has to
    // be raised before the wait releases the lock.
    store(blocked, load(blocked) + 1);
    bool signalled = true;
    while (signalled && count == busy) {
        // The wait releases the mutex and takes it again, so the counts read earlier are stale and
        // are both read and checked anew.
        signalled = signal->timed_wait(guard, deadline);
        if (!counts(count, first, problem)) return Failed;
    }
    store(blocked, load(blocked) - 1);
    // The count decides, not the signal: if the wait timed out but a message or room appeared just
    // before, the result is still Done.
    return count == busy ? TimedOut : Done;
}

QLScriptQueue::Outcome QLScriptQueue::send(const void* message, std::size_t size, const pt::ptime& deadline,
                                           std::string& problem) {
    if (!bytes_ || size > geometry_.maxSize) {
        problem = path() + ": a message of " + number(size) + " bytes does not fit";
        return Failed;
    }
    auto* stored = reinterpret_cast<bi::interprocess_condition*>(bytes_ + Layout::receiveSignalOffset());
    bool wakeReceiver = false;
    {
        bi::scoped_lock<bi::interprocess_mutex> guard(
            *reinterpret_cast<bi::interprocess_mutex*>(bytes_ + Layout::mutexOffset()), bi::defer_lock);
        uint64_t count = 0, first = 0;
        const Outcome ready = lockUnlessBusy(guard, Layout::sendSignalOffset(), Layout::BlockedSenders,
                                             geometry_.maxCount, true, deadline, count, first, problem);
        if (ready != Done) return ready;
        // Priority 0 is the lowest: the message goes before every stored one,
        // and is received after them.
        const uint64_t entry = (first == 0 ? geometry_.maxCount : first) - 1;
        uint64_t at = 0;
        if (!slot(entry, at, problem)) return Failed;
        // Read while the lock is held, but acted on after the guard's block ends, so a woken
        // receiver does not immediately run into a mutex this process still holds.
        wakeReceiver = load(Layout::fieldOffset(Layout::BlockedReceivers)) != 0;
        __atomic_store_n(reinterpret_cast<uint32_t*>(bytes_ + at + Layout::messagePriorityOffset()), 0u,
                         __ATOMIC_RELAXED);
        store(at + Layout::messageLengthOffset(), size);
        ::memcpy(bytes_ + at + Layout::messageDataOffset(), message, size);
        // The header moves only after the slot is filled, and an invalid slot returns earlier,
        // leaving the queue's counts as they were.
        store(Layout::fieldOffset(Layout::FirstStored), entry);
        store(Layout::fieldOffset(Layout::StoredCount), count + 1);
    }
    if (wakeReceiver) stored->notify_one();
    return Done;
}

// The buffer must hold geometry_.maxSize bytes, which open has matched to the constructor's
// message size. `received` stays 0 unless the result is Done.
QLScriptQueue::Outcome QLScriptQueue::receive(void* buffer, std::size_t& received, bool wait, const pt::ptime& deadline,
                                              std::string& problem) {
    received = 0;
    if (!bytes_) {
        problem = path() + " is not open";
        return Failed;
    }
    auto* roomMade = reinterpret_cast<bi::interprocess_condition*>(bytes_ + Layout::sendSignalOffset());
    bool wakeSender = false;
    {
        bi::scoped_lock<bi::interprocess_mutex> guard(
            *reinterpret_cast<bi::interprocess_mutex*>(bytes_ + Layout::mutexOffset()), bi::defer_lock);
        uint64_t count = 0, first = 0;
        const Outcome ready = lockUnlessBusy(guard, Layout::receiveSignalOffset(), Layout::BlockedReceivers, 0, wait,
                                             deadline, count, first, problem);
        if (ready != Done) return ready;
        // The message of the highest priority, and the earliest of those, is
        // the last stored one.
        const uint64_t end = geometry_.maxCount - first > count ? first + count : count - (geometry_.maxCount - first);
        const uint64_t entry = end == 0 ? geometry_.maxCount - 1 : end - 1;
        uint64_t at = 0;
        if (!slot(entry, at, problem)) return Failed;
        // The length is copied to a local once; the value tested must be the value memcpy uses,
        // since the shared word could change in between.
        const uint64_t length = load(at + Layout::messageLengthOffset());
        if (length > geometry_.maxSize) {
            problem =
                path() + " holds a message of " + number(length) + " bytes, more than " + number(geometry_.maxSize);
            return Failed;
        }
        wakeSender = load(Layout::fieldOffset(Layout::BlockedSenders)) != 0;
        ::memcpy(buffer, bytes_ + at + Layout::messageDataOffset(), length);
        store(at + Layout::messageLengthOffset(), 0);
        __atomic_store_n(reinterpret_cast<uint32_t*>(bytes_ + at + Layout::messagePriorityOffset()), 0u,
                         __ATOMIC_RELAXED);
        // The message is taken from the far end of the stored range, so lowering the count removes
        // it and the first slot stays where it is.
        store(Layout::fieldOffset(Layout::StoredCount), count - 1);
        received = static_cast<std::size_t>(length);
    }
    if (wakeSender) roomMade->notify_one();
    return Done;
}

}  // namespace Quellora
