#include "QLTaskIdentityLinux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLTaskInfoLinux.h"

namespace Quellora {

namespace {

// The order of the task's start time as /proc tells it now; false when the
// task's stat file cannot be read.
bool startOrder(int task, uint64_t& order) {
    QLTaskInfoLinux info(task);
    QLTaskInfoLinux::QLProcStatValues* stat = info.procStatValues(true);
    if (stat->state == '?') return false;
    order = QLProcessId(QLSystemId::currentSystemId(), task, info.startTime()).order();
    return true;
}

}  // namespace

bool QLTaskIdentityLinux::isSameProcess(const QLProcessId& process) {
    if (!process.isValid()) return false;
    if (process == QLProcessId::currentProcessId()) return process.nativeIdentifier() == getpid();
    uint64_t order = 0;
    return startOrder(process.nativeIdentifier(), order) && order == process.order();
}

bool QLTaskIdentityLinux::isSameThread(const QLThreadId& thread) {
    if (!thread.isValid()) return false;
    const QLProcessId& process = thread.asProcessId();
    const int tid = static_cast<int>(thread.nativeIdentifier());
    if (process == QLProcessId::currentProcessId()) {
        QLTaskInfoLinux info(tid);
        return process.nativeIdentifier() == getpid() && info.tgid() == getpid();
    }
    QLTaskInfoLinux info(tid);
    if (info.tgid() != process.nativeIdentifier()) return false;
    uint64_t order = 0;
    return startOrder(tid, order) && order == thread.order();
}

bool QLTaskIdentityLinux::hasNoTask(int task) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d", task);
    QLEffectiveUser root(0, 0);
    struct stat info;
    return ::stat(path, &info) != 0 && errno == ENOENT;
}

}  // namespace Quellora
