#include "QLPtraceTracerLinux.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "QLCore/Internal/QLProcFileReader.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLSchedStatLinux.h"

namespace Quellora {

namespace {

thread_local bool onTracerThread = false;

std::mutex& instanceLock() {
    static std::mutex& lock = *new std::mutex();
    return lock;
}

// The process's id, read once and again in each forked child: the tracer is
// looked up several times a sampling pass, and getpid is a system call.
pid_t knownProcessId = 0;
void readProcessId() { knownProcessId = getpid(); }

// The TracerPid of /proc/<pid>/status: the thread that traces the task, 0
// when none does, -1 when the file cannot be read.
long tracerOf(int pid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    QLProcFileReader file(path);
    std::string_view line;
    const std::string_view key = "TracerPid:";
    while (file.nextLine(line)) {
        if (line.substr(0, key.size()) != key) continue;
        std::string_view value = line.substr(key.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        long tracer = -1;
        std::from_chars(value.data(), value.data() + value.size(), tracer);
        return tracer;
    }
    return -1;
}

// The kernel's own results of a system call that a stop broke off and that
// it starts again, as a task's result register holds them (never seen by
// the task itself): unless a handler asks otherwise, for a signal with a
// handler, always, and through the restart call.
const int kRestartUnlessHandlerSaysNo = 512;
const int kRestartAlways = 513;
const int kRestartWithoutHandler = 514;
const int kRestartThroughRestartCall = 516;
// The restart call's number, for 64-bit and 32-bit tasks.
const unsigned long long kRestartCall64 = 219;
const unsigned long long kRestartCall32 = 0;
// How a system call stop reports itself (the tracees are seized with
// PTRACE_O_TRACESYSGOOD).
const int kSystemCallStop = SIGTRAP | 0x80;
// How many handovers the counters of a thread let go asleep are kept for
// without being taken: a sampling pass, which takes them, comes between two
// of its own handovers, and other captures may come in between.
const unsigned long kKeptHandovers = 16;

// The kernel's code in a result register: its low 32 bits (a 32-bit task's
// whole result), negated.
int RestartCode(unsigned long long result) { return -static_cast<int>(static_cast<uint32_t>(result)); }

bool IsRestartResult(unsigned long long result) {
    const int code = RestartCode(result);
    return code == kRestartUnlessHandlerSaysNo || code == kRestartAlways || code == kRestartWithoutHandler ||
           code == kRestartThroughRestartCall;
}

}  // namespace

QLPtraceTracerLinux& QLPtraceTracerLinux::instance() {
    static QLPtraceTracerLinux* tracer = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> guard(instanceLock());
    static const bool known = [] {
        readProcessId();
        return pthread_atfork(nullptr, nullptr, &readProcessId) == 0;
    }();
    const pid_t self = known ? knownProcessId : getpid();
    // A forked child has no tracer thread: it makes its own, and the
    // parent's object (a copy of memory only) is left as it is.
    if (!tracer || owner != self) {
        tracer = new QLPtraceTracerLinux();
        owner = self;
    }
    return *tracer;
}

QLPtraceTracerLinux::QLPtraceTracerLinux() { std::thread(&QLPtraceTracerLinux::loop, this).detach(); }

void QLPtraceTracerLinux::run(const std::function<void()>& work) {
    if (onTracerThread) {
        work();
        return;
    }
    Job job{&work, currentScheduling(), false};
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_one();
    finished_.wait(lock, [&job] { return job.done; });
}

QLPtraceTracerLinux::Scheduling QLPtraceTracerLinux::currentScheduling() {
    Scheduling scheduling;
    sched_param param;
    if (pthread_getschedparam(pthread_self(), &scheduling.policy, &param) != 0) return Scheduling();
    scheduling.priority = param.sched_priority;
    return scheduling;
}

void QLPtraceTracerLinux::adoptScheduling(Scheduling& now, const Scheduling& wanted) {
    if (now == wanted) return;
    sched_param param;
    param.sched_priority = wanted.priority;
    if (pthread_setschedparam(pthread_self(), wanted.policy, &param) == 0) now = wanted;
}

void QLPtraceTracerLinux::loop() {
    onTracerThread = true;
    tracerTid_ = static_cast<pid_t>(syscall(SYS_gettid));
    Scheduling scheduling = currentScheduling();
    std::unique_lock<std::mutex> lock(mutex_);
    if (predecessor_ != 0) {
        // Taking over from a thread that ends to let its tracees go: until
        // it is gone they are its own, and cannot be seized again.
        char path[48];
        std::snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(predecessor_));
        predecessor_ = 0;
        for (int looks = 0; access(path, F_OK) == 0; ++looks) {
            if (looks < 100)
                sched_yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // The job it ran ends only now, its tasks let go.
        if (handedOver_) {
            handedOver_->done = true;
            handedOver_ = nullptr;
            finished_.notify_all();
        }
    }
    for (;;) {
        // Woken by a job, or by a helper whose task awaiting its stop has
        // changed state.
        wake_.wait(lock, [this] {
            if (!jobs_.empty()) return true;
            for (const int tid : awaitingStop_)
                if (changed_.count(tid) != 0) return true;
            return false;
        });
        while (!jobs_.empty()) {
            Job* job = jobs_.front();
            jobs_.pop_front();
            helperScheduling_ = job->scheduling;
            lock.unlock();
            adoptScheduling(scheduling, job->scheduling);
            (*job->work)();
            lock.lock();
            if (retire(job)) return;
            job->done = true;
            finished_.notify_all();
        }
        // Tasks the jobs left on their way back into a system call, or
        // parked in it, are awaited by helpers from now on.
        for (const int tid : unwatchedRestarts_)
            if (awaitingStop_.count(tid) != 0) watch(tid);
        unwatchedRestarts_.clear();
        if (!awaitingStop_.empty()) {
            lock.unlock();
            pollAwaiting();
            lock.lock();
        }
        if (retire(nullptr)) return;
    }
}

bool QLPtraceTracerLinux::retire(Job* finished) {
    if (parked_.empty()) return false;
    for (const int tid : seized_)
        if (parked_.count(tid) == 0) return false;
    // The successor waits for this thread to be gone, and then ends the
    // job (see loop); the kernel lets its tracees go as it ends.
    predecessor_ = tracerTid_;
    handedOver_ = finished;
    try {
        std::thread(&QLPtraceTracerLinux::loop, this).detach();
    } catch (const std::system_error&) {
        predecessor_ = 0;
        handedOver_ = nullptr;
        return false;
    }
    // A parked tracee that is not asleep in its call within this short
    // while (one waiting for a busy processor) is stopped again by the next
    // pass that asks for it.
    const Deadline asleepBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    ++handovers_;
    for (auto it = asleepCounters_.begin(); it != asleepCounters_.end();) {
        if (it->second.handover + kKeptHandovers < handovers_)
            it = asleepCounters_.erase(it);
        else
            ++it;
    }
    for (const int tid : parked_) {
        awaitingStop_.erase(tid);
        const auto call = restarting_.find(tid);
        const bool wanted = call != restarting_.end() && call->second.countersWanted;
        forget(tid);
        std::string counters;
        if (wanted && readAsleepCounters(tid, asleepBy, counters))
            asleepCounters_[tid] = AsleepCounters{std::move(counters), handovers_};
    }
    parked_.clear();
    onTracerThread = false;
    return true;
}

bool QLPtraceTracerLinux::readAsleepCounters(int tid, Deadline deadline, std::string& counters) {
    // Run on into its call, it is asleep there once it has had its turn on
    // a processor: a thread on another one gets there at once, one sharing
    // this thread's gets there as this one yields.
    QLTaskInfoLinux::QLProcStatValues stat(tid);
    for (int looks = 0;; ++looks) {
        if (!stat.update()) return false;
        if (stat.state == 'S' || stat.state == 'D') break;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (looks < 64)
            sched_yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // The file's text whole, as the walks' owner reads it.
    char text[128];
    const std::size_t got = QLSchedStatLinux::readTask(tid, text, sizeof text);
    if (got == 0) return false;
    // Woken meanwhile, it has stopped at its call's end, or is on its way
    // there (its counters then move on).
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(tid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL) != 0 ||
        info.si_pid != 0)
        return false;
    counters.assign(text, got);
    return true;
}

bool QLPtraceTracerLinux::takeAsleepCounters(int tid, std::string& counters) {
    const auto found = asleepCounters_.find(tid);
    if (found == asleepCounters_.end()) return false;
    counters = std::move(found->second.text);
    asleepCounters_.erase(found);
    return true;
}

void QLPtraceTracerLinux::forget(int tid) {
    heldSignals_.erase(tid);
    seized_.erase(tid);
    interrupted_.erase(tid);
    atSystemCall_.erase(tid);
    restarting_.erase(tid);
}

QLPtraceTracerLinux::Event QLPtraceTracerLinux::nextEvent(int tid, int& stopSignal, int& ptraceEvent,
                                                          const siginfo_t* seen) {
    siginfo_t info;
    info.si_pid = 0;
    // Looked at first without collecting it, so that an exit can be left to
    // the parent's wait.
    if (seen && seen->si_pid == tid)
        info = *seen;
    else if (waitid(P_PID, static_cast<id_t>(tid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL) != 0)
        return errno == EINTR ? NONE : FAILED;
    if (info.si_pid == 0) return NONE;
    if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
        int status = 0;
        if (waitpid(tid, &status, WNOHANG | __WALL) != tid) return NONE;
        if (!WIFSTOPPED(status)) return ENDED;
        stopSignal = WSTOPSIG(status);
        ptraceEvent = status >> 16;
        return STOPPED;
    }
    if (info.si_code == CLD_CONTINUED) {
        int status = 0;
        waitpid(tid, &status, WNOHANG | WCONTINUED | __WALL);
        return NONE;
    }
    QLTaskInfoLinux task(tid);
    const bool ownChild = task.tgid() == tid && task.ppid() == getpid();
    if (!ownChild) {
        int status = 0;
        waitpid(tid, &status, WNOHANG | __WALL);
    }
    return ENDED;
}

bool QLPtraceTracerLinux::seize(int tid) {
    {
        // Parked in a call, or on its way back into one, it is a tracee
        // already: asked to stop, it stops at the call's end, or on its way.
        std::unique_lock<std::mutex> lock(mutex_);
        if (restarting_.count(tid) != 0) {
            parked_.erase(tid);
            awaitingStop_.erase(tid);
            lock.unlock();
            return interrupt(tid);
        }
    }
    asleepCounters_.erase(tid);
    if (ptrace(PTRACE_SEIZE, tid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) != 0) return false;
    seized_.insert(tid);
    {
        // A helper still waiting under the id waits for a task that was let
        // go: the new tracee gets helpers of its own.
        std::lock_guard<std::mutex> lock(mutex_);
        watched_.erase(tid);
        changed_.erase(tid);
    }
    if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0) return true;
    // Seized but not asked to stop (it ended meanwhile): nothing to wait
    // for, and a stop it makes on the way out is let go.
    const int error = errno;
    detachWhenStopped(tid);
    errno = error;
    return false;
}

bool QLPtraceTracerLinux::interrupt(int tid) { return ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0; }

QLPtraceTracerLinux::Event QLPtraceTracerLinux::awaitStop(int tid, Deadline deadline) {
    Event event = NONE;
    awaitAnyStop(std::vector<int>(1, tid), deadline, event);
    return event;
}

QLPtraceTracerLinux::Event QLPtraceTracerLinux::collect(int tid, const siginfo_t* seen) {
    int signal = 0;
    int ptraceEvent = 0;
    const Event happened = nextEvent(tid, signal, ptraceEvent, seen);
    if (happened == STOPPED) {
        // A stop with a ptrace event is the tracer's interrupt (reported
        // with SIGTRAP) or a stop of the whole group, and one at a system
        // call is the tracer's too: nothing to hand on. Any other stop holds
        // one of the task's own signals.
        interrupted_.erase(tid);
        atSystemCall_.erase(tid);
        if (ptraceEvent == 0 && signal != kSystemCallStop) {
            heldSignals_[tid] = signal;
        } else {
            heldSignals_.erase(tid);
            if (ptraceEvent == PTRACE_EVENT_STOP && signal == SIGTRAP) interrupted_.insert(tid);
            if (ptraceEvent == 0) atSystemCall_.insert(tid);
        }
    }
    if (happened == NONE) return happened;
    {
        // Collected: a helper's earlier report of the change is spent.
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.erase(tid);
    }
    if (happened != STOPPED) {
        forget(tid);
        std::lock_guard<std::mutex> lock(mutex_);
        parked_.erase(tid);
    }
    return happened;
}

int QLPtraceTracerLinux::awaitAnyStop(const std::vector<int>& tids, Deadline deadline, Event& event) {
    event = NONE;
    // Most of the tasks asked to stop together have stopped by the time
    // their turn comes: a look at each that no helper awaits finds them
    // without waking anyone.
    const auto lookAtEach = [&]() -> int {
        for (std::size_t i = 0; i < tids.size(); ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (watched_.count(tids[i]) != 0) continue;
            }
            const Event happened = collect(tids[i]);
            if (happened != NONE) {
                event = happened;
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    // One look at all of this thread's tracees first: it names one that has
    // changed state, or tells that none has, without a look at each.
    const auto lookAtAny = [&]() -> int {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL | __WNOTHREAD) == 0) {
            if (info.si_pid == 0) return -1;
            const std::vector<int>::const_iterator at = std::find(tids.begin(), tids.end(), info.si_pid);
            if (at != tids.end()) {
                bool watched = false;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    watched = watched_.count(*at) != 0;
                }
                if (!watched) {
                    // Collected on what this look saw.
                    const Event happened = collect(*at, &info);
                    if (happened != NONE) {
                        event = happened;
                        return static_cast<int>(at - tids.begin());
                    }
                }
            }
        }
        // A tracee outside tids, one a helper awaits, or no answer.
        return lookAtEach();
    };
    int found = lookAtAny();
    if (found >= 0) return found;
    // With no time left nothing is waited for: a helper set to wait now
    // would only wake, to no one's use, when the task stops later.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Then a helper blocks for the first of them until it changes state
    // (the others mostly stop meanwhile); one that does not within a short
    // while may be one that cannot stop yet, so all are awaited from then
    // on.
    const Deadline firstOnly = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
    std::unique_lock<std::mutex> lock(mutex_);
    watch(tids.front());
    bool all = false;
    for (;;) {
        found = -1;
        for (std::size_t i = 0; i < tids.size() && found < 0; ++i)
            if (changed_.erase(tids[i]) != 0) found = static_cast<int>(i);
        if (found < 0) {
            if (!all && watchDone_.wait_until(lock, firstOnly) == std::cv_status::timeout) {
                lock.unlock();
                found = lookAtAny();
                if (found >= 0) return found;
                if (std::chrono::steady_clock::now() >= deadline) return -1;
                lock.lock();
                for (const int tid : tids) watch(tid);
                all = true;
                continue;
            }
            if (all && watchDone_.wait_until(lock, deadline) == std::cv_status::timeout) {
                // The last look: a change that came with the deadline.
                for (std::size_t i = 0; i < tids.size() && found < 0; ++i)
                    if (changed_.erase(tids[i]) != 0) found = static_cast<int>(i);
                if (found < 0) return -1;
            } else {
                continue;
            }
        }
        const int tid = tids[static_cast<std::size_t>(found)];
        lock.unlock();
        const Event happened = collect(tid);
        lock.lock();
        if (happened != NONE) {
            event = happened;
            return found;
        }
        // Nothing to collect after all: wait on.
        watch(tid);
    }
}

bool QLPtraceTracerLinux::resumeIntoRestart(int tid) {
    user_regs_struct registers;
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &registers) != 0) return false;
    // In a system call (its number is -1 otherwise) that the kernel starts
    // again.
    if (static_cast<long long>(registers.orig_rax) < 0 || !IsRestartResult(registers.rax)) return false;
    if (ptrace(PTRACE_SYSCALL, tid, nullptr, nullptr) != 0) return false;
    // Followed out of the call and back into it again, it keeps its mark.
    BrokenOffCall& call = restarting_[tid];
    call = BrokenOffCall{registers.rip, registers.rax, registers.orig_rax, false, call.countersWanted};
    awaitFollowed(tid);
    return true;
}

void QLPtraceTracerLinux::awaitFollowed(int tid) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (awaitingStop_.insert(tid).second) unwatchedRestarts_.push_back(tid);
}

bool QLPtraceTracerLinux::letGoAwaited(int tid) {
    if (restarting_.count(tid) != 0) return !followBrokenOffCall(tid);
    // A tracee that a kill woke meanwhile is awaited on until its exit is
    // collected (see detach); one stopped inside a system call is followed
    // on its way back into it.
    const bool done = detachNow(tid) || errno != ESRCH;
    return done && restarting_.count(tid) == 0;
}

bool QLPtraceTracerLinux::followBrokenOffCall(int tid) {
    const auto restart = restarting_.find(tid);
    BrokenOffCall& call = restart->second;
    if (atSystemCall_.count(tid) != 0) {
        if (!call.inside) {
            // Back at the call: it goes on into it, traced, and is parked
            // there, unless tasks are held that keep this thread from
            // ending: let go here, the call is broken off once more on its
            // way in (letting go wakes it), and started again.
            if (canPark(tid) && ptrace(PTRACE_SYSCALL, tid, nullptr, nullptr) == 0) {
                atSystemCall_.erase(tid);
                call.inside = true;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    parked_.insert(tid);
                }
                awaitFollowed(tid);
                return true;
            }
        } else {
            // Out of the call again: broken off once more (a signal comes
            // next, or it goes back in), it is followed on; with its own
            // result, nothing is to start again and it is let go here.
            if (resumeIntoRestart(tid)) {
                atSystemCall_.erase(tid);
                std::lock_guard<std::mutex> lock(mutex_);
                parked_.erase(tid);
                return true;
            }
        }
    } else if (!call.inside) {
        // Stopped on the way, with a signal or otherwise: if the kernel had
        // set the call to start again by then (the instruction pointer back
        // on the call's instruction, the result register the call's
        // number), the state the stop that broke it off left is put back.
        // Delivering a signal then ends the call or starts it again as the
        // handler asks, and without one the call is followed on its way
        // back once more. The call's number is gone when the stop came in a
        // fault on the way (the call's instruction on a page not yet in
        // memory).
        user_regs_struct registers;
        if (ptrace(PTRACE_GETREGS, tid, nullptr, &registers) == 0 &&
            (registers.orig_rax == call.number || static_cast<long long>(registers.orig_rax) == -1) &&
            registers.rip + 2 == call.ip &&
            (registers.rax == call.number || (RestartCode(call.result) == kRestartThroughRestartCall &&
                                              (registers.rax == kRestartCall64 || registers.rax == kRestartCall32)))) {
            registers.rip = call.ip;
            registers.rax = call.result;
            registers.orig_rax = call.number;
            ptrace(PTRACE_SETREGS, tid, nullptr, &registers);
        }
    }
    restarting_.erase(restart);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parked_.erase(tid);
    }
    const bool done = detachNow(tid) || errno != ESRCH;
    return !done || restarting_.count(tid) != 0;
}

bool QLPtraceTracerLinux::canPark(int tid) const {
    for (const int other : seized_) {
        if (other == tid || parked_.count(other) != 0) continue;
        const auto call = restarting_.find(other);
        if (call == restarting_.end() || call->second.inside) return false;
    }
    return true;
}

void QLPtraceTracerLinux::settleRestarts(Deadline deadline) {
    std::vector<int> tids;
    tids.reserve(restarting_.size());
    for (const auto& entry : restarting_)
        if (!entry.second.inside) tids.push_back(entry.first);
    while (!tids.empty()) {
        Event event = NONE;
        const int at = awaitAnyStop(tids, deadline, event);
        if (at < 0) return;
        const int tid = tids[static_cast<std::size_t>(at)];
        tids.erase(tids.begin() + at);
        // An ended task was forgotten as it was collected.
        if (event == STOPPED && !letGoAwaited(tid)) {
            // Still on its way (a signal's stop came first): awaited on.
            const auto call = restarting_.find(tid);
            if (call != restarting_.end() && !call->second.inside) tids.push_back(tid);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        awaitingStop_.erase(tid);
    }
}

bool QLPtraceTracerLinux::detach(int tid, bool readCountersAsleep) {
    bool done = true;
    if (restarting_.count(tid) == 0)
        done = detachNow(tid);
    else
        // Asked to stop again on its way back into a call, or parked in it.
        followBrokenOffCall(tid);
    // Marked on what it is followed for, if anything: no allocation for
    // the tracees let go.
    const auto call = restarting_.find(tid);
    if (call != restarting_.end()) call->second.countersWanted = readCountersAsleep;
    return done;
}

bool QLPtraceTracerLinux::detachNow(int tid) {
    long signal = 0;
    const std::map<int, int>::iterator held = heldSignals_.find(tid);
    if (held != heldSignals_.end()) {
        signal = held->second;
        heldSignals_.erase(held);
    }
    // A stop of the tracer's own (its interrupt, or a system call's) may
    // have broken off a call.
    const bool interrupted = interrupted_.erase(tid) != 0;
    const bool atSystemCall = atSystemCall_.erase(tid) != 0;
    if ((interrupted || atSystemCall) && signal == 0 && resumeIntoRestart(tid)) return true;
    if (ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(signal)) != 0) {
        const int error = errno;
        if (signal != 0) heldSignals_[tid] = static_cast<int>(signal);
        // Not in a stop to be let go from: most often a stopped tracee that
        // a kill woke on its way out. It ends as this thread's tracee, and
        // until its exit is collected here it stays, and the end of its
        // whole process is reported to no one, its parent included. So it
        // is awaited as a task whose stop has not come yet: collected once
        // it ends, let go should it stop.
        if (error == ESRCH) detachWhenStopped(tid);
        errno = error;
        return false;
    }
    seized_.erase(tid);
    return true;
}

void QLPtraceTracerLinux::detachWhenStopped(int tid) {
    std::lock_guard<std::mutex> lock(mutex_);
    awaitingStop_.insert(tid);
    watch(tid);
}

bool QLPtraceTracerLinux::isAwaitingStop(int tid) {
    if (restarting_.count(tid) != 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return awaitingStop_.count(tid) != 0;
}

void QLPtraceTracerLinux::releaseIfTraced(int pid) {
    // Only a task traced here under an id it was not seized by.
    if (pid <= 0 || seized_.count(pid) != 0 || isAwaitingStop(pid)) return;
    if (tracerOf(pid) != static_cast<long>(syscall(SYS_gettid))) return;
    switch (collect(pid)) {
        case STOPPED: detach(pid); return;
        case NONE: detachWhenStopped(pid); return;
        case ENDED:
        case FAILED: return;
    }
}

void QLPtraceTracerLinux::pollAwaiting() {
    std::vector<int> tids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const int tid : awaitingStop_) {
            changed_.erase(tid);
            tids.push_back(tid);
        }
    }
    for (const int tid : tids) {
        {
            // Its helper reports the change: collected here first, the
            // helper could begin its wait only after it, and sleep on.
            std::lock_guard<std::mutex> lock(mutex_);
            if (watched_.count(tid) != 0) continue;
        }
        bool settled = true;
        switch (collect(tid)) {
            case NONE: settled = false; break;
            case STOPPED: settled = letGoAwaited(tid); break;
            case ENDED:
            case FAILED: break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (settled)
            awaitingStop_.erase(tid);
        else
            watch(tid);
    }
}

void QLPtraceTracerLinux::watch(int tid) {
    if (!watched_.emplace(tid, lastWatch_ + 1).second) return;
    watchRequests_.emplace_back(tid, ++lastWatch_);
    if (watchRequests_.size() <= static_cast<std::size_t>(idleWaiters_)) {
        watchWork_.notify_one();
        return;
    }
    // Helpers only block in a wait: a small stack does.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t helper;
    if (pthread_create(&helper, &attributes, &QLPtraceTracerLinux::waiterMain, this) != 0)
        std::thread(&QLPtraceTracerLinux::waiterLoop, this).detach();
    pthread_attr_destroy(&attributes);
}

void* QLPtraceTracerLinux::waiterMain(void* tracer) {
    static_cast<QLPtraceTracerLinux*>(tracer)->waiterLoop();
    return nullptr;
}

void QLPtraceTracerLinux::waiterLoop() {
    Scheduling scheduling = currentScheduling();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (watchRequests_.empty()) {
            ++idleWaiters_;
            watchWork_.wait(lock);
            --idleWaiters_;
        }
        const int tid = watchRequests_.front().first;
        const unsigned long request = watchRequests_.front().second;
        watchRequests_.pop_front();
        const Scheduling wanted = helperScheduling_;
        lock.unlock();
        // The stop it reports is awaited by the job being run.
        adoptScheduling(scheduling, wanted);
        // Blocks, without taking anything, until the task stops or ends; a
        // task this program may not wait for answers at once.
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(tid), &info, WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0 &&
               errno == EINTR) {
        }
        lock.lock();
        // A newer request for the id (its task seized anew) stays watched.
        const auto watched = watched_.find(tid);
        if (watched != watched_.end() && watched->second == request) watched_.erase(watched);
        changed_.insert(tid);
        watchDone_.notify_all();
        wake_.notify_one();
    }
}

}  // namespace Quellora
