// The C library's signal-mask functions as the program sees them while the
// library is loaded: each takes the sampling signal out of any mask that
// would block it, then calls the C library's own definition, so every thread
// stays reachable by the sampler while it runs. The obsolete integer-mask
// functions pass through with a one-time warning.
//
// The calls that wait (sleeps, descriptor multiplexing, waits for signals)
// run with the sampling signal blocked instead: a handled signal ends them
// early, with EINTR or a short sleep, whatever the handler's flags say. A
// request that arrives meanwhile is taken once the call has returned; a
// thread that waits longer is not asked at all (it does not run, so the
// sampler counts it as waiting).
//
// The exec functions keep the library in the preload list of an exec by the
// process the library started in (a launcher that becomes the program): the
// library took itself out of the list at start only for the programs this
// one starts. Any other exec, such as that of a child, is passed through.
//
// These run in any thread at any time, also before the library has started:
// they use only plain process-wide data, and a mask is only ever changed in
// a copy on the caller's stack. The mask functions may be called from a
// signal handler (the program's own, or a sanitizer running a deferred one):
// there they format nothing, allocate nothing and take no lock. A refusal to
// block the sampling signal is only noted there, and its entry is written
// later by a thread that may log (QLVeskProcessInterpose.h).

// The checked inline wrappers of the C library's headers would clash with
// the definitions below.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cctype>

#include <atomic>
#include <cstdarg>
#include <vector>
#include <sstream>
#include <string>

#include "QLCore/QLLogging.h"
#include "QLVeskProcess/QLVeskProcessExport.h"
#include "QLVeskProcess/QLVeskProcessThreadSampler.h"
#include "QLVeskProcess/QLVeskProcessUtility.h"
#include "QLSignalSafeNotes.h"
#include "QLVeskProcessExec.h"
#include "QLVeskProcessInterpose.h"

namespace {

// Set while this thread writes an entry: the logger's own mask changes pass
// straight through. Initial-exec: reaching it never allocates, not even in a
// library opened with dlopen.
__thread bool tLogging __attribute__((tls_model("initial-exec"))) = false;

void interposeLog(const char* level, const std::string& message, int line, bool print, bool log, bool callstack) {
    if (tLogging) return;
    tLogging = true;
    Quellora::_LOG(level, message, "interpose", line, print, log, Quellora::QLCaptureLogOn(), callstack);
    tLogging = false;
}

#define QL_INTERPOSE_LOG(level, logSw, printSw, csSw, expr)                                \
    do {                                                                                   \
        if (((logSw) || (printSw)) && !tLogging) {                                         \
            std::ostringstream qlInterposeStream_;                                         \
            qlInterposeStream_ << expr;                                                    \
            interposeLog(level, qlInterposeStream_.str(), __LINE__, printSw, logSw, csSw); \
        }                                                                                  \
    } while (0)

#define QL_INTERPOSE_DEBUG(expr) QL_INTERPOSE_LOG("DEBUG", _QLLogDebug, _QLPrintDebug, _QLCallstackDebug, expr)
#define QL_INTERPOSE_WARNING(expr) \
    QL_INTERPOSE_LOG("WARNING", _QLLogWarning, _QLPrintWarning, _QLCallstackWarning, expr)
#define QL_INTERPOSE_ERROR(expr) QL_INTERPOSE_LOG("ERROR", _QLLogError, _QLPrintError, _QLCallstackError, expr)

// The C library's definition of one interposed function, found on the first
// call; a missing one ends the process, since the call cannot be made.
template <typename Function>
class NextDefinition {
public:
    explicit constexpr NextDefinition(const char* name) : name_(name), address_(nullptr), errorOnce_(true) {}

    Function get() {
        const Function found = address_.load(std::memory_order_acquire);
        if (found) return found;
        if (resolve()) return address_.load(std::memory_order_acquire);
        const char* error = ::dlerror();
        if (errorOnce_.exchange(false)) {
            QL_INTERPOSE_ERROR("failed to interpose " << name_ << "() - " << (error ? error : ""));
        }
        ::exit(1);
    }

    // Finds the definition; false when there is none.
    bool resolve() {
        if (address_.load(std::memory_order_acquire)) return true;
        const Function found = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name_));
        if (!found) return false;
        address_.store(found, std::memory_order_release);
        QL_INTERPOSE_DEBUG("interposed " << name_ << "()");
        return true;
    }

    const char* name() const { return name_; }

private:
    const char* name_;
    std::atomic<Function> address_;
    std::atomic<bool> errorOnce_;
};

typedef int (*ExecveFunction)(const char*, char* const[], char* const[]);
typedef int (*ExecvpeFunction)(const char*, char* const[], char* const[]);
typedef int (*PpollFunction)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
typedef int (*SigsuspendFunction)(const sigset_t*);
typedef int (*SigmaskFunction)(int, const sigset_t*, sigset_t*);
typedef int (*IntegerMaskFunction)(int);
typedef unsigned int (*SleepFunction)(unsigned int);
typedef int (*UsleepFunction)(useconds_t);
typedef int (*NanosleepFunction)(const struct timespec*, struct timespec*);
typedef int (*ClockNanosleepFunction)(clockid_t, int, const struct timespec*, struct timespec*);
typedef int (*PollFunction)(struct pollfd*, nfds_t, int);
typedef int (*SelectFunction)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
typedef int (*PselectFunction)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
typedef int (*EpollWaitFunction)(int, struct epoll_event*, int, int);
typedef int (*EpollPwaitFunction)(int, struct epoll_event*, int, int, const sigset_t*);
typedef int (*PauseFunction)();
typedef int (*SigtimedwaitFunction)(const sigset_t*, siginfo_t*, const struct timespec*);
typedef int (*SigwaitinfoFunction)(const sigset_t*, siginfo_t*);

NextDefinition<ExecveFunction> nextExecve("execve");
NextDefinition<ExecvpeFunction> nextExecvpe("execvpe");
NextDefinition<PpollFunction> nextPpoll("ppoll");
NextDefinition<SigsuspendFunction> nextSigsuspend("sigsuspend");
NextDefinition<SigmaskFunction> nextPthreadSigmask("pthread_sigmask");
NextDefinition<SigmaskFunction> nextSigprocmask("sigprocmask");
NextDefinition<IntegerMaskFunction> nextSigsetmask("sigsetmask");
NextDefinition<IntegerMaskFunction> nextSigblock("sigblock");
NextDefinition<SleepFunction> nextSleep("sleep");
NextDefinition<UsleepFunction> nextUsleep("usleep");
NextDefinition<NanosleepFunction> nextNanosleep("nanosleep");
NextDefinition<ClockNanosleepFunction> nextClockNanosleep("clock_nanosleep");
NextDefinition<PollFunction> nextPoll("poll");
NextDefinition<SelectFunction> nextSelect("select");
NextDefinition<PselectFunction> nextPselect("pselect");
NextDefinition<EpollWaitFunction> nextEpollWait("epoll_wait");
NextDefinition<EpollPwaitFunction> nextEpollPwait("epoll_pwait");
NextDefinition<PauseFunction> nextPause("pause");
NextDefinition<SigtimedwaitFunction> nextSigtimedwait("sigtimedwait");
NextDefinition<SigwaitinfoFunction> nextSigwaitinfo("sigwaitinfo");
// Every definition is found when the library loads, so that a child made by
// fork, where another thread of the parent may have held any lock, calls on
// exec or a wait straight through, without a look-up or a log entry.
const bool definitionsFound = [] {
    nextExecve.resolve();
    nextExecvpe.resolve();
    nextPpoll.resolve();
    nextSigsuspend.resolve();
    nextPthreadSigmask.resolve();
    nextSigprocmask.resolve();
    nextSigsetmask.resolve();
    nextSigblock.resolve();
    nextSleep.resolve();
    nextUsleep.resolve();
    nextNanosleep.resolve();
    nextClockNanosleep.resolve();
    nextPoll.resolve();
    nextSelect.resolve();
    nextPselect.resolve();
    nextEpollWait.resolve();
    nextEpollPwait.resolve();
    nextPause.resolve();
    nextSigtimedwait.resolve();
    nextSigwaitinfo.resolve();
    return true;
}();

std::atomic<bool> warnSigsetmask(true);
std::atomic<bool> warnSigblock(true);

std::atomic<int> cachedSignal(0);

int samplingSignal() {
    int number = cachedSignal.load(std::memory_order_relaxed);
    if (number == 0) {
        number = Quellora::QLVeskProcessThreadSampler::samplingSignal();
        cachedSignal.store(number, std::memory_order_relaxed);
    }
    return number;
}

bool blocksSamplingSignal(const sigset_t* mask) { return mask && sigismember(mask, samplingSignal()) == 1; }

// Blocks the sampling signal in the calling thread for its scope, through
// the C library's own function (the interposer would refuse), and leaves
// errno as the call inside left it.
class SamplingHeldOff {
public:
    SamplingHeldOff() {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, samplingSignal());
        const int saved = errno;
        blocked_ = nextPthreadSigmask.get()(SIG_BLOCK, &only, &before_) == 0 && !blocksSamplingSignal(&before_);
        errno = saved;
    }
    ~SamplingHeldOff() {
        if (!blocked_) return;
        const int saved = errno;
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, samplingSignal());
        nextPthreadSigmask.get()(SIG_UNBLOCK, &only, nullptr);
        errno = saved;
    }
    SamplingHeldOff(const SamplingHeldOff&) = delete;
    SamplingHeldOff& operator=(const SamplingHeldOff&) = delete;

private:
    sigset_t before_;
    bool blocked_;
};

// A copy of a wait's mask with the sampling signal in it.
sigset_t withSamplingSignal(const sigset_t& mask) {
    sigset_t copy = mask;
    sigaddset(&copy, samplingSignal());
    return copy;
}

// Refusals to block the sampling signal not yet written: the calling
// thread's kernel id in the upper half, the function's index (into
// kMaskFunctionNames) in the lower.
const char* const kMaskFunctionNames[] = {"pthread_sigmask", "sigprocmask"};
Quellora::QLSignalSafeNotes<256> refusals;

int changeMask(NextDefinition<SigmaskFunction>& next, uint32_t index, int how, const sigset_t* set, sigset_t* old) {
    const SigmaskFunction function = next.get();
    // Inside the sampling handler the unwinder blocks everything around its
    // own locks: a second sampling signal must stay out until it is done,
    // and no entry may be written there.
    if ((how == SIG_BLOCK || how == SIG_SETMASK) && blocksSamplingSignal(set) &&
        !Quellora::QLVeskProcessThreadSampler::inSamplingHandler()) {
        if ((__atomic_load_n(&_QLLogDebug, __ATOMIC_RELAXED) || __atomic_load_n(&_QLPrintDebug, __ATOMIC_RELAXED)) &&
            !tLogging) {
            refusals.add(static_cast<uint64_t>(static_cast<uint32_t>(::gettid())) << 32 | index);
        }
        sigset_t copy = *set;
        sigdelset(&copy, samplingSignal());
        return function(how, &copy, old);
    }
    return function(how, set, old);
}

// The environment of an exec by the library's own process: `env` with the
// library put back at the end of LD_PRELOAD, unless the list names it.
class ExecEnvironment {
public:
    explicit ExecEnvironment(char* const* env) {
        const std::string& self = selfPath();
        bool found = false;
        for (char* const* at = env; at && *at; ++at) {
            if (strncmp(*at, "LD_PRELOAD=", 11) != 0) {
                pointers_.push_back(*at);
                continue;
            }
            found = true;
            const std::string list = *at + 11;
            preload_ = "LD_PRELOAD=" + list;
            if (!self.empty() && !names(list, self)) preload_ += (list.empty() ? "" : " ") + self;
            pointers_.push_back(nullptr);  // filled in below
        }
        if (!found && !self.empty()) {
            preload_ = "LD_PRELOAD=" + self;
            pointers_.push_back(nullptr);
        }
        for (char*& pointer : pointers_) {
            if (!pointer) pointer = &preload_[0];
        }
        pointers_.push_back(nullptr);
    }
    char* const* get() { return pointers_.data(); }

private:
    static bool names(const std::string& list, const std::string& entry) {
        std::size_t at = 0;
        while ((at = list.find(entry, at)) != std::string::npos) {
            const std::size_t end = at + entry.size();
            const auto bound = [&](std::size_t i) {
                return list[i] == ':' || std::isspace(static_cast<unsigned char>(list[i]));
            };
            if ((at == 0 || bound(at - 1)) && (end == list.size() || bound(end))) return true;
            at = end;
        }
        return false;
    }

    std::string preload_;
    std::vector<char*> pointers_;
};

int execInOwnProcess(const char* file, char* const argv[], char* const env[], bool search) {
    const bool own = Quellora::veskProcessPrepareExec();
    if (!own) return search ? nextExecvpe.get()(file, argv, env) : nextExecve.get()(file, argv, env);
    ExecEnvironment kept(env);
    const int result = search ? nextExecvpe.get()(file, argv, kept.get()) : nextExecve.get()(file, argv, kept.get());
    const int saved = errno;
    Quellora::veskProcessExecFailed();
    errno = saved;
    return result;
}

// The arguments of an execl-style call, up to its null pointer.
std::vector<char*> listArguments(const char* first, va_list& rest) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(first));
    while (argv.back()) argv.push_back(va_arg(rest, char*));
    return argv;
}

int passObsolete(NextDefinition<IntegerMaskFunction>& next, std::atomic<bool>& warn, int mask) {
    const IntegerMaskFunction function = next.get();
    if (warn.exchange(false)) {
        QL_INTERPOSE_WARNING("detected use of obsolete signal function " << next.name()
                                                                         << "() which is not interposed");
    }
    return function(mask);
}

}  // namespace

namespace Quellora {

void writeDeferredInterposeEntries() {
    const uint64_t dropped = refusals.takeAll([](uint64_t note) {
        const uint32_t index = static_cast<uint32_t>(note);
        const char* name = index < 2 ? kMaskFunctionNames[index] : "?";
        QL_INTERPOSE_DEBUG("refusing to block sampling signal \"" << strsignal(samplingSignal()) << "\" with " << name
                                                                  << "() on tid:" << (note >> 32));
    });
    if (dropped != 0) {
        QL_INTERPOSE_DEBUG("refused to block sampling signal " << dropped << " more times, not listed one by one");
    }
}

}  // namespace Quellora

extern "C" {

QLVESKPROCESS_EXPORT int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    const PpollFunction function = nextPpoll.get();
    if (!mask) {
        SamplingHeldOff held;
        return function(fds, count, timeout, mask);
    }
    const sigset_t copy = withSamplingSignal(*mask);
    return function(fds, count, timeout, &copy);
}

QLVESKPROCESS_EXPORT int sigsuspend(const sigset_t* mask) {
    const SigsuspendFunction function = nextSigsuspend.get();
    const sigset_t copy = withSamplingSignal(*mask);
    return function(&copy);
}

QLVESKPROCESS_EXPORT unsigned int sleep(unsigned int seconds) {
    const SleepFunction function = nextSleep.get();
    SamplingHeldOff held;
    return function(seconds);
}

QLVESKPROCESS_EXPORT int usleep(useconds_t micros) {
    const UsleepFunction function = nextUsleep.get();
    SamplingHeldOff held;
    return function(micros);
}

QLVESKPROCESS_EXPORT int nanosleep(const struct timespec* request, struct timespec* remaining) {
    const NanosleepFunction function = nextNanosleep.get();
    SamplingHeldOff held;
    return function(request, remaining);
}

QLVESKPROCESS_EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request,
                                         struct timespec* remaining) {
    const ClockNanosleepFunction function = nextClockNanosleep.get();
    SamplingHeldOff held;
    return function(clock, flags, request, remaining);
}

QLVESKPROCESS_EXPORT int poll(struct pollfd* fds, nfds_t count, int timeout) {
    const PollFunction function = nextPoll.get();
    // A poll that does not wait cannot be cut short.
    if (timeout == 0) return function(fds, count, timeout);
    SamplingHeldOff held;
    return function(fds, count, timeout);
}

QLVESKPROCESS_EXPORT int select(int count, fd_set* readable, fd_set* writable, fd_set* failed,
                                struct timeval* timeout) {
    const SelectFunction function = nextSelect.get();
    if (timeout && timeout->tv_sec == 0 && timeout->tv_usec == 0)
        return function(count, readable, writable, failed, timeout);
    SamplingHeldOff held;
    return function(count, readable, writable, failed, timeout);
}

QLVESKPROCESS_EXPORT int pselect(int count, fd_set* readable, fd_set* writable, fd_set* failed,
                                 const struct timespec* timeout, const sigset_t* mask) {
    const PselectFunction function = nextPselect.get();
    if (!mask) {
        SamplingHeldOff held;
        return function(count, readable, writable, failed, timeout, mask);
    }
    const sigset_t copy = withSamplingSignal(*mask);
    return function(count, readable, writable, failed, timeout, &copy);
}

QLVESKPROCESS_EXPORT int epoll_wait(int epoll, struct epoll_event* events, int count, int timeout) {
    const EpollWaitFunction function = nextEpollWait.get();
    if (timeout == 0) return function(epoll, events, count, timeout);
    SamplingHeldOff held;
    return function(epoll, events, count, timeout);
}

QLVESKPROCESS_EXPORT int epoll_pwait(int epoll, struct epoll_event* events, int count, int timeout,
                                     const sigset_t* mask) {
    const EpollPwaitFunction function = nextEpollPwait.get();
    if (!mask) {
        SamplingHeldOff held;
        return function(epoll, events, count, timeout, mask);
    }
    const sigset_t copy = withSamplingSignal(*mask);
    return function(epoll, events, count, timeout, &copy);
}

QLVESKPROCESS_EXPORT int pause() {
    const PauseFunction function = nextPause.get();
    SamplingHeldOff held;
    return function();
}

QLVESKPROCESS_EXPORT int sigtimedwait(const sigset_t* set, siginfo_t* info, const struct timespec* timeout) {
    const SigtimedwaitFunction function = nextSigtimedwait.get();
    SamplingHeldOff held;
    return function(set, info, timeout);
}

QLVESKPROCESS_EXPORT int sigwaitinfo(const sigset_t* set, siginfo_t* info) {
    const SigwaitinfoFunction function = nextSigwaitinfo.get();
    SamplingHeldOff held;
    return function(set, info);
}

QLVESKPROCESS_EXPORT int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) __THROW {
    return changeMask(nextPthreadSigmask, 0, how, set, old);
}

QLVESKPROCESS_EXPORT int sigprocmask(int how, const sigset_t* set, sigset_t* old) __THROW {
    return changeMask(nextSigprocmask, 1, how, set, old);
}

QLVESKPROCESS_EXPORT int execve(const char* path, char* const argv[], char* const env[]) __THROW {
    return execInOwnProcess(path, argv, env, false);
}

QLVESKPROCESS_EXPORT int execv(const char* path, char* const argv[]) __THROW {
    return execInOwnProcess(path, argv, environ, false);
}

QLVESKPROCESS_EXPORT int execvpe(const char* file, char* const argv[], char* const env[]) __THROW {
    return execInOwnProcess(file, argv, env, true);
}

QLVESKPROCESS_EXPORT int execvp(const char* file, char* const argv[]) __THROW {
    return execInOwnProcess(file, argv, environ, true);
}

QLVESKPROCESS_EXPORT int execl(const char* path, const char* arg, ...) __THROW {
    va_list rest;
    va_start(rest, arg);
    std::vector<char*> argv = listArguments(arg, rest);
    va_end(rest);
    return execInOwnProcess(path, argv.data(), environ, false);
}

QLVESKPROCESS_EXPORT int execlp(const char* file, const char* arg, ...) __THROW {
    va_list rest;
    va_start(rest, arg);
    std::vector<char*> argv = listArguments(arg, rest);
    va_end(rest);
    return execInOwnProcess(file, argv.data(), environ, true);
}

QLVESKPROCESS_EXPORT int execle(const char* path, const char* arg, ...) __THROW {
    va_list rest;
    va_start(rest, arg);
    std::vector<char*> argv = listArguments(arg, rest);
    char* const* env = va_arg(rest, char* const*);
    va_end(rest);
    return execInOwnProcess(path, argv.data(), env, false);
}

QLVESKPROCESS_EXPORT int sigsetmask(int mask) __THROW { return passObsolete(nextSigsetmask, warnSigsetmask, mask); }

QLVESKPROCESS_EXPORT int sigblock(int mask) __THROW { return passObsolete(nextSigblock, warnSigblock, mask); }
}
