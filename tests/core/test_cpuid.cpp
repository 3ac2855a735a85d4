// The CPUID probe: this processor against /proc/cpuinfo (the figures the
// kernel takes from CPUID unchanged), and the vendor rules on synthetic
// register values.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "Files.h"
#include "QLCore/QLCpuId.h"
#include "Text.h"

using namespace Quellora;

namespace {

// The first processor block of /proc/cpuinfo as key/value pairs.
std::map<std::string, std::string> firstCpuInfoBlock() {
    std::map<std::string, std::string> block;
    for (const std::string& line : qltest::lines(qltest::readFile("/proc/cpuinfo"))) {
        const auto colon = line.find(':');
        // Lines without a colon before the first entry are passed over, and the first one after it
        // ends the block, so only the first processor is read. A repeated key keeps its first
        // value, as emplace does not overwrite.
        if (colon == std::string::npos) {
            if (!block.empty()) break;
            continue;
        }
        block.emplace(qltest::trimmed(line.substr(0, colon)), qltest::trimmed(line.substr(colon + 1)));
    }
    return block;
}

// Builds the raw register values a processor would return, so that the decoder can be tested for
// any vendor and model on any machine. Everything not set here stays zero.
struct Leaves {
    cpuid_leaves raw;
    Leaves(const char* vendor, uint32_t signature, uint32_t ebx = 0, const char* brand = nullptr,
           uint32_t extMax = 0x80000008u) {
        std::memset(&raw, 0, sizeof raw);
        char v[12] = {};
        // A shorter vendor is padded with NULs and a longer one is cut at 12 bytes.
        std::memcpy(v, vendor, std::min<size_t>(12, std::strlen(vendor)));
        // CPUID spreads the vendor over EBX, EDX and ECX in that order, hence the indices 1, 3, 2:
        // "Genu", "ineI", "ntel".
        std::memcpy(&raw.leaf0[1], v, 4);
        std::memcpy(&raw.leaf0[3], v + 4, 4);
        std::memcpy(&raw.leaf0[2], v + 8, 4);
        raw.leaf1[0] = signature;
        raw.leaf1[1] = ebx;
        raw.leaf1[3] = 0x178bfbffu;
        // The highest extended leaf the processor claims to have. The brand below is stored
        // whatever this says, so a low value shows that the decoder goes by the claim.
        raw.ext_max[0] = extMax;
        if (brand) {
            char b[48] = {};
            std::memcpy(b, brand, std::min<size_t>(48, std::strlen(brand)));
            // All 48 bytes are copied, so a brand of full length has no terminating NUL.
            std::memcpy(raw.brand, b, 48);
        }
    }
    cpuid_info decode() const {
        cpuid_info info;
        std::memset(&info, 0x5A, sizeof info);  // the decoder must clear it
        cpuid_decode_info(&raw, &info);
        return info;
    }
};

// Packs the fields where CPUID leaf 1 has them: signature(6, 0xC, 0, 3) is 0x600 | 0xC0 | 0x30000
// = 0x306C0. The values are not masked, so one too large for its field would spill into the next.
uint32_t signature(int family, int model, int stepping = 0, int extModel = 0, int extFamily = 0) {
    return static_cast<uint32_t>(stepping | model << 4 | family << 8 | extModel << 16 | extFamily << 20);
}

}  // namespace

TEST(CpuId, AgreesWithProcCpuinfo) {
    ASSERT_EQ(cpuid_supported(), 1);
    const auto block = firstCpuInfoBlock();
    ASSERT_TRUE(block.count("vendor_id") && block.count("cpu family") && block.count("model"))
        << "no x86 processor block in /proc/cpuinfo";
    cpuid_info info;
    std::memset(&info, 0, sizeof info);
    cpuid_get_info(&info);
    EXPECT_EQ(std::string(info.vendor), block.at("vendor_id"));
    // The extended family counts only when the base family is 15: 15 with an extension of 6 is 21,
    // the figure the kernel prints. The model needs no such step, as the decoder has already
    // joined its two parts.
    const int family = info.family == 15 ? info.family + info.ext_family : info.family;
    EXPECT_EQ(std::to_string(family), block.at("cpu family"));
    EXPECT_EQ(std::to_string(info.model), block.at("model"));
    if (block.count("stepping")) {
        EXPECT_EQ(std::to_string(info.stepping), block.at("stepping"));
    }
    ASSERT_NE(info.name, nullptr);
    // The leaf-1 EDX flags that /proc/cpuinfo names the same way.
    const std::string flags = " " + block.at("flags") + " ";
    // The blanks put around the flags line make each search match a whole word, so "sse" is not
    // found inside "sse2". Each bit is compared in both directions, set and clear.
    const struct {
        uint32_t bit;
        const char* name;
    } edx[] = {{0, "fpu"},   {4, "tsc"},  {5, "msr"},   {6, "pae"},  {8, "cx8"},
               {15, "cmov"}, {23, "mmx"}, {24, "fxsr"}, {25, "sse"}, {26, "sse2"}};
    for (const auto& f : edx)
        EXPECT_EQ((info.features >> f.bit) & 1u,
                  flags.find(std::string(" ") + f.name + " ") != std::string::npos ? 1u : 0u)
            << f.name;
}

// The kernel's "model name" is the CPUID brand text with the blanks around it
// removed, unless a hypervisor sets the two apart (a virtual processor may
// carry one name in CPUID and another in /proc/cpuinfo): then there is
// nothing to compare with.
TEST(CpuId, BrandTextIsTheModelName) {
    cpuid_info info;
    std::memset(&info, 0, sizeof info);
    cpuid_get_info(&info);
    const auto block = firstCpuInfoBlock();
    if (info.brand[0] == '\0') GTEST_SKIP() << "this processor reports no brand text";
    if (!block.count("model name")) GTEST_SKIP() << "/proc/cpuinfo has no model name";
    const std::string brand = info.brand;
    if (qltest::trimmed(brand) != block.at("model name"))
        GTEST_SKIP() << "the kernel's model name \"" << block.at("model name") << "\" is not the CPUID brand text \""
                     << brand << "\" on this machine (a hypervisor sets them apart)";
    // The comparison above trimmed the brand and this one does not, so what it really tests is
    // that the decoder has removed the surrounding blanks itself.
    EXPECT_EQ(brand, block.at("model name"));
}

TEST(CpuId, DoCpuidLeafZeroGivesTheVendor) {
    uint32_t regs[4];
    do_cpuid(0, regs);
    // The thirteenth byte stays zero and ends the string.
    char vendor[13] = {};
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    EXPECT_EQ(std::string(vendor), firstCpuInfoBlock()["vendor_id"]);
    // EAX of leaf 0 is the highest basic leaf; the signature and features need at least leaf 1.
    EXPECT_GE(regs[0], 1u);
}

TEST(CpuId, IntelNames) {
    // With brand id 0 the name comes from family and model, otherwise from the brand id: 0x106A0
    // is a Nehalem with id 0 and a Pentium M with id 22. A few ids also look at the signature, so
    // id 3 means Celeron for 0x6B1 but Pentium III Xeon for 0x6B4, and id 14 differs between 0xF13
    // and 0xF12.
    const struct {
        uint32_t sig;
        int brandId;
        const char* name;
    } cases[] = {
        {signature(6, 0xA, 0, 1), 0, "Intel Nehalem"},
        {signature(6, 0xA, 0, 1), 22, "Intel Pentium M"},
        {signature(6, 0xF, 2, 0xC), 0, "Unknown Intel P6 Family"},
        {signature(6, 0x1), 0, "Intel Pentium Pro"},
        {signature(6, 0x5), 0, "Intel Celeron"},
        {signature(6, 0xE), 0, "Intel Core"},
        {signature(6, 0xC, 0, 3), 0, "Intel Haswell"},
        {signature(4, 0), 0, "Intel 486"},
        {signature(5, 2), 0, "Intel Pentium"},
        {signature(7, 0), 0, "Intel Itanium"},
        {signature(15, 2), 0, "Intel Pentium 4"},
        {signature(15, 0, 0, 0, 1), 0, "Intel Itanium 2"},
        {signature(15, 0, 0, 0, 2), 0, "Unknown Intel Family"},
        {signature(3, 0), 0, "Unknown Intel Family"},
        {signature(6, 0xB), 1, "Intel Celeron"},
        {signature(6, 0xB), 4, "Pentium III"},
        {0x6B1, 3, "Intel Celeron"},
        {0x6B4, 3, "Intel Pentium III Xeon"},
        {signature(6, 0xB), 5, "Mobile Intel Pentium III-M"},
        {signature(6, 0xB), 23, "Mobile Intel Celeron"},
        {signature(15, 1), 9, "Intel Pentium 4"},
        {signature(15, 1), 11, "Intel Xeon"},
        {signature(15, 1), 12, "Intel Xeon MP"},
        {0xF13, 14, "Intel Xeon"},
        {0xF12, 14, "Mobile Intel Pentium 4"},
        {signature(15, 2), 21, "Mobile Intel"},
        {signature(6, 9), 18, "Intel Celeron M"},
        {signature(6, 9), 16, "Unknown Intel"},
        {signature(6, 9), 24, "Unknown Intel"},
    };
    for (const auto& c : cases) {
        const cpuid_info info = Leaves("GenuineIntel", c.sig, static_cast<uint32_t>(c.brandId)).decode();
        EXPECT_STREQ(info.name, c.name) << std::hex << c.sig << " brand " << std::dec << c.brandId;
        EXPECT_EQ(info.signature, c.sig);
        EXPECT_EQ(info.brand_id, c.brandId);
    }
}

TEST(CpuId, SignatureFields) {
    // Family 6 adds the extended model; family 5 keeps its base model.
    cpuid_info six = Leaves("GenuineIntel", 0x000306C3u | (2u << 12), 0x00010800u).decode();
    EXPECT_EQ(six.family, 6);
    EXPECT_EQ(six.model, 0x3C);
    EXPECT_EQ(six.ext_model, 3);
    EXPECT_EQ(six.stepping, 3);
    EXPECT_EQ(six.type, 2);
    EXPECT_EQ(six.brand_id, 0);
    EXPECT_EQ(six.features, 0x178bfbffu);
    // The extended model 3 is reported but not added, so the name is still chosen by model 8.
    cpuid_info five = Leaves("AuthenticAMD", signature(5, 8, 1, 3)).decode();
    EXPECT_EQ(five.model, 8);
    EXPECT_EQ(five.ext_model, 3);
    EXPECT_STREQ(five.name, "AMD-K6-2");
    cpuid_info amd = Leaves("AuthenticAMD", signature(15, 1, 0, 0, 0x0B)).decode();
    EXPECT_EQ(amd.ext_family, 0x0B);
    EXPECT_STREQ(amd.name, "Unknown AMD");
}

TEST(CpuId, AmdAndNscNames) {
    // Within family 15 the extended family decides first: with the model held at 2, an extension
    // of 1 means 15 + 1 = 0x10 and 6 means 0x15, while 7 has no name. With extension 0 the model
    // decides, and an extended model of 1 already leads to the unknown name.
    const struct {
        const char* vendor;
        uint32_t sig;
        const char* name;
    } cases[] = {
        {"AuthenticAMD", signature(4, 3), "Am486"},
        {"AuthenticAMD", signature(4, 0xF), "Am5x86"},
        {"AuthenticAMD", signature(4, 2), "Unknown AMD"},
        {"AuthenticAMD", signature(5, 1), "AMD-K5"},
        {"AuthenticAMD", signature(5, 7), "AMD-K6"},
        {"AuthenticAMD", signature(5, 9), "AMD-K6-III"},
        {"AuthenticAMD", signature(6, 4), "AMD Athlon"},
        {"AuthenticAMD", signature(6, 7), "AMD Duron"},
        {"AuthenticAMD", signature(6, 5), "Unknown AMD Athlon"},
        {"AuthenticAMD", signature(15, 0xC), "AMD Athlon 64"},
        {"AuthenticAMD", signature(15, 5), "AMD Opteron"},
        {"AuthenticAMD", signature(15, 1), "Unknown AMD-64"},
        {"AuthenticAMD", signature(15, 4, 0, 1), "Unknown AMD-64"},
        {"AuthenticAMD", signature(15, 2, 0, 0, 1), "AMD Family 10h"},
        {"AuthenticAMD", signature(15, 2, 0, 0, 2), "AMD Family 11h"},
        {"AuthenticAMD", signature(15, 2, 0, 0, 3), "AMD Family 12h (LLano)"},
        {"AuthenticAMD", signature(15, 2, 0, 0, 5), "AMD Family 14h (Bobcat)"},
        {"AuthenticAMD", signature(15, 2, 0, 0, 6), "AMD Family 15h (Bulldozer)"},
        {"AuthenticAMD", signature(15, 2, 0, 0, 7), "Unknown AMD"},
        {"AuthenticAMD", signature(3, 2), "Unknown AMD"},
        {"Geode by NSC", signature(5, 4), "AMD Geode GX1"},
        {"Geode by NSC", signature(5, 5), "AMD Geode GX"},
        {"Geode by NSC", signature(5, 6), "Unknown National Semiconductor"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Leaves(c.vendor, c.sig).decode().name, c.name) << c.vendor << " " << std::hex << c.sig;
}

// For a vendor the decoder does not know, only the vendor text and the name "Unknown" are filled
// in. The inputs carry a family, a brand id and a brand on purpose, so the zeros below show that
// they were ignored. "GenuineIntez" differs from Intel's text in its last letter alone, so all
// twelve count.
TEST(CpuId, OtherVendorsDecodeNothing) {
    for (const char* vendor : {"bhyve bhyve ", "CentaurHauls", "GenuineIntez", ""}) {
        const cpuid_info info = Leaves(vendor, signature(6, 0xF, 1, 2), 7, "Some Brand").decode();
        EXPECT_STREQ(info.name, "Unknown") << vendor;
        EXPECT_EQ(std::string(info.vendor), std::string(vendor).substr(0, 12));
        EXPECT_EQ(info.brand[0], '\0');
        EXPECT_EQ(info.family, 0);
        EXPECT_EQ(info.model, 0);
        EXPECT_EQ(info.stepping, 0);
        EXPECT_EQ(info.features, 0u);
        EXPECT_EQ(info.signature, 0u);
        EXPECT_EQ(info.brand_id, 0);
    }
}

TEST(CpuId, BrandText) {
    const std::string full = "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz";
    EXPECT_EQ(std::string(Leaves("GenuineIntel", signature(6, 0xC, 3, 3), 0, full.c_str()).decode().brand), full);
    // Leading blanks, with which some processors pad the text, are dropped.
    EXPECT_EQ(std::string(Leaves("GenuineIntel", signature(6, 0xC), 0, ("      " + full).c_str()).decode().brand),
              full);
    // The brand text takes the leaves up to 0x80000004. A processor that stops at 0x80000003
    // cannot supply all of it, so the result is empty although the bytes are there.
    EXPECT_EQ(std::string(Leaves("GenuineIntel", signature(6, 0xC), 0, full.c_str(), 0x80000003u).decode().brand), "");
    // This exact text stands for no brand and is turned into an empty one; with one more letter,
    // as in the next check, it is kept.
    EXPECT_EQ(std::string(Leaves("AuthenticAMD", signature(6, 2), 0, "Unknown CPU Typ").decode().brand), "");
    EXPECT_EQ(std::string(Leaves("AuthenticAMD", signature(6, 2), 0, "Unknown CPU Type").decode().brand),
              "Unknown CPU Type");
    // 48 characters without a NUL keep the first 47.
    const std::string long48(48, 'x');
    EXPECT_EQ(std::string(Leaves("AuthenticAMD", signature(6, 2), 0, long48.c_str()).decode().brand),
              std::string(47, 'x'));
}

TEST(CpuId, FeatureNames) {
    char buffer[256];
    // Bits 0 and 4 are set. The names follow bit order with one blank between them and none at the
    // end.
    EXPECT_STREQ(cpuid_get_feature_names(0x11, buffer, sizeof buffer), "FPU TSC");
    EXPECT_STREQ(cpuid_get_feature_names(0x10, buffer, sizeof buffer), "TSC");
    EXPECT_STREQ(cpuid_get_feature_names(0, buffer, sizeof buffer), "");
    // Bits 10 and 20 have no name and leave no gap either.
    EXPECT_STREQ(cpuid_get_feature_names((1u << 10) | (1u << 20), buffer, sizeof buffer), "");
    EXPECT_STREQ(cpuid_get_feature_names(0xFFFFFFFFu, buffer, sizeof buffer),
                 "FPU VME DE PSE TSC MSR PAE MCE CX8 APIC SEP MTRR PGE MCA CMOV PAT PSE36 PSN CLFSH "
                 "DS ACPI MMX FXSR SSE SSE2 SS HTT TM IA64 PBE");
    char small[6];
    // The filler would show up in the comparison if the terminating NUL were missing.
    std::memset(small, '#', sizeof small);
    // The full list would begin "FPU VME DE"; six bytes hold five characters and the NUL, so it is
    // cut in the middle of a name.
    EXPECT_STREQ(cpuid_get_feature_names(0x1F, small, sizeof small), "FPU V");
    // One byte has room for the NUL alone.
    char one[1] = {'#'};
    EXPECT_STREQ(cpuid_get_feature_names(0x1F, one, 1), "");
}
