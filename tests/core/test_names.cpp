// Architecture, operating-system and processor names and the decoding of
// processor types from CPUID figures.
#include <gtest/gtest.h>

#include <sstream>

#include "Commands.h"
#include "QLCore/QLArchitecture.h"
#include "QLCore/QLOperatingSystem.h"
#include "QLCore/QLProcessor.h"
#include "Text.h"

using namespace Quellora;

namespace {

// The cast lets a test pass numbers that no named architecture has, such as 0x51.
QLArchitecture arch(unsigned v) { return static_cast<QLArchitecture>(v); }
// The low byte holds the architecture and the bits from 8 upwards the model: 0x6011 is model 0x60
// on architecture 0x11, x86_64.
QLProcessor proc(unsigned v) { return static_cast<QLProcessor>(v); }

}  // namespace

TEST(ArchitectureNames, ParseNormalisesAndMatchesShortNamesOnly) {
    // Case is ignored and white space is trimmed at both ends but not inside, so "x86 _64" fails.
    // The display form x86-64 is also refused: only the short name is read back.
    const struct {
        const char* text;
        unsigned expected;
    } cases[] = {
        {"  X86_64\n", 0x11}, {"x86-64", 0}, {"x86", 0},     {"PPC64", 0x21},   {"x86 _64", 0}, {"", 0},
        {"unknown", 0},       {"PPC", 0x20}, {"MIPS", 0x40}, {"ARMv5TE", 0x54}, {"i386", 0x10}, {"armv7", 0x57},
        {"\tspu ", 0x22},
    };
    for (const auto& c : cases) EXPECT_EQ(ArchitectureFromString(c.text), c.expected) << c.text;
}

TEST(ArchitectureNames, FormattingAndRoundTrip) {
    EXPECT_EQ(ArchitectureToString(arch(0x51)), "unknown");
    EXPECT_EQ(ArchitectureToPrettyString(arch(0x51)), "Unknown");
    EXPECT_EQ(ArchitectureToPrettyString(arch(0x00)), "Unknown");
    std::ostringstream os;
    // The stream operator writes the display form, x86-64, and not the short name x86_64 that the
    // parser accepts.
    os << QLArchitectureX86_64;
    EXPECT_EQ(os.str(), "x86-64");
    // 0x51 is left out of the sequence because it has no name; it would print as unknown and could
    // not be read back.
    const unsigned members[] = {0x10, 0x11, 0x20, 0x21, 0x22, 0x30, 0x40, 0x50, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57};
    for (unsigned v : members) {
        EXPECT_NE(ArchitectureToString(arch(v)), "unknown") << v;
        EXPECT_EQ(ArchitectureFromString(ArchitectureToString(arch(v))), v) << v;
    }
    // A plain byte is not taken for an architecture.
    std::ostringstream bytes;
    bytes << uint8_t{0x41};
    EXPECT_EQ(bytes.str(), "A");
}

TEST(OperatingSystemNames, ParseFormatAndRoundTrip) {
    EXPECT_EQ(OperatingSystemFromString(" Linux "), QLOperatingSystemLinux);
    EXPECT_EQ(OperatingSystemFromString("Mac OS X"), QLOperatingSystemUnknown);
    EXPECT_EQ(OperatingSystemToString(static_cast<QLOperatingSystem>(6)), "unknown");
    // The named systems occupy 1 to 5, and 6 above is the first value past them. A new system
    // needs both places changed.
    for (unsigned v = 1; v <= 5; ++v) {
        const auto os = static_cast<QLOperatingSystem>(v);
        EXPECT_EQ(OperatingSystemFromString(OperatingSystemToString(os)), os);
    }
    std::ostringstream out;
    out << QLOperatingSystemMacOSX;
    EXPECT_EQ(out.str(), "macosx");
}

TEST(ProcessorNames, Formatting) {
    // The archived form joins the architecture and model names with a colon, and each half falls
    // back to unknown on its own: 0x0011 still shows x86_64. Bit 24 is ignored, so 0x0110 prints
    // the same with or without it. The display form names the model alone.
    const struct {
        unsigned value;
        const char* archived;
        const char* pretty;
    } cases[] = {
        {0x6011, "x86_64:nehalem", "Intel Nehalem"},
        {0x0100, "unknown:timer", "Timer"},
        {0x0110, "i386:perfmon", "Architecture Performance Monitor"},
        {0x0110 | (1u << 24), "i386:perfmon", "Architecture Performance Monitor"},
        {0, "unknown:unknown", "Unknown"},
        {0x0011, "x86_64:unknown", "Unknown"},
        {0x4210, "i386:core", "Intel Yonah"},
        {0x1234, "unknown:unknown", "Unknown"},
        {0x1A011, "x86_64:family12h", "AMD Family 12h (Llano)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessorToString(proc(c.value)), c.archived) << std::hex << c.value;
        EXPECT_EQ(ProcessorToPrettyString(proc(c.value)), c.pretty) << std::hex << c.value;
    }
    std::ostringstream os;
    os << QLProcessor_HASWELL;
    EXPECT_EQ(os.str(), "Intel Haswell");
    EXPECT_EQ(ProcessorArchitecture(QLProcessor_ATHLON64), QLArchitectureX86_64);
}

TEST(ProcessorNames, Parsing) {
    // A name counts only as a complete pair that exists. Nehalem is known for x86_64 but not for
    // i386, and a bare model name gives 0. Case and trailing blanks are forgiven, but a blank
    // after the colon or a second colon is not. Models that belong to no architecture are written
    // with unknown in front, as in unknown:rsx.
    const struct {
        const char* text;
        unsigned expected;
    } cases[] = {
        {"X86_64:NEHALEM  ", 0x6011}, {"i386:nehalem", 0},         {"nehalem", 0},
        {"x86_64: nehalem", 0},       {"armv6:cortex_a8", 0xE057}, {"armv6:arm11", 0xD056},
        {"armv5tej:xscale", 0xC054},  {"arm:xscale", 0},           {"ppc64:ibm_compat_v1", 0x7321},
        {"i386:486", 0x2010},         {"unknown:rsx", 0x0200},     {"unknown:nehalem", 0},
        {"x86_64:foo:nehalem", 0},    {"ppc:x86_64:nehalem", 0},   {"msil:timer", 0},
        {"bogus:timer", 0},           {"ppc64:power5++", 0x7221},  {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessorFromString(c.text), c.expected) << c.text;
}

TEST(ProcessorNames, EveryMemberRoundTrips) {
    // Every value whose archive form names a model parses back to itself.
    int members = 0;
    for (unsigned model = 0; model < 0x200; ++model) {
        // These are the architecture bytes that get combined with every model number below 0x200.
        // A model added for an architecture missing from this list would not be visited.
        for (unsigned archByte : {0x00u, 0x10u, 0x11u, 0x20u, 0x21u, 0x22u, 0x40u, 0x54u, 0x56u, 0x57u}) {
            const QLProcessor p = proc(archByte | (model << 8));
            const std::string text = ProcessorToString(p);
            // Combinations without a model name are passed over, because their text cannot lead
            // back to the number.
            if (text.substr(text.find(':') + 1) == "unknown") continue;
            ++members;
            EXPECT_EQ(ProcessorFromString(text), p) << text;
        }
    }
    // The exact count keeps the loop honest: if formatting lost a name, that member would be
    // skipped without any other failure. Adding or removing a processor means changing this
    // number.
    EXPECT_EQ(members, 66);
}

TEST(ProcessorNames, ArchPerfMon) {
    for (unsigned v : {0x4210u, 0x4511u, 0x4611u, 0x6011u, 0x6111u, 0x7011u, 0x6211u, 0x6311u, 0x6411u})
        EXPECT_TRUE(ProcessorHasArchPerfMon(proc(v))) << std::hex << v;
    // The answer depends on the model and not on the architecture: 0x4010 and 0x4210 are both
    // i386, yet only the second has the feature. The generic i386:perfmon type, 0x0110, gives
    // false as well.
    for (unsigned v : {0x5111u, 0x0110u, 0x17011u, 0u, 0x4010u})
        EXPECT_FALSE(ProcessorHasArchPerfMon(proc(v))) << std::hex << v;
}

TEST(ProcessorNames, DecodingX86CpuIdFigures) {
    // For Intel the family and model decide, and an extended family of 1 is not recognised. For
    // AMD family 15 the extended family picks the type instead: 3 gives 0x1A011 and 4 gives 0. The
    // vendor text may stand inside a longer string, as the padded GenuineIntel row shows. Other
    // vendors give 0 even with plausible figures.
    const struct {
        const char* vendor;
        int extFamily, family, model;
        unsigned expected;
    } cases[] = {
        {"GenuineIntel", 0, 6, 0x1A, 0x6011},
        {"GenuineIntel", 0, 15, 3, 0x5111},
        {"GenuineIntel", 0, 15, 4, 0x5010},
        {"GenuineIntel", 0, 7, 2, 0x5111},
        {"GenuineIntel", 1, 15, 2, 0},
        {"GenuineIntel", 0, 4, 9, 0x2010},
        {"GenuineIntel", 0, 5, 0, 0x3010},
        {"GenuineIntel", 0, 6, 0x2, 0},
        {"GenuineIntel", 0, 6, 0x8, 0x4010},
        {"GenuineIntel", 0, 6, 0x15, 0x4110},
        {"GenuineIntel", 0, 6, 0xE, 0x4210},
        {"GenuineIntel", 0, 6, 0x16, 0x4511},
        {"GenuineIntel", 0, 6, 0x1D, 0x4611},
        {"GenuineIntel", 0, 6, 0x36, 0x7011},
        {"GenuineIntel", 0, 6, 0x2F, 0x6111},
        {"GenuineIntel", 0, 6, 0x2D, 0x6211},
        {"GenuineIntel", 0, 6, 0x3E, 0x6311},
        {"GenuineIntel", 0, 6, 0x46, 0x6411},
        {"GenuineIntel", 0, 6, 0x48, 0},
        {"GenuineIntel", 0, 6, 0xCF, 0},
        {"xxGenuineIntelyy", 0, 6, 0x1A, 0x6011},
        {"AuthenticAMD", 6, 15, 1, 0x1C011},
        {"AuthenticAMD", 4, 15, 0, 0},
        {"AuthenticAMD", 0, 15, 5, 0x17011},
        {"AuthenticAMD", 7, 15, 0, 0x1D011},
        {"AuthenticAMD", 3, 15, 0, 0x1A011},
        {"AuthenticAMD", 0x0B, 15, 2, 0},
        {"AuthenticAMD", 0, 4, 0xE, 0x13010},
        {"AuthenticAMD", 0, 4, 0x2, 0},
        {"AuthenticAMD", 0, 5, 0x3, 0x14010},
        {"AuthenticAMD", 0, 5, 0x9, 0x15010},
        {"AuthenticAMD", 0, 5, 0x4, 0},
        {"AuthenticAMD", 0, 6, 0xA, 0x16010},
        {"AuthenticAMD", 0, 6, 0x5, 0},
        {"Geode by NSC", 0, 5, 4, 0},
        {"CentaurHauls", 0, 6, 0xF, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessorFromX86CpuId(c.vendor, c.extFamily, c.family, c.model), c.expected)
            << c.vendor << " " << c.extFamily << " " << c.family << " " << c.model;
}

TEST(ProcessorNames, UnrecognisedFiguresWarnOncePerProcess) {
    // The table above already passes unrecognised figures in this process and may have used up its
    // single warning, so a new process is started. It decodes twice, giving Unknown both times but
    // one warning.
    const auto r = qltest::runCommand({QL_MACHINE_QUERY_PATH, "unknown-cpuid-twice"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Unknown|Unknown\n");
    EXPECT_EQ(qltest::countOccurrences(r.err, "Unrecognized x86 processor"), 1u) << r.err;
    // The figures are written in hexadecimal, so family 15 appears as 0xf.
    EXPECT_NE(r.err.find("WARNING: Unrecognized x86 processor - vendor: AuthenticAMD extfamily: 0x4 "
                         "family: 0xf model: 0x0  [QLProcessor:"),
              std::string::npos)
        << r.err;
}
