// The result of one recording and the whole session document: the recording's
// configuration, its begin and end on the wall clock, open properties and
// notes, and the call-stack, thread-tenure and system-call data blocks.
// Writing resolves every identifier the data reference to its registered
// object and writes the objects beside the identifier lists; reading
// registers them again (or takes the objects already registered).
#ifndef QLPROFILE_QLSESSIONPROFILE_H
#define QLPROFILE_QLSESSIONPROFILE_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLPropertyMap.h"
#include "QLProfile/QLSession.h"

namespace Quellora {

class QLSessionConfig;
class QLSessionDataCallStackTenures;
class QLSessionDataSystemCallTenures;
class QLSessionDataThreadTenures;

class QLPROFILE_EXPORT QLSessionProfile : public QLSession {
public:
    // Keys offered to clients for the session's property map.
    static const std::string KeyCollectCallStacks;
    static const std::string KeyMonitorProcessExits;
    static const std::string KeyAllowPowerManagement;
    static const std::string KeyGatherKernelSymbols;
    static const std::string KeyProfileCpuBufferSize;
    static const std::string KeyProfileBufferMultiple;
    static const std::string KeyProfileBufferWatershedPercent;
    static const std::string KeyNotifyBufferSize;
    static const std::string KeyNotifyBufferWatershedPercent;
    static const std::string KeyProfileDriverName;
    static const std::string KeyProfileDriverIdentifier;
    static const std::string KeyNotifyDriverName;
    static const std::string KeyNotifyDriverIdentifier;

    // For reading: no configuration until one is read.
    QLSessionProfile();
    QLSessionProfile(const boost::shared_ptr<QLSessionConfig>& config, const boost::posix_time::ptime& beginTime,
                     const boost::posix_time::ptime& endTime, bool prettyPrint, bool objectUniquing);
    ~QLSessionProfile() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    void gatherIdentifiers() const override;
    std::string schemaNameSpace() const override;
    std::string schemaInstance() const override;
    std::string schemaLocation() const override;

    virtual const boost::shared_ptr<QLSessionConfig>& config() const;
    virtual void setBeginTime(const boost::posix_time::ptime& time);
    virtual const boost::posix_time::ptime& beginTime() const;
    virtual void setEndTime(const boost::posix_time::ptime& time);
    virtual const boost::posix_time::ptime& endTime() const;
    virtual const QLPropertyMap& properties() const;
    virtual QLPropertyMap& mutableProperties();
    // Attaching a block replaces the one before; the identifiers are gathered
    // again at the next accessor call or encoding.
    virtual void setCallStackData(const boost::shared_ptr<QLSessionDataCallStackTenures>& data);
    virtual const boost::shared_ptr<QLSessionDataCallStackTenures>& callStackData() const;
    virtual void setSystemCallData(const boost::shared_ptr<QLSessionDataSystemCallTenures>& data);
    virtual const boost::shared_ptr<QLSessionDataSystemCallTenures>& systemCallData() const;
    virtual void setThreadTenureData(const boost::shared_ptr<QLSessionDataThreadTenures>& data);
    virtual const boost::shared_ptr<QLSessionDataThreadTenures>& threadTenureData() const;

    // Free text, written with the session information.
    std::string notes;

private:
    boost::shared_ptr<QLSessionConfig> config_;
    boost::posix_time::ptime beginTime_;
    boost::posix_time::ptime endTime_;
    QLPropertyMap properties_;
    boost::shared_ptr<QLSessionDataCallStackTenures> callStackData_;
    boost::shared_ptr<QLSessionDataThreadTenures> threadTenureData_;
    boost::shared_ptr<QLSessionDataSystemCallTenures> systemCallData_;
};

}  // namespace Quellora

#endif
