// One capture of another process as a program of its own, the way a user
// takes a single look at a running program: stops its threads, unwinds
// each one's stack, names the frames and prints them as
//   TID <tid>:
//   #<n>  0x<address> <name>
//   ql_capture <pid> [<max frames>]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <algorithm>

#include "QLCore/QLProcessId.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "QLProfile/QLDebugger.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLThread.h"
#include "QLSymbol/QLSymbol.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ql_capture <pid> [<max frames>]\n");
        return 2;
    }
    const int pid = std::atoi(argv[1]);
    const uint64_t maxFrames = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(pid, true);
    if (!process || !process->debugger()) {
        std::fprintf(stderr, "ql_capture: no process %d\n", pid);
        return 3;
    }
    // All threads in one go: the debugger stops them side by side. The
    // threads it found stay registered, so the list below needs no second
    // reading of the process's tasks, nor a second look at whether each still
    // runs (the capture has just looked); each of them must have a stack.
    QLDebugger::CallStackMap stacks;
    process->debugger()->getProcessCallStacks(stacks, maxFrames);
    QLThread::ThreadIdSet found;
    QLThread::getThreadIdsForProcess(found, process->processId(), false, false, false);
    std::vector<QLThreadId> threads(found.begin(), found.end());
    std::sort(threads.begin(), threads.end(),
              [](const QLThreadId& a, const QLThreadId& b) { return a.nativeIdentifier() < b.nativeIdentifier(); });
    int failures = 0;
    for (const QLThreadId& thread : threads) {
        const QLDebugger::CallStackMap::const_iterator taken = stacks.find(thread);
        if (taken == stacks.end()) {
            ++failures;
            continue;
        }
        const QLAbstractCallStack& stack = *taken->second;
        std::printf("TID %lld:\n", static_cast<long long>(thread.nativeIdentifier()));
        for (int i = 0; i < stack.size(); ++i) {
            const QLAbstractCallFrame& frame = *stack.frameAtIndex(i);
            QLRange<unsigned long> range;
            const boost::shared_ptr<QLSymbol> symbol = frame.symbol(range);
            std::printf("#%-2d 0x%016llx %s\n", i, static_cast<unsigned long long>(frame.address()),
                        symbol ? symbol->mangledName().c_str() : "");
        }
    }
    return failures == 0 && !threads.empty() ? 0 : 1;
}
