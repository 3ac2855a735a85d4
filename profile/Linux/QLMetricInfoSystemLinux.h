// The metrics that Linux measures on whole system: descriptors with fixed
// contents that also copy their value from the QLSystemInfoLinux figures of the
// last refresh into the object's sample, as text under the metric id.
#ifndef QLPROFILE_QLMETRICINFOSYSTEMLINUX_H
#define QLPROFILE_QLMETRICINFOSYSTEMLINUX_H

#include "QLCore/QLSystemInfoLinux.h"
#include <string>

#include "QLProfile/QLMetricInfo.h"
#include "QLProfile/QLMetricSampleSystem.h"

namespace Quellora {

// QLMetricSamplerLinux reaches these objects through an unchecked cast from QLMetricInfo to this
// class, so whatever goes into its system catalogue must derive from here. The classes below add
// no fields, and one object of each serves all passes.
class QLMetricInfoSystemLinux : public QLMetricInfo {
public:
    // The sampler files the object under the identifier given here, so it must differ between the
    // metrics of the catalogue.
    QLMetricInfoSystemLinux(const std::string& identifier, const std::string& group, const std::string& name,
                            const std::string& description, QLMetricUnits units);
    ~QLMetricInfoSystemLinux() override;

    // Reads the figures without refreshing them and inserts one value; a
    // value already in the sample stays.
    virtual void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) = 0;
};

// Needs a constructor without arguments, as the sampler's AddReader makes it with a plain new. The
// process catalogue has a user time reader too, and the unchecked casts would not notice if the
// two were mixed up.
class QLMetricInfoSystemLinux_UserTime : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_UserTime();
    // Runs after the refresh of the same pass has succeeded. Calling update here would let the
    // figures move between two readers of one pass.
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_NiceUserTime : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_NiceUserTime();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_SystemTime : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_SystemTime();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_IdleTime : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_IdleTime();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

// The three load averages are separate classes so that each can be active on its own: the sampler
// walks the active metrics alone.
class QLMetricInfoSystemLinux_LoadAvg1Min : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_LoadAvg1Min();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_LoadAvg5Min : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_LoadAvg5Min();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_LoadAvg15Min : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_LoadAvg15Min();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_UsedMemorySize : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_UsedMemorySize();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

// Used and free memory of one pass come from the same refresh, since both readers are handed the
// sampler's one QLSystemInfoLinux.
class QLMetricInfoSystemLinux_FreeMemorySize : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_FreeMemorySize();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_UsedSwapSize : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_UsedSwapSize();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_FreeSwapSize : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_FreeSwapSize();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_PageInCount : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_PageInCount();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_PageOutCount : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_PageOutCount();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

class QLMetricInfoSystemLinux_ContextSwitchCount : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_ContextSwitchCount();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

// Another metric needs a class of this shape and an AddReader line in the constructor of
// QLMetricSamplerLinux; without that line the catalogue does not hold it and no pass samples it.
class QLMetricInfoSystemLinux_InterruptCount : public QLMetricInfoSystemLinux {
public:
    QLMetricInfoSystemLinux_InterruptCount();
    void sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) override;
};

}  // namespace Quellora

#endif
