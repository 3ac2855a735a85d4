// The values measured for one object in one sampling step: a property map
// from metric identifier to value text. The kinds (system, process, thread,
// processor, disk, network) add the identifier of the sampled object.
#ifndef QLPROFILE_QLMETRICSAMPLE_H
#define QLPROFILE_QLMETRICSAMPLE_H

#include "QLProfile/QLProfileExport.h"

#include <ostream>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricSample : public QLUnarchivable, public QLArchivable {
public:
    QLMetricSample();
    QLMetricSample(const QLMetricSample& other);
    // Replaces the value map by a copy of the other's.
    QLMetricSample& operator=(const QLMetricSample& other);
    ~QLMetricSample() override;

    // Merges the "MetricMap" element's entries into the values.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // The value map's text form: one key/value line per entry.
    virtual void getDescription(std::ostream& stream) const;
    // The values as the object "MetricMap".
    void encodeWithArchiver(QLArchiver* archiver) const override;

    // Metric readers insert with the map's setters, which keep a value
    // already present.
    QLPropertyMap& values() { return values_; }
    const QLPropertyMap& values() const { return values_; }

private:
    QLPropertyMap values_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& stream, const QLMetricSample& sample);

}  // namespace Quellora

#endif
