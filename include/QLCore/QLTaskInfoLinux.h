// Reader of what Linux tells about one task (a process or a thread, named by
// its native id) under /proc/<pid>: the stat line, the status keys, the
// command line, the executable and its ELF machine; with the lists of the
// machine's processes and of each process's threads. Reads nothing until
// asked; a missing or unreadable task yields defaults and empty texts, never
// an exception.
#ifndef QLCORE_QLTASKINFOLINUX_H
#define QLCORE_QLTASKINFOLINUX_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLTaskInfoMonitorLinux.h"
#include "QLCore/QLThreadId.h"

namespace Quellora {

class QLCORE_EXPORT QLTaskInfoLinux {
public:
    // The figures of /proc/<pid>/stat; times in seconds.
    struct QLProcStatValues {
        explicit QLProcStatValues(int pid);

        int32_t pid;
        char state = '?';
        int32_t policy = -1;
        uint64_t minorFaults = 0;
        uint64_t majorFaults = 0;
        double userTime = 0.0;
        double systemTime = 0.0;
        double guestTime = 0.0;
        int32_t priority = -1;
        int32_t nice = -1;
        int32_t realtimePriority = -1;
        uint64_t startJiffies = 0;  // clock ticks after boot

        // Re-reads the file into the record; false (record untouched) when
        // it cannot be read.
        bool update();
    };

    // The figures of /proc/<pid>/status; sizes in bytes.
    struct QLProcStatusValues {
        explicit QLProcStatusValues(int pid);

        int32_t pid;
        int32_t ppid = -1;
        int32_t tgid = -1;
        uint32_t uid[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
        uint32_t gid[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
        uint64_t vmPeak = 0;
        uint64_t vmSize = 0;
        uint64_t vmLck = 0;
        uint64_t vmPin = 0;
        uint64_t vmHWM = 0;
        uint64_t vmRSS = 0;
        uint64_t vmData = 0;
        uint64_t vmStk = 0;
        uint64_t vmExe = 0;
        uint64_t vmLib = 0;
        uint64_t vmPTE = 0;
        uint64_t vmSwap = 0;
        int32_t threads = 0;
        uint64_t voluntaryContextSwitches = 0;
        uint64_t nonvoluntaryContextSwitches = 0;

        // Re-reads the file into the record; false when it cannot be opened.
        bool update();
    };

    typedef boost::unordered_set<QLProcessId> ProcessIdSet;
    typedef boost::unordered_set<QLThreadId> ThreadIdSet;

    explicit QLTaskInfoLinux(int pid);
    // The copy has its own lock and its own copies of the records present.
    QLTaskInfoLinux(const QLTaskInfoLinux& other);
    QLTaskInfoLinux& operator=(const QLTaskInfoLinux&) = delete;
    virtual ~QLTaskInfoLinux();

    int pid() const { return pid_; }

    // True when the kernel accepts signal 0 for the task id.
    bool isRunning();
    // The records, read as root first when `refresh` or when absent; never
    // null. A failed read leaves the last values (or the defaults).
    QLProcStatValues* procStatValues(bool refresh);
    QLProcStatusValues* procStatusValues(bool refresh);
    // Re-reads both records as root; true only when both were read.
    bool update();

    // Fields of the status record, read first when absent.
    int ppid();
    int tgid();
    uint32_t realUID();
    uint32_t effectiveUID();
    uint32_t realGID();
    uint32_t effectiveGID();

    // Start in clock ticks after boot; 0 when unreadable.
    uint64_t startTimeJiffies();
    // Boot time plus the task's start; the boot time itself when unreadable.
    boost::posix_time::ptime startTime();
    // The start of task `tid` of the thread group `group` into `jiffies`,
    // read through the group's own task directory, which holds no other
    // group's tasks; false when the group has no such task (any more).
    static bool groupTaskStartTimeJiffies(int group, int tid, uint64_t& jiffies);
    // Boot time plus a start in clock ticks after boot, as startTime() gives.
    static boost::posix_time::ptime startTimeOfJiffies(uint64_t jiffies);
    // The first command-line argument, trimmed; empty for a kernel thread.
    std::string command();
    // The executable's path; empty when unknown.
    std::string executable();
    // Display name; a kernel thread's in square brackets.
    std::string name();
    // The same, given the executable's path as executable() just read it.
    std::string name(const std::string& executable);
    // Architecture of the executable's ELF header, cached once known.
    QLArchitecture architecture();
    // The same, given the executable's path as executable() just read it: a
    // task without one has no header to read and runs this machine's code.
    QLArchitecture architecture(const std::string& executable);

    // The valid ids of the running processes; the set is emptied first
    // unless `append`.
    static void getProcessIds(ProcessIdSet& processes, bool append);
    // The threads of one process, through its thread-list monitor.
    static void getThreadIdsForProcess(const QLProcessId& process, ThreadIdSet& threads, bool append);
    // The start, in jiffies since boot, that the thread was listed with by
    // the last getThreadIdsForProcess of its process; false when that list
    // did not hold it. Reads nothing.
    static bool listedThreadStartJiffies(const QLThreadId& thread, uint64_t& jiffies);
    // The threads of every running process.
    static void getThreadIds(ThreadIdSet& threads, bool append);

private:
    // name(), with the executable's path already read unless null.
    std::string _name(const std::string* executablePath);
    bool _updateProcStat();
    bool _updateProcStatus();
    QLProcStatusValues& statusRecord();

    const int32_t pid_;
    std::atomic<uint32_t> architecture_{0};
    // Made without a call: most readers of ended tasks never lock it.
    std::mutex lock_;
    std::unique_ptr<QLProcStatValues> procStatValues_;
    std::unique_ptr<QLProcStatusValues> procStatusValues_;

    static const double invUserHz_;
    static boost::unordered_map<QLProcessId, QLTaskInfoMonitorLinux> taskInfoMonitorMap_;
    static boost::mutex taskInfoLock_;
};

}  // namespace Quellora

#endif
