// Unwinds every thread of another process through the Linux debugger, so
// that a test can watch from outside what one program does for it (files it
// opens, what it prints under QL_TRACE_UNWIND):
//   ql_unwind_helper <pid> <rounds> <max frames>
// Prints "<tid>" and the frame addresses of each thread, from the last round.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <dirent.h>

#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLDebugger.h"
#include "QLProfile/QLProcess.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const int pid = std::atoi(argv[1]);
    const int rounds = std::atoi(argv[2]);
    const uint64_t maxFrames = std::strtoull(argv[3], nullptr, 10);
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(pid, true);
    if (!process || !process->debugger()) return 3;
    std::set<long> tasks;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(taskDir.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') tasks.insert(std::strtol(entry->d_name, nullptr, 10));
        closedir(dir);
    }
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (long task : tasks) {
            const QLThreadId& thread = QLThreadIdFromNativeIdentifier(process->processId(), task);
            boost::shared_ptr<QLAbstractCallStack> stack;
            if (!process->debugger()->getThreadCallStack(thread, stack, maxFrames)) {
                ++failures;
                continue;
            }
            if (round + 1 != rounds) continue;
            std::printf("%ld", task);
            for (int i = 0; i < stack->size(); ++i)
                std::printf(" 0x%llx", static_cast<unsigned long long>(stack->frameAtIndex(i)->address()));
            std::printf("\n");
        }
    }
    return failures == 0 ? 0 : 1;
}
