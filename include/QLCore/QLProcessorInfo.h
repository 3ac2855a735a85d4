// Description of one logical processor: type, model name, version text,
// clock frequency and the raw properties the system reported for it.
#ifndef QLCORE_QLPROCESSORINFO_H
#define QLCORE_QLPROCESSORINFO_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "QLCore/QLProcessor.h"

namespace Quellora {

class QLProcessorInfo {
public:
    QLProcessorInfo();
    QLProcessorInfo(const QLProcessor& type, const std::string& name, const std::string& version,
                    const unsigned long& clockFrequency);
    virtual ~QLProcessorInfo();

    const QLProcessor& type() const { return type_; }
    const std::string& name() const { return name_; }
    const std::string& version() const { return version_; }
    const unsigned long& clockFrequency() const { return clockFrequency_; }

    void setType(const QLProcessor& type) { type_ = type; }
    void setName(const std::string& name) { name_ = name; }
    void setVersion(const std::string& version) { version_ = version; }
    void setClockFrequency(const unsigned long& frequency) { clockFrequency_ = frequency; }

    bool isValid() const { return type_ != QLProcessor_UNKNOWN && clockFrequency_ != 0; }
    void getDescription(std::ostream& os) const;

private:
    QLProcessor type_ = QLProcessor_UNKNOWN;
    std::string name_;
    std::string version_;
    unsigned long clockFrequency_ = 0;
};

std::ostream& operator<<(std::ostream& os, const QLProcessorInfo& info);
std::ostream& operator<<(std::ostream& os, const std::shared_ptr<QLProcessorInfo>& info);

}  // namespace Quellora

#endif
