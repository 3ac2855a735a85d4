/*
 * Holds the common part of a machine description and moves it to and from an archive. Encoding and
 * decoding use the same five keys, so a changed key affects both directions and the reading of
 * archives already written. The sizes travel as hexadecimal text through encodeSize and
 * decodeSize. currentMachineInfo hands out one process-wide object of the Linux subclass.
 */
#include "QLCore/QLMachineInfo.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <boost/make_shared.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLMachineInfoLinux.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

QLMachineInfo::QLMachineInfo() : name_("Unknown"), memorySize_(0), pageSize_(0), swapSize_(0) {}

QLMachineInfo::~QLMachineInfo() = default;

namespace {

const std::string kNameKey("Name");
const std::string kMemoryKey("Memory");
const std::string kPageKey("Page");
const std::string kSwapKey("Swap");
const std::string kPropertiesKey("Properties");

void encodeSize(QLArchiver* archiver, uint64_t size, const std::string& key) {
    char text[64];
    // The prefix tells decodeSize the base: 4096 is written as "0x1000" and read back as 4096.
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(size));
    archiver->encodeCStringForKey(text, key);
}

uint64_t decodeSize(QLUnarchiver* unarchiver, const std::string& key) {
    std::string text;
    unarchiver->decodeStringForKey(key, text);
    // Base 0 takes the base from the prefix, so plain decimal text is read too; empty text gives
    // 0.
    return std::strtoull(text.c_str(), nullptr, 0);
}

}  // namespace

void QLMachineInfo::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeStringForKey(name_, kNameKey);
    encodeSize(archiver, memorySize_, kMemoryKey);
    encodeSize(archiver, pageSize_, kPageKey);
    encodeSize(archiver, swapSize_, kSwapKey);
    archiver->encodeObjectForKey(&properties_, kPropertiesKey);
}

void QLMachineInfo::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    unarchiver->decodeStringForKey(kNameKey, name_);
    memorySize_ = decodeSize(unarchiver, kMemoryKey);
    pageSize_ = decodeSize(unarchiver, kPageKey);
    swapSize_ = decodeSize(unarchiver, kSwapKey);
    unarchiver->decodeObjectForKey(kPropertiesKey, static_cast<QLUnarchivable*>(&properties_));
}

boost::shared_ptr<QLMachineInfo> QLMachineInfo::currentMachineInfo() {
    // Built once: the identification program runs at most once per process.
    static boost::shared_ptr<QLMachineInfo> current;
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the object is built.
    std::call_once(once, [] { current = boost::make_shared<QLMachineInfoLinux>(); });
    return current;
}

}  // namespace Quellora
