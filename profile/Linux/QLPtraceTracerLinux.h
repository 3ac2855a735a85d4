// The one thread of the program that issues the library's ptrace requests.
// The kernel takes requests for a tracee only from the thread that attached
// it, so attaching, peeking, continuing and detaching all run here, whichever
// thread asks. A thread that was attached but did not stop in time is kept
// here until its stop arrives and is then detached, so that neither the
// asking thread's end nor its debugger's leaves the thread stopped. The
// tracer is made on first use and lives until the program ends.
#ifndef QLPROFILE_QLPTRACETRACERLINUX_H
#define QLPROFILE_QLPTRACETRACERLINUX_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

namespace Quellora {

class QLPtraceTracerLinux {
public:
    // A wait's outcome for one tracee.
    enum Event { NONE, STOPPED, ENDED, FAILED };

    // The tracer of the calling process (a forked child gets its own).
    static QLPtraceTracerLinux& instance();

    // Runs work on the tracer thread and returns when it has run; run from
    // the tracer thread itself it runs at once.
    void run(const std::function<void()>& work);

    // Tracer thread only. Whether the tracee changed state: STOPPED with the
    // stop signal, ENDED when it exited or was killed, NONE when nothing has
    // happened yet, FAILED with errno set when it cannot be waited for
    // (not traced). An exit is collected only when the tracee is not a
    // child process of this program: a child's exit stays for its parent's
    // own wait.
    static Event nextEvent(int tid, int& stopSignal);
    // Tracer thread only. Takes over a tracee whose stop after the attach
    // has not come yet: it is detached as soon as the stop is seen.
    void detachWhenStopped(int tid);
    // Whether a tracee waits here for its stop.
    bool isAwaitingStop(int tid);

private:
    QLPtraceTracerLinux();
    void loop();
    void pollAwaiting();

    struct Job {
        const std::function<void()>* work;
        bool done;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Job*> jobs_;
    std::set<int> awaitingStop_;
};

}  // namespace Quellora

#endif
