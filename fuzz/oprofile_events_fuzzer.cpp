// Fuzz target: the oprofile driver's event description files. The first
// byte gives the processor's counter count (for "cpuid"); the rest is the
// text of one file, parsed both as an events file and as a unit_masks file.
// An include line parses the same text again, two levels deep, so includes
// inside definitions and failing includes are reached too. The records must
// keep what the grammar promises: named events and definitions, and
// names without blanks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QLProfile/QLProfileDriverLinuxOprofile.h"
#include "FuzzCheck.h"

namespace {

using Quellora::QLProfileDriverLinuxOprofile;

constexpr char kCheckSubject[] = "oprofile events";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint64_t pmcs = data[0] % 40;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<QLProfileDriverLinuxOprofile::OprofileEvent> events;
    int depth = 0;
    QLProfileDriverLinuxOprofile::IncludeHandler includeEvents = [&](const std::string& type) {
        if (depth >= 2) return type.size() % 2 == 0;
        ++depth;
        const bool parsed = QLProfileDriverLinuxOprofile::_parseEventLines(text, pmcs, events, includeEvents);
        --depth;
        return parsed;
    };
    QLProfileDriverLinuxOprofile::_parseEventLines(text, pmcs, events, includeEvents);
    for (const auto& event : events) {
        CHECK(!event.name.empty(), "an event without a name");
        CHECK(event.name.find_first_of(" \t\n") == std::string::npos, "a name with blanks");
        for (const std::string& mask : event.unitMasks) CHECK(!mask.empty(), "an empty unit-mask name");
    }

    std::vector<QLProfileDriverLinuxOprofile::OprofileUnitMask> masks;
    depth = 0;
    QLProfileDriverLinuxOprofile::IncludeHandler includeMasks = [&](const std::string& type) {
        if (depth >= 2) return type.size() % 2 == 0;
        ++depth;
        const bool parsed = QLProfileDriverLinuxOprofile::_parseUnitMaskLines(text, masks, includeMasks);
        --depth;
        return parsed;
    };
    QLProfileDriverLinuxOprofile::_parseUnitMaskLines(text, masks, includeMasks);
    for (const auto& mask : masks) CHECK(!mask.name.empty(), "a unit mask without a name");
    return 0;
}
