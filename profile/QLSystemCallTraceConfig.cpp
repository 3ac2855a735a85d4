/*
 * Provides the trace configuration for system calls, with copying, comparison and printing.
 */
#include "QLProfile/QLSystemCallTraceConfig.h"

namespace Quellora {

QLSystemCallTraceConfig::QLSystemCallTraceConfig() : QLTraceConfig("System Call Trace Config") {}

// other must not be null, as it is dereferenced without a test.
QLSystemCallTraceConfig::QLSystemCallTraceConfig(const boost::shared_ptr<QLSystemCallTraceConfig>& other)
    : QLTraceConfig(other->name(), other->description(), other->enabled) {}

QLSystemCallTraceConfig::~QLSystemCallTraceConfig() = default;

// Configurations that differ only in name or description compare equal.
bool operator==(const QLSystemCallTraceConfig& a, const QLSystemCallTraceConfig& b) { return a.enabled == b.enabled; }

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSystemCallTraceConfig>& config) {
    if (config) config->_getDescription(os);
    return os;
}

}  // namespace Quellora
