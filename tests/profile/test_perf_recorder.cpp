// The perf recorder's children: their command lines, working directory and
// data files, the stop protocol (SIGINT in order, each child waited for, a
// bounded wait), children that end on their own, and the refusals. Each case
// runs a fresh probe process; a stand-in perf bound over /usr/bin/perf in a
// private mount namespace records its arguments and the signals it gets,
// and the real perf records with the operating-system timer.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLProfileDriverLinuxPerf.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;

namespace {

typedef std::vector<std::string> Args;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "key value..." lines of the probe's output, the last one of each key.
std::map<std::string, std::string> fields(const std::string& out) {
    std::map<std::string, std::string> result;
    for (const std::string& line : qltest::lines(out)) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) result[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return result;
}

// The recorder's WARNING entries in a log, but for the record types of perf
// data files that collect reads past (one entry per such record).
std::string recorderWarnings(const std::string& log) {
    std::string found;
    for (const std::string& line : qltest::lines(log))
        // Record types the reader does not name, and switches away from tasks
        // in states its table leaves out (a task some other program traces),
        // depend on the machine, not on the recorder.
        if (contains(line, "WARNING: ") && contains(line, "[Linux/QLPerfTraceRecorderLinux:") &&
            !contains(line, "WARNING: PERF_RECORD_UNKNOWN - type 0x") &&
            !contains(line, "WARNING: unrecognized task state 0x"))
            found += line + "\n";
    return found;
}

// The value of the first "key value..." line.
std::string first(const std::string& out, const std::string& key) {
    for (const std::string& line : qltest::lines(out))
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return std::string();
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(' ', from);
        if (end == std::string::npos) end = text.size();
        if (end > from) result.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return result;
}

bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

const char* const ExitedText =
    "The perf process used to collect profiling data exited unexpectedly.\n"
    "       The selected profiling configuration may not be compatible with this\n"
    "       system.";

// A stand-in perf: answers --version and list (two software events, and
// the lines of MORE); a "record" sets its reaction to SIGINT (ONINT), then
// writes its working directory and arguments to DIR/args.PID, reads the
// command on its control descriptor and answers "ack" on the other. By
// default it logs "INT PID TIME" and "EXIT PID TIME" around a short pause on
// SIGINT.
const char* const StandInBody = R"(case "$1" in
--version) echo "perf version 6.1"; exit 0 ;;
list) echo '  cpu-clock                                          [Software event]'
      echo '  task-clock                                         [Software event]'; MORE exit 0 ;;
esac
D=DIR
trap ONINT INT
{ pwd -P; for a in "$@"; do echo "$a"; done; } > "$D/args.$$.new"
mv "$D/args.$$.new" "$D/args.$$"
for a in "$@"; do case "$a" in --control=fd:*) c=${a#--control=fd:}; k=${c#*,}; c=${c%,*} ;; esac; done
if [ -n "$c" ]; then read command < /proc/self/fd/$c; [ "$command" = enable ] && echo ack > /proc/self/fd/$k; fi
while :; do sleep 1 & wait $!; done
)";
// What the stand-in lists beside the software events for a machine with a
// hardware cycles event.
const char* const HardwareCycles = "echo '  cpu-cycles OR cycles                               [Hardware event]';";
const char* const OnIntDefault =
    "'echo \"INT $$ $(date +%s%N)\" >> \"$D/signals\"; sleep 0.2; "
    "echo \"EXIT $$ $(date +%s%N)\" >> \"$D/signals\"; exit 0'";

class PerfRecorderProcess : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = qltest::missingMountNamespaces();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }

    std::string standIn(const std::string& onInt = OnIntDefault, const std::string& more = "") {
        std::string body = StandInBody;
        body.replace(body.find("MORE"), 4, more);
        body.replace(body.find("DIR"), 3, dir_.path());
        body.replace(body.find("ONINT"), 5, onInt);
        const std::string path = dir_.file("perf");
        EXPECT_TRUE(qltest::writeFile(path, "#!/bin/sh\n" + body));
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // The probe with `options` (each a shell word of the test's own) in a
    // namespace where `setup` ran; DEBUG, WARNING and ERROR printed.
    qltest::CommandResult probe(const std::string& options, const std::string& setup,
                                const qltest::EnvChanges& env = {}) {
        qltest::EnvChanges all = {{"QL_PRINT_DEBUG", "1"}, {"QL_PRINT_WARNING", "1"}, {"QL_PRINT_ERROR", "1"}};
        for (const auto& e : env) all[e.first] = e.second;
        return qltest::runInMountNamespace("set -e\n" + setup + "\n" QL_PERF_RECORDER_PROBE_PATH " " + options + "\n",
                                           all);
    }
    // A fresh tmpfs over /tmp. A build tree that itself lies under /tmp (the
    // probe and the libraries it loads) is bound back into it from the old
    // /tmp, held at /mnt, so the probe still runs.
    static std::string privateTmp() {
        std::string build = QL_PERF_RECORDER_PROBE_PATH;
        for (int up = 0; up < 3; ++up) build.erase(build.rfind('/'));
        return "b='" + build + "'\nmount --bind /tmp /mnt\nmount -t tmpfs none /tmp\n" +
               "case \"$b\" in /tmp/*) mkdir -p \"$b\" && mount --rbind \"/mnt/${b#/tmp/}\" \"$b\";; esac";
    }
    std::string bindStandIn(const std::string& onInt = OnIntDefault, const std::string& more = "") {
        return "mount --bind " + standIn(onInt, more) + " /usr/bin/perf";
    }

    // Options that wait, while recording, until every child the recording
    // started is ready for its signal.
    std::string waitForChildren() {
        return "--during 'for p in $QL_SAMPLE_PID $QL_SCHED_PID $QL_SYSCALL_PID; do [ $p = -1 ] && continue; n=0; "
               "until [ -e " +
               dir_.path() + "/args.$p ] || [ $n -gt 3000 ]; do n=$((n+1)); sleep 0.01; done; done'";
    }

    // The working directory and arguments a stand-in child got, its control
    // descriptors written "C,A".
    Args argsOf(const std::string& pid) {
        return withoutDescriptors(qltest::lines(qltest::readFile(dir_.file("args." + pid))));
    }
    static Args withoutDescriptors(Args args) {
        static const std::regex control(R"(^--control=fd:\d+,\d+$)");
        for (std::string& a : args)
            if (std::regex_match(a, control)) a = "--control=fd:C,A";
        return args;
    }

    qltest::TempDir dir_;
};

TEST_F(PerfRecorderProcess, ChildrenGetTheirCommandLinesAndStopInOrder) {
    const std::string frequency = std::to_string(LocalMachineProcessorFrequency());
    const struct {
        const char* options;
        const char* more;  // what perf lists beside two software events
        Args trigger;
    } cases[] = {
        {"--trigger 2 --interval 0.001", "", {"-e", "cpu-clock", "-c", "1000000"}},
        {"--trigger 4 --event task-clock --count 0", "", {"-e", "task-clock", "-c", "0"}},
        {"--trigger 4 --event task-clock --count 12345", "", {"-e", "task-clock", "-c", "12345"}},
        {"--trigger 1 --interval 1", HardwareCycles, {"-e", "cpu-cycles", "-c", frequency}},
        // Without a hardware cycles event the processor time is sampled on
        // the clock, at the interval asked for.
        {"--trigger 1 --interval 0.002", "", {"-e", "cpu-clock", "-c", "2000000"}},
    };
    for (const auto& c : cases) {
        if (c.trigger[1] == "cpu-cycles" && frequency == "0") continue;
        ::unlink(dir_.file("signals").c_str());
        const qltest::CommandResult r = probe(std::string(c.options) + " --sched --syscall " + waitForChildren(),
                                              bindStandIn(OnIntDefault, c.more));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto f = fields(r.out);
        ASSERT_EQ(f.at("start"), "1") << r.out << r.err;
        EXPECT_EQ(f.at("stop"), "1") << r.out;
        EXPECT_EQ(f.at("reason"), "1");
        EXPECT_EQ(recorderWarnings(r.err), "") << r.err;
        EXPECT_FALSE(contains(r.out, "left ")) << r.out;
        const std::vector<std::string> pids = words(first(r.out, "pids"));
        const std::vector<std::string> files = words(first(r.out, "files"));
        ASSERT_EQ(pids.size(), 3u);
        ASSERT_EQ(files.size(), 3u);
        EXPECT_EQ(f.at("pids"), "-1 -1 -1") << "a stop forgets the children it waited for";
        for (const std::string& file : files) EXPECT_EQ(file.rfind("/tmp/quellora-perf-", 0), 0u) << file;

        // Each starts with its events disabled and is asked to enable them.
        Args sample = {"/tmp", "record", "-a", "-R", "-g", "-N"};
        sample.insert(sample.end(), c.trigger.begin(), c.trigger.end());
        sample.insert(sample.end(), {"--delay=-1", "--control=fd:C,A", "-o", files[0]});
        EXPECT_EQ(argsOf(pids[0]), sample) << c.options;
        EXPECT_EQ(argsOf(pids[1]), Args({"/tmp", "record", "-a", "-R", "-N", "-c", "1", "-e", "sched:sched_switch",
                                         "--delay=-1", "--control=fd:C,A", "-o", files[1]}));
        const std::string filter = "--filter=(common_pid!=" + pids[2] + "&&common_pid!=" + f.at("probe") + ")";
        EXPECT_EQ(argsOf(pids[2]),
                  Args({"/tmp", "record", "-a", "-N", "-e", "raw_syscalls:sys_enter", filter, "-e",
                        "raw_syscalls:sys_exit", filter, "--delay=-1", "--control=fd:C,A", "-o", files[2]}));

        // SIGINT to samples, system calls, scheduler, each child's end
        // awaited before the next is signalled.
        const std::vector<std::string> signals = qltest::lines(qltest::readFile(dir_.file("signals")));
        ASSERT_EQ(signals.size(), 6u) << qltest::readFile(dir_.file("signals"));
        for (size_t i = 0; i < 3; ++i) {
            const std::vector<std::string> in = words(signals[2 * i]), out = words(signals[2 * i + 1]);
            EXPECT_EQ(in[0], "INT");
            EXPECT_EQ(in[1], pids[i == 0 ? 0 : i == 1 ? 2 : 1]);
            EXPECT_EQ(out[0], "EXIT");
            EXPECT_EQ(out[1], in[1]);
            if (i > 0) {
                EXPECT_LE(std::stoull(words(signals[2 * i - 1])[2]), std::stoull(in[2]));
            }
        }
    }
}

// Each child is registered as the program it runs, never as the copy of the
// recorder it is between fork and exec: the registry's name and executable
// path equal what /proc shows while the child runs.
TEST_F(PerfRecorderProcess, ChildrenAreRegisteredAsThePerfTheyRun) {
    const std::string during = waitForChildren() +
                               "'; for p in $QL_SAMPLE_PID $QL_SCHED_PID $QL_SYSCALL_PID; do "
                               "echo \"exe $p $(readlink /proc/$p/exe)\"; "
                               "echo \"arg0 $p $(head -zn1 /proc/$p/cmdline | tr -d \\\\0)\"; done'";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const qltest::CommandResult r = probe("--sched --syscall --registered " + during, bindStandIn());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(fields(r.out).at("start"), "1") << r.out;
        const std::map<std::string, std::string> facts = [&] {
            std::map<std::string, std::string> result;
            for (const std::string& line : qltest::lines(r.out)) {
                const std::vector<std::string> w = words(line);
                if (w.size() == 3 && (w[0] == "exe" || w[0] == "arg0")) result[w[0] + " " + w[1]] = w[2];
            }
            return result;
        }();
        int seen = 0;
        for (const std::string& line : qltest::lines(r.out)) {
            const std::vector<std::string> w = words(line);
            if (w.empty() || w[0] != "registered") continue;
            ASSERT_EQ(w.size(), 4u) << line;
            ++seen;
            const std::string& pid = w[1];
            ASSERT_EQ(facts.count("exe " + pid), 1u) << r.out;
            const std::string exe = facts.at("exe " + pid);
            const std::string arg0 = facts.at("arg0 " + pid);
            EXPECT_NE(exe, QL_PERF_RECORDER_PROBE_PATH);
            EXPECT_EQ(w[3], exe) << line;
            EXPECT_EQ(w[2], arg0.substr(arg0.rfind('/') + 1)) << line;
        }
        EXPECT_EQ(seen, 3) << r.out;
    }
}

TEST(PerfRecorderArguments, KernelsThatNeedForceOrTakeNoFilter) {
    const QLProfileDriverLinuxPerf::KernelGates old = QLProfileDriverLinuxPerf::_kernelGates("2.6.32");
    const QLProfileDriverLinuxPerf::KernelGates recent = QLProfileDriverLinuxPerf::_kernelGates("2.6.38");
    EXPECT_EQ(QLPerfTraceRecorderLinux::_schedTraceArguments(old.forceOverwriteNeeded),
              Args({"record", "-a", "-R", "-f", "-N", "-c", "1", "-e", "sched:sched_switch"}));
    EXPECT_EQ(QLPerfTraceRecorderLinux::_syscallTraceArguments(old.forceOverwriteNeeded, old.filterSupported, 77),
              Args({"record", "-a", "-f", "-N", "-e", "raw_syscalls:sys_enter", "-e", "raw_syscalls:sys_exit"}));
    EXPECT_EQ(QLPerfTraceRecorderLinux::_sampleArguments(old.forceOverwriteNeeded),
              Args({"record", "-a", "-R", "-g", "-f", "-N"}));
    const std::string filter = "--filter=(common_pid!=%PID%&&common_pid!=77)";
    EXPECT_EQ(
        QLPerfTraceRecorderLinux::_syscallTraceArguments(recent.forceOverwriteNeeded, recent.filterSupported, 77),
        Args({"record", "-a", "-N", "-e", "raw_syscalls:sys_enter", filter, "-e", "raw_syscalls:sys_exit", filter}));
    EXPECT_EQ(QLPerfTraceRecorderLinux::_sampleArguments(recent.forceOverwriteNeeded),
              Args({"record", "-a", "-R", "-g", "-N"}));
}

TEST_F(PerfRecorderProcess, RefusedTriggersStartNothingAndLeaveNothing) {
    // A tenth of a microsecond stays under the 1,000-clock floor on any
    // processor below 10 GHz.
    const uint64_t frequency = LocalMachineProcessorFrequency();
    const std::string timerText = frequency == 0 ? "unable to determine processor frequency"
                                                 : "sampling interval of " +
                                                       std::to_string(static_cast<uint64_t>(frequency * 0.0000001)) +
                                                       " CPU clocks is too short";
    const struct {
        const char* options;
        std::string error;
        const char* more;  // what perf lists beside two software events
    } cases[] = {
        {"--trigger 2 --interval 0.0000005", "sampling interval of 500 nsec is too short", ""},
        {"--trigger 1 --interval 0.0000001", timerText, HardwareCycles},
        {"--trigger 1 --interval 0.0000001", "sampling interval of 100 nsec is too short", ""},
        {"--trigger 3", "unsupported sampling trigger: 3", ""},
        {"--trigger 0", "unsupported sampling trigger: 0", ""},
        {"--trigger 4 --event /tmp/program.o", "unsupported sampling trigger event: /tmp/program.o", ""},
        {"--trigger 4 --event cpu-cycles", "unsupported sampling trigger event: cpu-cycles", ""},
    };
    for (const auto& c : cases) {
        ::unlink(dir_.file("signals").c_str());
        const qltest::CommandResult r =
            probe(std::string(c.options) + " --sched --syscall", bindStandIn(OnIntDefault, c.more));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto f = fields(r.out);
        EXPECT_EQ(f.at("start"), "0") << c.options;
        EXPECT_TRUE(contains(r.err, "ERROR: " + c.error)) << c.options << "\n" << r.err;
        EXPECT_EQ(f.at("reason"), "6") << c.options;
        // The traces that did start were stopped (the stand-ins would run on
        // otherwise) and forgotten. They may end before their SIGINT
        // reaction is set, so no log of theirs is asked for.
        EXPECT_EQ(first(r.out, "pids"), "-1 -1 -1");
        for (const char* trace : {"scheduler trace", "syscall trace"}) {
            const std::string text = std::string("DEBUG: started perf ") + trace + " process ";
            const size_t at = r.err.find(text);
            ASSERT_NE(at, std::string::npos) << r.err;
            const std::string pid = words(r.err.substr(at + text.size(), 12))[0];
            EXPECT_TRUE(processGone(std::stoi(pid)));
        }
        EXPECT_FALSE(contains(r.out, "left ")) << r.out;
    }
}

// Recorders destroyed while their children end: an exit report being
// delivered holds the destruction up, and none reaches a destroyed recorder
// (under the address sanitizer a late one would be a use after free).
TEST_F(PerfRecorderProcess, NoExitReportReachesADestroyedRecorder) {
    const std::string quick = dir_.file("quick-perf");
    std::string body = StandInBody;
    body.replace(body.find("MORE"), 4, "");
    body.replace(body.find("DIR"), 3, dir_.path());
    body.replace(body.find("trap ONINT INT"), 14, "exit 0");
    ASSERT_TRUE(qltest::writeFile(quick, "#!/bin/sh\n" + body));
    ::chmod(quick.c_str(), 0755);
    // The data files of recordings never collected go with the namespace's
    // own /tmp.
    const qltest::CommandResult r =
        probe("--sched --syscall --churn 40", "mount --bind " + quick + " /usr/bin/perf\n" + privateTmp(),
              {{"QL_PRINT_DEBUG", "0"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "churn 40\n")) << r.out;
    EXPECT_FALSE(contains(r.err, "ERROR: AddressSanitizer")) << r.err;
}

TEST_F(PerfRecorderProcess, NoUsablePerfOrNoTemporaryFiles) {
    // A perf that cannot be run: the driver finds none.
    const std::string plain = dir_.file("plain");
    ASSERT_TRUE(qltest::writeFile(plain, "#!/bin/sh\nexit 0\n"));
    ::chmod(plain.c_str(), 0644);
    qltest::CommandResult r = probe("--sched --syscall", "mount --bind " + plain + " /usr/bin/perf");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto f = fields(r.out);
    EXPECT_EQ(f.at("start"), "0");
    EXPECT_EQ(f.at("files"), "- - -");
    size_t count = 0;
    for (size_t at = r.err.find("ERROR: 'perf' command line tool not found"); at != std::string::npos;
         at = r.err.find("ERROR: 'perf' command line tool not found", at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << r.out;

    // The temporary directory turned read-only after the recorder was made
    // (a read-only file system mounted over it: a sanitizer runtime keeps a
    // deleted file of its own open there, which stops a remount).
    const std::string tmp = privateTmp();
    r = probe("--sched --syscall --before-start 'mount -t tmpfs -o ro none /tmp'", bindStandIn() + "\n" + tmp);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    f = fields(r.out);
    EXPECT_EQ(f.at("start"), "0");
    for (const char* what : {"scheduler trace", "syscall trace", "sample"})
        EXPECT_TRUE(contains(r.err, std::string("ERROR: failed to create temporary file for perf ") + what + " data"))
            << r.err;
    EXPECT_EQ(f.at("pids"), "-1 -1 -1");
    EXPECT_NE(::access(dir_.file("signals").c_str(), F_OK), 0);
}

TEST_F(PerfRecorderProcess, AKilledChildAbortsTheRecording) {
    const qltest::CommandResult r = probe("--sched --syscall --kill-sample " + waitForChildren(), bindStandIn());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto f = fields(r.out);
    ASSERT_EQ(f.at("start"), "1") << r.out;
    EXPECT_EQ(f.at("active"), "0");
    EXPECT_EQ(f.at("reason"), "6");
    EXPECT_TRUE(
        contains(r.out, "error QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly\n" + std::string(ExitedText) + "\n"))
        << r.out;
    EXPECT_TRUE(contains(r.err, "WARNING: perf callstack sample process exited unexpectedly with status 9")) << r.err;
    const std::vector<std::string> started = words(first(r.out, "pids"));
    const std::string signals = qltest::readFile(dir_.file("signals"));
    EXPECT_FALSE(contains(signals, " " + started[0] + " "));
    EXPECT_TRUE(contains(signals, "EXIT " + started[1] + " ")) << signals;
    EXPECT_TRUE(contains(signals, "EXIT " + started[2] + " ")) << signals;
    EXPECT_FALSE(contains(r.out, "left ")) << r.out;
}

TEST_F(PerfRecorderProcess, AChildThatIgnoresSigintIsKilledAfterTheLimit) {
    const qltest::CommandResult r = probe("--stop-limit 1 " + waitForChildren(), bindStandIn("''"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto f = fields(r.out);
    ASSERT_EQ(f.at("start"), "1") << r.out;
    EXPECT_EQ(f.at("stop"), "0");
    EXPECT_EQ(f.at("reason"), "7");
    EXPECT_TRUE(contains(r.out, "error QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "did not end within 1 seconds of SIGINT - killed")) << r.err;
    EXPECT_TRUE(processGone(std::stoi(words(first(r.out, "pids"))[0])));
}

TEST_F(PerfRecorderProcess, AStopAfterANewStartSignalsOnlyTheNewChildren) {
    const std::string strace = qltest::findOnPath("strace");
    if (strace.empty()) GTEST_SKIP() << qltest::missingTool("strace", "strace");
    const std::string trace = dir_.file("trace");
    const std::string options = "--sched --syscall --again --no-collect " + waitForChildren();
    const qltest::CommandResult r =
        qltest::runInMountNamespace("set -e\n" + bindStandIn() + "\n" + strace +
                                        " -f -qq -e signal=none -e trace=kill,tgkill,pidfd_send_signal -o " + trace +
                                        " " QL_PERF_RECORDER_PROBE_PATH " " + options + "\n",
                                    // The leak checker cannot run under a tracer.
                                    {{"ASAN_OPTIONS", std::string("detect_leaks=0")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto f = fields(r.out);
    ASSERT_EQ(f.at("again"), "1") << r.out;
    const std::vector<std::string> all = qltest::lines(r.out);
    const std::vector<std::string> firstPids = words(first(r.out, "pids"));
    // What the probe and its threads signalled (the stand-ins' own shells
    // signal nothing): one SIGINT per child, by its process handle.
    int interrupts = 0;
    for (const std::string& line : qltest::lines(qltest::readFile(trace))) {
        if (!contains(line, "SIGINT") || contains(line, "---") || contains(line, "+++")) continue;
        // A stand-in's shell may raise SIGINT on itself again after a child
        // it waited for ended by it; only signals to others count.
        const std::string caller = line.substr(0, line.find(' '));
        if (contains(line, "tgkill(" + caller + ", " + caller + ", SIGINT)")) continue;
        EXPECT_TRUE(contains(line, "pidfd_send_signal(")) << line;
        ++interrupts;
    }
    EXPECT_EQ(interrupts, 4) << qltest::readFile(trace);
    const std::string signals = qltest::readFile(dir_.file("signals"));
    for (const std::string& pid : firstPids)
        EXPECT_EQ(signals.find("INT " + pid + " "), signals.rfind("INT " + pid + " ")) << pid << "\n" << signals;
    // Left for a collect that this probe skipped.
    for (const std::string& line : all)
        if (line.rfind("files ", 0) == 0)
            for (const std::string& path : words(line.substr(6)))
                if (path != "-") ::unlink(path.c_str());
}

TEST_F(PerfRecorderProcess, KeptDataFilesHaveFreshNames) {
    const qltest::CommandResult r =
        probe("--sched --syscall", bindStandIn(), {{"QL_DEBUG_KEEP_PERF_TRACE_DATA", ""}, {"QL_PRINT_MESSAGE", "1"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto f = fields(r.out);
    const std::vector<std::string> files = words(f.at("files"));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].rfind("/tmp/quellora-perf-callstack-samples.", 0), 0u) << files[0];
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(files[i].rfind("/tmp/quellora-perf-event-trace.", 0), 0u) << files[i];
    for (const std::string& file : files) {
        EXPECT_TRUE(contains(r.out, "left " + file + "\n")) << r.out;
        EXPECT_TRUE(contains(r.err, "kept perf data file " + file)) << r.err;
        ::unlink(file.c_str());
    }
}

// --- the real perf ------------------------------------------------------------

TEST_F(PerfRecorderProcess, TheRealPerfRecordsWithTheOperatingSystemTimer) {
    if (::access("/usr/bin/perf", X_OK) != 0) GTEST_SKIP() << qltest::missingTool("/usr/bin/perf", "linux-perf");
    const qltest::CommandResult probeRun =
        qltest::runCommand({"/usr/bin/perf", "record", "-a", "-e", "cpu-clock", "-o", "/dev/null", "--", "true"});
    if (probeRun.status != 0) GTEST_SKIP() << "perf cannot record the machine here: " << probeRun.err;
    // Wait until each child runs perf and has written its file's header, show
    // its command line and working directory; after the stop, read the files.
    const std::string during = R"SH(for p in $QL_SAMPLE_PID $QL_SCHED_PID $QL_SYSCALL_PID; do
  n=0; until [ "$(readlink /proc/$p/exe)" = /usr/bin/perf ] || [ $n -gt 3000 ]; do n=$((n+1)); sleep 0.01; done
  echo "args $p $(ps -o args= -p $p)"; echo "cwd $p $(readlink /proc/$p/cwd)"
done
for f in "$QL_SAMPLE_FILE" "$QL_SCHED_FILE" "$QL_SYSCALL_FILE"; do
  n=0; until [ "$(head -c 8 "$f")" = PERFILE2 ] || [ $n -gt 3000 ]; do n=$((n+1)); sleep 0.01; done
done)SH";
    const std::string after = R"SH(for f in "$QL_SAMPLE_FILE" "$QL_SCHED_FILE" "$QL_SYSCALL_FILE"; do
  echo "evlist $f $(/usr/bin/perf evlist -i "$f" 2>/dev/null | tr '\n' ' ')"
  /usr/bin/perf script -i "$f" >/dev/null 2>&1; echo "script $f $?"
done)SH";
    ASSERT_TRUE(qltest::writeFile(dir_.file("during.sh"), during));
    ASSERT_TRUE(qltest::writeFile(dir_.file("after.sh"), after));
    // In a namespace of its own: the driver mounts debugfs there when the
    // machine has none mounted.
    const qltest::CommandResult r = probe("--interval 0.001 --sched --syscall --during 'sh " + dir_.file("during.sh") +
                                              "' --after-stop 'sh " + dir_.file("after.sh") + "'",
                                          "true", {{"QL_PRINT_DEBUG", "0"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto f = fields(r.out);
    ASSERT_EQ(f.at("start"), "1") << r.out << r.err;
    EXPECT_EQ(f.at("stop"), "1") << r.out;
    EXPECT_EQ(f.at("reason"), "1");
    EXPECT_EQ(recorderWarnings(r.err), "") << r.err;
    const std::vector<std::string> pids = words(first(r.out, "pids"));
    const std::vector<std::string> files = words(first(r.out, "files"));
    const std::string probePid = f.at("probe");
    const std::string filter = "--filter=(common_pid!=" + pids[2] + "&&common_pid!=" + probePid + ")";
    const std::string control = " --delay=-1 --control=fd:C,A -o ";
    const std::string expected[] = {
        "/usr/bin/perf record -a -R -g -N -e cpu-clock -c 1000000" + control + files[0],
        "/usr/bin/perf record -a -R -N -c 1 -e sched:sched_switch" + control + files[1],
        "/usr/bin/perf record -a -N -e raw_syscalls:sys_enter " + filter + " -e raw_syscalls:sys_exit " + filter +
            control + files[2],
    };
    const std::string out = std::regex_replace(r.out, std::regex(R"(--control=fd:\d+,\d+)"), "--control=fd:C,A");
    const char* const events[] = {"cpu-clock", "sched:sched_switch", "raw_syscalls:sys_enter raw_syscalls:sys_exit"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(contains(out, "args " + pids[i] + " " + expected[i] + "\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "cwd " + pids[i] + " /tmp\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "evlist " + files[i] + " " + events[i] + " ")) << r.out;
        EXPECT_TRUE(contains(r.out, "script " + files[i] + " 0\n")) << r.out;
        EXPECT_TRUE(processGone(std::stoi(pids[i])));
        EXPECT_FALSE(contains(r.out, "left " + files[i])) << "collect removes the files";
    }
}

// A stop that comes before perf has set its SIGINT handler up would end it
// with nothing of its file written; the recorder waits for the handler, so
// every file of a recording stopped at once is one perf can read.
TEST_F(PerfRecorderProcess, APerfStoppedRightAfterItsStartStillWritesItsFile) {
    if (::access("/usr/bin/perf", X_OK) != 0) GTEST_SKIP() << qltest::missingTool("/usr/bin/perf", "linux-perf");
    const qltest::CommandResult probeRun =
        qltest::runCommand({"/usr/bin/perf", "record", "-a", "-e", "cpu-clock", "-o", "/dev/null", "--", "true"});
    if (probeRun.status != 0) GTEST_SKIP() << "perf cannot record the machine here: " << probeRun.err;
    const std::string after = R"SH(for f in "$QL_SAMPLE_FILE" "$QL_SCHED_FILE" "$QL_SYSCALL_FILE"; do
  /usr/bin/perf report --header-only -i "$f" >/dev/null 2>&1; echo "header $f $?"
done)SH";
    ASSERT_TRUE(qltest::writeFile(dir_.file("after.sh"), after));
    for (int round = 0; round < 3; ++round) {
        const qltest::CommandResult r =
            probe("--interval 0.001 --sched --syscall --during true --after-stop 'sh " + dir_.file("after.sh") + "'",
                  "true", {{"QL_PRINT_DEBUG", "0"}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(fields(r.out).at("stop"), "1") << r.out << r.err;
        for (const std::string& file : words(first(r.out, "files")))
            EXPECT_TRUE(contains(r.out, "header " + file + " 0")) << "round " << round << "\n" << r.out;
    }
}

// Whether the installed perf can record the machine here; why not otherwise.
std::string perfCannotRecord() {
    if (::access("/usr/bin/perf", X_OK) != 0) return qltest::missingTool("/usr/bin/perf", "linux-perf");
    const qltest::CommandResult r =
        qltest::runCommand({"/usr/bin/perf", "record", "-a", "-e", "cpu-clock", "-o", "/dev/null", "--", "true"});
    return r.status == 0 ? std::string() : "perf cannot record the machine here: " + r.err;
}

// `perf script -F <fields>,time --ns` of a file: each line's words, the time
// ("SECONDS.NANOSECONDS:") last, as nanoseconds.
std::vector<std::pair<std::vector<std::string>, uint64_t>> perfScriptTimes(const std::string& file,
                                                                           const std::string& fields) {
    const qltest::CommandResult r =
        qltest::runCommand({"/usr/bin/perf", "script", "-F", fields + ",time", "--ns", "-i", file});
    std::vector<std::pair<std::vector<std::string>, uint64_t>> result;
    static const std::regex line(R"(^\s*(.*?)\s+(\d+)\.(\d{9}):\s*$)");
    std::smatch m;
    for (const std::string& text : qltest::lines(r.out))
        if (std::regex_match(text, m, line))
            result.emplace_back(words(m[1]), std::stoull(m[2]) * 1000000000ull + std::stoull(m[3]));
    return result;
}

// A workload started the moment start returns is in all three files from
// its first millisecond: its first sample, run and system call come no later
// than 20 ms after its own first reading of CLOCK_MONOTONIC (and after the
// return), read against perf's clock through the workload's last system
// call (clock_gettime, whose entry perf timed and whose answer the workload
// printed). The child of a busy machine may get its first turn long after
// the fork; what it does before its first reading is recorded too. The
// first sample is the one perf itself reads first for the workload.
TEST_F(PerfRecorderProcess, TheRecordingHasBegunWhenStartReturns) {
    const std::string why = perfCannotRecord();
    if (!why.empty()) GTEST_SKIP() << why;
    // Each round takes a few seconds, most of them perf's own start and stop.
    const qltest::CommandResult r = probe("--interval 0.001 --sched --syscall --workload 0.5 --rounds 2", "true",
                                          {{"QL_PRINT_DEBUG", "0"},
                                           {"QL_PRINT_WARNING", "0"},
                                           {"QL_PRINT_ERROR", "0"},
                                           {"QL_DEBUG_KEEP_PERF_TRACE_DATA", ""}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct Round {
        std::map<std::string, std::string> f;
        std::vector<std::string> left;
    };
    std::vector<Round> rounds;
    for (const std::string& line : qltest::lines(r.out)) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
        if (key == "start") rounds.emplace_back();
        if (rounds.empty()) continue;
        if (key == "left")
            rounds.back().left.push_back(value);
        else
            rounds.back().f[key] = value;
    }
    ASSERT_EQ(rounds.size(), 2u) << r.out;
    const uint64_t limit = 20000000;
    for (size_t i = 0; i < rounds.size(); ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        const Round& round = rounds[i];
        std::string sampleFile;
        for (const std::string& file : round.left)
            if (contains(file, "quellora-perf-callstack-samples")) sampleFile = file;
        const std::vector<std::string> left = round.left;
        struct Remove {
            std::vector<std::string> files;
            ~Remove() {
                for (const std::string& file : files) ::unlink(file.c_str());
            }
        } remove{left};
        ASSERT_EQ(round.f.at("start"), "1") << r.out << r.err;
        const uint64_t returned = std::stoull(round.f.at("returned"));
        const std::vector<std::string> workload = words(round.f.at("workload"));
        const std::vector<std::string> first = words(round.f.at("first"));
        ASSERT_EQ(workload.size(), 3u);
        ASSERT_EQ(first.size(), 4u);
        for (const std::string& tick : first) ASSERT_NE(tick, "0") << round.f.at("first") << "\n" << r.out;
        // perf's clock less CLOCK_MONOTONIC.
        const int64_t offset = static_cast<int64_t>(std::stoull(first[3]) - std::stoull(workload[2]));
        const int64_t began = static_cast<int64_t>(std::stoull(workload[1]));
        const char* const kinds[] = {"call-stack sample", "run", "system call"};
        for (size_t k = 0; k < 3; ++k) {
            const int64_t at = static_cast<int64_t>(std::stoull(first[k])) - offset;
            EXPECT_GT(at - static_cast<int64_t>(returned), -1000000) << kinds[k];
            EXPECT_LT(at - began, static_cast<int64_t>(limit))
                << kinds[k] << " " << (at - began) / 1000000.0 << " ms after the workload began";
        }
        ASSERT_FALSE(sampleFile.empty()) << r.out;
        uint64_t perfFirst = 0;
        for (const auto& sample : perfScriptTimes(sampleFile, "tid"))
            if (sample.first.size() == 1 && sample.first[0] == workload[0] &&
                (perfFirst == 0 || sample.second < perfFirst))
                perfFirst = sample.second;
        EXPECT_EQ(std::to_string(perfFirst), first[0]);
    }
}

// The processor-time trigger where perf lists no hardware cycles event: a
// sample every interval of each processor's clock, not every interval's
// count of cycles taken as nanoseconds.
TEST_F(PerfRecorderProcess, TheTimerTriggerSamplesAtItsInterval) {
    const std::string why = perfCannotRecord();
    if (!why.empty()) GTEST_SKIP() << why;
    const qltest::CommandResult list = qltest::runCommand({"/usr/bin/perf", "list", "hw"});
    if (contains(list.out, "[Hardware event]") && contains(list.out, "cycles"))
        GTEST_SKIP() << "perf lists a hardware cycles event here: the trigger counts the processor's cycles";
    const qltest::CommandResult r =
        probe("--trigger 1 --interval 0.001 --no-collect --during 'sleep 1'", "true", {{"QL_PRINT_DEBUG", "0"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> files = words(first(r.out, "files"));
    ASSERT_EQ(files.size(), 3u) << r.out;
    struct Remove {
        std::string file;
        ~Remove() { ::unlink(file.c_str()); }
    } remove{files[0]};
    ASSERT_EQ(fields(r.out).at("start"), "1") << r.out << r.err;
    std::map<std::string, std::vector<uint64_t>> byCpu;
    for (const auto& sample : perfScriptTimes(files[0], "cpu")) byCpu[sample.first.at(0)].push_back(sample.second);
    ASSERT_FALSE(byCpu.empty());
    for (auto& cpu : byCpu) {
        std::vector<uint64_t>& times = cpu.second;
        std::sort(times.begin(), times.end());
        if (times.size() < 100) continue;  // a processor that came and went
        std::vector<uint64_t> gaps;
        for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        EXPECT_NEAR(static_cast<double>(gaps[gaps.size() / 2]), 1e6, 1e5) << "processor " << cpu.first;
    }
}

// A program that ran for a second and ended before collect: the frames of
// its samples resolve through the files the recording saw it map, each to
// the function perf names for the same sample in the program and the kernel,
// and to the file perf names elsewhere (where perf and the symbol tables
// here pick other names among a function's aliases: "__vfork" or
// "__libc_vfork"). Frames perf cannot place, the garbage a caller without
// frame pointers leaves, are passed over.
TEST_F(PerfRecorderProcess, FramesOfAnEndedProgramNameWhatPerfNames) {
    const std::string why = perfCannotRecord();
    if (!why.empty()) GTEST_SKIP() << why;
    if (qltest::findOnPath("cc").empty()) GTEST_SKIP() << qltest::missingTool("cc", "gcc");
    const std::string source = dir_.file("ended.c"), program = dir_.file("ended"), pidFile = dir_.file("ended.pid");
    ASSERT_TRUE(qltest::writeFile(source, R"C(#include <time.h>
static volatile unsigned long sink;
__attribute__((noinline)) void ended_leaf(void) { for (int i = 0; i < 200000; ++i) sink += i; }
__attribute__((noinline)) void ended_middle(void) { ended_leaf(); sink ^= 1; }
__attribute__((noinline)) void ended_outer(void) { ended_middle(); sink ^= 2; }
int main(void) {
    struct timespec s, n;
    clock_gettime(CLOCK_MONOTONIC, &s);
    do {
        ended_outer();
        clock_gettime(CLOCK_MONOTONIC, &n);
    } while ((n.tv_sec - s.tv_sec) * 1000000000L + (n.tv_nsec - s.tv_nsec) < 1000000000L);
    return 0;
}
)C"));
    const qltest::CommandResult built =
        qltest::runCommand({"cc", "-O1", "-fno-omit-frame-pointer", "-fno-inline", "-o", program, source});
    ASSERT_EQ(built.status, 0) << built.err;
    const qltest::CommandResult r = probe("--interval 0.001 --during 'sh -c \"echo \\$\\$ > " + pidFile + "; exec " +
                                              program + "\"' --frames-of " + pidFile,
                                          "true", {{"QL_PRINT_DEBUG", "0"}, {"QL_DEBUG_KEEP_PERF_TRACE_DATA", ""}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string sampleFile;
    for (const std::string& line : qltest::lines(r.out))
        if (line.rfind("left ", 0) == 0) sampleFile = line.substr(5);
    struct Remove {
        std::string file;
        ~Remove() { ::unlink(file.c_str()); }
    } remove{sampleFile};
    ASSERT_EQ(fields(r.out).at("start"), "1") << r.out << r.err;
    ASSERT_FALSE(sampleFile.empty()) << r.out;
    const std::string pid = qltest::lines(qltest::readFile(pidFile)).at(0);

    // perf's samples of the program: time -> frames (symbol, file).
    const qltest::CommandResult script =
        qltest::runCommand({"/usr/bin/perf", "script", "-F", "tid,time,ip,sym,dso", "--ns", "-i", sampleFile});
    struct PerfFrame {
        uint64_t address;
        std::string symbol, file;
    };
    std::map<std::string, std::vector<PerfFrame>> perfSamples;
    static const std::regex head(R"(^\s*(\d+)\s+(\d+)\.(\d{9}):\s*$)");
    static const std::regex frame(R"(^\s+([0-9a-f]+) (.*) \((.*)\)\s*$)");
    std::vector<PerfFrame>* current = nullptr;
    std::smatch m;
    for (const std::string& line : qltest::lines(script.out)) {
        if (std::regex_match(line, m, head)) {
            current = m[1] == pid ? &perfSamples[std::to_string(std::stoull(m[2]) * 1000000000ull + std::stoull(m[3]))]
                                  : nullptr;
        } else if (current && std::regex_match(line, m, frame)) {
            current->push_back({std::stoull(m[1], nullptr, 16), m[2], m[3]});
        }
    }
    // The kernel lists aliases at one address ("memcpy", "__memcpy",
    // "__pi_memcpy"); perf names such a frame by the last of them, the
    // kernel symbols here keep the first.
    std::map<std::string, std::vector<std::string>> kernelAddresses;
    for (const std::string& entry : qltest::lines(qltest::readFile("/proc/kallsyms"))) {
        const std::vector<std::string> f = words(entry);
        if (f.size() >= 3 && f[0].find_first_not_of('0') != std::string::npos) kernelAddresses[f[2]].push_back(f[0]);
    }
    const auto kernelAliases = [&](const std::string& a, const std::string& b) {
        const auto x = kernelAddresses.find(a), y = kernelAddresses.find(b);
        if (x == kernelAddresses.end() || y == kernelAddresses.end()) return false;
        for (const std::string& address : x->second)
            if (std::find(y->second.begin(), y->second.end(), address) != y->second.end()) return true;
        return false;
    };
    // perf names a frame in the program's call stubs after "_init", whose
    // size it stretches over them; objdump labels each stub ("clock_gettime@plt").
    std::map<uint64_t, std::string> programLabels;
    static const std::regex label(R"(^([0-9a-f]+) <(.*)>:$)");
    for (const std::string& entry : qltest::lines(qltest::runCommand({"objdump", "-d", program}).out))
        if (std::regex_match(entry, m, label)) programLabels[std::stoull(m[1], nullptr, 16)] = m[2];
    const auto objdumpNames = [&](uint64_t address, const std::string& name) {
        auto at = programLabels.upper_bound(address);
        return at != programLabels.begin() && (--at)->second == name;
    };
    size_t compared = 0, programFrames = 0;
    for (const std::string& line : qltest::lines(r.out)) {
        if (line.rfind("frames ", 0) != 0) continue;
        const std::vector<std::string> w = words(line.substr(7));
        ASSERT_FALSE(w.empty());
        ASSERT_EQ(perfSamples.count(w[0]), 1u) << "no sample of perf's at " << w[0];
        const auto& theirs = perfSamples.at(w[0]);
        ASSERT_LE(w.size() - 1, theirs.size()) << line;
        for (size_t i = 1; i < w.size(); ++i) {
            const std::string& symbol = theirs[i - 1].symbol;
            const std::string& file = theirs[i - 1].file;
            if (symbol == "[unknown]") continue;
            const size_t bar = w[i].rfind('|');
            const std::string mine = w[i].substr(0, bar), myModule = w[i].substr(bar + 1);
            const std::string where = "frame " + std::to_string(i - 1) + " of the sample at " + w[0] + " in " + file;
            if (file == program) {
                // perf's stretched "_init", as above
                if (symbol != "_init" || !objdumpNames(theirs[i - 1].address, mine)) {
                    EXPECT_EQ(mine, symbol) << where << "\n" << line;
                }
            } else if (file == "[kernel.kallsyms]") {
                if (!kernelAliases(mine, symbol)) {
                    EXPECT_EQ(mine, symbol) << where << "\n" << line;
                }
            } else {  // perf's "[vdso]" is "vdso" here
                EXPECT_EQ(myModule, file == "[vdso]" ? "vdso" : file.substr(file.rfind('/') + 1)) << where << "\n"
                                                                                                  << line;
            }
            programFrames += file == program;
        }
        ++compared;
    }
    // A second of a busy program: samples even on a loaded machine.
    EXPECT_GT(compared, 20u) << r.out;
    EXPECT_GT(programFrames, 20u) << r.out;
}

}  // namespace
