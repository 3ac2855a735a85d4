// What the scheduler-trace and system-call-trace configurations share: one
// switch saying whether the trace is taken, archived after the base's keys
// as Enable. The two kinds differ only in their names.
#ifndef QLPROFILE_QLTRACECONFIG_H
#define QLPROFILE_QLTRACECONFIG_H

#include "QLProfile/QLProfileExport.h"

#include <ostream>
#include <string>

#include "QLCore/QLConfig.h"

namespace Quellora {

class QLPROFILE_EXPORT QLTraceConfig : public QLConfig {
public:
    ~QLTraceConfig() override;

    // The base's attributes and elements, then Enable.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Name, Description and Enable, all required.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    int getCurrentMajorVersion() const override;
    int getCurrentMinorVersion() const override;
    virtual bool isEnabled() const;
    virtual void setEnabled(bool enabled);

    // "enabled" or "disabled".
    void _getDescription(std::ostream& os) const;

    bool enabled;

protected:
    // Empty description, disabled.
    explicit QLTraceConfig(const std::string& name);
    QLTraceConfig(const std::string& name, const std::string& description, bool enabled);
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLTraceConfig& config);

}  // namespace Quellora

#endif
