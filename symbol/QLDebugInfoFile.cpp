/*
 * Records one separate debug file for a module: what identifies it, where it was looked for, and
 * how the check ended. The record can be written to an archive and read back, with its numbers
 * stored as hexadecimal text under the keys below. Module ids are held as pointers to the shared
 * objects uniqueModuleId returns, so a record does not depend on the lifetime of the id it was
 * given.
 */
#include "QLSymbol/QLDebugInfoFile.h"

#include <cstdio>
#include <cstdlib>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

const std::string KeyModuleId("ModuleId");
const std::string KeyDebugLink("DebugLink");
const std::string KeyBuildId("BuildId");
const std::string KeyPath("Path");
const std::string KeyExpectCrc32("ExpectCrc32");
const std::string KeyCalcCrc32("CalcCrc32");
const std::string KeyProblem("Problem");

// Writes 255 as "0xff". The prefix is needed on reading, where base 0 lets it select hexadecimal.
void encodeHex(QLArchiver* archiver, unsigned long long value, const std::string& key) {
    char text[256];
    std::snprintf(text, sizeof text, "0x%llx", value);
    archiver->encodeCStringForKey(text, key);
}

std::string decodeText(QLUnarchiver* unarchiver, const std::string& key) {
    std::string text;
    unarchiver->decodeStringForKey(key, text);
    return text;
}

}  // namespace

QLDebugInfoFile::QLDebugInfoFile()
    : moduleId_(&QLModuleId::invalidModuleId()), expectedCrc32_(0), calculatedCrc32_(0), problem_(0) {}

QLDebugInfoFile::QLDebugInfoFile(const QLModuleId& moduleId, const std::string& buildId, const std::string& debugLink,
                                 uint32_t expectedCrc32, const std::string& path)
    : moduleId_(&QLModuleId::uniqueModuleId(moduleId)),
      buildId_(buildId),
      debugLink_(debugLink),
      expectedCrc32_(expectedCrc32),
      calculatedCrc32_(0),
      path_(path),
      problem_(0) {}

QLDebugInfoFile::~QLDebugInfoFile() = default;

void QLDebugInfoFile::setModuleId(const QLModuleId& id) { moduleId_ = &QLModuleId::uniqueModuleId(id); }

void QLDebugInfoFile::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(moduleId_, KeyModuleId);
    archiver->encodeStringForKey(debugLink_, KeyDebugLink);
    archiver->encodeStringForKey(buildId_, KeyBuildId);
    archiver->encodeStringForKey(path_, KeyPath);
    encodeHex(archiver, expectedCrc32_, KeyExpectCrc32);
    encodeHex(archiver, calculatedCrc32_, KeyCalcCrc32);
    encodeHex(archiver, static_cast<unsigned long long>(static_cast<long long>(problem_)), KeyProblem);
}

void QLDebugInfoFile::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // The identity-aware form: a module id written earlier in the document
    // and referred to here reads back as that id.
    QLModuleId id;
    unarchiver->decodeObjectForKey(KeyModuleId, &id);
    // The local id ends with this function, so the pointer is taken from the shared object
    // instead.
    moduleId_ = &QLModuleId::uniqueModuleId(id);
    unarchiver->decodeStringForKey(KeyDebugLink, debugLink_);
    // An archive without this key is accepted, and buildId_ then keeps the value it had.
    if (unarchiver->hasValueForKey(KeyBuildId)) unarchiver->decodeStringForKey(KeyBuildId, buildId_);
    unarchiver->decodeStringForKey(KeyPath, path_);
    // Text without digits, the empty string included, converts to 0.
    expectedCrc32_ = static_cast<uint32_t>(std::strtoull(decodeText(unarchiver, KeyExpectCrc32).c_str(), nullptr, 0));
    calculatedCrc32_ = static_cast<uint32_t>(std::strtoull(decodeText(unarchiver, KeyCalcCrc32).c_str(), nullptr, 0));
    problem_ = static_cast<int32_t>(std::strtoll(decodeText(unarchiver, KeyProblem).c_str(), nullptr, 0));
}

// Compares only what identifies the debug file. The path, the calculated CRC and the problem code
// are left out, so a record equals its copy before and after a search has filled those in.
bool operator==(const QLDebugInfoFile& a, const QLDebugInfoFile& b) {
    return a.expectedCrc32() == b.expectedCrc32() && a.moduleId() == b.moduleId() && a.debugLink() == b.debugLink() &&
           a.buildId() == b.buildId();
}

bool operator!=(const QLDebugInfoFile& a, const QLDebugInfoFile& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& os, const QLDebugInfoFile& file) {
    return os << "debug info file " << file.path() << " for module " << file.moduleId();
}

}  // namespace Quellora
