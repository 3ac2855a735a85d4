// Reader of the cumulative traffic counters of one network interface of the
// running machine from /proc/net/dev, and the list of the machine's
// interfaces as network ids.
#ifndef QLCORE_QLNETWORKINFOLINUX_H
#define QLCORE_QLNETWORKINFOLINUX_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>

#include "QLCore/QLBoostConfig.h"
#include <boost/unordered_set.hpp>

#include "QLCore/QLNetworkId.h"

namespace Quellora {

class QLCORE_EXPORT QLNetworkInfoLinux {
public:
    // The kernel's cumulative totals for the interface. The two times are
    // not known on Linux and stay 0.
    struct QLNetDevValues {
        int64_t receiveCount = 0;  // packets received
        int64_t receiveBytes = 0;
        int64_t receiveTime = 0;
        int64_t sendCount = 0;  // packets sent
        int64_t sendBytes = 0;
        int64_t sendTime = 0;
    };

    typedef boost::unordered_set<QLNetworkId> NetworkIdSet;

    // Reads nothing.
    explicit QLNetworkInfoLinux(const QLNetworkId& network);
    virtual ~QLNetworkInfoLinux();

    // Re-reads the interface's line of /proc/net/dev; false (figures kept)
    // when there is none.
    bool update();
    // The figures, re-read first when `refresh` (the outcome is not reported).
    QLNetDevValues& networkStats(bool refresh);

    // Fills `networks` with the machine's interfaces but the loopback one;
    // emptied first unless `keep`.
    static void getNetworkIds(NetworkIdSet& networks, bool keep);

private:
    QLNetworkId networkId_;
    QLNetDevValues networkStats_;
};

}  // namespace Quellora

#endif
