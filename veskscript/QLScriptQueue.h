// One of the profiler's two scripting queues, opened by a client for one
// round trip. Before the client uses it, the shared-memory object must belong
// to this user or to root and have the layout of a queue of the protocol's
// record size (QLScriptQueueLayout). Messages are then sent and received here
// on that checked mapping, in the Boost.Interprocess layout the profiler
// uses, rather than by Boost's own queue: a profiler that serves other users
// makes its queues writable by all, so the object may change after its check,
// and every slot, count and length is checked again, under the queue's lock,
// before it is used. No other user, and no damaged queue, can make the client
// write past its buffers or outside the object, and every wait, for the
// queue's lock included, ends by the caller's deadline.
#ifndef QLVESKSCRIPT_QLSCRIPTQUEUE_H
#define QLVESKSCRIPT_QLSCRIPTQUEUE_H

#include "QLScriptQueueLayout.h"

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quellora {

class QLScriptQueue {
public:
    enum Outcome {
        Done,
        TimedOut,  // no message to receive, or no room to send, by the deadline
        Failed,    // `problem` says why
    };

    // `name`: the queue's name; `messageSize`: the size of every record of
    // the protocol on it, which must be the queue's maximum message size.
    QLScriptQueue(const char* name, std::size_t messageSize) : name_(name), messageSize_(messageSize) {}
    ~QLScriptQueue();
    QLScriptQueue(const QLScriptQueue&) = delete;
    QLScriptQueue& operator=(const QLScriptQueue&) = delete;

    // Opens the queue once it passed its checks; false with `problem` set
    // (naming the object) otherwise. A queue that its creator is still making
    // is waited for, at most a second and never past `deadline`.
    bool open(const boost::posix_time::ptime& deadline, std::string& problem);

    // Sends the `size` bytes at `message` (at most the message size) with
    // priority 0, waiting while the queue is full.
    Outcome send(const void* message, std::size_t size, const boost::posix_time::ptime& deadline, std::string& problem);

    // Receives the first message into `buffer` of the message size and sets
    // `received` to its length; without `wait` an empty queue gives TimedOut
    // at once.
    Outcome receive(void* buffer, std::size_t& received, bool wait, const boost::posix_time::ptime& deadline,
                    std::string& problem);

private:
    std::string path() const;
    void unmap();
    uint64_t load(std::size_t at) const;
    void store(std::size_t at, uint64_t value) const;
    // The stored count and first stored slot, read under the lock; false with
    // `problem` set when they do not fit the queue.
    bool counts(uint64_t& count, uint64_t& first, std::string& problem) const;
    bool slot(uint64_t entry, uint64_t& at, std::string& problem) const;
    // Takes the queue's lock into `guard` by `deadline` and reads the counts;
    // while the stored count is `busy` (a full queue for a sender, an empty
    // one for a receiver), waits with `wait` for the condition at
    // `signalOffset`, counted meanwhile among the blocked at `waiters`. Done
    // leaves the lock held and the counts read; TimedOut and Failed say why
    // not.
    Outcome lockUnlessBusy(boost::interprocess::scoped_lock<boost::interprocess::interprocess_mutex>& guard,
                           std::size_t signalOffset, QLScriptQueueLayout::Field waiters, uint64_t busy, bool wait,
                           const boost::posix_time::ptime& deadline, uint64_t& count, uint64_t& first,
                           std::string& problem);

    const char* name_;
    std::size_t messageSize_;
    unsigned char* bytes_ = nullptr;
    QLScriptQueueLayout::Geometry geometry_;
};

}  // namespace Quellora

#endif
