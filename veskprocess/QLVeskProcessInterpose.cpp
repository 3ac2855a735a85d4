// The C library's signal-mask functions as the program sees them while the
// library is loaded: each takes the sampling signal out of any mask that
// would block it, then calls the C library's own definition, so every thread
// stays reachable by the sampler, also while it waits in ppoll or
// sigsuspend. The obsolete integer-mask functions pass through with a
// one-time warning.
//
// These run in any thread at any time, also before the library has started:
// they use only plain process-wide data, and a mask is only ever changed in
// a copy on the caller's stack.

// The checked inline wrappers of the C library's headers would clash with
// the definitions below.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>

#include "QLCore/QLLogging.h"
#include "QLVeskProcess/QLVeskProcessExport.h"
#include "QLVeskProcess/QLVeskProcessThreadSampler.h"

namespace {

// Set while this thread writes an entry: the logger's own mask changes pass
// straight through.
__thread bool tLogging = false;

void interposeLog(const char* level, const std::string& message, int line, bool print, bool log, bool callstack) {
    if (tLogging) return;
    tLogging = true;
    Quellora::_LOG(level, message, "interpose", line, print, log, _QLCaptureLog, callstack);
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
        Function found = address_.load(std::memory_order_acquire);
        if (found) return found;
        found = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name_));
        if (!found) {
            const char* error = ::dlerror();
            if (errorOnce_.exchange(false)) {
                QL_INTERPOSE_ERROR("failed to interpose " << name_ << "() - " << (error ? error : ""));
            }
            ::exit(1);
        }
        address_.store(found, std::memory_order_release);
        QL_INTERPOSE_DEBUG("interposed " << name_ << "()");
        return found;
    }

    const char* name() const { return name_; }

private:
    const char* name_;
    std::atomic<Function> address_;
    std::atomic<bool> errorOnce_;
};

typedef int (*PpollFunction)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
typedef int (*SigsuspendFunction)(const sigset_t*);
typedef int (*SigmaskFunction)(int, const sigset_t*, sigset_t*);
typedef int (*IntegerMaskFunction)(int);

NextDefinition<PpollFunction> nextPpoll("ppoll");
NextDefinition<SigsuspendFunction> nextSigsuspend("sigsuspend");
NextDefinition<SigmaskFunction> nextPthreadSigmask("pthread_sigmask");
NextDefinition<SigmaskFunction> nextSigprocmask("sigprocmask");
NextDefinition<IntegerMaskFunction> nextSigsetmask("sigsetmask");
NextDefinition<IntegerMaskFunction> nextSigblock("sigblock");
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

int changeMask(NextDefinition<SigmaskFunction>& next, int how, const sigset_t* set, sigset_t* old) {
    const SigmaskFunction function = next.get();
    // Inside the sampling handler the unwinder blocks everything around its
    // own locks: a second sampling signal must stay out until it is done,
    // and no entry may be written there.
    if ((how == SIG_BLOCK || how == SIG_SETMASK) && blocksSamplingSignal(set) &&
        !Quellora::QLVeskProcessThreadSampler::inSamplingHandler()) {
        const int number = samplingSignal();
        QL_INTERPOSE_DEBUG("refusing to block sampling signal \"" << strsignal(number) << "\" with " << next.name()
                                                                  << "() on tid:" << ::gettid());
        sigset_t copy = *set;
        sigdelset(&copy, number);
        return function(how, &copy, old);
    }
    return function(how, set, old);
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

extern "C" {

QLVESKPROCESS_EXPORT int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    const PpollFunction function = nextPpoll.get();
    if (blocksSamplingSignal(mask)) {
        sigset_t copy = *mask;
        sigdelset(&copy, samplingSignal());
        return function(fds, count, timeout, &copy);
    }
    return function(fds, count, timeout, mask);
}

QLVESKPROCESS_EXPORT int sigsuspend(const sigset_t* mask) {
    const SigsuspendFunction function = nextSigsuspend.get();
    if (blocksSamplingSignal(mask)) {
        sigset_t copy = *mask;
        sigdelset(&copy, samplingSignal());
        return function(&copy);
    }
    return function(mask);
}

QLVESKPROCESS_EXPORT int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) __THROW {
    return changeMask(nextPthreadSigmask, how, set, old);
}

QLVESKPROCESS_EXPORT int sigprocmask(int how, const sigset_t* set, sigset_t* old) __THROW {
    return changeMask(nextSigprocmask, how, set, old);
}

QLVESKPROCESS_EXPORT int sigsetmask(int mask) __THROW { return passObsolete(nextSigsetmask, warnSigsetmask, mask); }

QLVESKPROCESS_EXPORT int sigblock(int mask) __THROW { return passObsolete(nextSigblock, warnSigblock, mask); }
}
