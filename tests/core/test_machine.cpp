// Local machine queries against the running system: architecture, kernel,
// boot time, processors, memory, the hardware description, virtual-machine
// detection, versions and the nanosecond clock.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Capabilities.h"
#include "Commands.h"
#include "CpuInfo.h"
#include "Files.h"
#include "MachineQuery.h"
#include "QLCore/QLCpuId.h"
#include "QLCore/QLHardwareInfo.h"
#include "QLCore/QLMachineInfo.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;
using qltest::cpuInfoValues;

namespace {

// Helper program for the cases that need a fresh process, a changed environment or a replaced
// system file.
const std::string& kQuery = qltest::machineQuery();

// Returns the rest of the first line that starts with the key and one space, or an empty string if
// there is none. Including the space stops a key from matching a longer one: cpu does not match a
// line for cpu0. From "btime 60" the key btime yields "60".
std::string procStatValue(const std::string& key) {
    for (const std::string& line : qltest::lines(qltest::readFile("/proc/stat")))
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    return "";
}

// The key includes its colon. std::stoull skips the blanks before the number and stops at the
// unit, so "MemTotal:       16384 kB" gives 16384 * 1024 = 16777216 bytes. A missing key gives 0.
uint64_t memInfoBytes(const std::string& key) {
    for (const std::string& line : qltest::lines(qltest::readFile("/proc/meminfo")))
        if (line.compare(0, key.size(), key) == 0) return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

// Asks the processor directly, so the expected detection result does not depend on the library's
// answer. The result is empty when no hypervisor announces itself.
std::string hypervisorSignature() {
    uint32_t regs[4];
    do_cpuid(1, regs);
    // Bit 31 of ECX in CPUID leaf 1 is the hypervisor-present bit. The leaf read next has a
    // defined meaning only when this bit is set.
    if ((regs[2] >> 31) == 0) return "";
    do_cpuid(0x40000000u, regs);
    // The signature is twelve bytes, held in EBX, ECX and EDX in that order. The thirteenth byte
    // stays zero and ends the string; a signature padded with zero bytes, such as KVM's, comes
    // back shortened to its visible characters.
    char s[13] = {};
    std::memcpy(s, &regs[1], 4);
    std::memcpy(s + 4, &regs[2], 4);
    std::memcpy(s + 8, &regs[3], 4);
    return s;
}

}  // namespace

TEST(LocalMachine, ArchitectureKernelAndOperatingSystem) {
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(LocalMachineArchitecture(),
              std::string(names.machine) == "x86_64" ? QLArchitectureX86_64 : QLArchitectureI386);
    EXPECT_EQ(ArchitectureToString(LocalMachineArchitecture()) + "\n", qltest::runCommand({"uname", "-m"}).out);
    EXPECT_EQ(LocalMachineKernelVersion() + "\n", qltest::runCommand({"uname", "-r"}).out);
    // Equal addresses show that the function returns a reference to one stored string, not a new
    // one for each call.
    EXPECT_EQ(&LocalMachineKernelVersion(), &LocalMachineKernelVersion());
    EXPECT_EQ(LocalMachineOperatingSystem(), QLOperatingSystemLinux);
}

TEST(LocalMachine, BootTimeIsBtimeOfProcStat) {
    const uint64_t btime = std::stoull(procStatValue("btime"));
    EXPECT_EQ(LocalMachineBootTime(),
              boost::posix_time::from_time_t(0) + boost::posix_time::seconds(static_cast<long>(btime)));
}

TEST(LocalMachine, BootTimeFromOtherStatFiles) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    qltest::TempDir dir;
    // The first file gives 60 seconds after the epoch, which is 00:01:00. A value with trailing
    // characters is refused as a whole and not read as 60. A key that merely ends in btime does
    // not count, which leaves the time unset.
    const struct {
        const char* content;
        const char* expected;
    } cases[] = {
        {"cpu 1 2 3 4\nbtime 60\nprocesses 5\n", "1970-Jan-01 00:01:00\n"},
        {"cpu 1 2 3 4\nbtime 60x\n", "exception Caught bad_lexical_cast.\n"},
        {"cpu 1 2 3 4\nxbtime 60\n", "not-a-date-time\n"},
    };
    for (const auto& c : cases) {
        qltest::writeFile(dir.path() + "/stat", c.content);
        // The bind mount covers /proc/stat only inside the child's mount namespace, so the running
        // system keeps its real file.
        const auto r = qltest::machineQueryInNamespace("mount --bind " + dir.path() + "/stat /proc/stat", "boot-time");
        EXPECT_EQ(r.out, c.expected) << c.content << r.err;
    }
}

TEST(LocalMachine, ProcessorsAndMemoryAgreeWithProc) {
    const auto names = cpuInfoValues("model name");
    const auto mhz = cpuInfoValues("cpu MHz");
    EXPECT_EQ(LocalMachineProcessorCount(), cpuInfoValues("processor").size());
    EXPECT_EQ(LocalMachineProcessorCount(), static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_EQ(LocalMachineMemory(), memInfoBytes("MemTotal:"));
    const auto machine = QLMachineInfo::currentMachineInfo();
    EXPECT_EQ(machine->swapSize(), memInfoBytes("SwapTotal:"));
    EXPECT_EQ(machine->pageSize(), static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
    // This compares the pointers: the hardware description must refer to the very object that
    // currentMachineInfo returns.
    EXPECT_EQ(QLHardwareInfo::currentHardwareInfo()->machineInfo(), machine);
    // Without frequency scaling, the frequency is processor 0's "cpu MHz".
    if (qltest::readFile("/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq").empty()) {
        // The frequency is compared with a value read from /proc at another moment, so the check
        // makes sense only where the reported megahertz do not drift between two readings.
        QLTEST_SKIP_IF(qltest::missingSteadyCpuMegahertz());
        // The file gives megahertz with decimals and the library gives hertz: 2400.000 becomes
        // 2400000000.
        EXPECT_EQ(LocalMachineProcessorFrequency(), static_cast<uint64_t>(std::stod(mhz.front()) * 1000000.0));
        EXPECT_EQ(LocalMachineCurrentProcessorFrequency(), LocalMachineProcessorFrequency());
    }
}

TEST(LocalMachine, HardwareDescriptionFollowsProcCpuinfo) {
    const auto hardware = QLHardwareInfo::currentHardwareInfo();
    // A second call must return the same description object, so the tests and the library's users
    // share one instance.
    ASSERT_EQ(hardware, QLHardwareInfo::currentHardwareInfo());
    const auto names = cpuInfoValues("model name");
    const auto families = cpuInfoValues("cpu family");
    const auto models = cpuInfoValues("model");
    const auto steppings = cpuInfoValues("stepping");
    const auto vendors = cpuInfoValues("vendor_id");
    ASSERT_EQ(hardware->processors().size(), names.size());
    ASSERT_EQ(hardware->processorCount(), names.size());
    // Index i selects the same processor in every list, which relies on /proc/cpuinfo giving each
    // of these keys once per processor.
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& p = hardware->processors()[i];
        std::string expected = names[i];
        // Each mark is erased until none is left, since a name can hold it more than once. Every
        // pass shortens the string, so the inner loop ends.
        for (const std::string mark : {"(R)", "(TM)"})
            for (auto at = expected.find(mark); at != std::string::npos; at = expected.find(mark))
                expected.erase(at, mark.size());
        EXPECT_EQ(p->name(), expected);
        EXPECT_EQ(p->version(), "family " + families[i] + ", model " + models[i] + ", stepping " + steppings[i]);
        EXPECT_EQ(p->type(), QLHardwareInfo::currentProcessorType());
        // The property keeps the name as the file has it, marks included; only name() is cleaned
        // up.
        EXPECT_EQ(p->properties().stringForKey("model name"), names[i]);
        EXPECT_EQ(p->properties().stringForKey("vendor_id"), vendors[i]);
        EXPECT_FALSE(p->properties().hasValueForKey("processor"));
    }
}

TEST(LocalMachine, ProcessorTypeFromCpuidWithOneTimeWarnings) {
    cpuid_info info;
    // Zeroing the structure first gives every field a defined value before cpuid_get_info fills it
    // in.
    std::memset(&info, 0, sizeof info);
    cpuid_get_info(&info);
    // A new process is used because the warnings appear once per process, and an earlier test may
    // already have caused them here.
    const auto r = qltest::runCommand({kQuery, "processor-type-twice"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QLProcessor expected = ProcessorFromX86CpuId(info.vendor, info.ext_family, info.family, info.model);
    EXPECT_EQ(r.out, std::to_string(expected) + " " + std::to_string(expected) + "\n");
    // Type 0 stands for an unrecognised processor. The helper asks twice, yet each warning must
    // appear once; on a recognised processor neither may appear.
    const size_t warnings = expected == 0 ? 1 : 0;
    EXPECT_EQ(qltest::countOccurrences(r.err, "Unrecognized x86 processor"), warnings) << r.err;
    EXPECT_EQ(qltest::countOccurrences(r.err,
                                       "Unrecognized processor - please email contents of "
                                       "/proc/cpuinfo to "),
              warnings)
        << r.err;
    EXPECT_EQ(LocalMachineProcessorType(), expected);
}

TEST(LocalMachine, HardwareDescriptionParsingRules) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    qltest::TempDir dir;
    // The text probes where one processor ends and the next begins. A line before the first
    // processor line is dropped. A blank line does not close the record at once: the flags line
    // after it still joins the old record, and the next processor line starts a new one. Without a
    // blank line in between, "processor : 7" is just a property of processor 1. The last line has
    // no newline and is ignored.
    const std::string cpuinfo =
        "stray\t: dropped\n"
        "processor\t: 0\n"
        "vendor_id\t: GenuineIntel\n"
        "model\t\t: 15\n"
        "cpu family\t: 6\n"
        "model name\t: Intel(R) Core(TM)2 CPU(R)x\n"
        "model name\t: later(TM) wins\n"
        "cpu MHz\t\t: 2400.000\n"
        "\n"
        "flags\t\t: fpu vme\n"
        "processor\t: 1\n"
        "family\t: 15\n"
        "stepping\t: 11\n"
        "processor\t: 7\n"
        "cpu MHz\t\t: 1000.5\n"
        "\n"
        "flags\t\t: late\n"
        "processor\t: 2\n"
        "cpu MHz\t\t: 3000\n"
        "model name\t: unterminated";
    qltest::writeFile(dir.path() + "/cpuinfo", cpuinfo);
    const std::string bind = "mount --bind " + dir.path() + "/cpuinfo /proc/cpuinfo";
    auto r = qltest::machineQueryInNamespace(bind, "hardware");
    ASSERT_EQ(r.status, 0) << r.err;
    // The type can be taken from this process because it comes from CPUID, which the replaced
    // cpuinfo file does not affect.
    const std::string type = ProcessorToString(QLHardwareInfo::currentProcessorType());
    // For a repeated key the name shows the last value and the property keeps the first: "later
    // wins" beside "Intel(R) Core(TM)2 CPU(R)x". The version is put together in file order, so
    // model before cpu family gives ", model 15family 6", while family before stepping gives
    // "family 15, stepping 11".
    EXPECT_EQ(r.out,
              "count 3\n"
              "cpu [later wins] [, model 15family 6] 2400000000 " +
                  type +
                  "\n"
                  "  cpu MHz=2400.000\n  cpu family=6\n  flags=fpu vme\n"
                  "  model=15\n  model name=Intel(R) Core(TM)2 CPU(R)x\n  vendor_id=GenuineIntel\n"
                  "cpu [] [family 15, stepping 11] 1000500000 " +
                  type +
                  "\n"
                  "  cpu MHz=1000.5\n  family=15\n  flags=late\n  processor=7\n  stepping=11\n"
                  "cpu [] [] 3000000000 " +
                  type +
                  "\n"
                  "  cpu MHz=3000\n")
        << r.err;

    // A maximum scaling frequency applies to every processor.
    const std::string cpu0 = dir.path() + "/cpu0";
    // The kernel states this file in kilohertz, so 1700000 must come out as 1700000000 hertz. The
    // whole cpu0 directory is replaced, which lets the later runs change the file through its
    // temporary path.
    const std::string sysfs = "mkdir -p " + cpu0 + "/cpufreq && echo 1700000 > " + cpu0 +
                              "/cpufreq/scaling_max_freq && mount --bind " + cpu0 + " /sys/devices/system/cpu/cpu0";
    r = qltest::machineQueryInNamespace(bind + " && " + sysfs, "hardware");
    EXPECT_EQ(qltest::countOccurrences(r.out, "] 1700000000 "), 3u) << r.out << r.err;
    // A file that holds no number counts as 0, without a warning.
    r = qltest::machineQueryInNamespace(bind + " && " + sysfs + " && echo none > " + cpu0 + "/cpufreq/scaling_max_freq",
                                        "hardware");
    // With a maximum of 0 the frequency falls back to the cpu MHz line, here 2400.000.
    EXPECT_NE(r.out.find("] 2400000000 "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("max frequency"), std::string::npos) << r.err;
    // A file that exists but cannot be read warns and counts as 0.
    r = qltest::machineQueryInNamespace(bind + " && " + sysfs + " && chmod 0 " + cpu0 + "/cpufreq/scaling_max_freq",
                                        "hardware", "setpriv --reuid=65534 --regid=65534 --clear-groups");
    // The helper runs as user 65534 for this case, because root may read a file whatever its mode,
    // and chmod 0 would then have no effect.
    EXPECT_NE(r.out.find("] 2400000000 "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("WARNING: failed to read CPU max frequency from "
                         "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq  [Linux/QLHardwareInfoLinux:"),
              std::string::npos)
        << r.err;
}

TEST(LocalMachine, UnreadableCpuinfoGivesNoProcessors) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    qltest::TempDir dir;
    qltest::writeFile(dir.path() + "/cpuinfo", "processor : 0\n\n");
    ::chmod((dir.path() + "/cpuinfo").c_str(), 0);
    // Root would pass the mode 0 check, so the helper gives up its identity before it opens the
    // file.
    const auto r = qltest::machineQueryInNamespace("mount --bind " + dir.path() + "/cpuinfo /proc/cpuinfo", "hardware",
                                                   "setpriv --reuid=65534 --regid=65534 --clear-groups");
    // A failed open yields an empty processor list and an error entry; the helper still prints its
    // count.
    EXPECT_EQ(r.out, "count 0\n") << r.err;
    EXPECT_NE(r.err.find("ERROR: failed to open /proc/cpuinfo for reading"), std::string::npos) << r.err;
}

TEST(LocalMachine, VirtualMachineDetection) {
    const std::string signature = hypervisorSignature();
    // An empty signature counts as known because without a hypervisor there is nothing to report.
    // Any signature outside this list must bring up the request to mail it, once, although the
    // helper prints its answer twice.
    const bool known = signature.empty() || signature.find("VMwareVMware") != std::string::npos ||
                       signature.find("XenVMMXenVMM") != std::string::npos ||
                       signature.find("Microsoft Hv") != std::string::npos ||
                       signature.find("KVMKVMKVM") != std::string::npos;
    const bool hypervisor = !signature.empty();
    if (!hypervisor && access("/usr/bin/VBoxControl", F_OK) == 0)
        GTEST_SKIP() << "a guest tool is installed on real hardware";
    // The variable is removed so that real detection runs; a value inherited from the shell would
    // replace it.
    auto r = qltest::runCommand({kQuery, "isvm"}, {{"QL_SET_VM_DETECT", std::nullopt}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, hypervisor ? "1\n1\n" : "0\n0\n");
    EXPECT_EQ(qltest::countOccurrences(r.err, "unknown virtual machine detected: " + signature +
                                                  "\n"
                                                  "Please mail this signature"),
              known ? 0u : 1u)
        << r.err;

    // Only the exact texts true and 1 give 0 here; every other value listed gives 1, including
    // TRUE and "1 " with its trailing blank. The expected results hold on any machine, since a set
    // variable takes the place of detection.
    const struct {
        const char* value;
        const char* expected;
    } settings[] = {{"true", "0\n0\n"}, {"1", "0\n0\n"}, {"false", "1\n1\n"}, {"yes", "1\n1\n"},
                    {"0", "1\n1\n"},    {"", "1\n1\n"},  {"TRUE", "1\n1\n"},  {"1 ", "1\n1\n"}};
    for (const auto& s : settings) {
        r = qltest::runCommand({kQuery, "isvm"}, {{"QL_SET_VM_DETECT", std::string(s.value)}});
        EXPECT_EQ(r.out, s.expected) << "QL_SET_VM_DETECT=" << s.value;
        EXPECT_EQ(r.err.find("virtual machine"), std::string::npos) << r.err;
    }
}

TEST(LocalMachine, VersionStrings) {
    // Each part between dots contributes the number it starts with, and 0 if it starts with none:
    // "10rc1.2" gives 10, 2, 0 and "v3.1" gives 0, 1, 0. Blanks around a part are accepted.
    const struct {
        const char* text;
        int major, minor, patch;
    } parses[] = {{"2.6.32-5-amd64", 2, 6, 32},    {"3.0", 3, 0, 0},      {"v3.1", 0, 1, 0},    {"", 0, 0, 0},
                  {"6.18.44-fc-v1478", 6, 18, 44}, {"  4 . 5 ", 4, 5, 0}, {"10rc1.2", 10, 2, 0}};
    for (const auto& p : parses) {
        // Starting from -1 shows whether the parser writes all three places, since missing parts
        // must become 0. The order is reversed: patch at index 0, minor at 1, major at 2.
        int out[3] = {-1, -1, -1};
        ParseVersionString(p.text, out);
        EXPECT_EQ(out[2], p.major) << p.text;
        EXPECT_EQ(out[1], p.minor) << p.text;
        EXPECT_EQ(out[0], p.patch) << p.text;
    }
    // Parts are compared as numbers, so 3.2.0 is below 3.10.0 although it sorts later as text.
    // What follows the patch number is ignored, which makes 2.6.32-5 equal to 2.6.32.
    const struct {
        const char* a;
        const char* b;
        int expected;
    } compares[] = {{"3.2.0", "3.10.0", -1}, {"2.6.38", "2.6.38", 0}, {"2.6.39", "2.6.38", 1},
                    {"3.0", "2.6.38", 1},    {"2.7.1", "2.6.38", 1},  {"2.6.32-5", "2.6.32", 0},
                    {"abc", "0.0.0", 0},     {"2.6.37", "2.6.38", -1}};
    for (const auto& c : compares) EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(LocalMachine, TimeNanosFollowsTheWallClockAndNeverDecreases) {
    const auto before = boost::posix_time::microsec_clock::universal_time();
    const uint64_t first = TimeNanos();
    const auto after = boost::posix_time::microsec_clock::universal_time();
    const auto epoch = boost::posix_time::from_time_t(0);
    // The clocks read here have microsecond precision; allow a millisecond.
    EXPECT_GE(first + 1000000, static_cast<uint64_t>((before - epoch).total_nanoseconds()));
    // The margin is added to the larger side in both comparisons, so the unsigned values are never
    // subtracted and cannot wrap.
    EXPECT_LE(first, static_cast<uint64_t>((after - epoch).total_nanoseconds()) + 1000000);
    uint64_t last = first;
    for (int i = 0; i < 100000; ++i) {
        const uint64_t now = TimeNanos();
        ASSERT_GE(now, last);
        last = now;
    }
    // Without this check a clock that stood still would pass the loop above.
    EXPECT_GT(last, first);
}

TEST(SystemInfo, UserHzAndMemInfo) {
    EXPECT_EQ(QLSystemInfoLinux::userHz(), static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
    QLSystemInfoLinux reader;
    // A new reader that is asked not to refresh returns its record still at zero; passing true
    // makes it read the file.
    EXPECT_EQ(reader.procMemInfoValues(false).memTotal, 0u);
    const auto& values = reader.procMemInfoValues(true);
    EXPECT_EQ(values.memTotal, memInfoBytes("MemTotal:"));
    EXPECT_EQ(values.swapTotal, memInfoBytes("SwapTotal:"));
    EXPECT_GT(values.memFree, 0u);
    EXPECT_LE(values.memFree, values.memTotal);
}

TEST(SystemInfo, MemInfoLines) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    qltest::TempDir dir;
    // 16384 kB becomes 16777216 bytes. The SwapTotal line has no number and must give 0 without
    // spoiling the rest, as must the lines that lack a unit.
    qltest::writeFile(dir.path() + "/meminfo",
                      "MemTotal:       16384 kB\nSwapTotal:\nMemFree: 7\nHugePages_Total: 3\n");
    // The machine description takes its sizes from the record.
    const auto r2 =
        qltest::machineQueryInNamespace("mount --bind " + dir.path() + "/meminfo /proc/meminfo", "machine-memory");
    EXPECT_EQ(r2.out, "memory 16777216 swap 0\n") << r2.err;
}
