// Reader of what Linux tells about one task (a process or a thread, named by
// its native id) under /proc/<pid>. Reads nothing until asked; a missing or
// unreadable task yields defaults and empty texts, never an exception.
#ifndef QLCORE_QLTASKINFOLINUX_H
#define QLCORE_QLTASKINFOLINUX_H

#include <cstdint>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/thread/mutex.hpp>

namespace Quellora {

class QLTaskInfoLinux {
public:
    // The figures of /proc/<pid>/status.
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

    explicit QLTaskInfoLinux(int pid);
    virtual ~QLTaskInfoLinux();
    QLTaskInfoLinux(const QLTaskInfoLinux&) = delete;
    QLTaskInfoLinux& operator=(const QLTaskInfoLinux&) = delete;

    int pid() const { return pid_; }

    // True when the kernel accepts signal 0 for the task id.
    bool isRunning();
    // The status record, read as root first when `refresh` or when absent.
    QLProcStatusValues* procStatusValues(bool refresh);

    int tgid();
    uint64_t startTimeJiffies();
    // Boot time plus the task's start; the boot time itself when unreadable.
    boost::posix_time::ptime startTime();
    std::string command();
    std::string executable();
    std::string name();

private:
    bool _updateProcStatus();

    const int32_t pid_;
    boost::mutex lock_;
    std::unique_ptr<QLProcStatusValues> procStatusValues_;

    static const double invUserHz_;
};

}  // namespace Quellora

#endif
