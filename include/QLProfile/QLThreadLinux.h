// A task of a live Linux process, or one a task-exit record describes: its
// start time, architecture and kind come from /proc. The static refreshes
// register the threads /proc shows, with their processes.
#ifndef QLPROFILE_QLTHREADLINUX_H
#define QLPROFILE_QLTHREADLINUX_H

#include "QLProfile/QLProfileExport.h"

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "QLCore/QLTaskInfoLinux.h"
#include "QLProfile/QLThread.h"

namespace Quellora {

class QLProcess;

class QLPROFILE_EXPORT QLThreadLinux : public QLThread {
public:
    // The thread refresh lock: taken after the process refresh lock.
    static boost::recursive_mutex threadIdMapLock_;

    // The given times; the architecture from /proc; no thread type.
    QLThreadLinux(const QLThreadId& id, const boost::posix_time::ptime& startTime,
                  const boost::posix_time::ptime& exitTime);
    // Start time, architecture and thread type from /proc.
    explicit QLThreadLinux(const QLThreadId& id);
    // A thread of `process`, which was just made from /proc: the start time
    // from /proc, the architecture and the thread type from the process's
    // (its tasks share one executable).
    QLThreadLinux(const QLThreadId& id, const QLProcess& process);
    ~QLThreadLinux() override;

    // The reader of the task's /proc files; callers may make it read again.
    QLTaskInfoLinux& taskInfo() const { return taskInfo_; }

    // Registers every thread of the machine not registered yet, and its
    // process when that is new.
    static void updateThreadList(bool loadSectionMaps);
    // Registers the process when new, then every new thread of it.
    static void updateThreadListForProcess(const QLProcessId& process, bool loadSectionMap);

protected:
    // Sets the exit time, to the second, once the task has gone or its tid
    // names a newer task.
    void _updateThreadTimeInfo() const override;

private:
    // The thread-type property: a kernel thread's, a main thread's or
    // another user thread's.
    void setThreadType(bool kernel);

    mutable QLTaskInfoLinux taskInfo_;
};

}  // namespace Quellora

#endif
