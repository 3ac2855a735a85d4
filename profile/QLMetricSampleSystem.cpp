/*
 * Supplies what is particular to system samples: the "SystemId" key, the interning call and the
 * invalid identifier.
 */
#include "QLProfile/QLMetricSampleSystem.h"

namespace Quellora {

QLMetricSampleSystem::QLMetricSampleSystem() = default;
QLMetricSampleSystem::QLMetricSampleSystem(const QLSystemId& id) : QLMetricSampleKind(id) {}
QLMetricSampleSystem::~QLMetricSampleSystem() = default;

const std::string& QLMetricSampleSystem::identifierKey() {
    // Initialized once even if several threads make the first call together.
    static const std::string key("SystemId");
    return key;
}

const QLSystemId& QLMetricSampleSystem::internId(const QLSystemId& id) { return QLSystemId::uniqueSystemId(id); }
const QLSystemId& QLMetricSampleSystem::invalidId() { return QLSystemId::invalidSystemId(); }

}  // namespace Quellora
