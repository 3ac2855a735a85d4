// The metrics that Linux measures on one process: descriptors with fixed
// contents that also copy their value from the QLTaskInfoLinux figures of the
// last refresh into the object's sample, as text under the metric id.
#ifndef QLPROFILE_QLMETRICINFOPROCESSLINUX_H
#define QLPROFILE_QLMETRICINFOPROCESSLINUX_H

#include "QLCore/QLTaskInfoLinux.h"
#include <string>

#include "QLProfile/QLMetricInfo.h"
#include "QLProfile/QLMetricSampleProcess.h"

namespace Quellora {

class QLMetricInfoProcessLinux : public QLMetricInfo {
public:
    QLMetricInfoProcessLinux(const std::string& identifier, const std::string& group, const std::string& name,
                             const std::string& description, QLMetricUnits units);
    ~QLMetricInfoProcessLinux() override;

    // Reads the figures without refreshing them and inserts one value; a
    // value already in the sample stays.
    virtual void sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) = 0;
};

class QLMetricInfoProcessLinux_UserTime : public QLMetricInfoProcessLinux {
public:
    QLMetricInfoProcessLinux_UserTime();
    void sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) override;
};

class QLMetricInfoProcessLinux_SystemTime : public QLMetricInfoProcessLinux {
public:
    QLMetricInfoProcessLinux_SystemTime();
    void sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) override;
};

class QLMetricInfoProcessLinux_ThreadCount : public QLMetricInfoProcessLinux {
public:
    QLMetricInfoProcessLinux_ThreadCount();
    void sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) override;
};

class QLMetricInfoProcessLinux_VirtualSize : public QLMetricInfoProcessLinux {
public:
    QLMetricInfoProcessLinux_VirtualSize();
    void sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) override;
};

class QLMetricInfoProcessLinux_ResidentSize : public QLMetricInfoProcessLinux {
public:
    QLMetricInfoProcessLinux_ResidentSize();
    void sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) override;
};

class QLMetricInfoProcessLinux_MajorFaultCount : public QLMetricInfoProcessLinux {
public:
    QLMetricInfoProcessLinux_MajorFaultCount();
    void sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) override;
};

class QLMetricInfoProcessLinux_MinorFaultCount : public QLMetricInfoProcessLinux {
public:
    QLMetricInfoProcessLinux_MinorFaultCount();
    void sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) override;
};

class QLMetricInfoProcessLinux_ContextSwitchCount : public QLMetricInfoProcessLinux {
public:
    QLMetricInfoProcessLinux_ContextSwitchCount();
    void sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) override;
};

}  // namespace Quellora

#endif
