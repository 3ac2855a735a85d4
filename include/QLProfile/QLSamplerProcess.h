// Profiles one running program from outside, without a kernel driver: a
// repeating timer takes the call stack of every thread of the target process
// through the process's debugger and stores each stack as one sample of its
// thread over the time since the previous pass.
//
// Lock order: the recorder lock, then the pass lock (which guards the target,
// the debugger and the store that a pass copies). A pass itself takes the
// pass lock only to copy what it uses, and the recorder lock only to end the
// recording (and never once it has ended).
#ifndef QLPROFILE_QLSAMPLERPROCESS_H
#define QLPROFILE_QLSAMPLERPROCESS_H

#include "QLProfile/QLProfileExport.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QLCore/QLProcessId.h"
#include "QLCore/QLThreadId.h"
#include "QLCore/QLTimer.h"
#include "QLProfile/QLSampler.h"

namespace Quellora {

class QLAbstractCallStack;
class QLDebugger;
class QLProcess;

class QLProcessStateLinux;

class QLPROFILE_EXPORT QLSamplerProcess : public QLSampler {
public:
    // Keys of the call-stack block's properties that tell what a recording
    // achieved: the number of passes that took stacks ("0x%llx") and the
    // mean time between them in seconds ("%.10f"; absent without a pass).
    static const std::string KeySamplingPasses;
    static const std::string KeyAchievedInterval;

    explicit QLSamplerProcess(const boost::shared_ptr<QLSessionConfig>& config);
    ~QLSamplerProcess() override;

    bool getErrorMessage(std::ostream& os, const std::string& errorId) const override;
    bool getWarningMessage(std::ostream& os, const std::string& warningId) const override;
    // Also takes the sampling interval from the timer configuration.
    bool setConfig(const boost::shared_ptr<QLSessionConfig>& config) override;

    // Only while inactive. Refuses (false, ERROR) an exited process, this
    // process, a kernel thread or system service, init, a process of another
    // architecture and, for a caller whose real user is not root, a process
    // whose real or effective user is not the caller's; a refusal leaves no
    // target. An empty pointer clears the target.
    virtual bool setTargetProcess(const boost::shared_ptr<QLProcess>& process);
    virtual boost::shared_ptr<QLProcess> targetProcess() const;

    // One sampling pass (the sampling timer's callback).
    void _sampleInternal();

    // What the last recording achieved, once it has stopped: the passes
    // that took stacks and the mean time between them in seconds (the
    // recording's length over the passes; 0 without a pass).
    uint64_t samplingPasses() const { return passes_; }
    double achievedInterval() const { return achievedInterval_; }

protected:
    bool _start() override;
    bool _stop() override;
    bool _abort() override;
    bool _collect() override;

private:
    void _samplingTimerFired(QLTimer& timer);
    // Ends the recording from a pass with the id raised, unless it ended.
    void _endFromPass(const std::string* errorId, const std::string* warningId, bool sampleLimit);

    QLTimer samplingTimer_;
    mutable std::mutex passLock_;
    boost::shared_ptr<QLProcess> target_;
    boost::shared_ptr<QLDebugger> debugger_;
    uint64_t lastSampleTick_;
    uint64_t lastLibrarySize_;
    // Whether the target has ended: gone, its pid given to a newer task,
    // or a zombie without a live thread.
    bool _targetEnded(const boost::shared_ptr<QLProcess>& target) const;
    // The target's threads for this pass. Its tasks are listed again only
    // when the list can have changed: with relist, or when its thread count
    // differs from the count at the last listing (a thread that starts as
    // another ends leaves the count as it was, but the ended one is found
    // gone by the pass that asks it to stop, which then lists again). The
    // thread list of the registry is refreshed only when the listing holds
    // a thread the last one did not; the others keep their ids unless
    // relist asks for all to be read again (with the same listing as
    // before, only when one of them is no longer the thread it names).
    const std::vector<QLThreadId>& _passThreads(const QLProcessId& process, uint64_t threadCount, bool relist);
    // Notes what the recording achieved, and warns once when it fell well
    // short of the configured interval.
    void _noteAchievedRate();

    // Passes in a row that took no stack while the target still looked alive.
    unsigned failedPasses_ = 0;
    // When the last timed pass began (TimeNanos); 0 before the first.
    uint64_t lastPassStart_ = 0;
    // The target's start time in clock ticks, and its state at the last pass.
    uint64_t targetStartTicks_ = 0;
    std::unique_ptr<QLProcessStateLinux> lastState_;
    // The task ids of the last listing, the threads they name, and how
    // many it listed.
    std::vector<int> lastTasks_;
    std::vector<QLThreadId> passThreads_;
    uint64_t listedThreadCount_ = 0;
    // The target's stat file, open for the recording; -1 when none.
    int statFile_ = -1;
    // The size of the target's mappings at the last pass; 0 before the
    // first.
    uint64_t lastVirtualSize_ = 0;
    // The first pass that may read the maps again for code a walk met
    // outside them; such readings are at least this many passes apart, as
    // a file that stays out of the maps would otherwise ask at every pass.
    static constexpr uint64_t kPassesBetweenUnmappedCodeReadings = 32;
    uint64_t nextUnmappedCodeReading_ = 0;
    // Passes that archived stacks, and what they achieved.
    uint64_t passes_ = 0;
    double achievedInterval_ = 0.0;

    // A pass whose stacks are not all in: a thread asked to stop at it that
    // has not stopped yet gives its stack at this pass later. Passes are
    // archived in order, each once it is complete.
    struct OpenPass {
        uint64_t number = 0;
        uint64_t beginTick = 0;
        uint64_t endTick = 0;
        std::vector<std::pair<QLThreadId, boost::shared_ptr<QLAbstractCallStack>>> stacks;
    };
    std::deque<OpenPass> openPasses_;
    // The number of the last pass.
    uint64_t passNumber_ = 0;
    // Whether the sample limit was reached.
    bool limitReached_ = false;
    // Files the thread's stack with each open pass it was taken for.
    void _fileStack(const QLThreadId& thread, const std::vector<uint64_t>& passes,
                    const boost::shared_ptr<QLAbstractCallStack>& stack);
    // Archives, in order, the open passes before the pass numbered
    // oldestPending; true when the sample limit was reached (the passes
    // left are dropped).
    bool _archivePasses(uint64_t oldestPending);
    // At the end of a recording: the stacks of the threads still to stop
    // are awaited a short while and the passes archived; after the sample
    // limit, or with collect false, those threads are let go at once.
    void _endPasses(bool collect);
};

}  // namespace Quellora

#endif
