// One of the profiler's two scripting queues, opened by a client for one
// round trip. Before Boost.Interprocess maps it, the shared-memory object
// must belong to this user or to root and have the layout of a queue of the
// protocol's record size (QLScriptQueueLayout), and the queue's lock must be
// free within the time limit, so that no other user, and no damaged queue,
// can make the client hang, crash or write past its buffers.
#ifndef QLVESKSCRIPT_QLSCRIPTQUEUE_H
#define QLVESKSCRIPT_QLSCRIPTQUEUE_H

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace Quellora {

class QLScriptQueue {
public:
    // `name`: the queue's name; `messageSize`: the size of every record of
    // the protocol on it, which must be the queue's maximum message size.
    QLScriptQueue(const char* name, std::size_t messageSize) : name_(name), messageSize_(messageSize) {}

    // Opens the queue once it passed its checks; false with `problem` set
    // (naming the object) otherwise. A queue that its creator is still making
    // is waited for, at most a second and never past `deadline`.
    bool open(const boost::posix_time::ptime& deadline, std::string& problem);

    boost::interprocess::message_queue& queue() { return *queue_; }

private:
    std::string path() const;

    const char* name_;
    std::size_t messageSize_;
    std::unique_ptr<boost::interprocess::message_queue> queue_;
};

}  // namespace Quellora

#endif
