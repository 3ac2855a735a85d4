#include "QLPtraceTracerLinux.h"

#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "QLCore/QLTaskInfoLinux.h"

namespace Quellora {

namespace {

// How often a tracer with tracees awaiting their stop looks at them.
const std::chrono::milliseconds kAwaitPoll(5);

thread_local bool onTracerThread = false;

std::mutex& instanceLock() {
    static std::mutex& lock = *new std::mutex();
    return lock;
}

}  // namespace

QLPtraceTracerLinux& QLPtraceTracerLinux::instance() {
    static QLPtraceTracerLinux* tracer = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> guard(instanceLock());
    // A forked child has no tracer thread: it makes its own, and the
    // parent's object (a copy of memory only) is left as it is.
    if (!tracer || owner != getpid()) {
        tracer = new QLPtraceTracerLinux();
        owner = getpid();
    }
    return *tracer;
}

QLPtraceTracerLinux::QLPtraceTracerLinux() { std::thread(&QLPtraceTracerLinux::loop, this).detach(); }

void QLPtraceTracerLinux::run(const std::function<void()>& work) {
    if (onTracerThread) {
        work();
        return;
    }
    Job job{&work, false};
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_one();
    finished_.wait(lock, [&job] { return job.done; });
}

void QLPtraceTracerLinux::loop() {
    onTracerThread = true;
    // The short pauses of an attach's wait end when asked, not up to the
    // usual 50 us later: this thread's own setting.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (awaitingStop_.empty())
                wake_.wait(lock, [this] { return !jobs_.empty() || !awaitingStop_.empty(); });
            else
                wake_.wait_for(lock, kAwaitPoll, [this] { return !jobs_.empty(); });
        }
        while (!jobs_.empty()) {
            Job* job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            (*job->work)();
            lock.lock();
            job->done = true;
            finished_.notify_all();
        }
        if (!awaitingStop_.empty()) {
            lock.unlock();
            pollAwaiting();
            lock.lock();
        }
    }
}

QLPtraceTracerLinux::Event QLPtraceTracerLinux::nextEvent(int tid, int& stopSignal) {
    siginfo_t info;
    info.si_pid = 0;
    // Looked at first without collecting it, so that an exit can be left to
    // the parent's wait.
    if (waitid(P_PID, static_cast<id_t>(tid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL) != 0)
        return errno == EINTR ? NONE : FAILED;
    if (info.si_pid == 0) return NONE;
    if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
        int status = 0;
        if (waitpid(tid, &status, WNOHANG | __WALL) != tid) return NONE;
        if (!WIFSTOPPED(status)) return ENDED;
        stopSignal = WSTOPSIG(status);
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

void QLPtraceTracerLinux::detachWhenStopped(int tid) {
    std::lock_guard<std::mutex> lock(mutex_);
    awaitingStop_.insert(tid);
}

bool QLPtraceTracerLinux::isAwaitingStop(int tid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return awaitingStop_.count(tid) != 0;
}

void QLPtraceTracerLinux::pollAwaiting() {
    std::vector<int> tids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tids.assign(awaitingStop_.begin(), awaitingStop_.end());
    }
    for (int tid : tids) {
        int signal = 0;
        bool settled = false;
        switch (nextEvent(tid, signal)) {
            case NONE: break;
            case STOPPED:
                if (signal == SIGSTOP) {
                    ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
                    settled = true;
                } else {
                    // Another signal came first: deliver it and wait on.
                    ptrace(PTRACE_CONT, tid, reinterpret_cast<void*>(1),
                           reinterpret_cast<void*>(static_cast<long>(signal)));
                }
                break;
            case ENDED:
            case FAILED: settled = true; break;
        }
        if (settled) {
            std::lock_guard<std::mutex> lock(mutex_);
            awaitingStop_.erase(tid);
        }
    }
}

}  // namespace Quellora
