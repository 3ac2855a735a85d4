// The one thread of the program that issues the library's ptrace requests.
// The kernel takes requests for a tracee only from the thread that seized
// it, so seizing, stopping, peeking and detaching all run here, whichever
// thread asks. Tasks are seized (never attached with a stop signal) and
// stopped with an interrupt, so a stop the tracer asked for is never a
// signal of the target's: it is never delivered, and should this program end
// at any moment the kernel leaves no stop of its pending. Stops are awaited
// by blocking waits on helper threads, never by sleeping between looks; a
// task that was seized but did not stop in time is kept here until its stop
// arrives and is then let go, so that neither the asking thread's end nor
// its debugger's leaves the task stopped. A task whose stop broke off a
// system call that the kernel starts again is not let go on its way back
// into it (see detach). The tracer is made on first use and lives until the
// program ends; its thread hands over to a new one now and then (see
// retire).
#ifndef QLPROFILE_QLPTRACETRACERLINUX_H
#define QLPROFILE_QLPTRACETRACERLINUX_H

#include <sched.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quellora {

class QLPtraceTracerLinux {
public:
    // A wait's outcome for one tracee.
    enum Event { NONE, STOPPED, ENDED, FAILED };
    typedef std::chrono::steady_clock::time_point Deadline;

    // The tracer of the calling process (a forked child gets its own).
    static QLPtraceTracerLinux& instance();

    // Runs work on the tracer thread and returns when it has run; run from
    // the tracer thread itself it runs at once. The work runs, and the
    // stops it awaits are taken, at the scheduling policy and priority of
    // the thread that asked: a real-time sampling thread waiting here is
    // never kept waiting behind the ordinary threads of its target.
    void run(const std::function<void()>& work);

    // Tracer thread only. Seizes the task and asks it to stop; false, with
    // errno set, when it cannot be traced.
    bool seize(int tid);
    // Tracer thread only. Asks a seized task to stop again; false, with
    // errno set, when it cannot be asked.
    bool interrupt(int tid);
    // Tracer thread only. Waits until the seized task stops (STOPPED) or
    // ends (ENDED), or the deadline passes (NONE); FAILED, with errno set,
    // when it cannot be waited for. A stop that brought one of the task's
    // own signals keeps that signal for the detach to deliver.
    Event awaitStop(int tid, Deadline deadline);
    // Tracer thread only. The same for whichever of the seized tasks
    // changes state first: its index in tids, with the outcome in event;
    // -1 when none did by the deadline.
    int awaitAnyStop(const std::vector<int>& tids, Deadline deadline, Event& event);
    // Tracer thread only. Lets a stopped tracee run on, delivering the
    // signal its stop held back; false, with errno set, when it is not a
    // stopped tracee of this thread. A tracee that is not in a stop (one a
    // kill woke) is then let go when it stops, or collected when it ends.
    // A tracee whose stop broke off a system call that the kernel will start
    // again is not let go on its way back: the kernel sets the call to start
    // again before the task leaves for user space, and a signal that comes
    // in between has its handler run and the call start again, even for a
    // handler that asked for the call to end (a thread woken by a signal
    // from a blocking read would sleep on). Letting a task go wakes it
    // wherever it is, inside such a call too, so the window would only
    // move. Such a tracee runs on traced instead: a signal on its way is
    // handed on as if it had come during the stop; back in its call it is
    // parked there, traced, and let go where nothing is to start again (its
    // call ended with its own result, or a signal came), or, asleep in the
    // call, by the tracer thread's end, which does not wake it (retire).
    // With readCountersAsleep, the counters of such a tracee let go asleep
    // so are read for takeAsleepCounters: for a thread whose walk is kept
    // while it stays off the processors.
    bool detach(int tid, bool readCountersAsleep = false);
    // Tracer thread only. Waits until the tracees that detach left on their
    // way back into a system call are there, or the deadline passes; the
    // tracer follows the rest as they get there.
    void settleRestarts(Deadline deadline);
    // Tracer thread only. Takes over a seized task whose stop has not come
    // yet: it is let go as soon as the stop is seen.
    void detachWhenStopped(int tid);
    // Tracer thread only. Whether a tracee waits here for its stop (one
    // parked in a call, or on its way back, does not: it is seized again by
    // asking it to stop).
    bool isAwaitingStop(int tid);
    // Tracer thread only. The scheduling counters (the text of
    // /proc/<tid>/schedstat) of a thread that the tracer thread's end let go
    // asleep in the call it was stopped in, read once it slept there again
    // and before it was let go; taken once, false when there are none. Its
    // user registers and stack are those it had in that stop, so while the
    // counters stay as they were, it has not run since that stop (the
    // tracer's own runs of it excepted). Read only for a tracee whose last
    // detach asked for them.
    bool takeAsleepCounters(int tid, std::string& counters);
    // Tracer thread only. A thread that executes a program takes over its
    // process's id, so a seized thread can reappear under the pid: when the
    // process's main task is traced by this thread, it is let go once it
    // stops.
    void releaseIfTraced(int pid);

private:
    QLPtraceTracerLinux();
    void loop();
    void pollAwaiting();
    // Whether the task changed state: STOPPED with the stop signal and the
    // ptrace event (0 for a stop that brings a signal), ENDED when it
    // exited or was killed, NONE when nothing has happened yet, FAILED with
    // errno set when it cannot be waited for. An exit is collected only when
    // the task is not a child process of this program: a child's exit stays
    // for its parent's own wait. A look already taken at the task, without
    // collecting, can be given as seen instead of taking another.
    static Event nextEvent(int tid, int& stopSignal, int& ptraceEvent, const siginfo_t* seen = nullptr);
    // Tracer thread only: nextEvent, with the signal a stop held back noted,
    // a stop of this tracer's interrupt told apart, and an ended task
    // forgotten.
    Event collect(int tid, const siginfo_t* seen = nullptr);
    // Tracer thread only. For a tracee stopped by the interrupt inside a
    // system call that the kernel will start again: runs it on, traced,
    // until it enters a system call, and awaits it; false when it is not
    // such a tracee or cannot be run on.
    bool resumeIntoRestart(int tid);
    // Tracer thread only. Has a followed tracee awaited by the tracer (by a
    // helper once the job that followed it ends).
    void awaitFollowed(int tid);
    // Tracer thread only. Drops what is kept of a tracee that ended or was
    // let go by the tracer thread's end, but for the sets under mutex_.
    void forget(int tid);
    // Tracer thread only. Lets go an awaited tracee that has stopped, or
    // follows it on into or out of a broken-off call; false when it is
    // awaited on.
    bool letGoAwaited(int tid);
    // Tracer thread only. For a stopped tracee followed into or out of a
    // broken-off call: follows it on, or lets it go; true when it is still
    // awaited (followed on, or not let go).
    bool followBrokenOffCall(int tid);
    // Tracer thread only. detach for a tracee not followed.
    bool detachNow(int tid);
    // Tracer thread only. Whether a tracee back at its broken-off call may
    // be parked there: whether every other tracee is parked, or on its way
    // to be.
    bool canPark(int tid) const;
    struct Job;
    // Tracer thread only, with mutex_ held, after a job (the one given, if
    // any). When every tracee is parked asleep in its call, a new thread
    // takes over the tracer's work and this one ends: the kernel lets go a
    // thread's tracees as it ends, without waking those not in a stop. The
    // job ends when the new thread has seen this one gone, so that its
    // tasks are let go when it returns. True when it has handed over.
    bool retire(Job* finished);
    // Tracer thread only. Waits until a parked tracee is asleep in its
    // call, at most until the deadline, and then reads its counters; false
    // when it is not asleep by then, or a stop of it is pending.
    static bool readAsleepCounters(int tid, Deadline deadline, std::string& counters);
    // Under mutex_: has a helper thread block until the task changes state.
    void watch(int tid);
    static void* waiterMain(void* tracer);
    void waiterLoop();

    // A scheduling policy and its priority.
    struct Scheduling {
        int policy = SCHED_OTHER;
        int priority = 0;
        bool operator==(const Scheduling& other) const { return policy == other.policy && priority == other.priority; }
    };
    // The calling thread's; SCHED_OTHER when it cannot be read.
    static Scheduling currentScheduling();
    // Puts the calling thread, whose scheduling is `now`, at `wanted`
    // (left as it is when that is refused).
    static void adoptScheduling(Scheduling& now, const Scheduling& wanted);

    struct Job {
        const std::function<void()>* work;
        Scheduling scheduling;
        bool done;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Job*> jobs_;
    std::set<int> awaitingStop_;
    // Tracer thread only: the signals stops held back, by tracee, and the
    // tasks seized and not let go since.
    std::map<int, int> heldSignals_;
    std::set<int> seized_;
    // Tracer thread only: the tracees whose stop is this tracer's interrupt,
    // those stopped at a system call; and those run on into a system call
    // started again, with the registers of the stop that broke it off,
    // whether they are back inside it and whether their counters are to be
    // read should a handover let them go asleep there, of which those no
    // helper awaits yet.
    std::set<int> interrupted_;
    std::set<int> atSystemCall_;
    struct BrokenOffCall {
        unsigned long long ip;
        unsigned long long result;
        unsigned long long number;
        bool inside;
        bool countersWanted = false;
    };
    std::map<int, BrokenOffCall> restarting_;
    std::vector<int> unwatchedRestarts_;
    // The tracees parked in their call; under mutex_.
    std::set<int> parked_;
    // Tracer thread only (written by a retiring thread before its successor
    // starts): the counters of tracees let go asleep by a handover, with the
    // handover's number. A record not taken within a few handovers is of a
    // thread no longer sampled (one that ended, most often), and is dropped.
    struct AsleepCounters {
        std::string text;
        unsigned long handover;
    };
    std::map<int, AsleepCounters> asleepCounters_;
    unsigned long handovers_ = 0;
    // The tids whose state changes helper threads await (with the request
    // that a helper serves), those waiting for a helper, and those whose
    // wait returned since they were last looked at; all under mutex_. A
    // helper's wait names the task that held the id when it began: one that
    // began after the task's stop was collected sleeps until that task
    // changes state again, never should it be let go and end, and serves no
    // later task given the id.
    std::map<int, unsigned long> watched_;
    std::deque<std::pair<int, unsigned long>> watchRequests_;
    unsigned long lastWatch_ = 0;
    std::set<int> changed_;
    int idleWaiters_ = 0;
    // The scheduling of the job being run, which the helpers take on too;
    // under mutex_.
    Scheduling helperScheduling_;
    std::condition_variable watchWork_;
    std::condition_variable watchDone_;
    pid_t tracerTid_ = 0;
    // The tracer thread that handed over to the one starting, and the job
    // it ran last, which the new one ends; under mutex_.
    pid_t predecessor_ = 0;
    Job* handedOver_ = nullptr;
};

}  // namespace Quellora

#endif
