/*
 * Runs the part of a scavenge that does not depend on the architecture: it checks the offset and
 * the section's bytes, asks the subclass for the function's end and then its start, and accepts
 * the two only when they form a non-empty range. The decoding is left to the subclasses, which can
 * fetch the same bytes through sectionBytes. One shared scavenger per architecture family is made
 * on the first request for it.
 */
#include "QLSymbol/QLSymbolScavenger.h"

#include <climits>
#include <cstdio>

#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModuleReader.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbolScavengerPowerPC.h"
#include "QLSymbolScavengerX86.h"

namespace Quellora {

namespace {

// A section offset as the messages write it: 0x-prefixed hexadecimal, a
// bare 0 for zero, right-aligned in ten characters.
std::string paddedHex(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%#10x", static_cast<unsigned int>(value));
    return text;
}

}  // namespace

QLSymbolScavenger::~QLSymbolScavenger() = default;

const boost::shared_ptr<QLSymbolScavenger>& QLSymbolScavenger::symbolScavengerForArchitecture(
    QLArchitecture architecture) {
    // Returned by reference like the real ones, so the empty pointer needs static storage too.
    static const boost::shared_ptr<QLSymbolScavenger> none;
    const unsigned int code = static_cast<unsigned int>(architecture);
    if (code >= 0x10 && code <= 0x1F) {
        static const boost::shared_ptr<QLSymbolScavenger> x86(new QLSymbolScavengerX86());
        return x86;
    }
    if (code >= 0x20 && code <= 0x2F) {
        static const boost::shared_ptr<QLSymbolScavenger> powerPC(new QLSymbolScavengerPowerPC());
        return powerPC;
    }
    return none;
}

// Null always comes with a count of 0; an empty section inside the image gives a non-null pointer
// and a count of 0.
const unsigned char* QLSymbolScavenger::sectionBytes(const QLSection& section, int& count) {
    count = 0;
    const QLModuleReader* reader = section.moduleReader();
    if (!reader || !reader->moduleData()) return nullptr;
    const QLRange<long>& range = section.fileOffsetRange();
    const long base = reader->baseArchiveOffset();
    const unsigned long size = reader->moduleDataSize();
    // The image holds the file's bytes from the base archive offset on.
    if (range.length() < 0 || range.length() > INT_MAX || range.location() < base) return nullptr;
    const unsigned long start = static_cast<unsigned long>(range.location()) - static_cast<unsigned long>(base);
    const unsigned long length = static_cast<unsigned long>(range.length());
    // Compared by subtraction, since start + length could wrap: with size 1000, start 900 and
    // length 200, 200 exceeds the 100 bytes left and the section is refused.
    if (start > size || length > size - start) return nullptr;
    count = static_cast<int>(length);
    return reader->moduleData() + start;
}

bool QLSymbolScavenger::scavengeSymbolOffsetRange(const QLSection& section, const int& offset, QLRange<int>& range,
                                                  bool debug) const {
    // Cleared first, so that each early return below leaves (0, 0).
    range.setValue(0, 0);
    const unsigned long address = section.addressRange().location() + static_cast<unsigned long>(long(offset));
    // An offset equal to the length passes here; the end search then finds nothing to decode and
    // fails.
    if (offset < 0 || static_cast<long>(offset) > section.fileOffsetRange().length()) {
        QL_LOG_WARNING("unable to find scavenge symbol @ address 0x" << std::hex << address
                                                                     << " - outside of section offset range");
        return false;
    }
    int count = 0;
    // Only the test matters here, not the pointer. A non-null answer also proves that the section
    // has a module reader, which the next step dereferences.
    if (!sectionBytes(section, count)) {
        QL_LOG_WARNING("unable to find scavenge symbol @ address 0x" << std::hex << address
                                                                     << " - section bytes outside of module data");
        return false;
    }
    const std::string& path = section.moduleReader()->path();
    int end = -1;
    if (!_findSymbolEnd(section, offset, end, debug)) {
        QL_LOG_DEBUG("failed to scavenge end of symbol at address 0x" << std::hex << address << " (" << section.name()
                                                                      << " section offset 0x" << offset << ") in "
                                                                      << path);
        return false;
    }
    int start = -1;
    if (!_findSymbolStart(section, offset, start, debug)) {
        QL_LOG_DEBUG("failed to scavenge start of symbol at address 0x" << std::hex << address << " (" << section.name()
                                                                        << " section offset 0x" << offset << ") in "
                                                                        << path);
        return false;
    }
    // The two searches run independently, so their answers may not fit together: start 0x40 with
    // end 0x40 holds no bytes and is refused, while 0x20 with 0x58 gives length 0x38.
    if (end <= start) {
        QL_LOG_DEBUG("invalid scavenged symbol range at address 0x" << std::hex << address << " (" << section.name()
                                                                    << " section offset 0x" << offset << ") in " << path
                                                                    << " - begin: 0x" << start << " end: 0x" << end);
        return false;
    }
    range.setValue(start, end - start);
    if (debug)
        QL_LOG_DEBUG("scavenged symbol at " << section.name() << " section offset 0x" << std::hex << offset
                                            << " to have range [" << paddedHex(start) << ", " << paddedHex(end) << ")");
    return true;
}

}  // namespace Quellora
