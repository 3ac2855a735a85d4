/*
 * Supplies what is particular to processor samples: the "ProcessorId" key, the interning call and
 * the invalid identifier.
 */
#include "QLProfile/QLMetricSampleProcessor.h"

namespace Quellora {

QLMetricSampleProcessor::QLMetricSampleProcessor() = default;
QLMetricSampleProcessor::QLMetricSampleProcessor(const QLProcessorId& id) : QLMetricSampleKind(id) {}
QLMetricSampleProcessor::~QLMetricSampleProcessor() = default;

const std::string& QLMetricSampleProcessor::identifierKey() {
    // Differs from the process key "ProcessId" by its ending only, so take care when searching or
    // renaming.
    static const std::string key("ProcessorId");
    return key;
}

const QLProcessorId& QLMetricSampleProcessor::internId(const QLProcessorId& id) {
    return QLProcessorId::uniqueProcessorId(id);
}
const QLProcessorId& QLMetricSampleProcessor::invalidId() { return QLProcessorId::invalidProcessorId(); }

}  // namespace Quellora
