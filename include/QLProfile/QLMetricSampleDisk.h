// The metric values of one disk in one sampling step, with the interned
// identifier of that disk.
#ifndef QLPROFILE_QLMETRICSAMPLEDISK_H
#define QLPROFILE_QLMETRICSAMPLEDISK_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLCore/QLDiskId.h"
#include "QLProfile/QLMetricSampleKind.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricSampleDisk : public QLMetricSampleKind<QLMetricSampleDisk, QLDiskId> {
public:
    // No values; the invalid identifier: the object that decoding fills.
    QLMetricSampleDisk();
    // No values; the interned identifier equal to id (interned now if need be).
    explicit QLMetricSampleDisk(const QLDiskId& id);
    ~QLMetricSampleDisk() override;

    const QLDiskId& diskId() const { return identifier(); }

    // The archive key of the identifier, "DiskId".
    static const std::string& identifierKey();
    static const QLDiskId& internId(const QLDiskId& id);
    static const QLDiskId& invalidId();
};

}  // namespace Quellora

#endif
