// Call-stack sampling of one thread of the program the library lives in: the
// recorder's timer thread asks the thread for a sample through the sampling
// signal, the thread's handler unwinds its own stack and appends one record
// to a buffer and a private temporary file, and collect turns the file into
// call-stack samples of a store.
//
// The handler trusts nothing that arrives with the signal: a request names a
// slot of a fixed table of live samplers, the slot's generation and a random
// cookie of this process; anything else is ignored. The handler neither
// logs, allocates nor locks (outside the opt-in unwind printout of
// QL_DEBUG_CALLSTACK_UNWIND), and it never waits: while the owner resets,
// collects or frees a sampler, the slot is busy and a request is dropped.
#ifndef QLVESKPROCESS_QLVESKPROCESSTHREADSAMPLER_H
#define QLVESKPROCESS_QLVESKPROCESSTHREADSAMPLER_H

#include "QLVeskProcess/QLVeskProcessExport.h"

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLThreadId.h"

namespace Quellora {

class QLAbstractCallStackTenureArchiver;
class QLCallStackSampleBuffer;

class QLVESKPROCESS_EXPORT QLVeskProcessThreadSampler : private boost::noncopyable {
public:
    static constexpr std::size_t kMaxFrames = 512;
    // The code of the sampler's own queued requests.
    static constexpr int kRequestCode = -16;

    explicit QLVeskProcessThreadSampler(const QLThreadId& thread);
    virtual ~QLVeskProcessThreadSampler();

    // Asks the thread for one sample stamped with `tick`; a thread that has
    // not run since its last sample is not signalled but counted as waiting
    // at its last stack. False for an excluded thread, a thread that has
    // ended (quietly) or a refused request (WARNING).
    bool signal(uint64_t tick);
    // Drops the samples and starts a new, empty sample file.
    void reset();
    // Writes out what is buffered and files every sample of the file in
    // `store`, ticks relative to `baseTick`; each sample spans the time from
    // the sample before it. Always true; failures are logged.
    bool collect(const boost::shared_ptr<QLAbstractCallStackTenureArchiver>& store, uint64_t baseTick);

    const QLThreadId& thread() const { return thread_; }
    bool isExcluded() const { return excluded_; }
    // Requests the kernel accepted, and ticks counted as waiting, since the
    // last reset.
    uint64_t signalsSent() const { return signalsSent_.load(std::memory_order_relaxed); }
    // Records appended by the handler since the last reset.
    uint64_t samplesTaken() const { return samplesTaken_.load(std::memory_order_relaxed); }
    // Records taken that the last collect could not read back from the file.
    uint64_t lostSamples() const { return lostSamples_; }
    const std::string& path() const { return path_; }

    // The process's sampling signal, chosen once: the middle of the numbers
    // 33 to 62 that the C library describes as real-time signals, SIGUSR2
    // when fewer than two are.
    static int samplingSignal();
    // The same rule over any description function (null for no text).
    static int samplingSignalFor(const std::function<const char*(int)>& describe);
    // True when a kernel of that release queues requests with their payload
    // (2.6.31 and later); older ones are sent a bare tkill.
    static bool queuedDeliveryFor(const std::string& kernelRelease);
    // True while the calling thread runs the sampling handler: the masks
    // the unwinder sets there to guard its own state are its business, not
    // the program's.
    static bool inSamplingHandler();
    // How many live samplers the handler can tell apart.
    static constexpr std::size_t kSlotCount = 4096;

private:
    static void _init();
    static void _handleSignal(int signal);
    static void _handleSignalInfo(int signal, siginfo_t* info, void* context);
    static void _sampleInSlot(std::size_t slot, uint64_t generation, bool anyGeneration);

    void _sample();
    // Counts the thread as waiting at `tick`, at its last stack; false when
    // its handler runs right now.
    bool _recordWaiting(uint64_t tick);
    void _appendWaiting(uint64_t tick);
    // The oldest tick asked for and not yet taken; slot held.
    bool _takeRequestedTick(uint64_t& tick);
    const uint64_t* _unwind(uint64_t& count);
    // Frame by frame through a cursor, with the opt-in printout.
    const uint64_t* _unwindStepwise(uint64_t& count);
    void _flushWriteBuffer();
    void _acquireSlot();
    void _releaseSlot();
    void _logFailures();

    QLThreadId thread_;
    std::unique_ptr<QLCallStackSampleBuffer> buffer_;
    uint64_t unwindArea_[kMaxFrames];
    // The fast trace's frames, the handler's own included.
    static constexpr std::size_t kTraceFrames = kMaxFrames + 64;
    uint64_t traceArea_[kTraceFrames];
    // The ticks of the requests sent since the last reset, in order; the
    // handler (or a waiting count) takes them from consumed_ on.
    static constexpr std::size_t kPendingTicks = 64;
    std::atomic<uint64_t> pendingTicks_[kPendingTicks];
    std::atomic<uint64_t> requested_;
    // Written only while the slot is held.
    uint64_t consumed_;
    siginfo_t signalInfo_;
    std::atomic<uint64_t> signalsSent_;
    std::atomic<uint64_t> samplesTaken_;
    uint64_t lostSamples_;
    // The thread's processor time when it was last signalled or when its
    // last sample ended, whichever is later.
    std::atomic<uint64_t> cpuMark_;
    // Tick of the last record, written only while the slot is held.
    uint64_t lastTick_;
    std::string path_;
    int fd_;
    bool excluded_;
    // The process that made the sampler; in a child made by fork the
    // sampler is a copy that must not touch the parent's slot or file.
    pid_t ownerPid_;
    // Slot of the handler's table; -1 when the table was full.
    long slot_;
    // Set by collect until the next reset: the file is being read or was read.
    bool closed_;
    // Failures inside the handler, reported after collect.
    uint64_t writeErrors_;
    int lastWriteErrno_;
    uint64_t shortWrites_;
    uint64_t lastShortWritten_;
    uint64_t lastShortWanted_;
    uint64_t unwindInitFailures_;
    int lastUnwindInitResult_;

    static bool debugUnwind_;
    static bool haveTgSigqueueInfo_;
};

}  // namespace Quellora

#endif
