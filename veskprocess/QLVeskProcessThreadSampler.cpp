#include "QLVeskProcess/QLVeskProcessThreadSampler.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include "QLCallStackSampleBuffer.h"
#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLThreadProperties.h"
#include "QLDemangle.h"
#include "QLProfile/QLAbstractCallStackTenureArchiver.h"
#include "QLProfile/QLThread.h"

namespace Quellora {

bool QLVeskProcessThreadSampler::debugUnwind_ = getenv("QL_DEBUG_CALLSTACK_UNWIND") != nullptr;
bool QLVeskProcessThreadSampler::haveTgSigqueueInfo_ = false;

namespace {

// One entry of the handler's table of live samplers. The handler takes
// `busy` from 0 to 1 with a single compare-and-swap and gives up when that
// fails; the owner of a sampler takes it from 0 to 2, waiting for a running
// handler to finish, before it resets, collects or frees the sampler.
struct SamplerSlot {
    std::atomic<uint32_t> busy{0};
    std::atomic<uint64_t> generation{0};
    std::atomic<QLVeskProcessThreadSampler*> sampler{nullptr};
    std::atomic<long> tid{0};
};

constexpr unsigned kSlotBits = 16;
constexpr uint64_t kSlotMask = (uint64_t(1) << kSlotBits) - 1;
constexpr uint64_t kGenerationMask = (uint64_t(1) << (64 - kSlotBits)) - 1;
static_assert(QLVeskProcessThreadSampler::kSlotCount <= kSlotMask + 1, "slot index must fit its field");

// Offsets of the request's token (slot and generation) and of the process's
// cookie inside the queued siginfo; both lie in the part the kernel copies.
constexpr std::size_t kTokenOffset = 16;
constexpr std::size_t kCookieOffset = 24;

SamplerSlot gSlots[QLVeskProcessThreadSampler::kSlotCount];
// Serialises slot assignment among owners; the handler never takes it.
std::mutex gSlotAssignment;
std::atomic<uint64_t> gCookie{0};
std::once_flag gInitOnce;
// The return trampoline the C library installed with the handler: the first
// frame above the handler's own.
uint64_t gTrampoline = 0;

long currentTid() { return static_cast<long>(::syscall(SYS_gettid)); }

// A thread that used less processor time than this since the end of its
// last sample has not run: what it used went on returning from the sampling
// handler and on resuming the call the signal interrupted.
constexpr uint64_t kIdleSlackNanos = 50000;

uint64_t nanosOf(const timespec& time) {
    return static_cast<uint64_t>(time.tv_sec) * 1000000000ull + static_cast<uint64_t>(time.tv_nsec);
}

// The processor time of a thread of this process; false once it has ended.
bool threadCpuNanos(long tid, uint64_t& nanos) {
    // The kernel's per-thread scheduler clock of that id.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6u);
    timespec now;
    if (::clock_gettime(clock, &now) != 0) return false;
    nanos = nanosOf(now);
    return true;
}

uint64_t ownCpuNanos() {
    timespec now;
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return nanosOf(now);
}

// In a child made by fork: the table was copied as the parent's threads left
// it, busy slots included, and names samplers of threads the child does not
// have. The child starts with an empty table of its own.
void forgetSlotsInChild() {
    for (SamplerSlot& slot : gSlots) {
        slot.busy.store(0, std::memory_order_relaxed);
        slot.sampler.store(nullptr, std::memory_order_relaxed);
        slot.tid.store(0, std::memory_order_relaxed);
    }
    // Another thread of the parent may have held it at the fork.
    new (&gSlotAssignment) std::mutex();
}

const bool forkHandlerInstalled = (::pthread_atfork(nullptr, nullptr, &forgetSlotsInChild) == 0);

uint64_t makeCookie() {
    uint64_t cookie = 0;
    if (::getrandom(&cookie, sizeof(cookie), 0) != static_cast<ssize_t>(sizeof(cookie))) {
        std::random_device device;
        cookie = (uint64_t(device()) << 32) ^ device() ^
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return cookie != 0 ? cookie : 0x9e3779b97f4a7c15ull;
}

// Holds a slot for its owner, waiting for a handler that runs on it.
class SlotHold {
public:
    explicit SlotHold(long slot) : slot_(slot) {
        if (slot_ < 0) return;
        uint32_t expected = 0;
        while (!gSlots[slot_].busy.compare_exchange_weak(expected, 2, std::memory_order_acquire,
                                                         std::memory_order_relaxed)) {
            expected = 0;
            sched_yield();
        }
    }
    ~SlotHold() {
        if (slot_ >= 0) gSlots[slot_].busy.store(0, std::memory_order_release);
    }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

private:
    long slot_;
};

std::string errorText(int error) { return std::string(strerror(error)); }

}  // namespace

int QLVeskProcessThreadSampler::samplingSignalFor(const std::function<const char*(int)>& describe) {
    int low = -1;
    int high = -1;
    for (int number = 33; number <= 62; ++number) {
        const char* text = describe(number);
        if (!text || !std::strstr(text, "Real-time signal")) continue;
        if (low < 0) {
            low = number;
        } else {
            high = number;
        }
    }
    if (low < 0 || high < 0) return SIGUSR2;
    return low + (high - low) / 2;
}

int QLVeskProcessThreadSampler::samplingSignal() {
    static const int chosen = samplingSignalFor([](int number) -> const char* { return strsignal(number); });
    return chosen;
}

bool QLVeskProcessThreadSampler::queuedDeliveryFor(const std::string& kernelRelease) {
    return CompareVersions(kernelRelease, "2.6.31") >= 0;
}

void QLVeskProcessThreadSampler::_init() {
    gCookie.store(makeCookie(), std::memory_order_relaxed);
    const int number = samplingSignal();
    QL_LOG_DEBUG("sampling trigger signal: " << strsignal(number));
    const std::string& release = LocalMachineKernelVersion();
    haveTgSigqueueInfo_ = queuedDeliveryFor(release);
    if (haveTgSigqueueInfo_) {
        QL_LOG_DEBUG("detected Linux kernel " << release << " - using rt_tgsigqueueinfo()");
    } else {
        QL_LOG_DEBUG("detected Linux kernel " << release << " - using tkill()");
    }
    // Per-thread caches keep the unwinder's look-ups free of shared locks.
    unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_PER_THREAD);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    if (haveTgSigqueueInfo_) {
        action.sa_sigaction = &QLVeskProcessThreadSampler::_handleSignalInfo;
        action.sa_flags = SA_RESTART | SA_SIGINFO;
    } else {
        action.sa_handler = &QLVeskProcessThreadSampler::_handleSignal;
        action.sa_flags = SA_RESTART;
    }
    sigaction(number, &action, nullptr);
    struct sigaction installed;
    std::memset(&installed, 0, sizeof(installed));
    if (sigaction(number, nullptr, &installed) == 0 && installed.sa_restorer) {
        gTrampoline = reinterpret_cast<uint64_t>(installed.sa_restorer);
    }
}

QLVeskProcessThreadSampler::QLVeskProcessThreadSampler(const QLThreadId& thread)
    : thread_(thread),
      buffer_(new QLCallStackSampleBuffer),
      requested_(0),
      consumed_(0),
      signalsSent_(0),
      samplesTaken_(0),
      lostSamples_(0),
      cpuMark_(0),
      lastTick_(0),
      fd_(-1),
      excluded_(false),
      ownerPid_(::getpid()),
      slot_(-1),
      closed_(false),
      writeErrors_(0),
      lastWriteErrno_(0),
      shortWrites_(0),
      lastShortWritten_(0),
      lastShortWanted_(0),
      unwindInitFailures_(0),
      lastUnwindInitResult_(0) {
    std::memset(unwindArea_, 0, sizeof(unwindArea_));
    std::memset(&signalInfo_, 0, sizeof(signalInfo_));
    std::call_once(gInitOnce, &QLVeskProcessThreadSampler::_init);

    QLPropertyMap properties;
    GetThreadProperties(thread_, properties);
    properties.booleanForKey(KeyThreadExcludeFromProfile, excluded_);
    if (excluded_) {
        QL_LOG_DEBUG("ignoring thread tid:" << thread_.nativeIdentifier() << " created by "
                                            << properties.stringForKey(KeyThreadOwnerClass));
    } else {
        _acquireSlot();
        QLThread::threadWithId(thread_, true, false);
    }
    reset();
}

QLVeskProcessThreadSampler::~QLVeskProcessThreadSampler() {
    // A copy made by fork belongs to the parent: its slot and its file are
    // the parent's, and the child leaves both alone.
    if (::getpid() != ownerPid_) return;
    _releaseSlot();
    if (!path_.empty()) FileRemove(path_);
}

void QLVeskProcessThreadSampler::_acquireSlot() {
    std::lock_guard<std::mutex> assignment(gSlotAssignment);
    for (std::size_t index = 0; index < kSlotCount; ++index) {
        SamplerSlot& slot = gSlots[index];
        if (slot.sampler.load(std::memory_order_relaxed) != nullptr) continue;
        SlotHold hold(static_cast<long>(index));
        const uint64_t generation = (slot.generation.load(std::memory_order_relaxed) + 1) & kGenerationMask;
        slot.generation.store(generation, std::memory_order_relaxed);
        slot.tid.store(thread_.nativeIdentifier(), std::memory_order_relaxed);
        slot.sampler.store(this, std::memory_order_relaxed);
        slot_ = static_cast<long>(index);
        const uint64_t token = (generation << kSlotBits) | index;
        const uint64_t cookie = gCookie.load(std::memory_order_relaxed);
        signalInfo_.si_code = kRequestCode;
        std::memcpy(reinterpret_cast<char*>(&signalInfo_) + kTokenOffset, &token, sizeof(token));
        std::memcpy(reinterpret_cast<char*>(&signalInfo_) + kCookieOffset, &cookie, sizeof(cookie));
        return;
    }
    QL_LOG_WARNING("no free sampler slot for thread tid:" << thread_.nativeIdentifier()
                                                          << " - the thread is not sampled");
}

void QLVeskProcessThreadSampler::_releaseSlot() {
    if (slot_ < 0) return;
    std::lock_guard<std::mutex> assignment(gSlotAssignment);
    SamplerSlot& slot = gSlots[slot_];
    SlotHold hold(slot_);
    slot.sampler.store(nullptr, std::memory_order_relaxed);
    slot.tid.store(0, std::memory_order_relaxed);
    slot.generation.store((slot.generation.load(std::memory_order_relaxed) + 1) & kGenerationMask,
                          std::memory_order_relaxed);
}

bool QLVeskProcessThreadSampler::signal(uint64_t tick) {
    if (excluded_ || slot_ < 0) return false;
    const long pid = thread_.asProcessId().nativeIdentifier();
    const long tid = thread_.nativeIdentifier();
    // A thread that has not run since its last sample is left alone: a
    // signal would only end its sleep or wait early. Its time is counted at
    // the stack it last had, marked as waiting.
    uint64_t cpu = 0;
    if (!threadCpuNanos(tid, cpu)) return false;
    if (cpu <= cpuMark_.load(std::memory_order_relaxed) + kIdleSlackNanos && _recordWaiting(tick)) {
        signalsSent_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    cpuMark_.store(cpu, std::memory_order_relaxed);
    // Each delivery takes the oldest tick asked for: the kernel queues the
    // requests and hands them over in order.
    const uint64_t requested = requested_.load(std::memory_order_relaxed);
    pendingTicks_[requested % kPendingTicks].store(tick, std::memory_order_relaxed);
    requested_.store(requested + 1, std::memory_order_release);
    const int number = samplingSignal();
    const long result = haveTgSigqueueInfo_ ? ::syscall(SYS_rt_tgsigqueueinfo, pid, tid, number, &signalInfo_)
                                            : ::syscall(SYS_tkill, tid, number);
    if (result == 0) {
        signalsSent_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    const int error = errno;
    // Nothing will come for it.
    uint64_t expectedCount = requested + 1;
    requested_.compare_exchange_strong(expectedCount, requested, std::memory_order_release);
    if (error == ESRCH) return false;
    QL_LOG_WARNING("failed to signal thread tid:" << tid << " - " << errorText(error));
    return false;
}

void QLVeskProcessThreadSampler::_sampleInSlot(std::size_t index, uint64_t generation, bool anyGeneration) {
    SamplerSlot& slot = gSlots[index];
    uint32_t expected = 0;
    if (!slot.busy.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;  // its owner is resetting, collecting or freeing it: drop this request
    }
    QLVeskProcessThreadSampler* const sampler = slot.sampler.load(std::memory_order_relaxed);
    // Only the sampled thread itself may fill its sampler's buffer.
    if (sampler && (anyGeneration || slot.generation.load(std::memory_order_relaxed) == generation) &&
        slot.tid.load(std::memory_order_relaxed) == currentTid()) {
        sampler->_sample();
    }
    slot.busy.store(0, std::memory_order_release);
}

namespace {

// Set while this thread runs the sampling handler.
__thread int tHandlerDepth __attribute__((tls_model("initial-exec"))) = 0;

// Marks the handler's run on its thread for its scope.
class HandlerScope {
public:
    HandlerScope() { ++tHandlerDepth; }
    ~HandlerScope() { --tHandlerDepth; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

}  // namespace

bool QLVeskProcessThreadSampler::inSamplingHandler() { return tHandlerDepth > 0; }

void QLVeskProcessThreadSampler::_handleSignalInfo(int, siginfo_t* info, void*) {
    const int savedErrno = errno;
    HandlerScope scope;
    if (info && info->si_code == kRequestCode) {
        uint64_t token = 0;
        uint64_t cookie = 0;
        std::memcpy(&token, reinterpret_cast<const char*>(info) + kTokenOffset, sizeof(token));
        std::memcpy(&cookie, reinterpret_cast<const char*>(info) + kCookieOffset, sizeof(cookie));
        const uint64_t expected = gCookie.load(std::memory_order_relaxed);
        const std::size_t index = static_cast<std::size_t>(token & kSlotMask);
        if (expected != 0 && cookie == expected && index < kSlotCount) _sampleInSlot(index, token >> kSlotBits, false);
    }
    errno = savedErrno;
}

void QLVeskProcessThreadSampler::_handleSignal(int) {
    // A bare tkill carries nothing: find the calling thread's slot by its id.
    const int savedErrno = errno;
    HandlerScope scope;
    const long tid = currentTid();
    for (std::size_t index = 0; index < kSlotCount; ++index) {
        if (gSlots[index].tid.load(std::memory_order_relaxed) == tid) {
            _sampleInSlot(index, 0, true);
            break;
        }
    }
    errno = savedErrno;
}

bool QLVeskProcessThreadSampler::_takeRequestedTick(uint64_t& tick) {
    const uint64_t requested = requested_.load(std::memory_order_acquire);
    if (consumed_ >= requested) return false;
    if (requested - consumed_ > kPendingTicks) consumed_ = requested - kPendingTicks;
    tick = pendingTicks_[consumed_ % kPendingTicks].load(std::memory_order_relaxed);
    ++consumed_;
    return true;
}

void QLVeskProcessThreadSampler::_sample() {
    // No request outstanding (a delivery of an earlier recording), or the
    // file is being read. A request whose tick is already counted as
    // waiting adds nothing.
    uint64_t tick = 0;
    if (_takeRequestedTick(tick) && !closed_ && tick > lastTick_) {
        uint64_t count = 0;
        const uint64_t* frames = _unwind(count);
        if (buffer_->needsWriteOut(buffer_->recordSize(frames, count))) _flushWriteBuffer();
        buffer_->append(tick, frames, count);
        lastTick_ = tick;
        samplesTaken_.fetch_add(1, std::memory_order_relaxed);
    }
    cpuMark_.store(ownCpuNanos(), std::memory_order_relaxed);
}

bool QLVeskProcessThreadSampler::_recordWaiting(uint64_t tick) {
    // Never waits for the slot: a handler that holds it runs on the thread,
    // which is then not idle.
    SamplerSlot& slot = gSlots[slot_];
    uint32_t expected = 0;
    if (!slot.busy.compare_exchange_strong(expected, 2, std::memory_order_acquire, std::memory_order_relaxed)) {
        return false;
    }
    // Requests still undelivered asked for earlier ticks, which the thread
    // spent waiting too: counted first, so that their late deliveries find
    // them done.
    uint64_t at = 0;
    while (_takeRequestedTick(at)) _appendWaiting(at);
    _appendWaiting(tick);
    slot.busy.store(0, std::memory_order_release);
    return true;
}

void QLVeskProcessThreadSampler::_appendWaiting(uint64_t tick) {
    if (closed_ || tick <= lastTick_) return;
    if (buffer_->needsWriteOut(QLCallStackSampleBuffer::kHeaderSize)) _flushWriteBuffer();
    buffer_->appendRepeat(tick, QLCallStackSampleBuffer::kWaiting);
    lastTick_ = tick;
    samplesTaken_.fetch_add(1, std::memory_order_relaxed);
}

const uint64_t* QLVeskProcessThreadSampler::_unwind(uint64_t& count) {
    count = 0;
    if (debugUnwind_ || gTrampoline == 0) return _unwindStepwise(count);
    // The unwinder's fast trace caches each frame's layout per thread and
    // takes no lock once warm; its frames run from the handler's own to the
    // root. A sample starts at the frame the signal interrupted, the one
    // after the trampoline: neither the handler nor the trampoline is part
    // of the program's stack.
    void** const trace = reinterpret_cast<void**>(traceArea_);
    const int traced = unw_backtrace(trace, static_cast<int>(kTraceFrames));
    int first = 0;
    while (first < traced && reinterpret_cast<uint64_t>(trace[first]) != gTrampoline) ++first;
    for (int index = first + 1; index < traced && count < kMaxFrames; ++index) {
        ++count;
        unwindArea_[kMaxFrames - count] = reinterpret_cast<uint64_t>(trace[index]);
    }
    return unwindArea_ + (kMaxFrames - count);
}

const uint64_t* QLVeskProcessThreadSampler::_unwindStepwise(uint64_t& count) {
    count = 0;
    if (debugUnwind_) {
        const std::string rule(80, '-');
        _PRINT(rule, false);
        _PRINT("callstack - tid:" + std::to_string(currentTid()) + " pid:" + std::to_string(getpid()), false);
        _PRINT(rule, false);
    }
    unw_context_t context;
    unw_cursor_t cursor;
    unw_getcontext(&context);
    const int started = unw_init_local(&cursor, &context);
    if (started < 0) {
        ++unwindInitFailures_;
        lastUnwindInitResult_ = started;
        if (debugUnwind_) QL_LOG_ERROR("unw_init_local() failed: " << started);
        return unwindArea_ + kMaxFrames;
    }
    unw_word_t previousSp = 0;
    bool reachedSignalFrame = false;
    for (;;) {
        unw_word_t ip = 0;
        unw_word_t sp = 0;
        int result = unw_get_reg(&cursor, UNW_X86_64_RIP, &ip);
        if (result < 0) {
            if (debugUnwind_) {
                QL_LOG_WARNING("unw_get_reg() failed for " << unw_regname(UNW_X86_64_RIP) << ": " << result);
            }
            break;
        }
        if (ip == 0) break;
        result = unw_get_reg(&cursor, UNW_X86_64_RSP, &sp);
        if (result < 0) {
            if (debugUnwind_) {
                QL_LOG_WARNING("unw_get_reg() failed for " << unw_regname(UNW_X86_64_RSP) << ": " << result);
            }
            break;
        }
        if (previousSp >= sp) {
            if (debugUnwind_) QL_LOG_WARNING("aborting callstack unwind - lack of forward progress detected");
            break;
        }
        // Some unwinder releases flag the trampoline, others the interrupted
        // frame that they reach through it: the trampoline is known anyway.
        const bool signalFrame = ip == gTrampoline || unw_is_signal_frame(&cursor) > 0;
        if (debugUnwind_ && _QLPrintMessage) {
            char name[512] = "";
            unw_word_t offset = 0;
            unw_get_proc_name(&cursor, name, sizeof(name), &offset);
            char* demangled = cplus_demangle(name, 0x101);
            char address[32];
            snprintf(address, sizeof(address), "0x%llx%c", static_cast<unsigned long long>(ip),
                     signalFrame ? '*' : ' ');
            char line[640];
            snprintf(line, sizeof(line), "[%02d] %20s %s", static_cast<int>(count), address,
                     demangled ? demangled : name);
            if (demangled) free_demangled(demangled);
            _PRINT(line, false);
        }
        // Stored from the frame after the trampoline on: the frame the
        // signal interrupted, then its callers.
        if (reachedSignalFrame) {
            ++count;
            unwindArea_[kMaxFrames - count] = ip;
        } else if (signalFrame) {
            reachedSignalFrame = true;
        }
        previousSp = sp;
        result = unw_step(&cursor);
        if (result < 0) {
            if (debugUnwind_) QL_LOG_WARNING("unw_step() failed: " << result);
            break;
        }
        if (result == 0 || count == kMaxFrames) break;
    }
    return unwindArea_ + (kMaxFrames - count);
}

void QLVeskProcessThreadSampler::_flushWriteBuffer() {
    const int savedErrno = errno;
    const std::size_t fill = buffer_->fill();
    if (fill != 0) {
        const int fd =
            path_.empty() ? -1 : ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        if (fd < 0) {
            ++writeErrors_;
            lastWriteErrno_ = path_.empty() ? EBADF : errno;
        } else {
            struct stat before;
            const bool sized = ::fstat(fd, &before) == 0;
            const uint8_t* data = buffer_->data();
            std::size_t done = 0;
            ssize_t written = 0;
            while (done < fill) {
                written = ::write(fd, data + done, fill - done);
                if (written > 0) {
                    done += static_cast<std::size_t>(written);
                } else if (written < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;
                }
            }
            if (done < fill) {
                if (written < 0) {
                    ++writeErrors_;
                    lastWriteErrno_ = errno;
                } else {
                    ++shortWrites_;
                    lastShortWritten_ = done;
                    lastShortWanted_ = fill;
                }
                // Drop the records whole: the file ends at a record boundary.
                if (sized && done != 0 && ::ftruncate(fd, before.st_size) != 0) {
                    ++writeErrors_;
                    lastWriteErrno_ = errno;
                }
            }
            ::close(fd);
        }
    }
    buffer_->drain();
    errno = savedErrno;
}

void QLVeskProcessThreadSampler::reset() {
    SlotHold hold(slot_);
    if (fd_ != -1) {
        if (::close(fd_) != 0) QL_LOG_ERROR("failed to close temp file: " << path_ << " - " << errorText(errno));
        fd_ = -1;
    }
    if (!path_.empty()) {
        if (FileExists(path_)) FileRemove(path_);
        path_.clear();
    }
    buffer_->clear();
    std::memset(unwindArea_, 0, sizeof(unwindArea_));
    signalsSent_.store(0, std::memory_order_relaxed);
    samplesTaken_.store(0, std::memory_order_relaxed);
    lostSamples_ = 0;
    requested_.store(0, std::memory_order_relaxed);
    consumed_ = 0;
    cpuMark_.store(0, std::memory_order_relaxed);
    lastTick_ = 0;
    closed_ = false;
    writeErrors_ = 0;
    lastWriteErrno_ = 0;
    shortWrites_ = 0;
    unwindInitFailures_ = 0;
    if (excluded_ || slot_ < 0) return;

    char name[4096];
    snprintf(name, sizeof(name), "%s/%d_%d_callstacks.XXXXXX", GetTempDirectory().c_str(),
             static_cast<int>(thread_.asProcessId().nativeIdentifier()), static_cast<int>(thread_.nativeIdentifier()));
    // The handler opens the file by its path for each write-out, so that a
    // program with many threads does not hold a descriptor per thread.
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        QL_LOG_ERROR("failed to create temporary file: " << name << " - " << errorText(errno));
        return;
    }
    if (::close(fd) != 0) QL_LOG_ERROR("failed to close temp file: " << name << " - " << errorText(errno));
    path_ = name;
}

void QLVeskProcessThreadSampler::_logFailures() {
    if (writeErrors_ != 0) QL_LOG_ERROR("failed to write buffered samples to disk - " << errorText(lastWriteErrno_));
    if (shortWrites_ != 0) {
        QL_LOG_ERROR("failed to write all buffered samples to disk - wrote " << lastShortWritten_ << " of "
                                                                             << lastShortWanted_ << " bytes");
    }
    if (unwindInitFailures_ != 0 && debugUnwind_) QL_LOG_ERROR("unw_init_local() failed: " << lastUnwindInitResult_);
}

bool QLVeskProcessThreadSampler::collect(const boost::shared_ptr<QLAbstractCallStackTenureArchiver>& store,
                                         uint64_t baseTick) {
    if (excluded_) return true;
    const QLContext& context = QLContext::uniqueContext(thread_, 0, QLContext::USER);
    // A thread counted as waiting was in no processor mode at all.
    const QLContext& waiting = QLContext::uniqueContext(thread_, 0, QLContext::OTHER);
    std::string path;
    {
        SlotHold hold(slot_);
        _flushWriteBuffer();
        buffer_->clear();
        closed_ = true;
        path = path_;
        _logFailures();
    }
    if (!store) return true;
    // Whatever the handler recorded and the file does not give back was lost
    // on its way: a write-out that failed, a file removed or cut short.
    const uint64_t taken = samplesTaken_.load(std::memory_order_relaxed);
    uint64_t decoded = 0;
    struct LostCount {
        const uint64_t& taken;
        const uint64_t& decoded;
        uint64_t& lost;
        ~LostCount() { lost = decoded < taken ? taken - decoded : 0; }
    } lostCount{taken, decoded, lostSamples_};
    QLMappedFile file;
    try {
        if (!file.open(path)) {
            const int error = errno;
            // An empty file (no sample written) maps nothing and is no fault.
            if (error == EINVAL && !path.empty()) return true;
            QL_LOG_ERROR("failed to memory map temp file \"" << path << "\" - " << errorText(error));
            return true;
        }
        QLCallStackSampleDecoder decoder(file.data(), file.size());
        bool first = true;
        uint64_t previousTick = 0;
        std::vector<uint64_t> frames;
        frames.reserve(kMaxFrames);
        const bool whole = decoder.decode([&](uint64_t tick, const uint64_t* stack, std::size_t depth, uint32_t flags) {
            ++decoded;
            if (!first) {
                frames.assign(stack, stack + depth);
                const uint64_t begin = previousTick - baseTick;
                const uint64_t end = tick - baseTick;
                store->archive((flags & QLCallStackSampleBuffer::kWaiting) ? waiting : context, begin, end, frames);
            }
            first = false;
            previousTick = tick;
        });
        if (!whole) QL_LOG_ERROR("failed to memory map temp file \"" << path << "\" - " << decoder.error());
    } catch (const std::exception& e) {
        QL_LOG_ERROR("failed to memory map temp file \"" << path << "\" - " << e.what());
    } catch (...) {
        QL_LOG_ERROR("failed to memory map temp file \"" << path << "\"");
    }
    return true;
}

}  // namespace Quellora
