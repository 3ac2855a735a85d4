// Reader of the machine-wide figures of the running Linux kernel from /proc
// (processor times and kernel counters, load averages, memory, paging), each
// file's figures kept in a value record of its own and refreshed on demand,
// with the kernel's clock-tick rate for user space and its timer frequency.
#ifndef QLCORE_QLSYSTEMINFOLINUX_H
#define QLCORE_QLSYSTEMINFOLINUX_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <istream>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>

namespace Quellora {

class QLCORE_EXPORT QLSystemInfoLinux : private boost::noncopyable {
public:
    // Processor times (seconds, summed over all processors) and kernel
    // counters of /proc/stat.
    struct QLProcStatValues {
        double userTime = 0.0;
        double niceTime = 0.0;
        double systemTime = 0.0;
        double idleTime = 0.0;
        double iowaitTime = 0.0;
        double irqTime = 0.0;
        double softirqTime = 0.0;
        double stealTime = 0.0;
        double guestTime = 0.0;
        double guestNiceTime = 0.0;
        uint64_t interruptCount = 0;
        uint64_t contextSwitchCount = 0;
        uint64_t bootTime = 0;
        uint64_t processCount = 0;
        uint64_t runningCount = 0;
        uint64_t blockedCount = 0;
        uint64_t softirqCount = 0;

        // Re-reads /proc/stat; false (record untouched) when it cannot be
        // opened.
        bool update();
    };

    // The three load averages of /proc/loadavg.
    struct QLProcLoadAvgValues {
        double loadAvg1Min = 0.0;
        double loadAvg5Min = 0.0;
        double loadAvg15Min = 0.0;

        bool update();
    };

    // Memory and swap sizes of /proc/meminfo, in bytes.
    struct QLProcMemInfoValues {
        uint64_t memTotal = 0;
        uint64_t memFree = 0;
        uint64_t buffers = 0;
        uint64_t cached = 0;
        uint64_t active = 0;
        uint64_t inactive = 0;
        uint64_t unevictable = 0;
        uint64_t mlocked = 0;
        uint64_t swapTotal = 0;
        uint64_t swapFree = 0;
        uint64_t dirty = 0;
        uint64_t writeback = 0;
        uint64_t mapped = 0;

        bool update();
    };

    // Paging and swapping counters of /proc/vmstat, in pages.
    struct QLProcVmStatValues {
        uint64_t pgpgin = 0;
        uint64_t pgpgout = 0;
        uint64_t pswpin = 0;
        uint64_t pswpout = 0;

        bool update();
    };

    QLSystemInfoLinux();
    virtual ~QLSystemInfoLinux();

    // Re-reads all four files; true only when all four could be read.
    bool update();

    // The records; with `refresh` the file is read first (its outcome is not
    // reported). The references stay valid as long as the reader.
    QLProcStatValues& procStatValues(bool refresh);
    QLProcLoadAvgValues& procLoadAvgValues(bool refresh);
    QLProcMemInfoValues& procMemInfoValues(bool refresh);
    QLProcVmStatValues& procVmStatValues(bool refresh);

    // USER_HZ, the clock-tick rate of times shown to user space; determined
    // once per process, never 0.
    static uint64_t userHz();
    // The kernel's timer frequency (CONFIG_HZ) in Hz; determined once per
    // process, never 0.
    static uint64_t hz();

    // The steps of those decisions on their own, without the cached value.
    // USER_HZ from the system configuration's answer (-1 when it has none)
    // and the auxiliary-vector scan's answer (42 when it found nothing).
    static uint64_t _userHzFrom(long configured, unsigned long auxiliary);
    // The first CONFIG_HZ=<n> line of a kernel configuration; 0 when none.
    static uint64_t _hzFromConfig(std::istream& lines);
    // The frequency assumed for a kernel release when no configuration says.
    static uint64_t _hzForKernelRelease(const std::string& release);

private:
    QLProcStatValues procStatValues_;
    QLProcLoadAvgValues procLoadAvgValues_;
    QLProcMemInfoValues procMemInfoValues_;
    QLProcVmStatValues procVmStatValues_;

    static uint64_t userHz_;
    static uint64_t hz_;
};

}  // namespace Quellora

#endif
