// The metrics that Linux measures on one block device: descriptors with fixed
// contents that also copy their value from the QLDiskInfoLinux figures of the
// last refresh into the object's sample, as text under the metric id.
#ifndef QLPROFILE_QLMETRICINFODISKLINUX_H
#define QLPROFILE_QLMETRICINFODISKLINUX_H

#include "QLCore/QLDiskInfoLinux.h"
#include <string>

#include "QLProfile/QLMetricInfo.h"
#include "QLProfile/QLMetricSampleDisk.h"

namespace Quellora {

class QLMetricInfoDiskLinux : public QLMetricInfo {
public:
    QLMetricInfoDiskLinux(const std::string& identifier, const std::string& group, const std::string& name,
                          const std::string& description, QLMetricUnits units);
    ~QLMetricInfoDiskLinux() override;

    // Reads the figures without refreshing them and inserts one value; a
    // value already in the sample stays.
    virtual void sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) = 0;
};

class QLMetricInfoDiskLinux_DiskReadCount : public QLMetricInfoDiskLinux {
public:
    QLMetricInfoDiskLinux_DiskReadCount();
    void sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) override;
};

class QLMetricInfoDiskLinux_DiskReadBytes : public QLMetricInfoDiskLinux {
public:
    QLMetricInfoDiskLinux_DiskReadBytes();
    void sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) override;
};

class QLMetricInfoDiskLinux_DiskReadTime : public QLMetricInfoDiskLinux {
public:
    QLMetricInfoDiskLinux_DiskReadTime();
    void sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) override;
};

class QLMetricInfoDiskLinux_DiskWriteCount : public QLMetricInfoDiskLinux {
public:
    QLMetricInfoDiskLinux_DiskWriteCount();
    void sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) override;
};

class QLMetricInfoDiskLinux_DiskWriteBytes : public QLMetricInfoDiskLinux {
public:
    QLMetricInfoDiskLinux_DiskWriteBytes();
    void sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) override;
};

class QLMetricInfoDiskLinux_DiskWriteTime : public QLMetricInfoDiskLinux {
public:
    QLMetricInfoDiskLinux_DiskWriteTime();
    void sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) override;
};

}  // namespace Quellora

#endif
