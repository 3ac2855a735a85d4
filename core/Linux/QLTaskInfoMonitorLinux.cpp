#include "QLCore/QLTaskInfoMonitorLinux.h"

#include <cstdlib>

#include "QLCore/QLLogging.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLCore/QLThreadId.h"
#include "QLCore/Internal/QLProcDirectoryReader.h"

namespace Quellora {

const bool QLTaskInfoMonitorLinux::trace_ = std::getenv("QL_TRACE_TASK_CACHE") != nullptr;

namespace {

const std::size_t kInitialBuckets = 11;

}  // namespace

QLTaskInfoMonitorLinux::QLTaskInfoMonitorLinux(const QLProcessId& process)
    : processId_(&QLProcessId::uniqueProcessId(process)),
      taskDirectory_("/proc/" + std::to_string(process.nativeIdentifier()) + "/task"),
      threadIds_(kInitialBuckets),
      nativeIds_(kInitialBuckets),
      newestStartJiffies_(0) {}

QLTaskInfoMonitorLinux::~QLTaskInfoMonitorLinux() = default;

const boost::unordered_set<QLThreadId>& QLTaskInfoMonitorLinux::getThreadIds() const {
    _updateThreadIds();
    return threadIds_;
}

void QLTaskInfoMonitorLinux::_updateThreadIds() const {
    // A list never read is read at once: any task found would ask for it.
    bool rebuild = nativeIds_.empty();
    if (!rebuild) {
        QLProcDirectoryReader directory(taskDirectory_.c_str());
        if (!directory.isOpen()) return;
        std::size_t count = 0;
        int tid;
        while (directory.nextNumber(tid)) {
            ++count;
            if (nativeIds_.find(tid) == nativeIds_.end()) {
                rebuild = true;
                break;
            }
            const uint64_t start = QLTaskInfoLinux(tid).startTimeJiffies();
            if (start == 0) {
                if (trace_) QL_LOG_DEBUG("need thread list update - failed to get start time for " << tid);
                newestStartJiffies_ = 0;
                rebuild = true;
                break;
            }
            if (newestStartJiffies_ == 0 || newestStartJiffies_ < start) {
                if (trace_) QL_LOG_DEBUG("need thread list update - found later thread time in " << taskDirectory_);
                newestStartJiffies_ = start;
                rebuild = true;
                break;
            }
        }
        if (!rebuild) {
            if (count == nativeIds_.size()) return;
            if (trace_) QL_LOG_DEBUG("need thread list update - thread count has changed in " << taskDirectory_);
        }
    }

    threadIds_.clear();
    nativeIds_.clear();
    startJiffies_.clear();
    QLProcDirectoryReader directory(taskDirectory_.c_str());
    if (!directory.isOpen()) return;
    // The directory lists the tasks of the group the process belongs to,
    // which are the process's threads only when it leads that group (a
    // thread's own directory lists its whole group too): asked once, not of
    // every task. Each start is read through the group's directory, where a
    // task that has ended, or whose id a task of another group has taken
    // since, is not found.
    const int group = processId_->nativeIdentifier();
    const bool leads = processId_->isValid() && QLTaskInfoLinux(group).tgid() == group;
    int tid;
    while (directory.nextNumber(tid)) {
        nativeIds_.insert(tid);
        if (!leads) continue;
        uint64_t start;
        if (!QLTaskInfoLinux::groupTaskStartTimeJiffies(group, tid, start)) continue;
        const QLThreadId& thread =
            QLThreadId::uniqueThreadId(*processId_, tid, QLTaskInfoLinux::startTimeOfJiffies(start));
        if (!thread.isValid()) continue;
        threadIds_.insert(thread);
        startJiffies_[tid] = start;
    }
}

bool QLTaskInfoMonitorLinux::listedStartJiffies(const QLThreadId& thread, uint64_t& jiffies) const {
    if (threadIds_.find(thread) == threadIds_.end()) return false;
    const auto found = startJiffies_.find(static_cast<int>(thread.nativeIdentifier()));
    if (found == startJiffies_.end()) return false;
    jiffies = found->second;
    return true;
}

}  // namespace Quellora
