/*
 * Collects the call stacks of a process's threads into a map keyed by thread id. The process-wide
 * request lists the threads and passes them to the capture step, which has them read one at a time
 * through the getThreadCallStack of the concrete debugger.
 */
#include "QLProfile/QLDebugger.h"

#include "QLCore/QLLogging.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLThread.h"

namespace Quellora {

// Keeps a pointer to the process's id, not a copy, so the id must outlive its use here.
QLDebugger::QLDebugger(QLProcess& process, bool debug)
    : process_(process), processId_(&process.processId()), debug_(debug) {}

QLDebugger::~QLDebugger() = default;

bool QLDebugger::getProcessCallStacks(CallStackMap& callStacks, uint64_t maxFrames) {
    callStacks.clear();
    QLThread::ThreadIdSet running;
    QLThread::getThreadIdsForProcess(running, processId(), true, true, false);
    return captureCallStacks(std::vector<QLThreadId>(running.begin(), running.end()), callStacks, maxFrames);
}

bool QLDebugger::captureCallStacks(const std::vector<QLThreadId>& threads, CallStackMap& callStacks,
                                   uint64_t maxFrames) {
    callStacks.clear();
    // Slots match threads by index, and one left null marks a failed thread. With three threads
    // and one null slot, the map gets two entries and the result is still true.
    std::vector<boost::shared_ptr<QLAbstractCallStack>> stacks(threads.size());
    if (!threads.empty()) _getThreadCallStacks(threads, stacks, maxFrames);
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (stacks[i])
            callStacks[threads[i]] = stacks[i];
        else
            QL_LOG_WARNING("failed to get callstack for running thread " << threads[i]);
    }
    return !callStacks.empty();
}

void QLDebugger::_getThreadCallStacks(const std::vector<QLThreadId>& threads,
                                      std::vector<boost::shared_ptr<QLAbstractCallStack>>& stacks, uint64_t maxFrames) {
    for (std::size_t i = 0; i < threads.size(); ++i) getThreadCallStack(threads[i], stacks[i], maxFrames);
}

}  // namespace Quellora
