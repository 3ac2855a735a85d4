// The metric values of one network interface in one sampling step, with the interned
// identifier of that network interface.
#ifndef QLPROFILE_QLMETRICSAMPLENETWORK_H
#define QLPROFILE_QLMETRICSAMPLENETWORK_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLCore/QLNetworkId.h"
#include "QLProfile/QLMetricSampleKind.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricSampleNetwork : public QLMetricSampleKind<QLMetricSampleNetwork, QLNetworkId> {
public:
    // No values; the invalid identifier: the object that decoding fills.
    QLMetricSampleNetwork();
    // No values; the interned identifier equal to id (interned now if need be).
    explicit QLMetricSampleNetwork(const QLNetworkId& id);
    ~QLMetricSampleNetwork() override;

    const QLNetworkId& networkId() const { return identifier(); }

    // The archive key of the identifier, "NetworkId".
    static const std::string& identifierKey();
    static const QLNetworkId& internId(const QLNetworkId& id);
    static const QLNetworkId& invalidId();
};

}  // namespace Quellora

#endif
