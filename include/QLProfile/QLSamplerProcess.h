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
#include <mutex>

#include "QLCore/QLTimer.h"
#include "QLProfile/QLSampler.h"

namespace Quellora {

class QLDebugger;
class QLProcess;

class QLPROFILE_EXPORT QLSamplerProcess : public QLSampler {
public:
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
    // Passes in a row that took no stack while the target still looked alive.
    unsigned failedPasses_ = 0;
};

}  // namespace Quellora

#endif
