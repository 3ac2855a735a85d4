/*
 * Supplies what is particular to network samples: the "NetworkId" key, the interning call and the
 * invalid identifier.
 */
#include "QLProfile/QLMetricSampleNetwork.h"

namespace Quellora {

QLMetricSampleNetwork::QLMetricSampleNetwork() = default;
QLMetricSampleNetwork::QLMetricSampleNetwork(const QLNetworkId& id) : QLMetricSampleKind(id) {}
QLMetricSampleNetwork::~QLMetricSampleNetwork() = default;

const std::string& QLMetricSampleNetwork::identifierKey() {
    // Made once, on the first call; later calls return a reference to the same string.
    static const std::string key("NetworkId");
    return key;
}

const QLNetworkId& QLMetricSampleNetwork::internId(const QLNetworkId& id) { return QLNetworkId::uniqueNetworkId(id); }
const QLNetworkId& QLMetricSampleNetwork::invalidId() { return QLNetworkId::invalidNetworkId(); }

}  // namespace Quellora
