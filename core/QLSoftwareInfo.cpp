/*
 * Describes the operating system and the application as two halves of the same shape: name,
 * version, build and a property map. Archiving sends each half through one helper for writing and
 * one for reading, operating system first, so the two directions stay in step. A process-wide
 * description of the running machine is made once and shared by its callers.
 */
#include "QLCore/QLSoftwareInfo.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLSoftwareInfoLinux.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

// Plain literals: the process-wide description may be made while the library
// is still being initialised, before any string object of this file exists.
const char* const kUnknown = "Unknown";
const char* const kOperatingSystemInfoKey = "OperatingSystemInfo";
const char* const kApplicationInfoKey = "ApplicationInfo";
const char* const kNameKey = "Name";
const char* const kVersionKey = "Version";
const char* const kBuildKey = "Build";
const char* const kPropertiesKey = "Properties";

// The order of the fields here must match decodeHalf. The literal keys become temporary strings at
// each call, which is why this works before the file's static objects exist.
void encodeHalf(QLArchiver* archiver, const std::string& key, const std::string& name, const std::string& version,
                const std::string& build, const QLPropertyMap& properties) {
    archiver->beginElementWithName(key);
    archiver->encodeStringForKey(name, kNameKey);
    archiver->encodeStringForKey(version, kVersionKey);
    archiver->encodeStringForKey(build, kBuildKey);
    archiver->encodeObjectForKey(&properties, kPropertiesKey);
    archiver->endElementWithName(key);
}

void decodeHalf(QLUnarchiver* unarchiver, const std::string& key, std::string& name, std::string& version,
                std::string& build, QLPropertyMap& properties) {
    unarchiver->enterElementWithName(key);
    unarchiver->decodeStringForKey(kNameKey, name);
    unarchiver->decodeStringForKey(kVersionKey, version);
    unarchiver->decodeStringForKey(kBuildKey, build);
    // The map is filled in place, and its decoding only adds keys it lacks, so properties already
    // present before decoding survive. The cast picks the overload that takes a plain
    // QLUnarchivable pointer.
    unarchiver->decodeObjectForKey(kPropertiesKey, static_cast<QLUnarchivable*>(&properties));
    unarchiver->exitElementWithName(key);
}

}  // namespace

// Until something fills them in, all six texts read "Unknown" and are archived that way; the
// property maps start empty.
QLSoftwareInfo::QLSoftwareInfo()
    : operatingSystemName_(kUnknown),
      operatingSystemVersion_(kUnknown),
      operatingSystemBuild_(kUnknown),
      applicationName_(kUnknown),
      applicationVersion_(kUnknown),
      applicationBuild_(kUnknown) {}

QLSoftwareInfo::~QLSoftwareInfo() = default;

void QLSoftwareInfo::setApplicationProperties(const QLPropertyMap& properties) { applicationProperties_ = properties; }

void QLSoftwareInfo::encodeWithArchiver(QLArchiver* archiver) const {
    encodeHalf(archiver, kOperatingSystemInfoKey, operatingSystemName_, operatingSystemVersion_, operatingSystemBuild_,
               operatingSystemProperties_);
    encodeHalf(archiver, kApplicationInfoKey, applicationName_, applicationVersion_, applicationBuild_,
               applicationProperties_);
}

void QLSoftwareInfo::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    decodeHalf(unarchiver, kOperatingSystemInfoKey, operatingSystemName_, operatingSystemVersion_,
               operatingSystemBuild_, operatingSystemProperties_);
    decodeHalf(unarchiver, kApplicationInfoKey, applicationName_, applicationVersion_, applicationBuild_,
               applicationProperties_);
}

// The function-local static is initialised once even when several threads make the first call.
// Callers share one object, so a change made through the pointer is seen by all of them.
const boost::shared_ptr<QLSoftwareInfo>& QLSoftwareInfo::currentSoftwareInfo() {
    // Made on first use, which may come while the library is being loaded.
    static const boost::shared_ptr<QLSoftwareInfo> current(new QLSoftwareInfoLinux());
    return current;
}

}  // namespace Quellora
