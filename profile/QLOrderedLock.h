// The locks of the process and thread model and the one order in which a
// thread may take them, outermost first:
//
//   1. PROCESS_REFRESH  the refresh of the process list from the platform
//   2. THREAD_REFRESH   the refresh of the thread list from the platform
//   3. KERNEL_SETUP     the one-time making of this machine's kernel process
//   4. THREAD_REGISTRY  the thread registry
//   5. PROCESS_REGISTRY the process registry
//
// A refresh registers what it finds, so it takes a registry lock inside its
// own; the kernel process registers itself and its thread under its set-up
// lock; a thread-registry scan asks a thread whether it runs, which looks its
// process up. A thread may therefore take a lock only while it holds none
// that comes later in the list (taking again a recursive lock it already
// holds is always allowed). The look-ups that refresh on a miss release
// their registry lock before the refresh and look again afterwards.
//
// The identity switch (QLEffectiveUser's process-wide lock) comes before
// KERNEL_SETUP: the kernel process is made as root, and callers that act as
// root for longer (reading perf's data files) ask for it meanwhile.
//
// QLOrderedLock takes a recursive mutex at its place in that order and
// counts, per thread, what the thread holds; a step against the order throws
// QLException instead of risking a deadlock with another thread.
#ifndef QLPROFILE_QLORDEREDLOCK_H
#define QLPROFILE_QLORDEREDLOCK_H

#include <boost/noncopyable.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace Quellora {

class QLOrderedLock : private boost::noncopyable {
public:
    enum Level {
        PROCESS_REFRESH = 0,
        THREAD_REFRESH = 1,
        KERNEL_SETUP = 2,
        THREAD_REGISTRY = 3,
        PROCESS_REGISTRY = 4,
        LEVEL_COUNT = 5
    };

    // Checks the order, then locks the mutex for the object's life.
    QLOrderedLock(boost::recursive_mutex& mutex, Level level);
    ~QLOrderedLock();

    // Throws QLException "lock order violation: ..." when the calling thread
    // holds a lock that comes after level and does not hold level itself.
    // A refresh calls it before it starts.
    static void checkOrder(Level level);
    // Whether the calling thread holds the lock of that level.
    static bool holds(Level level);

private:
    boost::recursive_mutex& mutex_;
    const Level level_;
};

// A QLOrderedLock at one fixed level, taken from the mutex alone: the guard
// type of the process and thread registries.
template <QLOrderedLock::Level level>
class QLOrderedLockAt : public QLOrderedLock {
public:
    explicit QLOrderedLockAt(boost::recursive_mutex& mutex) : QLOrderedLock(mutex, level) {}
};

}  // namespace Quellora

#endif
