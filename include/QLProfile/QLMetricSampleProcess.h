// The metric values of one process in one sampling step, with the interned
// identifier of that process.
#ifndef QLPROFILE_QLMETRICSAMPLEPROCESS_H
#define QLPROFILE_QLMETRICSAMPLEPROCESS_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLCore/QLProcessId.h"
#include "QLProfile/QLMetricSampleKind.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricSampleProcess : public QLMetricSampleKind<QLMetricSampleProcess, QLProcessId> {
public:
    // No values; the invalid identifier: the object that decoding fills.
    QLMetricSampleProcess();
    // No values; the interned identifier equal to id (interned now if need be).
    explicit QLMetricSampleProcess(const QLProcessId& id);
    ~QLMetricSampleProcess() override;

    const QLProcessId& processId() const { return identifier(); }

    // The archive key of the identifier, "ProcessId".
    static const std::string& identifierKey();
    static const QLProcessId& internId(const QLProcessId& id);
    static const QLProcessId& invalidId();
};

}  // namespace Quellora

#endif
