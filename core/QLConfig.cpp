/*
 * Archives a configuration's name and description along with a version pair. The version goes out
 * as attributes, so it must be written before the two text elements. Decoding reads back only the
 * texts and does not look at the version.
 */
#include "QLCore/QLConfig.h"

#include <cstdio>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string AttrMajorVersion("majorVersion");
const std::string AttrMinorVersion("minorVersion");
const std::string KeyName("Name");
const std::string KeyDescription("Description");
}  // namespace

QLConfig::QLConfig(const std::string& name, const std::string& description) : name_(name), description_(description) {}

QLConfig::~QLConfig() = default;

void QLConfig::encodeWithArchiver(QLArchiver* archiver) const {
    // Holds both numbers in turn, so an archiver must be done with the text when
    // setCStringAttribute returns.
    char version[256];
    std::snprintf(version, sizeof version, "%lld", static_cast<long long>(getCurrentMajorVersion()));
    archiver->setCStringAttribute(version, AttrMajorVersion);
    std::snprintf(version, sizeof version, "%lld", static_cast<long long>(getCurrentMinorVersion()));
    archiver->setCStringAttribute(version, AttrMinorVersion);
    archiver->encodeStringForKey(name_, KeyName);
    // Through the accessor, so a subclass that generates its description
    // from its settings writes the generated text.
    archiver->encodeStringForKey(description(), KeyDescription);
}

const std::string& QLConfig::name() const { return name_; }

void QLConfig::setName(const std::string& name) { name_ = name; }

const std::string& QLConfig::description() const { return description_; }

void QLConfig::setDescription(const std::string& description) { description_ = description; }

void QLConfig::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // Fills the members directly, not through the setters. A description that a subclass generated
    // is therefore stored in description_ as plain text, whatever its accessor returns.
    unarchiver->decodeStringForKey(KeyName, name_);
    unarchiver->decodeStringForKey(KeyDescription, description_);
}

int QLConfig::getCurrentMajorVersion() const { return 2; }

int QLConfig::getCurrentMinorVersion() const { return 0; }

}  // namespace Quellora
