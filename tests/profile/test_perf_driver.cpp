// The perf profiling driver: the kernel-release decisions and the mount-table
// test in this process; the probe, the search for perf, loading (the debugfs
// mount and perf's event list) in fresh probes inside mount namespaces, with
// the real perf and with stand-ins bound over /usr/bin/perf, so the machine is
// left as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "QLProfile/QLProfileDriverLinuxPerf.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;

namespace {

// The search is case-sensitive and takes `part` as plain text, so brackets and dots in expected
// output need no escaping.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PerfDriver, KernelReleaseGates) {
    struct Case {
        const char* release;
        bool filter, force, reliable, osTimeCallstacks;
    };
    // The rows stand on both sides of each change: the filter starts at 2.6.33, perf counts as
    // reliable from 2.6.34, the force flag ends at 2.6.36 and OS-time call stacks start at 2.6.38.
    // The el6 row shows that a distribution suffix changes nothing. In 6.18.0 the third number, 0,
    // is below 38, so a comparison that skipped the first two numbers would fail there.
    const Case cases[] = {
        {"2.6.32", false, true, false, false},       {"2.6.32-754.el6.x86_64", false, true, false, false},
        {"2.6.33", true, true, false, false},        {"2.6.34", true, true, true, false},
        {"2.6.35.14", true, true, true, false},      {"2.6.36", true, false, true, false},
        {"2.6.37", true, false, true, false},        {"2.6.38", true, false, true, true},
        {"6.18.0-1-amd64", true, false, true, true},
    };
    for (const Case& c : cases) {
        // Every row runs the same four checks, so a failure needs the release printed with it to
        // be traced to its row.
        SCOPED_TRACE(c.release);
        const QLProfileDriverLinuxPerf::KernelGates g = QLProfileDriverLinuxPerf::_kernelGates(c.release);
        EXPECT_EQ(g.filterSupported, c.filter);
        EXPECT_EQ(g.forceOverwriteNeeded, c.force);
        EXPECT_EQ(g.perfReliable, c.reliable);
        EXPECT_EQ(g.osTimeCallstacksSupported, c.osTimeCallstacks);
    }
    const auto old = QLProfileDriverLinuxPerf::_kernelGates("2.6.32");
    // Of the two flags after the gates, the first switches the check off and the second marks RHEL
    // 6. The gates for 2.6.32 have perfReliable false, so with both flags false the kernel is
    // refused, and either flag alone gets it accepted. The gates for 2.6.34 pass with neither.
    EXPECT_FALSE(QLProfileDriverLinuxPerf::_kernelVersionAccepted(old, false, false));
    EXPECT_TRUE(QLProfileDriverLinuxPerf::_kernelVersionAccepted(old, false, true));  // RHEL 6
    EXPECT_TRUE(QLProfileDriverLinuxPerf::_kernelVersionAccepted(old, true, false));  // check switched off
    EXPECT_TRUE(QLProfileDriverLinuxPerf::_kernelVersionAccepted(QLProfileDriverLinuxPerf::_kernelGates("2.6.34"),
                                                                 false, false));
}

TEST(PerfDriver, MountTable) {
    qltest::TempDir dir;
    struct Case {
        const char* what;
        const char* contents;
        bool mounted;
    };
    // Taken together, the rows ask for a line of at least four fields whose third is exactly
    // debugfs, with no more than two numbers after the options. "rw" alone passes, "rw 0 0"
    // passes, and a third number or a trailing word fails. In "rw0 0" the fourth field is simply
    // "rw0" with one number after it, so it passes too. The first row has its match on the second
    // line, so the search must go on past a line that doesn't fit.
    const Case cases[] = {
        {"debugfs on its mount point", "proc /proc proc rw 0 0\nnone /sys/kernel/debug debugfs rw 0 0\n", true},
        {"debugfs elsewhere", "debugfs /debug debugfs rw,relatime 0 0\n", true},
        {"no numbers", "none /sys/kernel/debug debugfs rw", true},
        {"a comment", "#none /sys/kernel/debug debugfs rw 0 0\n", false},
        {"the word elsewhere", "debugfs /sys/kernel/debug tracefs rw 0 0\n", false},
        {"letter case differs", "none /sys/kernel/debug DebugFS rw 0 0\n", false},
        {"too few fields", "none /sys/kernel/debug debugfs\n", false},
        {"trailing text", "none /sys/kernel/debug debugfs rw 0 0 x\n", false},
        {"three numbers", "none /sys/kernel/debug debugfs rw 0 0 0\n", false},
        {"a leading blank", " none /sys/kernel/debug debugfs rw 0 0\n", false},
        {"numbers run into the options", "none /sys/kernel/debug debugfs rw0 0\n", true},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row reuses the one file name, so a failed write could leave the previous row's text
        // to be judged; ASSERT ends the test instead.
        ASSERT_TRUE(qltest::writeFile(dir.file("mounts"), c.contents));
        EXPECT_EQ(QLProfileDriverLinuxPerf::_debugfsListedIn(dir.file("mounts")), c.mounted);
    }
    // A table that cannot be opened counts as debugfs not being mounted, with no exception to
    // handle.
    EXPECT_FALSE(QLProfileDriverLinuxPerf::_debugfsListedIn(dir.file("none")));
}

TEST(PerfDriver, OneDriverAndItsChecks) {
    boost::shared_ptr<QLProfileDriverLinuxPerf>& driver = QLProfileDriverLinuxPerf::defaultDriver();
    ASSERT_TRUE(driver);
    // Comparing addresses shows that both calls return a reference to the same shared_ptr, not
    // just two pointers to one driver.
    EXPECT_EQ(&driver, &QLProfileDriverLinuxPerf::defaultDriver());
    EXPECT_EQ(driver->identifier(), "profile.driver.linux.perf");
    EXPECT_EQ(driver->name(), "perf");
    // The driver hasn't been loaded yet, so setup, shutdown and init must each refuse by returning
    // false. With no configuration set, the trigger is the null id.
    EXPECT_FALSE(driver->isLoaded());
    EXPECT_FALSE(driver->setup());
    EXPECT_FALSE(driver->shutdown());
    EXPECT_FALSE(driver->init());
    EXPECT_EQ(driver->triggerEvent(), QLPerfMonEventId::EVENT_ID_NULL);
    EXPECT_EQ(driver->triggerEvent().identifier(), "");
    // Before init a built-in id has no perf event; any other passes through.
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER));
    // Cycles is a built-in id, and what it maps to is known only after perf's list has been read,
    // so at this point the trigger comes back empty.
    config->eventConfig->triggerEvent = QLPerfMonEventId::EVENT_ID_CPU_CYCLES;
    driver->setConfig(config);
    EXPECT_EQ(driver->triggerEvent().identifier(), "");
    // The configuration is changed after setConfig and the driver sees the new event at once: it
    // holds the shared object, not a copy taken at the call.
    config->eventConfig->triggerEvent = QLPerfMonEventId("page-faults", "page-faults", "Software");
    EXPECT_EQ(driver->triggerEvent().identifier(), "page-faults");
    driver->setConfig(boost::shared_ptr<QLSessionConfig>());

    // The expected values come from the running kernel's own release, so these two checks hold on
    // whichever machine runs the test.
    const auto gates = QLProfileDriverLinuxPerf::_kernelGates(LocalMachineKernelVersion());
    EXPECT_EQ(driver->isFilterSupported(), gates.filterSupported);
    EXPECT_EQ(driver->needsForceOverwriteFlag(), gates.forceOverwriteNeeded);
    if (::access("/usr/bin/perf", X_OK) == 0) {
        EXPECT_EQ(driver->perfBinaryPath(), "/usr/bin/perf");
        EXPECT_TRUE(driver->isAvailable());
    }

    // Not loaded: the shared check finds no driver; then the machine checks.
    QLErrorManager manager;
    driver->getEnvironmentErrors(manager, false);
    EXPECT_EQ(manager.errorIds().count(QLProfileDriverErrorNoDriver), 1u);
    // The frame-pointer warning is expected on x86_64 alone. Of the next two warnings exactly one
    // appears: a virtual machine gets its own, and a real machine gets the one about power
    // management.
    EXPECT_EQ(manager.warningIds().count(QLProfileDriverWarningNoFramePointer),
              LocalMachineArchitecture() == QLArchitectureX86_64 ? 1u : 0u);
    EXPECT_EQ(manager.warningIds().count(QLProfileDriverWarningVirtualMachine), LocalMachineIsVM() ? 1u : 0u);
    EXPECT_EQ(manager.warningIds().count(QLProfileDriverWarningUnableToDisablePowerManagement),
              LocalMachineIsVM() ? 0u : 1u);
    // The manager still holds the no-driver error and the warnings collected above. Finding both
    // sets empty afterwards shows that this call clears old entries as well as adding none of its
    // own.
    driver->getConfigErrors(manager, false);
    EXPECT_TRUE(manager.errorIds().empty());
    EXPECT_TRUE(manager.warningIds().empty());

    // The texts are the base's.
    QLProfileDriver base(QLProfileDriver::QL_PROFILE_DRIVER_ID_UNKNOWN);
    for (const std::string& id : {QLProfileDriverErrorNoDriver, QLProfileDriverWarningNoFramePointer,
                                  QLProfileDriverWarningLowMemory, std::string("NoSuchError")}) {
        // Error and warning texts for an id go into the same stream, so one string comparison
        // covers both calls. The return values are compared too, and NoSuchError checks that the
        // two classes treat an unknown id alike.
        std::ostringstream ours, theirs;
        EXPECT_EQ(driver->getErrorMessage(ours, id), base.getErrorMessage(theirs, id)) << id;
        EXPECT_EQ(driver->getWarningMessage(ours, id), base.getWarningMessage(theirs, id)) << id;
        EXPECT_EQ(ours.str(), theirs.str()) << id;
    }
    // Unloading succeeds even though nothing was loaded, and a repeat is harmless, so a caller may
    // unload without asking isLoaded first.
    EXPECT_TRUE(driver->unload());
    EXPECT_TRUE(driver->unload());
}

// --- fresh probes in mount namespaces -----------------------------------------

class PerfDriverProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // The helper returns the reason why mount namespaces can't be used, or an empty string
        // when they can. A skip in SetUp also keeps the test body from running, so no bind mount
        // is attempted.
        const std::string missing = qltest::missingMountNamespaces();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }

    // A root-owned stand-in script of the test's own, mode `mode`.
    std::string standIn(const std::string& name, const std::string& body, mode_t mode = 0755) {
        const std::string path = dir_.file(name);
        // ASSERT_TRUE returns from the function without a value, which a function returning a
        // string can't do, so a failed write is reported with EXPECT and the path is returned
        // anyway.
        EXPECT_TRUE(qltest::writeFile(path, "#!/bin/sh\n" + body));
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Runs the probe with `command` after `setup`, DEBUG and ERROR printed.
    qltest::CommandResult probe(const std::string& command, const std::string& setup = "",
                                const qltest::EnvChanges& env = {}) {
        // Debug and error printing are on by default because many tests look for driver messages
        // in the probe's stderr. The loop runs afterwards so that a caller's value for the same
        // variable wins.
        qltest::EnvChanges all = {{"QL_PRINT_DEBUG", "1"}, {"QL_PRINT_ERROR", "1"}};
        for (const auto& e : env) all[e.first] = e.second;
        // With `set -e` a failing mount in `setup` ends the shell before the probe starts, so the
        // caller sees a non-zero status and not a result obtained from the wrong perf. An empty
        // `setup` leaves just a blank line.
        return qltest::runInMountNamespace("set -e\n" + setup + "\n" QL_PERF_PROBE_PATH " " + command + "\n", all);
    }
    // The mount is made inside the namespace of the command that runs it and goes away with it, so
    // the host's /usr/bin/perf is never changed. The path is put into the shell line unquoted and
    // so must contain no blanks.
    std::string bindPerf(const std::string& standInPath) { return "mount --bind " + standInPath + " /usr/bin/perf"; }
    static bool havePerf() { return ::access("/usr/bin/perf", X_OK) == 0; }

    qltest::TempDir dir_;
};

TEST_F(PerfDriverProcess, AvailableHereAndSwitchedOffByTheEnvironment) {
    if (!havePerf()) GTEST_SKIP() << qltest::missingTool("/usr/bin/perf", "linux-perf");
    const qltest::CommandResult on = probe("available");
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_TRUE(contains(on.out, "path /usr/bin/perf\navailable 1\n")) << on.out << on.err;
    EXPECT_TRUE(contains(on.err, "'perf' command line tool found: /usr/bin/perf")) << on.err;
    // An empty value, "0" and "yes" all switch the driver off: what counts is that the variable
    // exists, not what it says.
    for (const char* value : {"", "0", "yes"}) {
        SCOPED_TRACE(std::string("QL_DISABLE_PERF_DRIVER=") + value);
        const qltest::CommandResult off = probe("available", "", {{"QL_DISABLE_PERF_DRIVER", value}});
        // The constructor still searched for perf and ran it.
        EXPECT_TRUE(contains(off.out, "path /usr/bin/perf\navailable 0\n")) << off.out;
        EXPECT_TRUE(contains(off.err, "[perf] perf driver disabled by environment variable")) << off.err;
        EXPECT_TRUE(contains(off.err, "Linux/QLProfileDriverLinuxPerf")) << off.err;
    }
    // The version check alone changes nothing on this kernel.
    EXPECT_TRUE(contains(probe("available", "", {{"QL_DISABLE_PERF_VERSION_CHECK", ""}}).out, "available 1\n"));
}

TEST_F(PerfDriverProcess, APerfThatFailsOrCouldBeReplacedIsNotUsed) {
    const std::string failing = standIn("failing", "exit 1\n");
    const qltest::CommandResult f = probe("available", bindPerf(failing));
    ASSERT_EQ(f.status, 0) << f.err;
    // Nothing between "path " and the line end means that the driver kept no path, although the
    // file exists and is executable.
    EXPECT_TRUE(contains(f.out, "path \navailable 0\n")) << f.out;
    EXPECT_TRUE(contains(f.err, "'perf' command line tool found but not working: /usr/bin/perf")) << f.err;
    EXPECT_TRUE(contains(f.err, "[perf] perf driver disabled - perf executable not found")) << f.err;

    // Ended by a signal: exit-status bits 0, so it counts as working.
    const std::string killed = standIn("killed", "kill -TERM $$\n");
    // SIGTERM is 15, and a process it ends leaves 15 in the low bits of the wait status. The exit
    // code is read from the next byte, (15 >> 8) & 0xff, which is 0, just as after a normal exit
    // with 0.
    EXPECT_TRUE(contains(probe("available", bindPerf(killed)).out, "path /usr/bin/perf\n"));

    // Writable by others: never run as root.
    const std::string shared = standIn("shared", "touch " + dir_.file("ran") + "\nexit 0\n", 0777);
    // A bind mount shows the source file's own mode and owner, so /usr/bin/perf appears with mode
    // 0777 here and the driver's check of the file turns it down.
    const qltest::CommandResult s = probe("available", bindPerf(shared));
    EXPECT_TRUE(contains(s.out, "path \navailable 0\n")) << s.out;
    EXPECT_TRUE(contains(s.err,
                         "[perf] refusing to run /usr/bin/perf: not owned by root or writable by group or "
                         "others"))
        << s.err;
    EXPECT_NE(::access(dir_.file("ran").c_str(), F_OK), 0);

    // A working perf on the caller's PATH is not looked at.
    ::mkdir(dir_.file("bin").c_str(), 0755);
    ASSERT_TRUE(qltest::writeFile(dir_.file("bin/perf"), "#!/bin/sh\nexit 0\n"));
    ::chmod(dir_.file("bin/perf").c_str(), 0755);
    // The working perf comes first on PATH, so a search by PATH would print its path. The system
    // directories stay on the list because the shell still has to find mount.
    const qltest::CommandResult p =
        probe("available", bindPerf(failing), {{"PATH", dir_.file("bin") + ":/usr/sbin:/usr/bin:/sbin:/bin"}});
    EXPECT_TRUE(contains(p.out, "path \n")) << p.out;
}

std::vector<std::string> eventsOf(const std::string& out) {
    std::vector<std::string> events;
    // The probe prints each event on a line starting with "event ", six characters that are cut
    // off: "event cpu-clock|cpu-clock|Software" gives "cpu-clock|cpu-clock|Software". The order is
    // kept, because one test compares it.
    for (const std::string& line : qltest::lines(out))
        if (line.rfind("event ", 0) == 0) events.push_back(line.substr(6));
    return events;
}

TEST_F(PerfDriverProcess, LoadingMountsDebugfsAndReadsPerfsList) {
    if (!havePerf()) GTEST_SKIP() << qltest::missingTool("/usr/bin/perf", "linux-perf");
    // Other programs may mount things meanwhile: only debugfs lines count.
    const auto debugfsMounts = [] {
        // The blanks around the word keep out a line that merely begins with debugfs as its device
        // name. The text is compared before and after the load to show that the driver's mount
        // stayed inside the probe's namespace.
        std::string found;
        for (const std::string& line : qltest::lines(qltest::readFile("/proc/mounts")))
            if (contains(line, " debugfs ")) found += line + "\n";
        return found;
    };
    const std::string hostMounts = debugfsMounts();
    const qltest::CommandResult r = probe("load");
    ASSERT_EQ(r.status, 0) << r.err;
    // The list as perf prints it, read here on its own: the first name of
    // each hardware, cache and software line. Listing the tracepoints mounts
    // the tracing file system, so perf lists in a namespace of its own too.
    const qltest::CommandResult list = qltest::runInMountNamespace("/usr/bin/perf list 2>&1");
    // A set is used because perf may name an event on more than one line, and this test isn't
    // about the order.
    std::set<std::string> expected;
    for (const std::string& line : qltest::lines(list.out)) {
        for (const char* type : {"[Hardware event]", "[Hardware cache event]", "[Software event]"}) {
            if (!contains(line, type)) continue;
            std::istringstream words(line);
            std::string first;
            // Reading one word takes the name before any "OR": "cpu-cycles OR cycles" gives
            // cpu-cycles.
            words >> first;
            // Starting one character in skips the bracket, and the last 7 characters are "
            // event]". From "[Hardware event]" this leaves "Hardware event]", 15 characters, and
            // then the first 8, "Hardware".
            std::string group = type + 1;
            group = group.substr(0, group.size() - 7);
            expected.insert(first + "|" + first + "|" + group);
        }
    }
    // Ids starting with "cpu." are the library's built-in events, which perf doesn't print under
    // those names, so they are left out before the comparison.
    std::set<std::string> got;
    for (const std::string& e : eventsOf(r.out))
        if (e.rfind("cpu.", 0) != 0) got.insert(e);
    EXPECT_EQ(got, expected) << r.out;
    // Two empty sets would compare equal, so this makes sure that perf's list was really parsed.
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(contains(r.out, "load 1\nloaded 1\ninitialised 1\n")) << r.out << r.err;
    std::ostringstream jiffy;
    // A jiffy is the length of one clock tick in seconds: at 100 ticks a second the line reads
    // "jiffy 0.01".
    jiffy << "jiffy " << 1.0 / static_cast<double>(QLSystemInfoLinux::hz()) << "\n";
    EXPECT_TRUE(contains(r.out, jiffy.str())) << r.out;
    // System-call tracing: raw_syscalls appears once debugfs is mounted.
    EXPECT_TRUE(contains(r.out, "syscall 1\nsched 1\nostimecallstacks 1\nsamplelimit 0\nadaptive 0\ncpuevent 1\n"))
        << r.out;
    // No hardware events here: the built-in members stay null unless perf
    // lists them.
    const bool cycles = expected.count("cpu-cycles|cpu-cycles|Hardware") || expected.count("cycles|cycles|Hardware");
    if (!cycles) {
        EXPECT_TRUE(contains(r.out, "builtin cycles |\n")) << r.out;
    }
    EXPECT_TRUE(contains(r.out, "trigger own task-clock\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "init-again 1\nunload 1 1 0\n")) << r.out;
    EXPECT_EQ(debugfsMounts(), hostMounts);
}

TEST_F(PerfDriverProcess, DebugfsMountedElsewhereCountsAsMounted) {
    if (!havePerf()) GTEST_SKIP() << qltest::missingTool("/usr/bin/perf", "linux-perf");
    ::mkdir(dir_.file("debug").c_str(), 0755);
    // The mount is made in the same shell as the probe, so both share one namespace and the driver
    // finds debugfs in its table without mounting it again.
    const qltest::CommandResult r = probe("load", "mount -t debugfs none " + dir_.file("debug"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "initialised 1\n")) << r.out;
    // Looked for under /sys/kernel/debug, where nothing is mounted.
    EXPECT_TRUE(contains(r.out, "syscall 0\n")) << r.out;
    // Each run gets a namespace of its own, so the mount from the probe above is gone and has to
    // be repeated here.
    const qltest::CommandResult m =
        qltest::runInMountNamespace("mount -t debugfs none " + dir_.file("debug") + "\n" QL_PERF_PROBE_PATH " mounted");
    EXPECT_EQ(m.out, "mounted 1\n");
}

TEST_F(PerfDriverProcess, NoMountPointLeavesTheDriverLoadedNotInitialised) {
    if (!havePerf()) GTEST_SKIP() << qltest::missingTool("/usr/bin/perf", "linux-perf");
    // A read-only empty /sys/kernel: no debug directory to mount on.
    const qltest::CommandResult r = probe("load", "mount -t tmpfs -o ro none /sys/kernel");
    ASSERT_EQ(r.status, 0) << r.err;
    // Loading and initialising are reported separately: load still succeeds when debugfs can't be
    // mounted, and the later init fails again instead of reporting success.
    EXPECT_TRUE(contains(r.out, "load 1\nloaded 1\ninitialised 0\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "unable to mount debugfs - mountpoint /sys/kernel/debug does not exist")) << r.err;
    EXPECT_TRUE(contains(r.out, "init-again 0\n")) << r.out;
}

const char* const ListShapes =
    "case \"$1\" in\n--version) echo perf version 0.0; exit 0;;\nesac\n"
    "echo run >> COUNT\n"
    "cat <<'EOF'\n"
    "\n"
    "List of pre-defined events (to be used in -e):\n"
    "\n"
    "  cpu-cycles OR cycles                               [Hardware event]\n"
    "  instructions                                       [Hardware event]\n"
    "  branch-instructions OR branches                    [Hardware event]\n"
    "  cache-misses                                       [hardware event]\n"
    "  LLC-load-misses                                    [Hardware cache event]\n"
    "  cpu-clock                                          [Software event]\n"
    "  sched:sched_switch                                 [Tracepoint event]\n"
    "  rNNN                                               [Raw hardware event descriptor]\n"
    "  mem:<addr>[/len][:access]                          [Hardware breakpoint]\n"
    "  branch-misses                                      [Hardware event]\n"
    "  branches                                           [Hardware event]\n"
    "EOF\n"
    "echo '  task-clock                                  [Software event]' >&2\n";

TEST_F(PerfDriverProcess, TheListsLineShapesAndTheBuiltInMapping) {
    std::string body = ListShapes;
    // COUNT is a placeholder of 5 letters that occurs once in the script; the path put in its
    // place lets this process read the counter after the probe has ended.
    body.replace(body.find("COUNT"), 5, dir_.file("count"));
    const qltest::CommandResult r = probe("load", bindPerf(standIn("lister", body)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> events = eventsOf(r.out);
    // The order is part of the check and follows byte values: "LLC" precedes the lower-case names,
    // and "cpu-clock" precedes "cpu.cycles" because '-' is 0x2d and '.' is 0x2e. The cache-misses
    // line is missing because its kind is written "hardware" in lower case; the tracepoint, raw
    // and breakpoint lines are left out by kind. Where a line has an "OR", just the first name is
    // listed.
    const std::vector<std::string> expected = {
        "LLC-load-misses|LLC-load-misses|Hardware cache",
        "branch-instructions|branch-instructions|Hardware",
        "branch-misses|branch-misses|Hardware",
        "branches|branches|Hardware",
        "cpu-clock|cpu-clock|Software",
        "cpu-cycles|cpu-cycles|Hardware",
        "cpu.branch_instructions|Branch Instructions|Built-In",
        "cpu.branch_mispredicts|Branch Mispredicts|Built-In",
        "cpu.cycles|Cycles|Built-In",
        "cpu.instructions_completed|Instructions Completed|Built-In",
        "cpu.last_level_cache_misses|Last Level Cache Misses|Built-In",
        "instructions|instructions|Hardware",
        "task-clock|task-clock|Software",
    };
    EXPECT_EQ(events, expected) << r.out;
    EXPECT_TRUE(contains(r.out,
                         "builtin cycles cpu-cycles|Hardware\nbuiltin instructions instructions|Hardware\n"
                         "builtin cachemisses LLC-load-misses|Hardware cache\n"
                         // a built-in alias listed twice keeps the later line
                         "builtin branches branches|Hardware\nbuiltin branchmisses branch-misses|Hardware\n"))
        << r.out;
    // After loading, a built-in trigger is replaced by the perf event it was mapped to, while an
    // id that isn't built in passes through unchanged.
    EXPECT_TRUE(contains(r.out,
                         "trigger cycles cpu-cycles\ntrigger instructions instructions\n"
                         "trigger cachemisses LLC-load-misses\ntrigger branches branches\n"
                         "trigger branchmisses branch-misses\ntrigger own task-clock\n"))
        << r.out;
    // init twice after one load lists once.
    EXPECT_EQ(qltest::readFile(dir_.file("count")), "run\n");

    // Here perf offers "cycles" without the name cpu-cycles, and the built-in cycles event must
    // accept that spelling too.
    const std::string onlyCycles = "[ \"$1\" = --version ] && exit 0\necho '  cycles   [Hardware event]'\n";
    const qltest::CommandResult c = probe("load", bindPerf(standIn("cycles", onlyCycles)));
    EXPECT_TRUE(contains(c.out, "builtin cycles cycles|Hardware\n")) << c.out;
}

TEST_F(PerfDriverProcess, GarbageFromPerfGivesAnEmptyListAndNoCrash) {
    // The output mixes 20000 random bytes, a name of 700 digits with a proper label, stray
    // brackets, and labels with no name before them. The exit status 3 adds a failing run, yet
    // initialisation must still succeed.
    const std::string garbage =
        "[ \"$1\" = --version ] && exit 0\nhead -c 20000 /dev/urandom\nprintf '%0700d [Software event]\\n' 0\n"
        "printf ']]]][[[[ event]\\n[Software event]\\n   [Software event]\\n'\nexit 3\n";
    const qltest::CommandResult r = probe("load", bindPerf(standIn("garbage", garbage)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "initialised 1\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "builtin cycles |\nbuiltin instructions |\nbuiltin cachemisses |\n")) << r.out;
    // Nothing in the output gives a built-in event a perf event to stand for, so no built-in entry
    // may reach the list.
    for (const std::string& e : eventsOf(r.out)) EXPECT_EQ(e.find("cpu."), std::string::npos) << e;
}

}  // namespace
