#include "QLCore/QLProcessorInfo.h"

#include "QLCore/QLFormat.h"

namespace Quellora {

QLProcessorInfo::QLProcessorInfo() = default;

QLProcessorInfo::QLProcessorInfo(const QLProcessor& type, const std::string& name,
                                 const std::string& version, const unsigned long& clockFrequency)
    : type_(type), name_(name), version_(version), clockFrequency_(clockFrequency) {}

QLProcessorInfo::~QLProcessorInfo() = default;

void QLProcessorInfo::getDescription(std::ostream& os) const {
    os << "type:" << ProcessorToPrettyString(type_) << " name:" << name_ << " version:" << version_
       << " frequency:" << FormatFrequencyHz(clockFrequency_);
}

std::ostream& operator<<(std::ostream& os, const QLProcessorInfo& info) {
    info.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const std::shared_ptr<QLProcessorInfo>& info) {
    if (info) info->getDescription(os);
    return os;
}

}  // namespace Quellora
