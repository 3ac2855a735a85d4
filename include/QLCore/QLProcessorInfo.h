// Description of one logical processor: type, model name, version text,
// clock frequency and the raw properties the system reported for it.
#ifndef QLCORE_QLPROCESSORINFO_H
#define QLCORE_QLPROCESSORINFO_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>
#include <ostream>
#include <string>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLProcessor.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

// Mutable record whose getters and setters work directly on its members, while the encode and
// decode pair moves it through an archive. No setter checks its argument or touches another field,
// so type and frequency can be set in any order and isValid() judges the result when asked.
class QLCORE_EXPORT QLProcessorInfo : public QLArchivable, public QLUnarchivable {
public:
    QLProcessorInfo();
    QLProcessorInfo(const QLProcessor& type, const std::string& name, const std::string& version,
                    const unsigned long& clockFrequency);
    ~QLProcessorInfo() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    // The getters return references into this object: they show later setter calls and must not
    // outlive it.
    const QLProcessor& type() const { return type_; }
    const std::string& name() const { return name_; }
    const std::string& version() const { return version_; }
    const unsigned long& clockFrequency() const { return clockFrequency_; }
    const QLPropertyMap& properties() const { return properties_; }
    // Callers add properties through this reference, as no setter replaces the whole map.
    QLPropertyMap& mutableProperties() { return properties_; }

    void setType(const QLProcessor& type) { type_ = type; }
    void setName(const std::string& name) { name_ = name; }
    void setVersion(const std::string& version) { version_ = version; }
    void setClockFrequency(const unsigned long& frequency) { clockFrequency_ = frequency; }

    // Name, version and properties do not count: QLProcessor_HASWELL with frequency 0 is invalid,
    // with any other frequency valid.
    bool isValid() const { return type_ != QLProcessor_UNKNOWN && clockFrequency_ != 0; }
    void getDescription(std::ostream& os) const;

private:
    QLProcessor type_ = QLProcessor_UNKNOWN;
    std::string name_;
    std::string version_;
    unsigned long clockFrequency_ = 0;
    QLPropertyMap properties_;
};

QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLProcessorInfo& info);
// As a non-template, this overload wins over Boost's own shared_ptr stream operator, which prints
// the address.
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLProcessorInfo>& info);

}  // namespace Quellora

#endif
