// Description of a machine's software: the operating system (distribution,
// kernel release and build) and the application that made the record. One
// description of the local machine is kept per process.
#ifndef QLCORE_QLSOFTWAREINFO_H
#define QLCORE_QLSOFTWAREINFO_H

#include "QLCore/QLCoreExport.h"

#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLSoftwareInfo : public QLArchivable, public QLUnarchivable {
public:
    // All six texts "Unknown", both property maps empty.
    QLSoftwareInfo();
    ~QLSoftwareInfo() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const std::string& operatingSystemName() const { return operatingSystemName_; }
    const std::string& operatingSystemVersion() const { return operatingSystemVersion_; }
    const std::string& operatingSystemBuild() const { return operatingSystemBuild_; }
    const QLPropertyMap& operatingSystemProperties() const { return operatingSystemProperties_; }
    QLPropertyMap& operatingSystemProperties() { return operatingSystemProperties_; }

    const std::string& applicationName() const { return applicationName_; }
    const std::string& applicationVersion() const { return applicationVersion_; }
    const std::string& applicationBuild() const { return applicationBuild_; }
    const QLPropertyMap& applicationProperties() const { return applicationProperties_; }
    QLPropertyMap& applicationProperties() { return applicationProperties_; }

    void setApplicationName(const std::string& name) { applicationName_ = name; }
    void setApplicationVersion(const std::string& version) { applicationVersion_ = version; }
    void setApplicationBuild(const std::string& build) { applicationBuild_ = build; }
    // Replaces every entry with copies of the given map's entries.
    void setApplicationProperties(const QLPropertyMap& properties);

    // The process-wide description of this machine, a QLSoftwareInfoLinux
    // made on the first call (also when several threads make that call at
    // once); the same object afterwards.
    static const boost::shared_ptr<QLSoftwareInfo>& currentSoftwareInfo();

protected:
    std::string operatingSystemName_;
    std::string operatingSystemVersion_;
    std::string operatingSystemBuild_;
    QLPropertyMap operatingSystemProperties_;
    std::string applicationName_;
    std::string applicationVersion_;
    std::string applicationBuild_;
    QLPropertyMap applicationProperties_;
};

}  // namespace Quellora

#endif
