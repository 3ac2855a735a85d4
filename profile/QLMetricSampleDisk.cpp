/*
 * Supplies what is particular to disk samples: the "DiskId" key, the interning call and the
 * invalid identifier.
 */
#include "QLProfile/QLMetricSampleDisk.h"

namespace Quellora {

QLMetricSampleDisk::QLMetricSampleDisk() = default;
QLMetricSampleDisk::QLMetricSampleDisk(const QLDiskId& id) : QLMetricSampleKind(id) {}
QLMetricSampleDisk::~QLMetricSampleDisk() = default;

const std::string& QLMetricSampleDisk::identifierKey() {
    // Built on the first call, so even static initializers elsewhere can use it.
    static const std::string key("DiskId");
    return key;
}

const QLDiskId& QLMetricSampleDisk::internId(const QLDiskId& id) { return QLDiskId::uniqueDiskId(id); }
const QLDiskId& QLMetricSampleDisk::invalidId() { return QLDiskId::invalidDiskId(); }

}  // namespace Quellora
