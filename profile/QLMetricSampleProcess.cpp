/*
 * Supplies what is particular to process samples: the "ProcessId" key, the interning call and the
 * invalid identifier.
 */
#include "QLProfile/QLMetricSampleProcess.h"

namespace Quellora {

QLMetricSampleProcess::QLMetricSampleProcess() = default;
QLMetricSampleProcess::QLMetricSampleProcess(const QLProcessId& id) : QLMetricSampleKind(id) {}
QLMetricSampleProcess::~QLMetricSampleProcess() = default;

const std::string& QLMetricSampleProcess::identifierKey() {
    // A static local, so the returned reference stays valid after the call has ended.
    static const std::string key("ProcessId");
    return key;
}

const QLProcessId& QLMetricSampleProcess::internId(const QLProcessId& id) { return QLProcessId::uniqueProcessId(id); }
const QLProcessId& QLMetricSampleProcess::invalidId() { return QLProcessId::invalidProcessId(); }

}  // namespace Quellora
