/*
 * Reads the processor's CPUID leaves and turns them into a vendor, a brand text, family and model
 * numbers and a readable name. cpuid_get_info() collects the raw registers and hands them to
 * cpuid_decode_info(), which runs no CPUID itself and so also works on leaves stored earlier. That
 * function picks a decoder by vendor string; the Intel, AMD and NSC decoders run decodeCommon()
 * first and then choose a name from the fields it filled. Features stay a bit mask until
 * cpuid_get_feature_names() spells them out.
 */
#include "QLCore/QLCpuId.h"

#include <cpuid.h>

#include <cstring>

namespace Quellora {

namespace {

// Takes an info that is already zeroed and has its vendor set; the decoder fills in the rest.
typedef void (*cpuid_decoder)(struct cpuid_info* info, const struct cpuid_leaves* leaves);

// Brand text and leaf-1 signature, shared by every vendor that has rules.
void decodeCommon(struct cpuid_info* info, const struct cpuid_leaves* leaves) {
    // The brand text spans leaves 0x80000002 to 0x80000004, so the highest extended leaf must lie
    // above 0x80000003. cpuid_get_info() makes the same test before it reads them; keep the two
    // alike.
    if (leaves->ext_max[0] > 0x80000003u) {
        char raw[48];
        static_assert(sizeof raw == sizeof leaves->brand, "three leaves of four registers");
        std::memcpy(raw, leaves->brand, sizeof raw);
        // Some processors pad the brand text with blanks in front; they are dropped here.
        size_t start = 0;
        while (start < sizeof raw && raw[start] == ' ') ++start;
        size_t n = 0;
        // Stops at 47 characters so that the closing NUL still fits in 48, since the raw text need
        // not contain one.
        while (n < 47 && start + n < sizeof raw && raw[start + n] != '\0') {
            info->brand[n] = raw[start + n];
            ++n;
        }
        info->brand[n] = '\0';
        if (std::strcmp(info->brand, "Unknown CPU Typ") == 0) info->brand[0] = '\0';
    }
    // For example, 0x306A9 splits into stepping 9, model 0xA, family 6, type 0, extended model 3
    // and extended family 0. The model then becomes 0xA + 3 * 16 = 0x3A, which intelFamily6Name()
    // lists as Ivy Bridge.
    const uint32_t sig = leaves->leaf1[0];
    info->signature = sig;
    info->stepping = static_cast<int>(sig & 0xF);
    info->model = static_cast<int>((sig >> 4) & 0xF);
    info->family = static_cast<int>((sig >> 8) & 0xF);
    info->type = static_cast<int>((sig >> 12) & 0x3);
    info->ext_model = static_cast<int>((sig >> 16) & 0xF);
    info->ext_family = static_cast<int>((sig >> 20) & 0xFF);
    // From here on the model is the combined one. The extended family is not added to the family,
    // which is why the decoders look at family 15 and ext_family separately.
    if (info->family > 5) info->model += info->ext_model * 16;
    info->features = leaves->leaf1[3];
    info->brand_id = static_cast<int>(leaves->leaf1[1] & 0xFF);
}

// Expects the combined model from decodeCommon(), not the bare four-bit field.
const char* intelFamily6Name(int model) {
    switch (model) {
        case 0x0:
        case 0x1: return "Intel Pentium Pro";
        case 0x3:
        case 0x4: return "Intel Pentium II";
        case 0x5:
        case 0x6: return "Intel Celeron";
        case 0x7:
        case 0x8:
        case 0xA:
        case 0xB: return "Intel Pentium III";
        case 0x9:
        case 0xD:
        case 0x15: return "Intel Pentium M";
        case 0xE: return "Intel Core";
        case 0xF:
        case 0x16:
        case 0x17:
        case 0x1D: return "Intel Core 2";
        case 0x1A:
        case 0x1E:
        case 0x1F:
        case 0x2E: return "Intel Nehalem";
        case 0x1C:
        case 0x26:
        case 0x27:
        case 0x35:
        case 0x36:
        case 0x37: return "Intel Atom";
        case 0x25:
        case 0x2C:
        case 0x2F: return "Intel Westmere";
        case 0x2A:
        case 0x2D: return "Intel Sandy Bridge";
        case 0x3A:
        case 0x3E: return "Intel Ivy Bridge";
        case 0x3C:
        case 0x3F:
        case 0x45:
        case 0x46:
        case 0x47: return "Intel Haswell";
        default: return "Unknown Intel P6 Family";
    }
}

void decodeIntel(struct cpuid_info* info, const struct cpuid_leaves* leaves) {
    decodeCommon(info, leaves);
    // A nonzero brand id decides the name by itself; zero means there is none, and family and
    // model are used instead.
    switch (info->brand_id) {
        case 0:
            switch (info->family) {
                case 4: info->name = "Intel 486"; break;
                case 5: info->name = "Intel Pentium"; break;
                case 6: info->name = intelFamily6Name(info->model); break;
                case 7: info->name = "Intel Itanium"; break;
                case 15:
                    info->name = info->ext_family == 0   ? "Intel Pentium 4"
                                 : info->ext_family == 1 ? "Intel Itanium 2"
                                                         : "Unknown Intel Family";
                    break;
                default: info->name = "Unknown Intel Family"; break;
            }
            break;
        case 1:
        case 10:
        case 20: info->name = "Intel Celeron"; break;
        case 2:
        case 4: info->name = "Pentium III"; break;
        // Brand id 3 is shared by two products, so the whole signature settles it: 0x6B1 is family
        // 6, model 0xB, stepping 1. Brand id 14 below is split in the same way.
        case 3: info->name = info->signature == 0x6B1 ? "Intel Celeron" : "Intel Pentium III Xeon"; break;
        case 5: info->name = "Mobile Intel Pentium III-M"; break;
        case 7:
        case 15:
        case 19:
        case 23: info->name = "Mobile Intel Celeron"; break;
        case 8:
        case 9: info->name = "Intel Pentium 4"; break;
        case 11: info->name = "Intel Xeon"; break;
        case 12: info->name = "Intel Xeon MP"; break;
        case 14: info->name = info->signature == 0xF13 ? "Intel Xeon" : "Mobile Intel Pentium 4"; break;
        case 17:
        case 21: info->name = "Mobile Intel"; break;
        case 18: info->name = "Intel Celeron M"; break;
        case 22: info->name = "Intel Pentium M"; break;
        default: info->name = "Unknown Intel"; break;
    }
}

// Family 15 is an escape to the extended family, and the names give the sum of both: ext_family 1
// is 15 + 1 = 16, or 10h, and ext_family 6 is 21, or 15h. Combinations without a rule keep the
// default name.
void decodeAmd(struct cpuid_info* info, const struct cpuid_leaves* leaves) {
    decodeCommon(info, leaves);
    const int m = info->model;
    const char* name = "Unknown AMD";
    switch (info->family) {
        case 4:
            if (m == 0x1 || m == 0x3 || m == 0x7 || m == 0x8 || m == 0x9)
                name = "Am486";
            else if (m == 0xE || m == 0xF)
                name = "Am5x86";
            break;
        case 5:
            if (m >= 0x0 && m <= 0x3)
                name = "AMD-K5";
            else if (m == 0x6 || m == 0x7)
                name = "AMD-K6";
            else if (m == 0x8)
                name = "AMD-K6-2";
            else if (m == 0x9)
                name = "AMD-K6-III";
            break;
        case 6:
            if (m == 0x1 || m == 0x2 || m == 0x4 || m == 0x6 || m == 0x8 || m == 0xA)
                name = "AMD Athlon";
            else if (m == 0x3 || m == 0x7)
                name = "AMD Duron";
            else
                name = "Unknown AMD Athlon";
            break;
        case 15:
            switch (info->ext_family) {
                case 0:
                    if (m == 0x4 || m == 0x7 || m == 0x8 || m == 0xB || m == 0xC || m == 0xE || m == 0xF)
                        name = "AMD Athlon 64";
                    else if (m == 0x5)
                        name = "AMD Opteron";
                    else
                        name = "Unknown AMD-64";
                    break;
                case 1: name = "AMD Family 10h"; break;
                case 2: name = "AMD Family 11h"; break;
                case 3: name = "AMD Family 12h (LLano)"; break;
                case 5: name = "AMD Family 14h (Bobcat)"; break;
                case 6: name = "AMD Family 15h (Bulldozer)"; break;
                default: break;
            }
            break;
        default: break;
    }
    info->name = name;
}

void decodeNsc(struct cpuid_info* info, const struct cpuid_leaves* leaves) {
    decodeCommon(info, leaves);
    if (info->family == 5 && info->model == 4)
        info->name = "AMD Geode GX1";
    else if (info->family == 5 && info->model == 5)
        info->name = "AMD Geode GX";
    else
        info->name = "Unknown National Semiconductor";
}

// Does not call decodeCommon(), so for an unlisted vendor the brand, signature and features stay
// zero.
void decodeOther(struct cpuid_info* info, const struct cpuid_leaves*) { info->name = "Unknown"; }

struct cpu_vendor {
    const char* vendor;
    cpuid_decoder decode;
};

// Searched from the top. The null vendor ends the search and takes whatever did not match, so it
// must remain last.
const cpu_vendor cpu_vendors[] = {
    {"GenuineIntel", decodeIntel},
    {"AuthenticAMD", decodeAmd},
    {"Geode by NSC", decodeNsc},
    {nullptr, decodeOther},
};

struct feature_name {
    uint32_t mask;
    const char* name;
};

// Bits 10 and 20 have no entry and are passed over silently. The zero mask ends the list, and the
// order here is the order of the names in the output. The shifts are unsigned because bit 31 does
// not fit a signed int.
const feature_name feature_names[] = {
    {1u << 0, "FPU"},   {1u << 1, "VME"},    {1u << 2, "DE"},    {1u << 3, "PSE"},    {1u << 4, "TSC"},
    {1u << 5, "MSR"},   {1u << 6, "PAE"},    {1u << 7, "MCE"},   {1u << 8, "CX8"},    {1u << 9, "APIC"},
    {1u << 11, "SEP"},  {1u << 12, "MTRR"},  {1u << 13, "PGE"},  {1u << 14, "MCA"},   {1u << 15, "CMOV"},
    {1u << 16, "PAT"},  {1u << 17, "PSE36"}, {1u << 18, "PSN"},  {1u << 19, "CLFSH"}, {1u << 21, "DS"},
    {1u << 22, "ACPI"}, {1u << 23, "MMX"},   {1u << 24, "FXSR"}, {1u << 25, "SSE"},   {1u << 26, "SSE2"},
    {1u << 27, "SS"},   {1u << 28, "HTT"},   {1u << 29, "TM"},   {1u << 30, "IA64"},  {1u << 31, "PBE"},
    {0, nullptr},
};

}  // namespace

extern "C" {

// A processor has the CPUID instruction if software can flip the ID bit, bit 21, of the flags
// register. The flags are written back before returning, so the probe leaves no trace.
int cpuid_supported(void) {
    const unsigned long long idFlag = 1ull << 21;
    const unsigned long long before = __builtin_ia32_readeflags_u64();
    __builtin_ia32_writeeflags_u64(before ^ idFlag);
    const unsigned long long after = __builtin_ia32_readeflags_u64();
    __builtin_ia32_writeeflags_u64(before);
    return ((before ^ after) & idFlag) != 0 ? 1 : 0;
}

// Stores the registers as EAX, EBX, ECX, EDX; the decoders rely on these positions, such as
// leaf1[3] for the feature bits in EDX.
void do_cpuid(uint32_t leaf, uint32_t regs[4]) {
    unsigned int a, b, c, d;
    __cpuid(leaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
}

void cpuid_decode_info(const struct cpuid_leaves* leaves, struct cpuid_info* info) {
    std::memset(info, 0, sizeof *info);
    // The vendor text lies in EBX, EDX, ECX, hence the order 1, 3, 2: "Genu", "ineI", "ntel" joins
    // to "GenuineIntel".
    std::memcpy(info->vendor, &leaves->leaf0[1], 4);
    std::memcpy(info->vendor + 4, &leaves->leaf0[3], 4);
    std::memcpy(info->vendor + 8, &leaves->leaf0[2], 4);
    info->vendor[12] = '\0';
    const cpu_vendor* entry = cpu_vendors;
    while (entry->vendor && std::strcmp(entry->vendor, info->vendor) != 0) ++entry;
    entry->decode(info, leaves);
}

void cpuid_get_info(struct cpuid_info* info) {
    struct cpuid_leaves leaves;
    // Brand leaves the processor lacks are not read and stay zero.
    std::memset(&leaves, 0, sizeof leaves);
    do_cpuid(0, leaves.leaf0);
    do_cpuid(1, leaves.leaf1);
    do_cpuid(0x80000000u, leaves.ext_max);
    if (leaves.ext_max[0] > 0x80000003u) {
        for (uint32_t i = 0; i < 3; ++i) do_cpuid(0x80000002u + i, leaves.brand[i]);
    }
    cpuid_decode_info(&leaves, info);
}

}  // extern "C"

// The size counts the closing NUL, and with size 0 the buffer is not touched. Names that do not
// fit are cut off: FPU and VME in a buffer of 6 give "FPU V".
char* cpuid_get_feature_names(uint32_t features, char* buffer, uint32_t size) {
    if (size == 0) return buffer;
    uint32_t used = 0;
    const uint32_t limit = size - 1;  // room for the NUL
    bool first = true;
    for (const feature_name* f = feature_names; f->mask != 0 && used < limit; ++f) {
        if ((features & f->mask) == 0) continue;
        if (!first) buffer[used++] = ' ';
        first = false;
        for (const char* p = f->name; *p != '\0' && used < limit; ++p) buffer[used++] = *p;
    }
    buffer[used] = '\0';
    return buffer;
}

}  // namespace Quellora
