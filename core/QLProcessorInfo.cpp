/*
 * Holds a processor's type, name, version, clock frequency and properties, and archives and prints
 * them. The archive stores type and frequency as text, which decoding parses back, while the
 * printed form uses display names and a formatted frequency.
 */
#include "QLCore/QLProcessorInfo.h"

#include <cstdio>
#include <cstdlib>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

QLProcessorInfo::QLProcessorInfo() = default;

QLProcessorInfo::QLProcessorInfo(const QLProcessor& type, const std::string& name, const std::string& version,
                                 const unsigned long& clockFrequency)
    : type_(type), name_(name), version_(version), clockFrequency_(clockFrequency) {}

QLProcessorInfo::~QLProcessorInfo() = default;

namespace {

const std::string kTypeKey("Type");
const std::string kNameKey("Name");
const std::string kVersionKey("Version");
const std::string kClockFreqKey("ClockFreq");
const std::string kPropertiesKey("Properties");

}  // namespace

void QLProcessorInfo::encodeWithArchiver(QLArchiver* archiver) const {
    // Stored as text, so archives do not depend on the numeric codes. A type without a table row
    // is written as unknown and does not come back as the same code.
    archiver->encodeStringForKey(ProcessorToString(type_), kTypeKey);
    archiver->encodeStringForKey(name_, kNameKey);
    archiver->encodeStringForKey(version_, kVersionKey);
    char frequency[64];
    // A 64-bit value needs at most 19 bytes here, with prefix and terminator. 2400000000 is
    // written as 0x8f0d1800.
    std::snprintf(frequency, sizeof frequency, "0x%llx", static_cast<unsigned long long>(clockFrequency_));
    archiver->encodeCStringForKey(frequency, kClockFreqKey);
    archiver->encodeObjectForKey(&properties_, kPropertiesKey);
}

void QLProcessorInfo::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    std::string text;
    unarchiver->decodeStringForKey(kTypeKey, text);
    type_ = ProcessorFromString(text);
    unarchiver->decodeStringForKey(kNameKey, name_);
    unarchiver->decodeStringForKey(kVersionKey, version_);
    unarchiver->decodeStringForKey(kClockFreqKey, text);
    // Base 0 lets the "0x" prefix select hexadecimal; plain decimal digits are accepted too. Text
    // that does not start with a number gives 0.
    clockFrequency_ = std::strtoul(text.c_str(), nullptr, 0);
    unarchiver->decodeObjectForKey(kPropertiesKey, static_cast<QLUnarchivable*>(&properties_));
}

void QLProcessorInfo::getDescription(std::ostream& os) const {
    os << "type:" << ProcessorToPrettyString(type_) << " name:" << name_ << " version:" << version_
       << " frequency:" << FormatFrequencyHz(clockFrequency_);
}

std::ostream& operator<<(std::ostream& os, const QLProcessorInfo& info) {
    info.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLProcessorInfo>& info) {
    // A null pointer prints nothing.
    if (info) info->getDescription(os);
    return os;
}

}  // namespace Quellora
