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

// The start time of the task of the group, as its own stat file in the
// group's task directory tells it now (the group's stat file sums its figures
// over every thread); false when that file cannot be read, as when the group
// holds no such task.
bool groupTaskStart(int group, int task, boost::posix_time::ptime& start) {
    uint64_t jiffies = 0;
    if (!QLTaskInfoLinux::groupTaskStartTimeJiffies(group, task, jiffies)) return false;
    start = QLTaskInfoLinux::startTimeOfJiffies(jiffies);
    return true;
}

// The order of that start time.
bool startOrder(int group, int task, uint64_t& order) {
    boost::posix_time::ptime start;
    if (!groupTaskStart(group, task, start)) return false;
    order = QLProcessId(QLSystemId::currentSystemId(), task, start).order();
    return true;
}

}  // namespace

bool QLTaskIdentityLinux::isSameProcess(const QLProcessId& process) {
    if (!process.isValid()) return false;
    if (process == QLProcessId::currentProcessId()) return process.nativeIdentifier() == getpid();
    uint64_t order = 0;
    return startOrder(process.nativeIdentifier(), process.nativeIdentifier(), order) && order == process.order();
}

bool QLTaskIdentityLinux::isSameThread(const QLThreadId& thread) {
    if (!thread.isValid()) return false;
    const QLProcessId& process = thread.asProcessId();
    const int tid = static_cast<int>(thread.nativeIdentifier());
    if (process == QLProcessId::currentProcessId()) {
        QLTaskInfoLinux info(tid);
        return process.nativeIdentifier() == getpid() && info.tgid() == getpid();
    }
    // A thread's task directory lists its whole group as its leader's does:
    // the task is looked for in the process's own.
    uint64_t order = 0;
    return startOrder(process.nativeIdentifier(), tid, order) && order == thread.order();
}

const QLThreadId& QLTaskIdentityLinux::groupThread(const QLProcessId& process, int tid) {
    boost::posix_time::ptime start;
    if (!process.isValid() || tid <= 0 || !groupTaskStart(process.nativeIdentifier(), tid, start))
        return QLThreadId::invalidThreadId();
    return QLThreadId::uniqueThreadId(process, static_cast<long>(tid), start);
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
