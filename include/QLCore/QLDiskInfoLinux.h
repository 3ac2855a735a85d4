// Reader of the cumulative I/O counters of one block device of the running
// machine (sysfs, or /proc/diskstats when sysfs has no statistics file for
// it), and the list of the machine's block devices as disk ids.
#ifndef QLCORE_QLDISKINFOLINUX_H
#define QLCORE_QLDISKINFOLINUX_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>

#include "QLCore/QLBoostConfig.h"
#include <boost/unordered_set.hpp>

#include "QLCore/QLDiskId.h"

namespace Quellora {

class QLCORE_EXPORT QLDiskInfoLinux {
public:
    // The kernel's cumulative totals for the device.
    struct QLDiskStatValues {
        uint64_t readCount = 0;         // reads completed
        uint64_t readMergedCount = 0;   // reads merged
        uint64_t readBytes = 0;         // bytes read
        double readTime = 0.0;          // seconds spent reading
        uint64_t writeCount = 0;        // writes completed
        uint64_t writeMergedCount = 0;  // writes merged
        uint64_t writeBytes = 0;        // bytes written
        double writeTime = 0.0;         // seconds spent writing
    };

    typedef boost::unordered_set<QLDiskId> DiskIdSet;

    // Reads the device's hardware sector size once; nothing else.
    explicit QLDiskInfoLinux(const QLDiskId& disk);
    QLDiskInfoLinux(const QLDiskInfoLinux& other);
    QLDiskInfoLinux& operator=(const QLDiskInfoLinux& other);
    virtual ~QLDiskInfoLinux();

    const QLDiskId& diskId() const { return diskId_; }
    // Bytes per hardware sector; 0 when the device did not say.
    uint64_t sectorSize() const { return sectorSize_; }

    // Re-reads the device's counter line; false (figures kept) when no
    // source has a complete line for the device.
    bool update();
    // The figures, re-read first when `refresh` (the outcome is not reported).
    QLDiskStatValues& diskStats(bool refresh);

    // Fills `disks` with the machine's block devices, loop and device-mapper
    // devices left out; emptied first unless `keep`. Throws when /sys/block
    // cannot be listed.
    static void getDiskIds(DiskIdSet& disks, bool keep);

private:
    QLDiskId diskId_;
    uint64_t sectorSize_ = 0;
    QLDiskStatValues diskStats_;
};

}  // namespace Quellora

#endif
