/*
 * Translates processor codes to and from text and picks a code from x86 vendor, family and model
 * numbers. The low byte of a code is its architecture, and the text form is the architecture's
 * name, a colon and a short name. A single table serves both directions, so what ProcessorToString
 * writes for a listed code is what ProcessorFromString looks up. The x86 path does not use the
 * table: it goes through one function per vendor, and the only state that changes is a flag that
 * limits its warning to one per run.
 */
#include "QLCore/QLProcessor.h"

#include <atomic>
#include <initializer_list>

#include "QLCore/QLLogging.h"
#include "QLNameText.h"

namespace Quellora {

namespace {

// One table row. The short name is compared with text that has been through NormalizeNameText and
// cut at its last colon, so a spelling that normalising would alter, or one with a colon in it,
// could never match. The pretty name is for display and is not parsed.
struct ProcessorName {
    QLProcessor value;
    const char* shortName;
    const char* prettyName;
};

// In parse order.
const ProcessorName kProcessors[] = {
    {QLProcessor_TIMER, "timer", "Timer"},
    {QLProcessor_RSX, "rsx", "Nvidia RSX"},
    {QLProcessor_PERFMON, "perfmon", "Architecture Performance Monitor"},
    {QLProcessor_I486, "486", "486"},
    {QLProcessor_PENTIUM, "pentium", "Intel Pentium"},
    {QLProcessor_P6, "p6", "Intel P6"},
    {QLProcessor_PENTIUM_M, "pentium_m", "Intel Pentium M"},
    {QLProcessor_CORE, "core", "Intel Yonah"},
    {QLProcessor_PII, "pii", "Intel Pentium II"},
    {QLProcessor_PIII, "piii", "Intel Pentium III"},
    {QLProcessor_P4, "p4", "Intel Willamette"},
    {QLProcessor_AM486, "am486", "AMD AM486"},
    {QLProcessor_AM5X86, "am5x86", "AMD AM5x86"},
    {QLProcessor_K5, "k5", "AMD K5"},
    {QLProcessor_K6, "k6", "AMD K6"},
    {QLProcessor_ATHLON, "athlon", "AMD Athlon"},
    {QLProcessor_CORE2, "core2", "Intel Merom"},
    {QLProcessor_CORE2P, "core2p", "Intel Penryn"},
    {QLProcessor_P4_HT, "p4_ht", "Intel Prescott"},
    {QLProcessor_NEHALEM, "nehalem", "Intel Nehalem"},
    {QLProcessor_WESTMERE, "westmere", "Intel Westmere"},
    {QLProcessor_SANDY_BRIDGE, "sandy_bridge", "Intel Sandy Bridge"},
    {QLProcessor_IVY_BRIDGE, "ivy_bridge", "Intel Ivy Bridge"},
    {QLProcessor_HASWELL, "haswell", "Intel Haswell"},
    {QLProcessor_ATOM, "atom", "Intel Atom"},
    {QLProcessor_ATHLON64, "athlon64", "AMD Sledgehammer"},
    {QLProcessor_FAMILY10, "family10", "AMD Family 10h"},
    {QLProcessor_FAMILY11H, "family11h", "AMD Family 11h"},
    {QLProcessor_FAMILY12H, "family12h", "AMD Family 12h (Llano)"},
    {QLProcessor_FAMILY14H, "family14h", "AMD Family 14h (Bobcat)"},
    {QLProcessor_FAMILY15H, "family15h", "AMD Family 15h (Bulldozer)"},
    {QLProcessor_FAMILY16H, "family16h", "AMD Family 16h (Jaguar)"},
    {QLProcessor_PPC601, "601", "PPC601"},
    {QLProcessor_PPC603, "603", "PPC603"},
    {QLProcessor_PPC604, "604", "PPC604"},
    {QLProcessor_PPC750, "750", "PPC750"},
    {QLProcessor_PPC7400, "7400", "PPC7400"},
    {QLProcessor_PPC7450, "7450", "PPC7450"},
    {QLProcessor_E500, "e500", "E500"},
    {QLProcessor_E300, "e300", "E300"},
    {QLProcessor_E500V2, "e500v2", "E500v2"},
    {QLProcessor_PPC970, "970", "PPC970"},
    {QLProcessor_POWER4, "power4", "POWER4"},
    {QLProcessor_CELL_PPU, "cell_ppu", "Cell PPU"},
    {QLProcessor_PPC970MP, "970mp", "PPC970MP"},
    {QLProcessor_POWER5, "power5", "POWER5"},
    {QLProcessor_POWER5_PLUS, "power5+", "POWER5+"},
    {QLProcessor_POWER5_PLUS_PLUS, "power5++", "POWER5++"},
    {QLProcessor_IBM_COMPAT_V1, "ibm_compat_v1", "POWER6 in P5+ mode"},
    {QLProcessor_POWER6, "power6", "POWER6"},
    {QLProcessor_POWER7, "power7", "POWER7"},
    {QLProcessor_PA6T, "pa6t", "PA Semi PA6T"},
    {QLProcessor_CELL_SPU, "cell_spu", "Cell SPU"},
    {QLProcessor_PSP, "psp", "PSP (ALLEGREX)"},
    {QLProcessor_R10000, "r10000", "R10000"},
    {QLProcessor_XSCALE, "xscale", "ARM XScale"},
    {QLProcessor_XSCALE2, "xscale2", "ARM XScale2"},
    {QLProcessor_ARMV5, "armv5", "ARM Architecture v5"},
    {QLProcessor_MRVL_KIRKWOOD, "mrvl_kirkwood", "Marvell Kirkwood"},
    {QLProcessor_ARM11, "arm11", "ARM11"},
    {QLProcessor_MPCORE, "mpcore", "ARM11 MPCore"},
    {QLProcessor_ARMV6, "armv6", "ARM Architecture v6"},
    {QLProcessor_CORTEX_A8, "cortex_a8", "Cortex-A8"},
    {QLProcessor_CORTEX_A9, "cortex_a9", "Cortex-A9"},
    {QLProcessor_ARMV7, "armv7", "ARM Architecture v7"},
    {QLProcessor_MRVL_PJ4, "mrvl_pj4", "Marvell PJ4"},
};

// Keeps the low 24 bits, so 0x12345678 becomes 0x345678. Codes that differ only in the top byte
// therefore get the same text.
const uint32_t kFormatMask = 0xFFFFFF;

// Expects a value already cut down with kFormatMask. The table side is compared whole, so a row
// with bits in the top byte would never be found. Returns null when no row matches; otherwise the
// pointer refers to the static table and stays usable.
const ProcessorName* findProcessor(uint32_t value) {
    for (const auto& entry : kProcessors)
        if (static_cast<uint32_t>(entry.value) == value) return &entry;
    return nullptr;
}

// Spent by the first unrecognised decoding, whether or not it is logged.
std::atomic<bool> unrecognizedWarningDue{true};

bool oneOf(int32_t value, std::initializer_list<int32_t> values) {
    for (int32_t v : values)
        if (v == value) return true;
    return false;
}

// Both ends count: a range of 0x3 to 0x8 accepts 3 and 8.
bool inRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// Takes the base family, with the extended family apart, but the full model number. The extended
// model must already be merged in as the high digit: extended model 2 with base model 0xA arrives
// as 0x2A and gives Sandy Bridge. Passing only the base digit would give 0xA, which is a P6.
QLProcessor intelProcessor(int32_t extFamily, int32_t family, int32_t model) {
    switch (family) {
        case 4: return QLProcessor_I486;
        case 5: return QLProcessor_PENTIUM;
        case 6:
            // The model sets in this family do not overlap, so the order of the tests is free. A
            // new model must be added to one set only, since the first match wins. Models in no
            // set, such as 0x2, end as unknown.
            if (oneOf(model, {0x0, 0x1, 0xA, 0xB}) || inRange(model, 0x3, 0x8)) return QLProcessor_P6;
            if (oneOf(model, {0x9, 0xD, 0x15})) return QLProcessor_PENTIUM_M;
            if (model == 0xE) return QLProcessor_CORE;
            if (oneOf(model, {0xF, 0x16})) return QLProcessor_CORE2;
            if (oneOf(model, {0x17, 0x1D})) return QLProcessor_CORE2P;
            if (oneOf(model, {0x1A, 0x1E, 0x1F, 0x2E})) return QLProcessor_NEHALEM;
            if (oneOf(model, {0x1C, 0x26, 0x27}) || inRange(model, 0x35, 0x37)) return QLProcessor_ATOM;
            if (oneOf(model, {0x25, 0x2C, 0x2F})) return QLProcessor_WESTMERE;
            if (oneOf(model, {0x2A, 0x2D})) return QLProcessor_SANDY_BRIDGE;
            if (oneOf(model, {0x3A, 0x3E})) return QLProcessor_IVY_BRIDGE;
            if (oneOf(model, {0x3C, 0x3F}) || inRange(model, 0x45, 0x47)) return QLProcessor_HASWELL;
            return QLProcessor_UNKNOWN;
        case 7:
        case 15:
            if (extFamily != 0) return QLProcessor_UNKNOWN;
            // Unlike family 6, an unlisted model is not rejected here: everything but 2 and 3
            // counts as P4.
            return oneOf(model, {2, 3}) ? QLProcessor_P4_HT : QLProcessor_P4;
        default: return QLProcessor_UNKNOWN;
    }
}

QLProcessor amdProcessor(int32_t extFamily, int32_t family, int32_t model) {
    switch (family) {
        case 4:
            if (oneOf(model, {0x1, 0x3, 0x7, 0x8, 0x9})) return QLProcessor_AM486;
            if (oneOf(model, {0xE, 0xF})) return QLProcessor_AM5X86;
            return QLProcessor_UNKNOWN;
        case 5:
            if (inRange(model, 0x0, 0x3)) return QLProcessor_K5;
            if (inRange(model, 0x6, 0x9)) return QLProcessor_K6;
            return QLProcessor_UNKNOWN;
        case 6:
            if (inRange(model, 0x1, 0x4) || inRange(model, 0x6, 0x8) || model == 0xA) return QLProcessor_ATHLON;
            return QLProcessor_UNKNOWN;
        case 15:
            // The model plays no part in this family. The real family is 15 plus the extended one:
            // 15 + 1 = 16 is 10h, and 15 + 7 = 22 is 16h. Extended family 4 has no case and ends
            // as unknown.
            switch (extFamily) {
                case 0: return QLProcessor_ATHLON64;
                case 1: return QLProcessor_FAMILY10;
                case 2: return QLProcessor_FAMILY11H;
                case 3: return QLProcessor_FAMILY12H;
                case 5: return QLProcessor_FAMILY14H;
                case 6: return QLProcessor_FAMILY15H;
                case 7: return QLProcessor_FAMILY16H;
                default: return QLProcessor_UNKNOWN;
            }
        default: return QLProcessor_UNKNOWN;
    }
}

}  // namespace

// A code without a row still shows its architecture, followed by ":unknown", because that part is
// taken from the low byte and not from the table.
std::string ProcessorToString(const QLProcessor& processor) {
    const uint32_t value = static_cast<uint32_t>(processor) & kFormatMask;
    const ProcessorName* entry = findProcessor(value);
    return ArchitectureToString(static_cast<QLArchitecture>(value & 0xFF)) + ":" +
           (entry ? entry->shortName : "unknown");
}

std::string ProcessorToPrettyString(const QLProcessor& processor) {
    const ProcessorName* entry = findProcessor(static_cast<uint32_t>(processor) & kFormatMask);
    return entry ? entry->prettyName : "Unknown";
}

std::ostream& operator<<(std::ostream& os, const QLProcessor& processor) {
    return os << ProcessorToPrettyString(processor);
}

QLProcessor ProcessorFromString(const std::string& text) {
    const std::string normal = NormalizeNameText(text);
    // Splitting at the last colon leaves earlier ones in the architecture part: "a:b:c" gives
    // "a:b" and "c". Text without a colon is refused, so a bare short name is not enough.
    const std::string::size_type colon = normal.rfind(':');
    if (colon == std::string::npos) return QLProcessor_UNKNOWN;
    const std::string archText = normal.substr(0, colon);
    const std::string name = normal.substr(colon + 1);
    const QLArchitecture arch = ArchitectureFromString(archText);
    // The part before the colon must name an architecture; only "unknown"
    // stands for architecture 0.
    if (arch == QLArchitectureUnknown && NormalizeNameText(archText) != "unknown") return QLProcessor_UNKNOWN;

    // A row must match in both short name and low byte, so a known name under the wrong
    // architecture is not found.
    auto search = [&name](QLArchitecture under) {
        for (const auto& entry : kProcessors)
            if ((static_cast<uint32_t>(entry.value) & 0xFF) == under && name == entry.shortName) return entry.value;
        return QLProcessor_UNKNOWN;
    };
    QLProcessor found = search(arch);
    // The fallbacks run only after the exact architecture has failed, and at most one applies. A
    // code found this way carries the architecture of its row, so ProcessorArchitecture can answer
    // ARMv7 for text that said ARMv6.
    if (found == QLProcessor_UNKNOWN && arch == QLArchitectureARMv5TEJ) found = search(QLArchitectureARMv5TE);
    if (found == QLProcessor_UNKNOWN && arch == QLArchitectureARMv6) found = search(QLArchitectureARMv7);
    return found;
}

QLArchitecture ProcessorArchitecture(const QLProcessor& processor) {
    return static_cast<QLArchitecture>(static_cast<uint32_t>(processor) & 0xFF);
}

// Compares the whole code without kFormatMask, so a listed processor with extra bits in the top
// byte gives false, although its text would be the same.
bool ProcessorHasArchPerfMon(const QLProcessor& processor) {
    switch (processor) {
        case QLProcessor_CORE:
        case QLProcessor_CORE2:
        case QLProcessor_CORE2P:
        case QLProcessor_NEHALEM:
        case QLProcessor_WESTMERE:
        case QLProcessor_ATOM:
        case QLProcessor_SANDY_BRIDGE:
        case QLProcessor_IVY_BRIDGE:
        case QLProcessor_HASWELL: return true;
        default: return false;
    }
}

QLProcessor ProcessorFromX86CpuId(const std::string& vendor, int32_t extFamily, int32_t family, int32_t model) {
    QLProcessor result = QLProcessor_UNKNOWN;
    // A substring search, so padding around the vendor name does no harm. Any other vendor leaves
    // the result unknown.
    if (vendor.find("GenuineIntel") != std::string::npos)
        result = intelProcessor(extFamily, family, model);
    else if (vendor.find("AuthenticAMD") != std::string::npos)
        result = amdProcessor(extFamily, family, model);
    // The order of the two tests matters: the flag is touched only for an unknown result, so
    // recognised processors do not use up the warning. The atomic exchange lets just one of
    // several threads see true.
    if (result == QLProcessor_UNKNOWN && unrecognizedWarningDue.exchange(false)) {
        QL_LOG_WARNING("Unrecognized x86 processor - vendor: "
                       << vendor << " extfamily: 0x" << std::hex << static_cast<uint32_t>(extFamily) << " family: 0x"
                       << static_cast<uint32_t>(family) << " model: 0x" << static_cast<uint32_t>(model));
    }
    return result;
}

}  // namespace Quellora
