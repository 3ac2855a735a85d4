// The metric values of one system in one sampling step, with the interned
// identifier of that system.
#ifndef QLPROFILE_QLMETRICSAMPLESYSTEM_H
#define QLPROFILE_QLMETRICSAMPLESYSTEM_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLCore/QLSystemId.h"
#include "QLProfile/QLMetricSampleKind.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricSampleSystem : public QLMetricSampleKind<QLMetricSampleSystem, QLSystemId> {
public:
    // No values; the invalid identifier: the object that decoding fills.
    QLMetricSampleSystem();
    // No values; the interned identifier equal to id (interned now if need be).
    explicit QLMetricSampleSystem(const QLSystemId& id);
    ~QLMetricSampleSystem() override;

    const QLSystemId& systemId() const { return identifier(); }

    // The archive key of the identifier, "SystemId".
    static const std::string& identifierKey();
    static const QLSystemId& internId(const QLSystemId& id);
    static const QLSystemId& invalidId();
};

}  // namespace Quellora

#endif
