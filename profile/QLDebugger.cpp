#include "QLProfile/QLDebugger.h"

#include "QLCore/QLLogging.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLThread.h"

namespace Quellora {

QLDebugger::QLDebugger(QLProcess& process, bool debug)
    : process_(process), processId_(&process.processId()), debug_(debug) {}

QLDebugger::~QLDebugger() = default;

bool QLDebugger::getProcessCallStacks(CallStackMap& callStacks, uint64_t maxFrames) {
    callStacks.clear();
    QLThread::ThreadIdSet threads;
    QLThread::getThreadIdsForProcess(threads, processId(), true, true, false);
    for (const QLThreadId& thread : threads) {
        boost::shared_ptr<QLAbstractCallStack> callStack;
        if (getThreadCallStack(thread, callStack, maxFrames))
            callStacks[thread] = callStack;
        else
            QL_LOG_WARNING("failed to get callstack for running thread " << thread);
    }
    return !callStacks.empty();
}

}  // namespace Quellora
