#include "QLTaskIdentityLinux.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLTaskInfoLinux.h"

namespace Quellora {

namespace {

// The calling thread's innermost look-up batch.
thread_local const QLTaskIdentityLinux::LookupBatch* innermostBatch = nullptr;

// Whether /proc lacks the task's entry, looked up as the caller now is. A
// task id no task holds, as the kernel answers a null signal to it (which
// reaches a thread by its own id as well), has no entry there either: most
// tasks asked about have ended, and that answer needs no path walk. A
// signal the caller may not send, or a live task, leaves it to /proc.
bool lookUpNoTask(int task) {
    if (task > 0 && ::kill(task, 0) != 0 && errno == ESRCH) return true;
    char path[32] = "/proc/";
    const std::to_chars_result end = std::to_chars(path + 6, path + sizeof path - 1, task);
    *end.ptr = '\0';
    struct stat info;
    return ::stat(path, &info) != 0 && errno == ENOENT;
}

// Whether /proc/<process>/task/<task> is there as the caller now looks: a
// path look-up, where the task's status file (which also names its group)
// is written out whole by the kernel on every read. A thread's task
// directory lists its whole group as its leader's does, so a true answer
// takes the start-time check after it to name the process's own thread.
bool taskDirectoryHolds(int process, int task) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d", process, task);
    struct stat info;
    return ::stat(path, &info) == 0;
}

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
    if (!taskDirectoryHolds(process.nativeIdentifier(), tid)) return false;
    uint64_t order = 0;
    return startOrder(tid, order) && order == thread.order();
}

bool QLTaskIdentityLinux::taskExists(int task) {
    if (task <= 0) return false;
    return ::syscall(SYS_tkill, task, 0) == 0 || errno == EPERM;
}

bool QLTaskIdentityLinux::hasNoTask(int task) {
    bool noTask = false;
    if (innermostBatch && innermostBatch->find(task, noTask)) return noTask;
    QLEffectiveUser root(0, 0);
    return lookUpNoTask(task);
}

QLTaskIdentityLinux::LookupBatch::LookupBatch(std::vector<int> tasks)
    : tasks_(std::move(tasks)), outer_(innermostBatch) {
    if (!std::is_sorted(tasks_.begin(), tasks_.end())) std::sort(tasks_.begin(), tasks_.end());
    tasks_.erase(std::unique(tasks_.begin(), tasks_.end()), tasks_.end());
    noTask_.resize(tasks_.size());
    {
        QLEffectiveUser root(0, 0);
        for (std::size_t i = 0; i < tasks_.size(); ++i) noTask_[i] = lookUpNoTask(tasks_[i]);
    }
    innermostBatch = this;
}

QLTaskIdentityLinux::LookupBatch::~LookupBatch() { innermostBatch = outer_; }

bool QLTaskIdentityLinux::LookupBatch::find(int task, bool& noTask) const {
    std::size_t at = last_;
    if (at < tasks_.size() && tasks_[at] != task) ++at;
    if (at >= tasks_.size() || tasks_[at] != task) {
        const std::vector<int>::const_iterator found = std::lower_bound(tasks_.begin(), tasks_.end(), task);
        if (found == tasks_.end() || *found != task) return false;
        at = std::size_t(found - tasks_.begin());
    }
    last_ = at;
    noTask = noTask_[at] != 0;
    return true;
}

}  // namespace Quellora
