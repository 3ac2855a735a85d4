/*
 * Adds an on/off switch to a named configuration, and archives it after the base class's part.
 * Decoding reads in the same order.
 */
#include "QLProfile/QLTraceConfig.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyEnable("Enable");
}  // namespace

// Without an explicit flag the trace starts disabled.
QLTraceConfig::QLTraceConfig(const std::string& name) : QLConfig(name, std::string()), enabled(false) {}

QLTraceConfig::QLTraceConfig(const std::string& name, const std::string& description, bool enabled)
    : QLConfig(name, description), enabled(enabled) {}

QLTraceConfig::~QLTraceConfig() = default;

void QLTraceConfig::encodeWithArchiver(QLArchiver* archiver) const {
    QLConfig::encodeWithArchiver(archiver);
    archiver->encodeBooleanForKey(enabled, KeyEnable);
}

void QLTraceConfig::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLConfig::decodeWithUnarchiver(unarchiver);
    // Replaces the value given at construction.
    unarchiver->decodeBooleanForKey(KeyEnable, enabled);
}

int QLTraceConfig::getCurrentMajorVersion() const { return 0; }

int QLTraceConfig::getCurrentMinorVersion() const { return 1; }

bool QLTraceConfig::isEnabled() const { return enabled; }

// The parameter hides the field of the same name, so the assignment needs this->.
void QLTraceConfig::setEnabled(bool enabled) { this->enabled = enabled; }

// Prints the state alone, without the configuration's name.
void QLTraceConfig::_getDescription(std::ostream& os) const { os << (enabled ? "enabled" : "disabled"); }

std::ostream& operator<<(std::ostream& os, const QLTraceConfig& config) {
    config._getDescription(os);
    return os;
}

}  // namespace Quellora
