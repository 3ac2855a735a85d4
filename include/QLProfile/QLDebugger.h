// The handle through which the profiler acts on another live process: stop,
// continue and kill it or one of its threads, test whether they run, read
// and write its memory, find the loaded section at an address and where a
// module starts, and capture call stacks. One debugger belongs to one
// process object, which owns it; the platform class does the work.
#ifndef QLPROFILE_QLDEBUGGER_H
#define QLPROFILE_QLDEBUGGER_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLModuleId.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLCore/QLThreadId.h"
// The section maps print their values through the section's stream form.
#include "QLSymbol/QLSection.h"

namespace Quellora {

class QLAbstractCallFrame;
class QLAbstractCallStack;
class QLProcess;

class QLPROFILE_EXPORT QLDebugger : private boost::noncopyable {
public:
    typedef boost::unordered_map<QLThreadId, boost::shared_ptr<QLAbstractCallStack>> CallStackMap;
    typedef QLRangeMap<unsigned long, boost::shared_ptr<QLSection>> SectionMap;

    // The process owns the debugger, so the reference outlives it.
    QLDebugger(QLProcess& process, bool debug);
    virtual ~QLDebugger();

    // Each answers whether the request was sent.
    virtual bool suspendProcess() = 0;
    virtual bool resumeProcess() = 0;
    virtual bool terminateProcess() = 0;
    // Whether the process still exists.
    virtual bool isProcessRunning() = 0;
    virtual bool suspendThread(const QLThreadId& thread) = 0;
    virtual bool resumeThread(const QLThreadId& thread) = 0;
    virtual bool terminateThread(const QLThreadId& thread) = 0;
    virtual bool isThreadRunning(const QLThreadId& thread) = 0;
    // True when all size bytes at address were copied, reached through the
    // thread.
    virtual bool readMemory(void* destination, uint64_t address, uint64_t size, const QLThreadId& thread) = 0;
    virtual bool writeMemory(uint64_t address, const void* source, uint64_t size, const QLThreadId& thread) = 0;
    // The loaded section holding the frame's address with its range; an
    // empty pointer and [0, 0) when none does.
    virtual boost::shared_ptr<QLSection> sectionForCallFrame(const QLAbstractCallFrame& frame,
                                                             QLRange<unsigned long>& range) = 0;
    // Where the module is loaded in the process; 0 when unknown.
    virtual uint64_t moduleStartAddress(const QLModuleId& module) = 0;
    // True when a stack of at least one frame, innermost first and at most
    // maxFrames long, was captured into callStack; otherwise callStack is
    // left as it was.
    virtual bool getThreadCallStack(const QLThreadId& thread, boost::shared_ptr<QLAbstractCallStack>& callStack,
                                    uint64_t maxFrames) = 0;
    // Empties callStacks and captures the stack of every running thread of
    // the process (after refreshing its thread list) through
    // _getThreadCallStacks; a thread that cannot be captured is logged and
    // skipped. True when at least one stack was captured.
    virtual bool getProcessCallStacks(CallStackMap& callStacks, uint64_t maxFrames);
    // The same for the threads given (threads of this process the caller
    // has just listed), without reading the thread list again.
    bool captureCallStacks(const std::vector<QLThreadId>& threads, CallStackMap& callStacks, uint64_t maxFrames);
    // The map of the process's address space to loaded sections. Without
    // update an existing non-empty map is answered as it is; otherwise it
    // is rebuilt first.
    virtual const SectionMap& sectionMap(bool update) = 0;

    const QLProcessId& processId() const { return *processId_; }
    QLProcess& process() const { return process_; }
    bool debug() const { return debug_; }
    void setDebug(bool debug) { debug_ = debug; }

protected:
    // Fills stacks, one slot for each of threads, with the thread's stack or
    // an empty pointer where none was captured. Here getThreadCallStack for
    // one thread after the other; a platform may take them together.
    virtual void _getThreadCallStacks(const std::vector<QLThreadId>& threads,
                                      std::vector<boost::shared_ptr<QLAbstractCallStack>>& stacks, uint64_t maxFrames);

    QLProcess& process_;
    const QLProcessId* processId_;
    bool debug_;
};

}  // namespace Quellora

#endif
