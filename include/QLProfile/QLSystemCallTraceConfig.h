// Whether a recording also traces system-call events: one switch, owned by a
// session configuration and asked by the trace recorder when it starts.
#ifndef QLPROFILE_QLSYSTEMCALLTRACECONFIG_H
#define QLPROFILE_QLSYSTEMCALLTRACECONFIG_H

#include "QLProfile/QLProfileExport.h"

#include <ostream>

#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>

#include "QLProfile/QLTraceConfig.h"

namespace Quellora {

class QLPROFILE_EXPORT QLSystemCallTraceConfig : public QLTraceConfig,
                                                 boost::equality_comparable<QLSystemCallTraceConfig> {
public:
    // Name "System Call Trace Config", empty description, disabled.
    QLSystemCallTraceConfig();
    // A copy of name, description and switch of the (non-null) source.
    explicit QLSystemCallTraceConfig(const boost::shared_ptr<QLSystemCallTraceConfig>& other);
    ~QLSystemCallTraceConfig() override;
};

// Equal switches; names do not count.
QLPROFILE_EXPORT bool operator==(const QLSystemCallTraceConfig& a, const QLSystemCallTraceConfig& b);
// Nothing for a null pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSystemCallTraceConfig>& config);

}  // namespace Quellora

#endif
