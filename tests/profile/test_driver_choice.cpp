// Driver discovery and choice, the own sampling driver and the oprofile
// driver's process-wide object, each case in a fresh probe process inside a
// private mount namespace: /dev is a tmpfs (null, zero and urandom bound
// back) where the stand-in init scripts put the control directories of the
// stand-in kernel drivers, /usr/sbin an overlay with a stand-in modprobe,
// /opt a tmpfs holding the install's init.d and share/events. Choosing perf
// mounts debugfs, which stays in the namespace. strace shows every program
// the probe runs, between markers the probe leaves as failed access calls.
#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLProcessor.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLProfileDriver.h"
#include "QLProfile/QLProfileDriverLinuxQLProfile.h"
#include "QLTestSupport.h"
#include "OprofileEventFiles.h"
#include "StandInDriver.h"

using namespace Quellora;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Copies as std::string, so the tests can join the ids with + into probe arguments and expected
// output lines.
const std::string PerfId = QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_PERF;
const std::string OwnId = QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE;
const std::string OprofileId = QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_OPROFILE;
const std::string UnknownId = QLProfileDriver::QL_PROFILE_DRIVER_ID_UNKNOWN;
// Goes into ASAN_OPTIONS for the probe. LeakSanitizer needs ptrace and cannot work in a process
// strace is already tracing, so a sanitizer build would fail at exit without this.
const char* const NoLeakCheck = "detect_leaks=0";
// The double slash belongs to the value: it is matched as text against the paths in the driver's
// debug lines, so tidying it to one slash would make those searches fail.
const std::string ShareEvents = "/opt/quellora/share//events/";

// What one probe run leaves behind. The two helpers read the probe's standard output and strace's
// file; stderr and the record are compared directly by the tests.
struct Outcome {
    qltest::CommandResult run;
    std::string record;  // what the stand-ins recorded, one run a line
    std::string trace;   // strace's lines
    // The probe's output line starting with the word, without it.
    std::string line(const std::string& word) const {
        // The space after the word keeps a longer word with the same start from matching. The
        // first matching line wins, so a test that repeats a command such as set or config has to
        // search run.out itself.
        for (const std::string& l : qltest::lines(run.out))
            if (l.rfind(word + " ", 0) == 0) return l.substr(word.size() + 1);
        // A missing line becomes readable text instead of an error, so an equality check fails and
        // prints which word the probe did not report.
        return "<no " + word + " line>";
    }
    // The programs started between two markers of the probe.
    std::vector<std::string> programsBetween(const std::string& from, const std::string& to) const {
        // Walks the trace in order with a flag that the markers switch on and off, and collects
        // the argument list of each execve seen while it is on.
        std::vector<std::string> programs;
        bool inside = false;
        // Group 1 is the path and group 2 the inside of the argv brackets, quotes included:
        // execve("/bin/rm", ["rm", "-rf"], ...) yields "rm", "-rf" with its quotes. Expected
        // values have to be written in that form.
        const std::regex started("execve\\(\"([^\"]*)\", \\[([^\\]]*)\\]");
        for (const std::string& l : qltest::lines(trace)) {
            if (contains(l, "/ql-mark/" + from)) inside = true;
            if (contains(l, "/ql-mark/" + to)) inside = false;
            std::smatch m;
            // A search along PATH shows up as several execve calls, of which those ending in
            // ENOENT started nothing; they are left out.
            if (inside && std::regex_search(l, m, started) && !contains(l, "ENOENT")) programs.push_back(m[2]);
        }
        return programs;
    }
};

class DriverChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLTEST_SKIP_IF(qltest::missingMountNamespaces());
        QLTEST_SKIP_IF(qltest::missingTool("strace", "strace"));
        ASSERT_TRUE(standin::makeControlDirectory(dir_.file("qlprofile-tree"), standin::Layout::Own));
        ASSERT_TRUE(standin::makeControlDirectory(dir_.file("oprofile-tree"), standin::Layout::Oprofile));
        // sbin becomes the upper-priority layer over /usr/sbin, and olddev is the mount point that
        // keeps the real /dev reachable once a tmpfs covers it.
        ASSERT_EQ(::mkdir(dir_.file("sbin").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir_.file("olddev").c_str(), 0755), 0);
        const std::string record = dir_.file("record");
        // Logs its arguments as one line, such as "modprobe -n -q qlprofile", and succeeds unless
        // a file no-module exists in the test's directory. The tests compare these lines exactly,
        // so the echo format is part of their expectations.
        ASSERT_TRUE(qltest::writeFile(dir_.file("sbin/modprobe"),
                                      "#!/bin/sh\necho \"modprobe $*\" >> " + record + "\n[ -e " +
                                          dir_.file("no-" + std::string("module")) + " ] && exit 1\nexit 0\n"));
        ASSERT_EQ(::chmod(dir_.file("sbin/modprobe").c_str(), 0755), 0);
        // start copies the stand-in's control directory into /dev; oprofile
        // comes up in timer mode when asked for it, or always when told so.
        for (const std::string name : {"qlprofile", "oprofile"}) {
            // Runs after the copy in start, because it overwrites the cpu_type file the copy has
            // just created. When timer-only is absent the last test returns non-zero, but the
            // script has no set -e and goes on to exit 0.
            const std::string timer =
                name == "oprofile" ? "  case \"$*\" in *timer=1*) echo timer > /dev/oprofile/cpu_type;; esac\n  [ -e " +
                                         dir_.file("timer-only") + " ] && echo timer > /dev/oprofile/cpu_type\n"
                                   : "";
            // An init script whose state is the control directory itself: start creates it, stop
            // removes it, other commands exit 2. A second start without a stop would make cp put
            // the tree inside the existing directory, so the expected records pair them.
            ASSERT_TRUE(qltest::writeFile(dir_.file(name), "#!/bin/sh\necho \"" + name + " $*\" >> " + record +
                                                               "\ncase \"$1\" in\nstart)\n  cp -a " +
                                                               dir_.file(name + "-tree") + " /dev/" + name + "\n" +
                                                               timer + "  exit 0;;\nstop)\n  rm -rf /dev/" + name +
                                                               "\n  exit 0;;\nesac\nexit 2\n"));
            // The driver executes the script directly, as the trace shows, so it needs the execute
            // bit; the cp into init.d carries the mode over.
            ASSERT_EQ(::chmod(dir_.file(name).c_str(), 0755), 0);
        }
    }

    void mark(const std::string& name) { ASSERT_TRUE(qltest::writeFile(dir_.file(name), "")); }

    // Runs the probe with the arguments in a namespace; standIns puts the
    // stand-in drivers in place, `prepare` runs after that (as root).
    Outcome run(const std::string& arguments, bool standIns, const std::string& prepare = "",
                qltest::EnvChanges env = {}) {
        // With set -e a failed mount or copy ends the script before the probe starts, so the probe
        // never runs on a half-built tree. It is switched off again just before strace.
        std::string script = "set -e\n";
        if (standIns) {
            const std::string old = dir_.file("olddev");
            script += "mount --bind /dev " + old +
                      "\nmount -t tmpfs tmpfs /dev\nfor f in null zero urandom; do touch /dev/$f; mount --bind " + old +
                      "/$f /dev/$f; done\nln -s /proc/self/fd /dev/fd\nmount -t tmpfs tmpfs /opt\n"
                      "mkdir -p /opt/quellora/etc/init.d /opt/quellora/share/events\ncp " +
                      dir_.file("qlprofile") + " " + dir_.file("oprofile") +
                      " /opt/quellora/etc/init.d/\nmount -t overlay overlay -o lowerdir=" + dir_.file("sbin") +
                      ":/usr/sbin /usr/sbin\n";
        }
        // strace follows children with -f, since the init scripts run in them. -s 256 is needed
        // because strace cuts strings at 32 characters by default, and
        // "/opt/quellora/etc//init.d/qlprofile" has 35. Three access calls are traced because the
        // C library may use any of them for a marker.
        script += prepare + "\nset +e\nstrace -f -qq -s 256 -e trace=execve,access,faccessat,faccessat2 -o " +
                  dir_.file("strace") + " " + QL_DRIVER_CHOICE_PROBE_PATH + " " + arguments + "\n";
        // These entries are set after the caller's and replace any of the same name. The debug
        // switches matter because many tests look for the library's messages in stderr.
        env["QUELLORA_PATH"] = std::nullopt;
        env["QL_LOG_DEBUG"] = std::string("1");
        env["QL_PRINT_DEBUG"] = std::string("1");
        env["ASAN_OPTIONS"] = std::string(NoLeakCheck);
        Outcome outcome;
        ::unlink(dir_.file("record").c_str());
        outcome.run = qltest::runInMountNamespace(script, env);
        outcome.record = qltest::readFile(dir_.file("record"));
        outcome.trace = qltest::readFile(dir_.file("strace"));
        return outcome;
    }

    // One directory per test, as gtest builds a new fixture for each. It has to lie outside /dev
    // and /opt, which run covers with a tmpfs while the script still reads from it.
    qltest::TempDir dir_;
};

// What /proc/cpuinfo says of the machine.
bool cpuinfoHasHypervisorFlag() {
    // Looks at the first flags line alone. The added space lets " hypervisor " match when the flag
    // is the last word, and the leading space keeps it from matching the end of a longer flag.
    // Without a flags line, as on processors that name it differently, the answer is false.
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("flags", 0) == 0) return contains(line + " ", " hypervisor ");
    return false;
}

TEST_F(DriverChoiceTest, MachineAsItIsChoosesPerf) {
    QLTEST_SKIP_IF(qltest::missingTool("perf", "linux-perf"));
    const Outcome o = run("list default env", false);
    ASSERT_EQ(o.line("list"), PerfId) << o.run.out << o.run.err;
    EXPECT_EQ(o.line("default"), PerfId);
    EXPECT_TRUE(contains(o.run.err, "default profile driver type: perf")) << o.run.err;
    const std::string env = o.line("env");
    // The space directly after the equals sign means the list of errors is empty; an error name
    // would stand between them.
    EXPECT_TRUE(contains(env, "errors= ")) << env;
    struct utsname system;
    ASSERT_EQ(::uname(&system), 0);
    // Comparing two truth values checks both directions: the warning has to appear where the
    // condition holds and stay away where it does not.
    EXPECT_EQ(contains(env, "QLProfileDriverWarningVirtualMachine"), cpuinfoHasHypervisorFlag()) << env;
    EXPECT_EQ(contains(env, "QLProfileDriverWarningNoFramePointer"), std::string(system.machine) == "x86_64") << env;
    // This machine has far more than 230 MiB and a processor above 900 MHz
    // (or none the kernel reports).
    std::ifstream meminfo("/proc/meminfo");
    // The first line of /proc/meminfo reads like "MemTotal: 16384256 kB", so two extractions give
    // the key and the amount. The key is checked before the number is used.
    std::string key;
    uint64_t kib = 0;
    meminfo >> key >> kib;
    ASSERT_EQ(key, "MemTotal:");
    // The kernel reports kB, the limit is in bytes. 235929 kB are 241591296 bytes and expect the
    // warning; 235930 kB are 241592320 bytes and do not.
    EXPECT_EQ(contains(env, "QLProfileDriverWarningLowMemory"), kib * 1024 <= 241591909) << env;
    // Stays 0 when the kernel reports no frequency, and the check below then expects no warning.
    double mhz = 0;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("cpu MHz", 0) == 0) {
            // The first processor's value decides. For "cpu MHz : 800.000" the text after the
            // colon gives 800, so 800000000 Hz, below the limit, and the warning is expected.
            mhz = std::stod(line.substr(line.find(':') + 1));
            break;
        }
    // The limit lies half a hertz under 900 MHz, so a processor reported at exactly 900.000
    // expects no warning.
    EXPECT_EQ(contains(env, "QLProfileDriverWarningLowCPUFrequency"), mhz > 0 && mhz * 1e6 < 899999999.5) << env;
}

// Threads that make the process's first call at once wait for one probe
// and one choice and all see the same list.
TEST_F(DriverChoiceTest, ThreadsAskingFirstSeeOneProbe) {
    QLTEST_SKIP_IF(qltest::missingTool("perf", "linux-perf"));
    // Eight threads ask for the list, and default then asks for the choice they left behind.
    const Outcome o = run("threads 8 default", false);
    std::string expected;
    // Builds "[id] [id] ..." with a space before every entry but the first, matching how the probe
    // prints the eight lists.
    for (int i = 0; i < 8; ++i) expected += (i ? " [" : "[") + PerfId + "]";
    EXPECT_EQ(o.line("threads"), expected) << o.run.out << o.run.err;
    EXPECT_EQ(o.line("default"), PerfId);
    std::size_t choices = 0;
    // Advancing by one after a hit keeps find from returning the same position again. One message
    // in stderr means one automatic choice, however many threads asked.
    for (std::size_t at = 0; (at = o.run.err.find("default profile driver type: ", at)) != std::string::npos; ++at)
        ++choices;
    EXPECT_EQ(choices, 1u) << o.run.err;
}

// The automatic choice passes over a listed driver that does not load, or
// loads and cannot initialise (the own driver without an event list).
TEST_F(DriverChoiceTest, AutomaticChoiceGoesOnWhenALoadOrInitFails) {
    // Used by the load case alone, so that a missing event list cannot be the reason the own
    // driver is passed over there.
    const std::string events =
        "cp " + std::string(QL_EVENT_LISTS_DIR) + "/i386-perfmon.xml /opt/quellora/share/events/\n";
    const struct {
        const char* name;
        std::string prepare;
        std::string record;
    } cases[] = {
        {"load fails", events + "printf '#!/bin/sh\\nexit 1\\n' > /opt/quellora/etc/init.d/qlprofile\n",
         "modprobe -n -q qlprofile\nmodprobe -n -q oprofile\noprofile start\n"},
        {"init fails", "",
         "modprobe -n -q qlprofile\nmodprobe -n -q oprofile\nqlprofile start\nqlprofile stop\noprofile start\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run("list default", true, c.prepare, {{"QL_DISABLE_PERF_DRIVER", std::string("1")}});
        // The own driver is still listed in both cases. The record shows the modprobe queries for
        // both drivers ahead of any start, so a failing load or init affects the choice and not
        // the list.
        EXPECT_EQ(o.line("list"), OwnId + " " + OprofileId) << o.run.out << o.run.err;
        EXPECT_EQ(o.line("default"), OprofileId) << o.run.err;
        EXPECT_EQ(o.record, c.record);
    }
}

TEST_F(DriverChoiceTest, WithoutPerfThePlaceholderIsListed) {
    const Outcome o = run("list set - default lifecycle env", false, "", {{"QL_DISABLE_PERF_DRIVER", std::string("")}});
    EXPECT_EQ(o.line("list"), UnknownId) << o.run.out << o.run.err;
    // The probe prints the id it was given, the result and the default afterwards. Here the 0 is a
    // refused choice, and the placeholder is still the default.
    EXPECT_EQ(o.line("set"), "- 0 default " + UnknownId);
    EXPECT_EQ(o.line("lifecycle"), "0 0 0 0 0");
    EXPECT_TRUE(contains(o.run.err, "failed to set profile driver to '" + UnknownId + "'")) << o.run.err;
    // The placeholder never misses an event list.
    EXPECT_TRUE(contains(o.line("env"), "errors=QLProfileDriverErrorNoDriver ")) << o.line("env");
    EXPECT_FALSE(contains(o.line("env"), "NoEventList")) << o.line("env");
}

TEST_F(DriverChoiceTest, ListOrderAndSwitches) {
    QLTEST_SKIP_IF(qltest::missingTool("perf", "linux-perf"));
    // The marks enclose just the three set commands and the env between them, so the programs run
    // for the first listing and choice stay out of the comparison.
    const Outcome o = run("list default env mark switching set " + OwnId + " env set " + OwnId + " set " + OprofileId +
                              " mark done default",
                          true);
    ASSERT_EQ(o.line("list"), PerfId + " " + OwnId + " " + OprofileId) << o.run.out << o.run.err;
    EXPECT_EQ(o.line("default"), PerfId);
    // perf alone loaded: neither error.
    EXPECT_TRUE(contains(o.run.out, "env errors= ")) << o.run.out;
    // Searched in the whole output because line would return the first set line for both. The
    // event directory is empty here, yet the own driver is accepted: a choice by id does not pass
    // over a driver for lacking a list, as the automatic choice does.
    EXPECT_TRUE(contains(o.run.out, "set " + OwnId + " 1 default " + OwnId)) << o.run.out;
    EXPECT_TRUE(contains(o.run.out, "set " + OprofileId + " 1 default " + OprofileId)) << o.run.out;
    // The second choice of the own driver ran nothing: it was the default.
    EXPECT_EQ(o.record,
              "modprobe -n -q qlprofile\nmodprobe -n -q oprofile\nqlprofile start\nqlprofile stop\noprofile start\n");
    const std::vector<std::string> programs = o.programsBetween("switching", "done");
    // The arguments as strace quotes them, double slash included. Stopping the own driver before
    // starting oprofile keeps the two kernel drivers from being loaded together.
    const std::vector<std::string> expected = {"\"/opt/quellora/etc//init.d/qlprofile\", \"start\"",
                                               "\"/opt/quellora/etc//init.d/qlprofile\", \"stop\"",
                                               "\"/opt/quellora/etc//init.d/oprofile\", \"start\""};
    std::vector<std::string> scripts;
    for (const std::string& p : programs) {
        EXPECT_FALSE(contains(p, "perf")) << "perf ran while switching: " << p;
        // The scripts run cp and rm as children, and those appear in the trace too; the filter
        // keeps the script calls themselves.
        if (contains(p, "init.d")) scripts.push_back(p);
    }
    EXPECT_EQ(scripts, expected);
}

TEST_F(DriverChoiceTest, BothKernelDriversLoadedConflict) {
    // Both control directories are put in place before the probe starts, so the library finds two
    // loaded drivers it did not start itself. Perf is disabled to leave just these two.
    const Outcome o = run("kindenv oprofile", true,
                          "cp -a " + dir_.file("qlprofile-tree") + " /dev/qlprofile\ncp -a " +
                              dir_.file("oprofile-tree") + " /dev/oprofile\n",
                          {{"QL_DISABLE_PERF_DRIVER", std::string("1")}});
    EXPECT_TRUE(contains(o.line("env"), "QLProfileDriverErrorDriverConflict")) << o.run.out << o.run.err;
    EXPECT_FALSE(contains(o.line("env"), "QLProfileDriverErrorNoDriver")) << o.line("env");
}

TEST_F(DriverChoiceTest, FirstCallNamingADriverChoosesAutomaticallyFirst) {
    QLTEST_SKIP_IF(qltest::missingTool("perf", "linux-perf"));
    // The set is the process's first call. The two messages in stderr show perf chosen first and
    // oprofile after it, and the record has no stop line because perf has no init script to run.
    const Outcome o = run("set " + OprofileId + " default", true);
    EXPECT_EQ(o.line("set"), OprofileId + " 1 default " + OprofileId) << o.run.out << o.run.err;
    EXPECT_TRUE(contains(o.run.err, "set profile driver to '" + PerfId + "'")) << o.run.err;
    EXPECT_TRUE(contains(o.run.err, "set profile driver to '" + OprofileId + "'")) << o.run.err;
    EXPECT_EQ(o.record, "modprobe -n -q qlprofile\nmodprobe -n -q oprofile\noprofile start\n");
    // Naming the driver the automatic choice takes reloads it: the choice
    // by id unloads every loaded driver before it loads its own. (With its
    // event list, so that its init succeeds and the automatic choice stays.)
    const Outcome same =
        run("set " + OwnId, true,
            "cp " + std::string(QL_EVENT_LISTS_DIR) + "/i386-perfmon.xml /opt/quellora/share/events/\n",
            {{"QL_DISABLE_PERF_DRIVER", std::string("1")}});
    EXPECT_EQ(same.line("set"), OwnId + " 1 default " + OwnId) << same.run.out << same.run.err;
    EXPECT_EQ(same.record,
              "modprobe -n -q qlprofile\nmodprobe -n -q oprofile\nqlprofile start\nqlprofile "
              "stop\nqlprofile start\n");
}

// A mistyped or unlisted id leaves the loaded default as it is.
TEST_F(DriverChoiceTest, UnlistedIdUnloadsNothing) {
    // With perf and oprofile disabled the own driver is the sole one listed, and it is expected to
    // stay the default although no event list is installed.
    const Outcome o =
        run("default set " + OprofileId + " set profile.driver.typo default", true, "",
            {{"QL_DISABLE_PERF_DRIVER", std::string("1")}, {"QL_DISABLE_OPROFILE_DRIVER", std::string("")}});
    EXPECT_EQ(o.line("default"), OwnId) << o.run.out << o.run.err;
    EXPECT_TRUE(contains(o.run.out, "set " + OprofileId + " 0 default " + OwnId)) << o.run.out;
    EXPECT_TRUE(contains(o.run.out, "set profile.driver.typo 0 default " + OwnId)) << o.run.out;
    // No stop line: an id is checked against the list before anything is unloaded. The missing
    // oprofile query shows that a disabled driver is not looked for.
    EXPECT_EQ(o.record, "modprobe -n -q qlprofile\nqlprofile start\n");
    EXPECT_TRUE(contains(o.run.err, "[oprofile] oprofile driver disabled by environment variable")) << o.run.err;
    EXPECT_TRUE(contains(o.run.err, "failed to set profile driver to '" + OprofileId + "'")) << o.run.err;
}

TEST_F(DriverChoiceTest, DisableSwitchesWithEmptyValues) {
    QLTEST_SKIP_IF(qltest::missingTool("perf", "linux-perf"));
    const Outcome o =
        run("list", true, "",
            {{"QL_DISABLE_QLPROFILE_DRIVER", std::string("")}, {"QL_DISABLE_OPROFILE_DRIVER", std::string("")}});
    EXPECT_EQ(o.line("list"), PerfId) << o.run.out << o.run.err;
    EXPECT_TRUE(contains(o.run.err, "[qlprofile] qlprofile driver disabled by environment variable")) << o.run.err;
    EXPECT_TRUE(contains(o.run.err, "[oprofile] oprofile driver disabled by environment variable")) << o.run.err;
    EXPECT_EQ(o.record, "") << "a disabled driver runs no probe";
}

TEST(DriverChoice, KernelReleaseDecidesTheAutomaticOrder) {
    // The border lies between 2.6.37 and 2.6.38, and suffixes such as -xen do not move it. 3.0.0
    // guards the order of comparison: its last number is below 38, but the major version has to
    // decide first.
    const std::vector<std::tuple<std::string, std::vector<std::string>>> cases = {
        {"2.6.37", {OwnId, PerfId, OprofileId}},         {"2.6.37-xen", {OwnId, PerfId, OprofileId}},
        {"2.6.38", {PerfId, OwnId, OprofileId}},         {"3.0.0", {PerfId, OwnId, OprofileId}},
        {"6.18.0-1-amd64", {PerfId, OwnId, OprofileId}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QLProfileDriver::_automaticCandidates(std::get<0>(c)), std::get<1>(c)) << std::get<0>(c);
}

// --- oprofile's modes --------------------------------------------------------

TEST_F(DriverChoiceTest, OprofileStuckInTimerMode) {
    mark("timer-only");
    // Trigger 4 needs event mode and 2 is the OS timer. The first 4 tries a reload and fails, the
    // second fails from the remembered state, and 2 succeeds.
    const Outcome o =
        run("default config 4 config 4 config 2", true, "",
            {{"QL_DISABLE_PERF_DRIVER", std::string("1")}, {"QL_DISABLE_QLPROFILE_DRIVER", std::string("1")}});
    const std::vector<std::string> lines = qltest::lines(o.run.out);
    std::vector<std::string> configs;
    for (const std::string& l : lines)
        if (l.rfind("config ", 0) == 0) configs.push_back(l);
    ASSERT_EQ(configs.size(), 3u) << o.run.out << o.run.err;
    EXPECT_TRUE(contains(configs[0], "config 0 stuck 0 1 errors=")) << configs[0];
    EXPECT_TRUE(contains(configs[0], "QLProfileDriverLinuxErrorOprofileStuckInTimerMode")) << configs[0];
    EXPECT_TRUE(contains(configs[1], "config 0 stuck 0 1 ")) << configs[1];
    // The OS timer is accepted, but the last stuck value remains 1: success here does not clear
    // the state.
    EXPECT_TRUE(contains(configs[2], "config 1 stuck 0 1 errors=")) << configs[2];
    EXPECT_TRUE(contains(o.run.err, "WARNING: [oprofile] unable to switch to event mode  [")) << o.run.err;
    EXPECT_TRUE(contains(o.run.out,
                         "text QLProfileDriverLinuxErrorOprofileStuckInTimerMode: The oprofile driver could not be "
                         "switched to event mode. Only the OS\n       time trigger is available.\n"))
        << o.run.out;
    // One reload for the first event trigger; the second fails at once and
    // the OS timer needs none.
    EXPECT_EQ(o.record, "modprobe -n -q oprofile\noprofile start\noprofile stop\noprofile start\n");
}

TEST_F(DriverChoiceTest, OprofileSwitchesModes) {
    // Each oprofile command prints the mode the config before it left behind, which gives the five
    // lines checked below: config at 0, 2 and 4, oprofile at 1 and 3.
    const Outcome o =
        run("default config 2 oprofile config 4 oprofile config 3", true, "",
            {{"QL_DISABLE_PERF_DRIVER", std::string("1")}, {"QL_DISABLE_QLPROFILE_DRIVER", std::string("1")}});
    std::vector<std::string> lines;
    for (const std::string& l : qltest::lines(o.run.out))
        if (l.rfind("config ", 0) == 0 || l.rfind("oprofile ", 0) == 0) lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u) << o.run.out << o.run.err;
    for (const std::size_t i : {0, 2, 4}) {
        EXPECT_TRUE(contains(lines[i], "config 1 stuck 0 0 ")) << lines[i];
        EXPECT_FALSE(contains(lines[i], "Stuck")) << lines[i];
    }
    EXPECT_TRUE(contains(lines[1], "timer=1")) << lines[1];
    EXPECT_TRUE(contains(lines[3], "timer=0")) << lines[3];
    EXPECT_TRUE(contains(o.run.err, "DEBUG: [oprofile] switched to timer mode")) << o.run.err;
    EXPECT_TRUE(contains(o.run.err, "DEBUG: [oprofile] switched to event mode")) << o.run.err;
    // The driver comes up in event mode, trigger 2 restarts it with timer=1, and trigger 4
    // restarts it without. Trigger 3 adds no line, since event mode already suits it.
    EXPECT_EQ(o.record,
              "modprobe -n -q oprofile\noprofile start\noprofile stop\noprofile start timer=1\noprofile "
              "stop\noprofile start\n");
}

// oprofile's description files under /usr/local/share/oprofile: the event
// list of the type the driver reports holds every event grep -P finds in
// its files and the one they include, equal names once.
TEST_F(DriverChoiceTest, OprofileEventsFromTheLocalShare) {
    const std::string files = dir_.file("oprofile-share");
    ASSERT_TRUE(oprofilefiles::write(files));
    // Counts the names independently of the library: -h leaves out file names, the second grep
    // keeps just the name fields, and sort -u counts a name found in both files once.
    const qltest::CommandResult grep = qltest::runShellPipeline(
        std::string("grep -hP '") + oprofilefiles::eventPattern() + "' " + files + "/" + oprofilefiles::mainType() +
        "/events " + files + "/" + oprofilefiles::sharedType() + "/events | grep -oP 'name:\\S+' | sort -u | wc -l");
    ASSERT_EQ(grep.status, 0) << grep.err;
    // The tmpfs keeps the host's own /usr/local/share out of the test and untouched. Choosing the
    // driver comes first, so its control directory exists when the processor type is read.
    const Outcome o =
        run("set " + OprofileId + " oprofile kindenv oprofile", true,
            "mount -t tmpfs tmpfs /usr/local/share\nmkdir /usr/local/share/oprofile\ncp -a " + files +
                "/. /usr/local/share/oprofile/\n",
            {{"QL_DISABLE_PERF_DRIVER", std::string("1")}, {"QL_DISABLE_QLPROFILE_DRIVER", std::string("1")}});
    EXPECT_EQ(o.line("oprofile"),
              "dir=/usr/local/share/oprofile cpu=x86-64/family10 events=" + qltest::trimmed(grep.out) + " timer=0")
        << o.run.out << o.run.err;
    EXPECT_FALSE(contains(o.line("env"), "NoEventList")) << o.line("env");
}

// Without any description files the oprofile driver names the directory
// it looked in.
TEST_F(DriverChoiceTest, OprofileWithoutDescriptionFiles) {
    // The run hides /usr/local/share but not /usr/share, so installed files there would be found
    // and the warning under test would not appear.
    if (::access("/usr/share/oprofile/x86-64/family10", F_OK) == 0)
        GTEST_SKIP() << "oprofile's own description files are installed here";
    const Outcome o =
        run("set " + OprofileId + " texts", true, "mount -t tmpfs tmpfs /usr/local/share\n",
            {{"QL_DISABLE_PERF_DRIVER", std::string("1")}, {"QL_DISABLE_QLPROFILE_DRIVER", std::string("1")}});
    const std::string dir = "/usr/share/oprofile";
    EXPECT_TRUE(contains(o.run.out,
                         "text QLProfileDriverWarningNoEventList: The oprofile driver was unable to find "
                         "the event list:\n         " +
                             dir + "/x86-64/family10\n"))
        << o.run.out << o.run.err;
}

// --- the own driver's event lists ----------------------------------------------

TEST(OwnDriver, XenKernelsByTheirReleaseSuffix) {
    // The match is case-sensitive and at the very end, so "-xen-amd64" fails. "xen" alone is the
    // shortest match; "xe" and the empty string are shorter than the suffix and have to give false
    // rather than read before their start.
    const std::vector<std::tuple<std::string, bool>> cases = {
        {"2.6.18-308.el5xen", true}, {"xen", true}, {"2.6.32-5-XEN", false}, {"2.6.32-xen-amd64", false},
        {"6.18.0", false},           {"", false},   {"xe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QLProfileDriverLinuxQLProfile::_isXenKernelRelease(std::get<0>(c)), std::get<1>(c)) << std::get<0>(c);
}

// The installed list of the architectural performance monitor: the seven
// events of Intel's published table with their selects and unit masks,
// the five built-in ones under their built-in ids, in the form the archive
// writes (the same list writes the same bytes).
TEST(OwnDriver, InstalledArchitecturalEventList) {
    // Kept as raw text because it is needed twice: to decode the list, and to compare with what
    // the archiver writes at the end.
    const std::string document = qltest::readFile(std::string(QL_EVENT_LISTS_DIR) + "/i386-perfmon.xml");
    std::istringstream in(document);
    boost::shared_ptr<QLPerfMonEventListLinux> list;
    const boost::shared_ptr<QLUnarchiver> unarchiver = QLUnarchiver::createUnarchiver(in);
    unarchiver->decodeObjectForKey("EventList", list);
    unarchiver->finishDecoding();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->processor(), QLProcessor_PERFMON);
    EXPECT_EQ(QLProfileDriverLinuxQLProfile::_eventListFileName(list->processor()), "i386-perfmon.xml");
    struct Architectural {
        std::string identifier;
        uint32_t event, unitMask;
    };
    // Rows are in document order, as the loop compares by index. Select and unit mask are both
    // needed to tell events apart: 0x3c is used with masks 0x00 and 0x01, and 0x2e with 0x4f and
    // 0x41.
    const std::vector<Architectural> table = {
        {QLPerfMonEventId::EVENT_ID_CPU_CYCLES.identifier(), 0x3c, 0x00},
        {QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED.identifier(), 0xc0, 0x00},
        {"perfmon.unhalted_reference_cycles", 0x3c, 0x01},
        {"perfmon.llc_references", 0x2e, 0x4f},
        {QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES.identifier(), 0x2e, 0x41},
        {QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS.identifier(), 0xc4, 0x00},
        {QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS.identifier(), 0xc5, 0x00},
    };
    // Has to stop the test on a mismatch, since the loop indexes the list by the table's size.
    ASSERT_EQ(list->events().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const QLPerfMonEventLinux& event = *list->events()[i];
        SCOPED_TRACE(table[i].identifier);
        EXPECT_EQ(event.id().identifier(), table[i].identifier);
        EXPECT_EQ(event.eventSelect(), table[i].event);
        EXPECT_EQ(event.unitMaskSelect(), table[i].unitMask);
        // Every processor with the architectural monitor has counters 0
        // and 1; their first version writes 31 bits of a count.
        EXPECT_EQ(event.counterSelect(), 0x3u);
        // The minimum with call stacks may not be lower than the plain one. The maximum is
        // 2147483647, the largest value that fits in 31 bits.
        EXPECT_LE(event.minCount(), event.minCountCallStack());
        EXPECT_EQ(event.maxCount(), 0x7fffffffu);
    }
    // Key and pretty printing have to match the installed file, because the comparison is byte for
    // byte. Even a hand edit that changes just the file's white space fails here.
    std::ostringstream out;
    const boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
    archiver->setPrettyPrint(true);
    archiver->encodeObjectForKey(list.get(), "EventList");
    archiver->finishEncoding();
    EXPECT_EQ(out.str(), document);
}

// Adds a prepared state to the base fixture: the control directory exists before the probe starts,
// so these tests look at the event lists without depending on the init script.
class OwnDriverEventListTest : public DriverChoiceTest {
protected:
    // The installed list, and the driver loaded from outside.
    std::string prepare(const std::string& extra = "") {
        // The extra commands run last, so a test can move, delete or overwrite the list that has
        // just been installed.
        return "cp " + std::string(QL_EVENT_LISTS_DIR) + "/i386-perfmon.xml /opt/quellora/share/events/\ncp -a " +
               dir_.file("qlprofile-tree") + " /dev/qlprofile\n" + extra;
    }
};

TEST_F(OwnDriverEventListTest, ArchitecturalListFoundFirstAndLoaded) {
    // Initialises twice in one process; line shows the first result, and the count at the end
    // covers the second.
    const Outcome o = run("qlprofile qlprofile", true, prepare());
    EXPECT_EQ(o.line("qlprofile"), "1 events=7") << o.run.out << o.run.err;
    const std::string perfmon = ShareEvents + "i386-perfmon.xml";
    // The driver's type (core i7) has the architectural monitor: its list
    // is the last candidate found and the first tried.
    const std::vector<std::string> order = {"driver processor type: " + ProcessorToString(QLProcessor_NEHALEM),
                                            "arch perfmon is supported", "found event list at " + perfmon,
                                            "loaded event list at " + perfmon};
    // Each search starts at the previous hit, so the messages have to appear in this order. A
    // missing one leaves the position alone, and the later ones are still checked.
    std::size_t at = 0;
    for (const std::string& entry : order) {
        const std::size_t found = o.run.err.find("DEBUG: [qlprofile] " + entry, at);
        EXPECT_NE(found, std::string::npos) << entry << "\n" << o.run.err;
        if (found != std::string::npos) at = found;
    }
    // The second init reads no file.
    EXPECT_EQ(qltest::countOccurrences(o.run.err, "found event list"), 1u) << o.run.err;
}

TEST_F(OwnDriverEventListTest, ModelListWhenTheArchitecturalOneIsMissing) {
    const std::string model = ShareEvents + QLProfileDriverLinuxQLProfile::_eventListFileName(QLProcessor_NEHALEM);
    // The same document under the model's file name. It is expected to load although its content
    // names the PERFMON processor, so the file name decides which list is used.
    const Outcome o = run("qlprofile", true, prepare("mv /opt/quellora/share/events/i386-perfmon.xml " + model + "\n"));
    EXPECT_EQ(o.line("qlprofile"), "1 events=7") << o.run.out << o.run.err;
    const std::size_t notFound = o.run.err.find("event list not found at " + ShareEvents + "i386-perfmon.xml");
    const std::size_t loaded = o.run.err.find("loaded event list at " + model);
    EXPECT_NE(notFound, std::string::npos) << o.run.err;
    EXPECT_NE(loaded, std::string::npos) << o.run.err;
    // The offsets in stderr stand for time: the architectural name has to be tried and missed
    // before the model's list is loaded.
    EXPECT_LT(notFound, loaded);
}

TEST_F(OwnDriverEventListTest, NoListAnywhere) {
    const Outcome o = run("qlprofile", true, prepare("rm /opt/quellora/share/events/i386-perfmon.xml\n"));
    // A missing list makes init return false with no events. It is an ordinary result, unlike a
    // damaged document, which throws.
    EXPECT_EQ(o.line("qlprofile"), "0 events=0") << o.run.out << o.run.err;
    EXPECT_TRUE(contains(o.run.err, "WARNING: [qlprofile] failed to find event list")) << o.run.err;
}

// A document cut short or missing an element throws out of init; the root
// identity is given back and its lock is free for another thread at once.
TEST_F(OwnDriverEventListTest, BrokenDocumentsThrowAndReleaseTheIdentity) {
    const std::string list = std::string(QL_EVENT_LISTS_DIR) + "/i386-perfmon.xml";
    const std::string document = qltest::readFile(list);
    ASSERT_FALSE(document.empty());
    // The first event's element is enough, as decoding has to fail on the first one missing.
    const std::size_t element = document.find("<EventSelect>");
    ASSERT_NE(element, std::string::npos);
    // The first document ends in the middle with its elements still open. The second drops one
    // whole element, the 14 being the length of "</EventSelect>", so the rest stays well-formed
    // and the failure comes from the missing value alone.
    const std::vector<std::tuple<std::string, std::string>> cases = {
        {"cut short", document.substr(0, document.size() / 2)},
        {"missing element",
         document.substr(0, element) + document.substr(document.find("</EventSelect>", element) + 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::get<0>(c));
        ASSERT_TRUE(qltest::writeFile(dir_.file("broken.xml"), std::get<1>(c)));
        // The damaged text replaces the architectural list, the first candidate tried. identity
        // has to follow in the same process, since it checks the state the exception left behind.
        const Outcome o =
            run("qlprofile identity", true,
                prepare("cp " + dir_.file("broken.xml") + " /opt/quellora/share/events/i386-perfmon.xml\n"));
        EXPECT_TRUE(contains(o.line("qlprofile"), "threw ")) << o.run.out << o.run.err;
        EXPECT_EQ(o.line("identity"), "65534 now 0") << o.run.out << o.run.err;
    }
}

}  // namespace
