// System-wide figures against /proc read around them, parsing rules over
// fixture files at their real paths, and USER_HZ and HZ determined in fresh
// children from the real configuration and from fixtures.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "Commands.h"
#include "FiguresProbe.h"
#include "Files.h"
#include "LogCapture.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The numbers after `key` on its line of a /proc file.
std::vector<double> procNumbers(const std::string& file, const std::string& key) {
    // Stays empty when no line matches, which callers have to check before they index it.
    std::vector<double> numbers;
    for (const std::string& line : qltest::lines(qltest::readFile(file))) {
        std::istringstream in(line);
        std::string word;
        // The whole first word must match, so "cpu" does not pick up "cpu0", and a /proc/meminfo
        // key needs its colon.
        if (!(in >> word) || word != key) continue;
        double n;
        while (in >> n) numbers.push_back(n);
        // Just the first matching line counts. The numbers end at the first word that is not one,
        // so "MemTotal: 16384 kB" gives the single value 16384.
        break;
    }
    return numbers;
}

// USER_HZ as the system reports it, the unit of the times in /proc/stat.
double clockTicks() { return std::stod(qltest::runCommand({"getconf", "CLK_TCK"}).out); }

// Takes the figure from a line that is exactly CONFIG_HZ= and digits, so CONFIG_HZ_250=y does not
// count. Answers 0 when there is no such line or no /proc/config.gz.
uint64_t configHz() {
    const auto r = qltest::runShellPipeline("zcat /proc/config.gz | sed -n 's/^CONFIG_HZ=\\([0-9]*\\)$/\\1/p'");
    return r.out.empty() ? 0 : std::stoull(r.out);
}

size_t count(const std::string& text, const std::string& word) { return qltest::countOccurrences(text, word); }

}  // namespace

TEST(SystemFigures, FreshReaderHoldsZerosAndReadsNothing) {
    // Passing false asks for the values already held, without a fresh reading. A running machine
    // cannot have a memTotal of 0, so the zero shows that /proc was not touched.
    QLSystemInfoLinux reader;
    EXPECT_EQ(reader.procStatValues(false).userTime, 0.0);
    EXPECT_EQ(reader.procStatValues(false).contextSwitchCount, 0u);
    EXPECT_EQ(reader.procLoadAvgValues(false).loadAvg15Min, 0.0);
    EXPECT_EQ(reader.procMemInfoValues(false).memTotal, 0u);
    EXPECT_EQ(reader.procVmStatValues(false).pgpgout, 0u);
}

TEST(SystemFigures, LieBetweenReadingsOfProcTakenAround) {
    // The figures are checked by bracketing: /proc is read, then the reader updates, then /proc is
    // read again, and each value has to lie between the two readings. That order must be kept, or
    // the bounds mean nothing.
    const double ticks = clockTicks();
    const auto cpuBefore = procNumbers("/proc/stat", "cpu");
    const auto ctxtBefore = procNumbers("/proc/stat", "ctxt");
    const auto intrBefore = procNumbers("/proc/stat", "intr");
    const auto processesBefore = procNumbers("/proc/stat", "processes");
    const auto softirqBefore = procNumbers("/proc/stat", "softirq");
    const auto pgpginBefore = procNumbers("/proc/vmstat", "pgpgin");
    const auto pgpgoutBefore = procNumbers("/proc/vmstat", "pgpgout");
    const std::string loadBefore = qltest::readFile("/proc/loadavg");

    QLSystemInfoLinux reader;
    // Fatal, because after a failed update the comparisons would run against values that were not
    // read.
    ASSERT_TRUE(reader.update());

    const auto cpuAfter = procNumbers("/proc/stat", "cpu");
    const auto ctxtAfter = procNumbers("/proc/stat", "ctxt");
    const auto intrAfter = procNumbers("/proc/stat", "intr");
    const auto processesAfter = procNumbers("/proc/stat", "processes");
    const auto softirqAfter = procNumbers("/proc/stat", "softirq");
    const auto pgpginAfter = procNumbers("/proc/vmstat", "pgpgin");
    const auto pgpgoutAfter = procNumbers("/proc/vmstat", "pgpgout");
    const std::string loadAfter = qltest::readFile("/proc/loadavg");

    const auto& s = reader.procStatValues(false);
    // In the order of the columns of the "cpu" line, because the loop pairs the entries with those
    // columns by index.
    const double times[] = {s.userTime, s.niceTime,    s.systemTime, s.idleTime,  s.iowaitTime,
                            s.irqTime,  s.softirqTime, s.stealTime,  s.guestTime, s.guestNiceTime};
    // Fatal, because the loop reads ten entries from both lists.
    ASSERT_EQ(cpuBefore.size(), 10u);
    ASSERT_EQ(cpuAfter.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        // Ticks become seconds: 250 ticks at 100 per second are 2.5. The 1e-9 absorbs rounding in
        // the division.
        EXPECT_GE(times[i], cpuBefore[i] / ticks - 1e-9) << "column " << i + 1;
        EXPECT_LE(times[i], cpuAfter[i] / ticks + 1e-9) << "column " << i + 1;
    }
    // Compares with the first number of the line, which for "intr" and "softirq" is the total
    // ahead of the single counts. The ASSERT leaves just the lambda, so one absent line does not
    // end the whole case.
    auto between = [](uint64_t value, const std::vector<double>& before, const std::vector<double>& after,
                      const char* what) {
        ASSERT_FALSE(before.empty()) << what;
        EXPECT_GE(static_cast<double>(value), before[0]) << what;
        EXPECT_LE(static_cast<double>(value), after[0]) << what;
    };
    between(s.contextSwitchCount, ctxtBefore, ctxtAfter, "ctxt");
    between(s.interruptCount, intrBefore, intrAfter, "intr");
    between(s.processCount, processesBefore, processesAfter, "processes");
    between(s.softirqCount, softirqBefore, softirqAfter, "softirq");
    EXPECT_EQ(static_cast<double>(s.bootTime), procNumbers("/proc/stat", "btime").at(0));
    // The process that reads the file is itself running at that moment.
    EXPECT_GE(s.runningCount, 1u);

    const auto& v = reader.procVmStatValues(false);
    between(v.pgpgin, pgpginBefore, pgpginAfter, "pgpgin");
    between(v.pgpgout, pgpgoutBefore, pgpgoutAfter, "pgpgout");

    const auto& l = reader.procLoadAvgValues(false);
    std::ostringstream load;
    // Two decimals, as the kernel prints them, so 0.5 becomes "0.50" and can be compared as text.
    load.precision(2);
    load << std::fixed << l.loadAvg1Min << " " << l.loadAvg5Min << " " << l.loadAvg15Min;
    // The averages may be recomputed between the readings, so a match with either side will do.
    // Just the start of the line is compared, because the task counts and the last pid after it
    // keep changing.
    EXPECT_TRUE(loadBefore.compare(0, load.str().size(), load.str()) == 0 ||
                loadAfter.compare(0, load.str().size(), load.str()) == 0)
        << load.str() << " vs " << loadBefore << " / " << loadAfter;

    const auto& m = reader.procMemInfoValues(false);
    // This total does not move while the test runs, so it must match exactly after conversion from
    // kB to bytes. Free memory does move and gets just an upper bound.
    EXPECT_EQ(static_cast<double>(m.memTotal), procNumbers("/proc/meminfo", "MemTotal:").at(0) * 1024);
    EXPECT_EQ(static_cast<double>(m.swapTotal), procNumbers("/proc/meminfo", "SwapTotal:").at(0) * 1024);
    EXPECT_LE(m.memFree, m.memTotal);
}

// Fixture files at their real paths: a directory holding stat, loadavg and
// meminfo (and vmstat when given) is mounted over /proc.
TEST(SystemFigures, ParsingRulesOverFixtures) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    // At 100 ticks per second the line "cpu  100 0 50 1000" gives 1, 0, 0.5 and 10 seconds; any
    // other rate would give other figures.
    if (clockTicks() != 100) GTEST_SKIP() << "the expected seconds assume USER_HZ 100";
    // More than 6000 characters long, with the total in front. The total must be 12345, and the
    // long tail must not keep the reader from finding "ctxt 42" on the next line.
    const std::string longIntr = "intr 12345" + std::string(3000, ' ') + std::string(3000, '7') + " 0 1 2";
    struct Case {
        const char* name;
        // An empty vmstat means that no such file is put in place. The update then answers 0, but
        // the figures from the other files are still expected to be filled in.
        std::string stat, vmstat;
        const char* update;
        // Ten times in seconds; columns that the "cpu" line does not have stay 0.
        const char* times;
        // In the order interrupts, context switches, boot time, processes, running, blocked,
        // softirqs, as the first case shows with a different number for each.
        const char* counts;
        // In the order pgpgin, pgpgout, pswpin, pswpout. In the last case the unreadable pgpgout
        // leaves both itself and the later pswpin 33 at 0, while the update still succeeds.
        const char* vm;
    } cases[] = {
        {"four columns, per-processor lines ignored, a line past the buffer",
         "cpu  100 0 50 1000\ncpu0 999 999 999 999 999 999 999 999 999 999\n" + longIntr +
             "\nctxt 42\nbtime 1700000000\nprocesses 77\nprocs_running 3\nprocs_blocked 1\nsoftirq 777 1 2\n",
         "", "0", "1 0 0.5 10 0 0 0 0 0 0", "12345 42 1700000000 77 3 1 777", "0 0 0 0"},
        {"eight columns", "cpu 1 2 3 4 5 6 7 8\nintr 9\n",
         "pgpgin 11\nnr_free_pages 5\npgpgout 22\npswpin 33\npswpout 44\n", "1",
         "0.01 0.02 0.03 0.04 0.05 0.06 0.07 0.08 0 0", "9 0 0 0 0 0 0", "11 22 33 44"},
        {"ten columns", "cpu 1 2 3 4 5 6 7 8 9 10\n", "pgpgin 1\npgpgout x\npswpin 33\n", "1",
         "0.01 0.02 0.03 0.04 0.05 0.06 0.07 0.08 0.09 0.1", "0 0 0 0 0 0 0", "1 0 0 0"},
    };
    for (const Case& c : cases) {
        std::string script = "mkdir \"$FIX/proc\"\n";
        // Has to live until the script has run, because the script copies the files out of it.
        qltest::TempDir files;
        qltest::writeFile(files.path() + "/stat", c.stat);
        qltest::writeFile(files.path() + "/loadavg", "0.50 0.25 0.10 1/123 456\n");
        // The unit decides the scaling: "16384 kB" becomes 16777216 bytes, while 7 without a unit
        // stays 7. A key without a number leaves 0, and the 3 of HugePages_Total must not turn up
        // in any field.
        qltest::writeFile(files.path() + "/meminfo",
                          "MemTotal:       16384 kB\nMemFree: 7\nSwapTotal:\nHugePages_Total: 3\n");
        script +=
            "cp " + files.path() + "/stat " + files.path() + "/loadavg " + files.path() + "/meminfo \"$FIX/proc/\"\n";
        if (!c.vmstat.empty()) {
            qltest::writeFile(files.path() + "/vmstat", c.vmstat);
            script += "cp " + files.path() + "/vmstat \"$FIX/proc/\"\n";
        }
        // The mount comes after the copying and directly before the probe, which then sees just
        // these files under /proc.
        script += "mount --bind \"$FIX/proc\" /proc\nexec \"$PROBE\" system";
        const auto r = qltest::inFixtureNamespace(script);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qltest::outputField(r.out, "update"), c.update) << r.err;
        EXPECT_EQ(qltest::outputField(r.out, "times"), c.times);
        EXPECT_EQ(qltest::outputField(r.out, "counts"), c.counts);
        EXPECT_EQ(qltest::outputField(r.out, "load"), "0.5 0.25 0.1");
        EXPECT_EQ(qltest::outputField(r.out, "memory"), "16777216 7 0 0 0 0 0 0 0 0 0 0 0");
        EXPECT_EQ(qltest::outputField(r.out, "vm"), c.vm);
    }
}

// What may stand in the place of a /proc file (a device that never ends a
// line, a FIFO nobody writes, one whose writer sends nothing) makes an
// update fail at once or within a bounded wait, never hang. /proc/net/dev
// resolves through /proc/self, which no bind mount holds: a directory with
// the real /proc/stat and net/dev in its place is mounted over /proc.
TEST(SystemFigures, HostileFilesFailWithinASecond) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    const std::string fifo = "mkfifo \"$FIX/fifo\"\n";
    // The background shell holds the FIFO open for writing on descriptor 3 and sends nothing, so a
    // reader gets neither data nor an end of file. Its output goes to /dev/null so that it does
    // not keep the script's own output open, and timeout ends it after five seconds.
    const std::string writer = fifo + "timeout 5 sh -c 'exec 3>\"$FIX/fifo\"; sleep 5' >/dev/null 2>&1 &\n";
    // The copy of /proc/stat is made while the real /proc is still visible. The empty net/dev
    // gives a later bind mount an existing file to cover.
    const std::string netDev = "mkdir -p \"$FIX/proc/net\"\ncp /proc/stat \"$FIX/proc/\"\n: > \"$FIX/proc/net/dev\"\n";
    const std::string overProc = "mount --bind \"$FIX/proc\" /proc\n";
    const struct {
        const char* name;
        std::string setup;
        const char* probe;
    } cases[] = {
        {"/dev/zero over /proc/stat", "mount --bind /dev/zero /proc/stat\n", "system"},
        {"/dev/zero over /proc/meminfo", "mount --bind /dev/zero /proc/meminfo\n", "system"},
        {"a FIFO over /proc/stat", fifo + "mount --bind \"$FIX/fifo\" /proc/stat\n", "system"},
        {"a FIFO over /proc/meminfo", fifo + "mount --bind \"$FIX/fifo\" /proc/meminfo\n", "system"},
        {"a silent writer's FIFO over /proc/stat", writer + "mount --bind \"$FIX/fifo\" /proc/stat\n", "system"},
        {"/dev/zero over /proc/net/dev", netDev + "mount --bind /dev/zero \"$FIX/proc/net/dev\"\n" + overProc,
         "net lo"},
        {"a FIFO over /proc/net/dev", netDev + fifo + "mount --bind \"$FIX/fifo\" \"$FIX/proc/net/dev\"\n" + overProc,
         "net lo"},
        {"a silent writer's FIFO over /proc/net/dev",
         netDev + writer + "mount --bind \"$FIX/fifo\" \"$FIX/proc/net/dev\"\n" + overProc, "net lo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe's words are left unquoted, so that "net lo" arrives as two arguments.
        const auto r = qltest::inFixtureNamespace(c.setup + "exec \"$PROBE\" " + c.probe);
        EXPECT_EQ(qltest::outputField(r.out, "update"), "0") << r.out << r.err;
        const std::string seconds = qltest::outputField(r.err, "seconds");
        // Fatal, because std::stod throws on text without a number, for instance when the probe
        // did not get as far as reporting its time.
        ASSERT_NE(seconds.find_first_of("0123456789"), std::string::npos) << r.out << r.err;
        // Well below the five seconds the silent writer stays, so a reader that merely waited for
        // it to go away would fail here.
        EXPECT_LT(std::stod(seconds), 1.0);
    }
}

TEST(SystemFigures, UserHzAndHzOfThisMachineInAFreshProcess) {
    // A child process, because the values are determined once per process and their log entries
    // would not come again in a program that had already asked for them.
    const auto r =
        qltest::runCommand({qltest::figuresProbe(), "hz"}, {{"QL_PRINT_DEBUG", "1"}, {"QL_TIMESTAMPS_NONE", "1"}});
    // Converted to an integer first, because std::to_string of a double would give "100.000000".
    const std::string ticks = std::to_string(static_cast<uint64_t>(clockTicks()));
    const uint64_t hz = configHz();
    if (hz == 0) GTEST_SKIP() << "no CONFIG_HZ line in /proc/config.gz on this machine";
    // The probe prints two answers, which must agree with each other and with getconf.
    EXPECT_EQ(qltest::outputField(r.out, "userHz"), ticks + " " + ticks);
    EXPECT_EQ(qltest::outputField(r.out, "hz"), std::to_string(hz) + " " + std::to_string(hz));
    // Each is determined once: its entry appears once, and nothing warns.
    EXPECT_EQ(count(r.err, "DEBUG: USER_HZ = " + ticks + "  [Linux/QLSystemInfoLinux:"), 1u) << r.err;
    // The text stops at the colon before the line number, so the check does not depend on where
    // the entry stands. "DEBUG: " in front keeps "USER_HZ = " from being counted as well.
    EXPECT_EQ(count(r.err, "DEBUG: HZ = " + std::to_string(hz) + "  [Linux/QLSystemInfoLinux:"), 1u) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("WARNING")));
}

// Each case in a fresh child whose /proc/config.gz and /boot are fixtures.
TEST(SystemFigures, HzFromConfigurationFixtures) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    // The warnings must name the running kernel, and the script creates the /boot file under
    // $(uname -r); both have to be the same release.
    const std::string release = LocalMachineKernelVersion();
    // Four near misses: a comment, a longer key, a trailing space and a prefixed key. The doubled
    // backslashes leave \n in the text for the shell's printf to turn into newlines.
    const std::string noMatch = "# CONFIG_HZ is not set\\nCONFIG_HZ_250=y\\nCONFIG_HZ=250 \\nXCONFIG_HZ=300\\n";
    struct Case {
        const char* name;
        std::string gz;    // text put compressed at /proc/config.gz; empty: left as it is
        std::string boot;  // text of /boot/config-<release>; empty: no such file
        // A command placed before the probe, or nothing. With setpriv the probe runs as uid 65534.
        const char* prefix;
        // The fallback cases expect 250, the value assumed for kernels from 2.6.13 on, so they
        // need a running kernel at least that new.
        const char* hz;
        // The complete list: the number of warnings in the log is compared with its size.
        std::vector<std::string> warnings;
    } cases[] = {
        {"config.gz decides, /boot not looked at",
         "CONFIG_HZ_300=y\\nCONFIG_HZ=300\\n",
         "CONFIG_HZ=1000\\n",
         "",
         "300",
         {}},
        {"/boot when config.gz has no match", noMatch, "CONFIG_HZ=300\\n", "", "300", {}},
        {"release fallback",
         noMatch,
         noMatch,
         "",
         "250",
         {"WARNING: failed to determine HZ from /boot/config-" + release,
          "WARNING: failed to determine HZ - assuming default value of 250 for " + release + " kernel"}},
        {"release fallback without /boot file",
         noMatch,
         "",
         "",
         "250",
         {"WARNING: failed to determine HZ - assuming default value of 250 for " + release + " kernel"}},
        {"corrupt config.gz",
         "!corrupt",
         "CONFIG_HZ=1000\\n",
         "",
         "1000",
         {"WARNING: exception occurred while uncompressing /proc/config.gz"}},
        {"unreadable config.gz",
         "!unreadable",
         "",
         "setpriv --reuid=65534 --regid=65534 --clear-groups",
         "250",
         {"WARNING: failed to open /proc/config.gz for reading",
          "WARNING: failed to determine HZ - assuming default value of 250 for " + release + " kernel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script;
        if (c.gz == "!corrupt") {
            // Plain text where gzip data is expected, so uncompressing fails. The 300 in it must
            // not be used; the 1000 from /boot is expected.
            script += "printf 'CONFIG_HZ=300\\n' > \"$FIX/config.gz\"\n";
        } else if (c.gz == "!unreadable") {
            // Mode 0400 leaves reading to the file's owner, so opening it fails for the
            // unprivileged user the probe runs as.
            script +=
                "printf 'CONFIG_HZ=300\\n' | gzip -c > \"$FIX/config.gz\"\nchmod 0400 \"$FIX/config.gz\"\n"
                "chmod 0755 \"$FIX\"\n";
        } else {
            script += "printf '" + c.gz + "' | gzip -c > \"$FIX/config.gz\"\n";
        }
        // The empty tmpfs hides the machine's own /boot, whose configuration file could otherwise
        // answer in the cases that expect none.
        script += "mount --bind \"$FIX/config.gz\" /proc/config.gz\nmount -t tmpfs none /boot\n";
        if (!c.boot.empty()) script += "printf '" + c.boot + "' > /boot/config-$(uname -r)\n";
        script += "export QL_PRINT_DEBUG=1 QL_TIMESTAMPS_NONE=1\nexec " + std::string(c.prefix) + " \"$PROBE\" hz";
        const auto r = qltest::inFixtureNamespace(script);
        EXPECT_EQ(qltest::outputField(r.out, "hz"), std::string(c.hz) + " " + c.hz) << r.err;
        // Together with the loop, which wants each listed warning exactly once, this rules out any
        // further warning.
        EXPECT_EQ(count(r.err, "WARNING"), c.warnings.size()) << r.err;
        for (const std::string& w : c.warnings) EXPECT_EQ(count(r.err, w + "  [Linux/QLSystemInfoLinux:"), 1u) << r.err;
        EXPECT_EQ(count(r.err, std::string("DEBUG: HZ = ") + c.hz + "  ["), 1u) << r.err;
    }
}

TEST(SystemFigures, ConfigurationLinesThatGiveHz) {
    struct Case {
        const char* text;
        // 0 stands for no usable value. The first matching line decides: 1000 wins over a later
        // 250, and CONFIG_HZ=0 ends the search although 100 follows. A number too large for 64
        // bits also gives 0 and must not wrap round.
        uint64_t hz;
    } cases[] = {
        {"CONFIG_HZ=300\n", 300},
        {"# CONFIG_HZ_100 is not set\nCONFIG_HZ_1000=y\nCONFIG_HZ=1000\nCONFIG_HZ=250\n", 1000},
        {"CONFIG_HZ_250=y\n# CONFIG_HZ is not set\nCONFIG_HZ=250 \n CONFIG_HZ=250\nCONFIG_HZ=\n", 0},
        {"CONFIG_HZ=0\nCONFIG_HZ=100\n", 0},
        {"CONFIG_HZ=99999999999999999999999\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(QLSystemInfoLinux::_hzFromConfig(in), c.hz) << c.text;
    }
}

TEST(SystemFigures, HzAssumedForKernelReleases) {
    struct Case {
        const char* release;
        // The cases sit on both sides of the steps: 100 for 2.4, 1000 from 2.6.0 to 2.6.12, 250
        // from 2.6.13 on. A suffix such as "-rc1" does not change the answer.
        uint64_t hz;
    } cases[] = {
        {"2.4.37", 100}, {"2.6.0", 1000},         {"2.6.9", 1000}, {"2.6.12-rc1", 1000},
        {"2.6.13", 250}, {"2.6.32-5-amd64", 250}, {"3.2.0", 250},  {"6.18.0", 250},
    };
    for (const Case& c : cases) EXPECT_EQ(QLSystemInfoLinux::_hzForKernelRelease(c.release), c.hz) << c.release;
}

TEST(SystemFigures, UserHzFromConfigurationAndAuxiliaryVector) {
    struct Case {
        long configured;
        unsigned long auxiliary;
        // A positive configured value wins whatever the auxiliary vector says. The auxiliary value
        // is used when the configured one is -1, but not when it is 0: {0, 300} gives the default
        // 100 with a warning, {-1, 300} gives 300 without one.
        uint64_t userHz;
        bool warns;
    } cases[] = {
        {100, 42, 100, false}, {1024, 300, 1024, false},
        {-1, 300, 300, false}, {-1, 42, 100, true},  // no entry (or the value 42, which means the same)
        {0, 300, 100, true},   {-1, 0, 100, true},
    };
    for (const Case& c : cases) {
        qltest::LogCapture capture;
        const uint64_t value = QLSystemInfoLinux::_userHzFrom(c.configured, c.auxiliary);
        // Ends the capture before the checks, so the log holds just what this one call wrote.
        const std::string log = capture.stop();
        EXPECT_EQ(value, c.userHz) << c.configured << " " << c.auxiliary;
        EXPECT_EQ(count(log, "failed to determine USER_HZ - assuming default value of 100"), c.warns ? 1u : 0u) << log;
    }
}
