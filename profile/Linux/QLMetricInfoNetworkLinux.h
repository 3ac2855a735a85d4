// The metrics that Linux measures on one network interface: descriptors with fixed
// contents that also copy their value from the QLNetworkInfoLinux figures of the
// last refresh into the object's sample, as text under the metric id.
#ifndef QLPROFILE_QLMETRICINFONETWORKLINUX_H
#define QLPROFILE_QLMETRICINFONETWORKLINUX_H

#include "QLCore/QLNetworkInfoLinux.h"
#include <string>

#include "QLProfile/QLMetricInfo.h"
#include "QLProfile/QLMetricSampleNetwork.h"

namespace Quellora {

class QLMetricInfoNetworkLinux : public QLMetricInfo {
public:
    QLMetricInfoNetworkLinux(const std::string& identifier, const std::string& group, const std::string& name,
                             const std::string& description, QLMetricUnits units);
    ~QLMetricInfoNetworkLinux() override;

    // Reads the figures without refreshing them and inserts one value; a
    // value already in the sample stays.
    virtual void sample(QLNetworkInfoLinux& info, QLMetricSampleNetwork& sample) = 0;
};

class QLMetricInfoNetworkLinux_NetworkPacketReceiveCount : public QLMetricInfoNetworkLinux {
public:
    QLMetricInfoNetworkLinux_NetworkPacketReceiveCount();
    void sample(QLNetworkInfoLinux& info, QLMetricSampleNetwork& sample) override;
};

class QLMetricInfoNetworkLinux_NetworkPacketReceiveBytes : public QLMetricInfoNetworkLinux {
public:
    QLMetricInfoNetworkLinux_NetworkPacketReceiveBytes();
    void sample(QLNetworkInfoLinux& info, QLMetricSampleNetwork& sample) override;
};

class QLMetricInfoNetworkLinux_NetworkPacketSendCount : public QLMetricInfoNetworkLinux {
public:
    QLMetricInfoNetworkLinux_NetworkPacketSendCount();
    void sample(QLNetworkInfoLinux& info, QLMetricSampleNetwork& sample) override;
};

class QLMetricInfoNetworkLinux_NetworkPacketSendBytes : public QLMetricInfoNetworkLinux {
public:
    QLMetricInfoNetworkLinux_NetworkPacketSendBytes();
    void sample(QLNetworkInfoLinux& info, QLMetricSampleNetwork& sample) override;
};

}  // namespace Quellora

#endif
