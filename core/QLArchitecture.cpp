/*
 * Maps architecture values to text and back through one table, so a name written by
 * ArchitectureToString parses back to the same value. A value without a row prints as unknown, and
 * text that equals no short name parses to QLArchitectureUnknown. Parsing lowers and trims its
 * input first, while the pretty names serve output only.
 */
#include "QLCore/QLArchitecture.h"

#include <locale>

#include "QLNameText.h"

namespace Quellora {

namespace {

struct ArchitectureName {
    QLArchitecture value;
    const char* shortName;
    const char* prettyName;
};

// In parse order; "unknown" is never matched by the parser.
const ArchitectureName kArchitectures[] = {
    {QLArchitectureI386, "i386", "x86"},
    {QLArchitectureX86_64, "x86_64", "x86-64"},
    {QLArchitecturePPC, "ppc", "PPC"},
    {QLArchitecturePPC64, "ppc64", "PPC64"},
    {QLArchitectureSPU, "spu", "SPU"},
    {QLArchitectureMSIL, "msil", "MSIL"},
    {QLArchitectureMIPS, "mips", "MIPS"},
    {QLArchitectureARM, "arm", "ARM"},
    {QLArchitectureARMv4, "armv4", "ARMv4"},
    {QLArchitectureARMv4T, "armv4t", "ARMv4T"},
    {QLArchitectureARMv5TE, "armv5te", "ARMv5TE"},
    {QLArchitectureARMv5TEJ, "armv5tej", "ARMv5TEJ"},
    {QLArchitectureARMv6, "armv6", "ARMv6"},
    {QLArchitectureARMv7, "armv7", "ARMv7"},
};

// Returns null for a value with no row, QLArchitectureUnknown included; both callers turn that
// into their own fallback text.
const ArchitectureName* findArchitecture(QLArchitecture arch) {
    for (const auto& entry : kArchitectures)
        if (entry.value == arch) return &entry;
    return nullptr;
}

}  // namespace

std::string NormalizeNameText(const std::string& text) {
    // A default-constructed locale copies the global one, so case and space rules follow it.
    const std::locale loc;
    const auto& ctype = std::use_facet<std::ctype<char>>(loc);
    std::string copy(text);
    for (char& c : copy) c = ctype.tolower(c);
    std::string::size_type first = 0;
    while (first < copy.size() && ctype.is(std::ctype_base::space, copy[first])) ++first;
    // One past the last kept character. Stopping at first leaves all-space text empty, and inner
    // spaces stay.
    std::string::size_type last = copy.size();
    while (last > first && ctype.is(std::ctype_base::space, copy[last - 1])) --last;
    return copy.substr(first, last - first);
}

std::string ArchitectureToString(const QLArchitecture& arch) {
    const ArchitectureName* entry = findArchitecture(arch);
    return entry ? entry->shortName : "unknown";
}

std::string ArchitectureToPrettyString(const QLArchitecture& arch) {
    const ArchitectureName* entry = findArchitecture(arch);
    return entry ? entry->prettyName : "Unknown";
}

QLArchitecture ArchitectureFromString(const std::string& text) {
    const std::string name = NormalizeNameText(text);
    // Short names must be lower case to match. " ARMv7 " becomes "armv7" and is found, but the
    // pretty "x86-64" differs from "x86_64" and gives unknown.
    for (const auto& entry : kArchitectures)
        if (name == entry.shortName) return entry.value;
    return QLArchitectureUnknown;
}

std::ostream& operator<<(std::ostream& os, const QLArchitecture& arch) {
    return os << ArchitectureToPrettyString(arch);
}

}  // namespace Quellora
