/*
 * Builds, copies, compares and prints the scheduler tracing settings; a copy takes name,
 * description and enabled flag from other, which must not be null.
 */
#include "QLProfile/QLSchedulerTraceConfig.h"

namespace Quellora {

QLSchedulerTraceConfig::QLSchedulerTraceConfig() : QLTraceConfig("Scheduler Trace Config") {}

QLSchedulerTraceConfig::QLSchedulerTraceConfig(const boost::shared_ptr<QLSchedulerTraceConfig>& other)
    : QLTraceConfig(other->name(), other->description(), other->enabled) {}

QLSchedulerTraceConfig::~QLSchedulerTraceConfig() = default;

// Name and description do not count towards equality.
bool operator==(const QLSchedulerTraceConfig& a, const QLSchedulerTraceConfig& b) { return a.enabled == b.enabled; }

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSchedulerTraceConfig>& config) {
    if (config) config->_getDescription(os);
    return os;
}

}  // namespace Quellora
