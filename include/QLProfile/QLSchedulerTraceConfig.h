// Whether a recording also traces thread scheduler events: one switch, owned by a
// session configuration and asked by the trace recorder when it starts.
#ifndef QLPROFILE_QLSCHEDULERTRACECONFIG_H
#define QLPROFILE_QLSCHEDULERTRACECONFIG_H

#include "QLProfile/QLProfileExport.h"

#include <ostream>

#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>

#include "QLProfile/QLTraceConfig.h"

namespace Quellora {

class QLPROFILE_EXPORT QLSchedulerTraceConfig : public QLTraceConfig,
                                                boost::equality_comparable<QLSchedulerTraceConfig> {
public:
    // Name "Scheduler Trace Config", empty description, disabled.
    QLSchedulerTraceConfig();
    // A copy of name, description and switch of the (non-null) source.
    explicit QLSchedulerTraceConfig(const boost::shared_ptr<QLSchedulerTraceConfig>& other);
    ~QLSchedulerTraceConfig() override;
};

// Equal switches; names do not count.
QLPROFILE_EXPORT bool operator==(const QLSchedulerTraceConfig& a, const QLSchedulerTraceConfig& b);
// Nothing for a null pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSchedulerTraceConfig>& config);

}  // namespace Quellora

#endif
