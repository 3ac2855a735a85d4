// The metric values of one logical processor in one sampling step, with the interned
// identifier of that logical processor.
#ifndef QLPROFILE_QLMETRICSAMPLEPROCESSOR_H
#define QLPROFILE_QLMETRICSAMPLEPROCESSOR_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLCore/QLProcessorId.h"
#include "QLProfile/QLMetricSampleKind.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricSampleProcessor : public QLMetricSampleKind<QLMetricSampleProcessor, QLProcessorId> {
public:
    // No values; the invalid identifier: the object that decoding fills.
    QLMetricSampleProcessor();
    // No values; the interned identifier equal to id (interned now if need be).
    explicit QLMetricSampleProcessor(const QLProcessorId& id);
    ~QLMetricSampleProcessor() override;

    const QLProcessorId& processorId() const { return identifier(); }

    // The archive key of the identifier, "ProcessorId".
    static const std::string& identifierKey();
    static const QLProcessorId& internId(const QLProcessorId& id);
    static const QLProcessorId& invalidId();
};

}  // namespace Quellora

#endif
