/*
 * Holds a set of metric values and leaves both printing and archiving to that value map, which
 * goes under a single key.
 */
#include "QLProfile/QLMetricSample.h"

#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
// Shared by encoding and decoding, so both must change together; samples archived under another
// key would not be matched.
const std::string KeyMetricMap("MetricMap");
}

QLMetricSample::QLMetricSample() = default;
QLMetricSample::QLMetricSample(const QLMetricSample& other) = default;
QLMetricSample& QLMetricSample::operator=(const QLMetricSample& other) = default;
QLMetricSample::~QLMetricSample() = default;

void QLMetricSample::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    unarchiver->decodeObjectForKey(KeyMetricMap, &values_);
}

void QLMetricSample::getDescription(std::ostream& stream) const { values_.getDescription(stream); }

void QLMetricSample::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(&values_, KeyMetricMap);
}

std::ostream& operator<<(std::ostream& stream, const QLMetricSample& sample) {
    sample.getDescription(stream);
    return stream;
}

}  // namespace Quellora
