// Record of one profiled machine: identifier, operating system, architecture,
// host name, ethernet address, icons, boot time, software and hardware
// descriptions, virtual-machine flag and open properties; with the
// process-wide registry that maps system ids to their records.
#ifndef QLCORE_QLSYSTEM_H
#define QLCORE_QLSYSTEM_H

#include "QLCore/QLCoreExport.h"

#include <ostream>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLData.h"
#include "QLCore/QLHardwareInfo.h"
#include "QLCore/QLOperatingSystem.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLSoftwareInfo.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLSystem : private boost::noncopyable, public QLUniqueArchivable, public QLUnarchivable {
public:
    // An empty record, to be read from an archive.
    QLSystem();
    QLSystem(const QLSystemId& systemId, const QLOperatingSystem& operatingSystem, const QLArchitecture& architecture);
    ~QLSystem() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual const QLSystemId& systemId() const;
    virtual const QLOperatingSystem& operatingSystem() const;
    virtual const QLArchitecture& architecture() const;
    virtual const std::string& name() const;
    virtual const std::string& ethernetMAC() const;
    virtual const std::vector<boost::shared_ptr<QLData>>& iconImageData() const;
    virtual const boost::posix_time::ptime& bootTime() const;
    virtual boost::shared_ptr<QLSoftwareInfo> softwareInfo() const;
    virtual boost::shared_ptr<QLHardwareInfo> hardwareInfo() const;
    virtual bool isVirtualMachine() const;
    // The name, then " [", the ethernet address and "]".
    virtual void getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const QLPropertyMap& properties() const { return properties_; }
    QLPropertyMap& mutableProperties() { return properties_; }

    // This machine's record, built and registered on the first call.
    static boost::shared_ptr<QLSystem> currentSystem();
    // Throws "invalid system id" for a record without an id and "duplicate
    // system id: " when another record holds an equal id; registering the
    // same record again does nothing.
    static void registerSystem(const boost::shared_ptr<QLSystem>& system);
    // Registers the record unless another record holds an equal id, in one
    // step, and answers the registered record (this machine's own record for
    // its id). Throws "invalid system id" like registerSystem.
    static boost::shared_ptr<QLSystem> registerOrGetSystem(const boost::shared_ptr<QLSystem>& system);
    // The registered record, this machine's record for its id, else empty.
    static boost::shared_ptr<QLSystem> systemWithId(const QLSystemId& systemId);
    // The ids of every registered record (this machine's record is made first).
    static void getSystemIds(boost::unordered_set<QLSystemId>& systemIds);
    static void flushRegisteredSystemes();

protected:
    const QLSystemId* systemId_;
    QLOperatingSystem operatingSystem_;
    QLArchitecture architecture_;
    std::string name_;
    std::string ethernetMAC_;
    std::vector<boost::shared_ptr<QLData>> iconImageData_;
    boost::posix_time::ptime bootTime_;
    boost::shared_ptr<QLSoftwareInfo> softwareInfo_;
    boost::shared_ptr<QLHardwareInfo> hardwareInfo_;
    bool virtualMachine_;
    QLPropertyMap properties_;
};

QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLSystem& system);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSystem>& system);

}  // namespace Quellora

#endif
