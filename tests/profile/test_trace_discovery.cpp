// Tracepoint discovery: the walk over fixture trees written by the test (in
// this process, with the tables emptied around each test), and the once-per-
// process discovery in a fresh probe inside a mount namespace, over fixture
// trees bound to the tracing directory's real path and over the running
// kernel's own debugfs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"

#include "Linux/QLPerfTraceEventFormat.h"
#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;

namespace {

// Has two uses: it is the id of a wanted tracepoint that was not found, and the key under which a
// format file without an ID line is kept.
const uint64_t AllOnes = std::numeric_limits<uint64_t>::max();

// Builds the text of a tracepoint's format file. An empty id leaves out the whole ID line, which
// is how the test for a file without an id gets its input.
std::string formatText(const std::string& name, const std::string& id, bool withField = true) {
    std::string text = "name: " + name + "\n";
    if (!id.empty()) text += "ID: " + id + "\n";
    text += "format:\n\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n";
    if (withField) text += "\tfield:int value;\toffset:4;\tsize:4;\tsigned:1;\n";
    return text + "\nprint fmt: \"value=%d\", REC->value\n";
}

// Writes `text` at `root`/`relative`, making the directories on the way.
void put(const std::string& root, const std::string& relative, const std::string& text) {
    // Makes each directory before the next slash, so /t/events/a/format gives /t, /t/events and
    // /t/events/a. The search starts at 1 to pass over the leading slash. The result of mkdir is
    // ignored because most of the directories exist already; a real failure shows when the file is
    // written.
    const std::string path = root + "/" + relative;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    // A failed assertion leaves only this helper. The calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(qltest::writeFile(path, text)) << relative;
}

// The tables are static members and live as long as the process, so every one that discovery fills
// has to be put back here, or a test would see formats added by another. The three ids return to
// all ones, the value for a tracepoint not found.
void resetTables() {
    QLPerfTraceRecorderLinux::traceEventIdFormatMap_.clear();
    QLPerfTraceRecorderLinux::traceEventNameFormatMap_.clear();
    QLPerfTraceRecorderLinux::schedSwitchEventFormat_.reset();
    QLPerfTraceRecorderLinux::rawSyscallEnterEventFormat_.reset();
    QLPerfTraceRecorderLinux::rawSyscallExitEventFormat_.reset();
    QLPerfTraceRecorderLinux::schedSwitchEventId_ = AllOnes;
    QLPerfTraceRecorderLinux::rawSyscallEnterEventId_ = AllOnes;
    QLPerfTraceRecorderLinux::rawSyscallExitEventId_ = AllOnes;
}

class TraceDiscovery : public ::testing::Test {
protected:
    void SetUp() override { resetTables(); }
    void TearDown() override { resetTables(); }

    // What the walk of `dir` logs.
    static std::string walk(const std::string& dir) {
        // Calls the walk itself and not the discovery that runs once per process, so each test can
        // walk a tree of its own. An empty result means that nothing was reported.
        return qltest::LogCapture::during(
            [&] { QLPerfTraceRecorderLinux::_recursiveAddPerfTraceEventFormats(std::filesystem::path(dir)); });
    }
    static std::string pathOfName(const std::string& name) {
        // Looks up with find, which adds no entry for a missing name. The tests rely on the empty
        // string to show that a format was not added.
        const auto found = QLPerfTraceRecorderLinux::traceEventNameFormatMap_.find(name);
        return found == QLPerfTraceRecorderLinux::traceEventNameFormatMap_.end() ? "" : found->second->path();
    }

    qltest::TempDir dir_;
};

TEST_F(TraceDiscovery, WalkAddsEveryFormatFileAtAnyDepth) {
    const std::string events = dir_.file("events");
    put(events, "sched/sched_switch/format", formatText("sched_switch", "372"));
    // The id and enable files lie beside the format files, as in the kernel's tree. Going by the
    // file name, the walk has to pass over them without a report.
    put(events, "sched/sched_switch/id", "372\n");
    put(events, "sched/enable", "0\n");
    put(events, "format", formatText("top", "1"));
    put(events, "a/b/c/d/format", formatText("deep", "2"));
    // A name that only begins with "format" does not count.
    put(events, "a/b/formats", formatText("not_this", "3"));
    put(events, "noid/format", formatText("noid", ""));
    const std::string log = walk(events);
    EXPECT_EQ(log, "");
    const auto& ids = QLPerfTraceRecorderLinux::traceEventIdFormatMap_;
    // The four keys are 372, 1, 2 and all ones.
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(QLPerfTraceRecorderLinux::traceEventNameFormatMap_.size(), 4u);
    ASSERT_TRUE(ids.count(372));
    EXPECT_EQ(ids.at(372)->name(), "sched_switch");
    // Both tables point to the same format object, so an entry found by id and one found by name
    // cannot differ.
    EXPECT_EQ(ids.at(372), QLPerfTraceRecorderLinux::traceEventNameFormatMap_.at("sched_switch"));
    EXPECT_EQ(pathOfName("top"), events + "/format");
    EXPECT_EQ(pathOfName("deep"), events + "/a/b/c/d/format");
    EXPECT_EQ(pathOfName("not_this"), "");
    // A file without an ID line is kept under all ones.
    ASSERT_TRUE(ids.count(AllOnes));
    EXPECT_EQ(ids.at(AllOnes)->name(), "noid");
}

TEST_F(TraceDiscovery, SameNameInTwoSubsystemsKeepsTheOneMetLast) {
    const std::string events = dir_.file("events");
    put(events, "one/dup/format", formatText("dup", "10"));
    put(events, "two/dup/format", formatText("dup", "20"));
    walk(events);
    // The ids differ, so both formats stay in the table by id, while the table by name has room
    // for only one "dup".
    EXPECT_EQ(QLPerfTraceRecorderLinux::traceEventIdFormatMap_.size(), 2u);
    // The walk takes entries in the order the file system lists them: the
    // same order ls -U shows.
    const qltest::CommandResult ls = qltest::runCommand({"ls", "-U", events});
    ASSERT_EQ(ls.status, 0);
    const std::vector<std::string> order = qltest::lines(ls.out);
    ASSERT_EQ(order.size(), 2u);
    // The second of the two directories is walked last, and its format replaces the earlier one
    // under the shared name.
    EXPECT_EQ(pathOfName("dup"), events + "/" + order[1] + "/dup/format");
}

TEST_F(TraceDiscovery, ABadFileIsReportedAndTheRestAdded) {
    const std::string events = dir_.file("events");
    put(events, "good/a/format", formatText("a", "1"));
    // This field has a type but no name, and the one in the next file has a type name of 300
    // characters. Both formats are refused.
    put(events, "bad/b/format", "name: b\nID: 2\n\tfield:int;\toffset:0;\tsize:4;\n");
    put(events, "bad/c/format", "name: c\nID: 3\n\tfield:" + std::string(300, 'x') + " y;\toffset:0;\tsize:4;\n");
    put(events, "good/d/format", formatText("d", "4"));
    const std::string log = walk(events);
    // Only a and d are left; a refused file leaves no entry behind.
    EXPECT_EQ(QLPerfTraceRecorderLinux::traceEventIdFormatMap_.size(), 2u);
    EXPECT_NE(log.find("ERROR: failed to add perf trace event format from " + events + "/bad/b/format"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("failed to add perf trace event format from " + events + "/bad/c/format"), std::string::npos)
        << log;
    // One error for each bad file, with none for the good ones.
    EXPECT_EQ(qltest::countOccurrences(log, "ERROR"), 2u) << log;
}

TEST_F(TraceDiscovery, LinksAreNeverFollowed) {
    const std::string events = dir_.file("events");
    put(events, "sched/sched_switch/format", formatText("sched_switch", "372"));
    // Lies beside the events directory and not in it, so the walk could reach it only through one
    // of the links below.
    put(dir_.path(), "outside/format", formatText("outside", "99"));
    // The target is relative to the link's own directory, so it leads back to events. Followed,
    // this link and the next would send the walk round in circles.
    ASSERT_EQ(::symlink("..", (events + "/sched/loop").c_str()), 0);
    ASSERT_EQ(::symlink(events.c_str(), (events + "/sched/sched_switch/back").c_str()), 0);
    ASSERT_EQ(::symlink(dir_.file("outside").c_str(), (events + "/outside").c_str()), 0);
    ::mkdir((events + "/linked").c_str(), 0755);
    // Here the link itself is named format and points to a readable format file. Having the right
    // name is not enough; the entry has to be a real file.
    ASSERT_EQ(::symlink(dir_.file("outside/format").c_str(), (events + "/linked/format").c_str()), 0);
    const std::string log = walk(events);
    EXPECT_EQ(log, "");
    EXPECT_EQ(QLPerfTraceRecorderLinux::traceEventIdFormatMap_.size(), 1u);
    EXPECT_EQ(pathOfName("outside"), "");
}

TEST_F(TraceDiscovery, AMissingDirectoryThrowsTheFilesystemError) {
    // The walk passes the error on to its caller. The full discovery turns such a failure into one
    // logged error instead, as the test without debugfs shows.
    EXPECT_THROW(QLPerfTraceRecorderLinux::_recursiveAddPerfTraceEventFormats(dir_.file("none")),
                 std::filesystem::filesystem_error);
}

// --- discovery in a fresh process --------------------------------------------

struct ProbeRun {
    qltest::CommandResult run;
    std::vector<std::string> formats;  // the "format" lines
    // Returns what follows "picked <name> ": the id, then 1 if the tracepoint was found or 0 if
    // not. The 8 counts "picked " and the space after the name, so in "picked sched_switch 372 1"
    // the result starts at 8 + 12 = 20 and is "372 1". Without such a line the result is empty.
    std::string picked(const std::string& name) const {
        for (const std::string& line : qltest::lines(run.out))
            if (line.rfind("picked " + name + " ", 0) == 0) return line.substr(8 + name.size());
        return "";
    }
};

// Runs the probe's discovery in a mount namespace after `setup` (a script of
// the test's own); `prefix` goes before the probe (setpriv, say).
ProbeRun discover(const std::string& setup, const std::string& prefix = "", const qltest::EnvChanges& env = {}) {
    // Errors and warnings are switched on because the tests look for them in the probe's error
    // output. Entries in env are laid over these two and may replace them.
    qltest::EnvChanges all = {{"QL_PRINT_ERROR", "1"}, {"QL_PRINT_WARNING", "1"}};
    for (const auto& e : env) all[e.first] = e.second;
    ProbeRun probe;
    // With set -e a setup step that fails ends the script before the probe starts. The status is
    // then not 0, which is why the tests check it before they look at the output.
    probe.run =
        qltest::runInMountNamespace("set -e\n" + setup + "\n" + prefix + " " QL_PERF_PROBE_PATH " discover\n", all);
    for (const std::string& line : qltest::lines(probe.run.out))
        if (line.rfind("format ", 0) == 0) probe.formats.push_back(line);
    return probe;
}

class TraceDiscoveryProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running where mount namespaces cannot be
        // used.
        const std::string missing = qltest::missingMountNamespaces();
        if (!missing.empty()) GTEST_SKIP() << missing;
        // Others need to be able to enter the directory, since one test runs the probe as a user
        // other than root.
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
        // Once the temporary directory is bound over /sys/kernel/debug, this path appears as
        // /sys/kernel/debug/tracing/events, where discovery looks.
        events_ = dir_.file("tracing/events");
    }
    // Binds the fixture tree over the debug file system's mount point.
    std::string bindTree() const { return "mount --bind " + dir_.path() + " /sys/kernel/debug"; }

    qltest::TempDir dir_;
    std::string events_;
};

TEST_F(TraceDiscoveryProcess, PicksTheThreeTracepointsOnce) {
    put(events_, "sched/sched_switch/format", formatText("sched_switch", "372"));
    put(events_, "raw_syscalls/sys_enter/format", formatText("sys_enter", "443"));
    put(events_, "raw_syscalls/sys_exit/format", formatText("sys_exit", "442"));
    // A fourth tracepoint that is not among those picked: it still has to be in the table, which
    // makes four formats.
    put(events_, "sched/sched_wakeup/format", formatText("sched_wakeup", "370"));
    const ProbeRun p = discover(bindTree());
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    EXPECT_EQ(p.picked("sched_switch"), "372 1");
    EXPECT_EQ(p.picked("sys_enter"), "443 1");
    EXPECT_EQ(p.picked("sys_exit"), "442 1");
    EXPECT_EQ(p.formats.size(), 4u);
    EXPECT_EQ(p.run.err, "");
}

TEST_F(TraceDiscoveryProcess, WithoutSystemCallTracepointsTwoWarnings) {
    put(events_, "sched/sched_switch/format", formatText("sched_switch", "372"));
    const ProbeRun p = discover(bindTree());
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    EXPECT_EQ(p.picked("sched_switch"), "372 1");
    // A tracepoint that was not found reports the all-ones id and 0 for its format.
    EXPECT_EQ(p.picked("sys_enter"), std::to_string(AllOnes) + " 0");
    EXPECT_EQ(p.picked("sys_exit"), std::to_string(AllOnes) + " 0");
    EXPECT_EQ(qltest::countOccurrences(p.run.err, "WARNING: no raw_syscalls:sys_enter event format found"), 1u)
        << p.run.err;
    EXPECT_EQ(qltest::countOccurrences(p.run.err, "WARNING: no raw_syscalls:sys_exit event format found"), 1u);
    // Missing system call tracepoints give only warnings, whereas a missing sched_switch is logged
    // as an error.
    EXPECT_EQ(qltest::countOccurrences(p.run.err, "ERROR"), 0u) << p.run.err;
}

TEST_F(TraceDiscoveryProcess, NoDebugfsFindsNothingAndIsNotRepeated) {
    // An empty file system over the mount point: nothing is mounted there.
    const ProbeRun p = discover("mount -t tmpfs none /sys/kernel/debug");
    // Finding nothing does not make the probe fail; the trouble shows only in what is logged.
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    EXPECT_TRUE(p.formats.empty());
    EXPECT_EQ(p.picked("sched_switch"), std::to_string(AllOnes) + " 0");
    // The probe discovers twice: each entry appears once.
    EXPECT_EQ(
        qltest::countOccurrences(
            p.run.err, "ERROR: encountered problem adding perf trace events from /sys/kernel/debug/tracing/events"),
        1u)
        << p.run.err;
    // The failed walk does not end discovery: the three tracepoints are still looked for, and each
    // one missing is reported.
    EXPECT_EQ(qltest::countOccurrences(p.run.err, "ERROR: no sched:sched_switch event format found"), 1u);
    EXPECT_EQ(qltest::countOccurrences(p.run.err, "WARNING: no raw_syscalls:sys_enter event format found"), 1u);
    EXPECT_EQ(qltest::countOccurrences(p.run.err, "WARNING: no raw_syscalls:sys_exit event format found"), 1u);
    EXPECT_NE(p.run.err.find("Linux/QLPerfTraceRecorderLinux"), std::string::npos) << p.run.err;
}

TEST_F(TraceDiscoveryProcess, AnUnreadableDirectoryEndsTheWalkKeepingWhatWasAdded) {
    if (qltest::findOnPath("setpriv").empty()) GTEST_SKIP() << qltest::missingTool("setpriv", "util-linux");
    put(events_, "sched/sched_switch/format", formatText("sched_switch", "372"));
    put(events_, "sched/locked/x/format", formatText("hidden", "5"));
    // Mode 0 takes away every right to the directory, so a user who is not root cannot list it.
    ASSERT_EQ(::chmod((events_ + "/sched/locked").c_str(), 0), 0);
    // Root reads any directory: the walk runs as nobody.
    const ProbeRun p = discover(bindTree(), "setpriv --reuid 65534 --regid 65534 --clear-groups");
    ::chmod((events_ + "/sched/locked").c_str(), 0755);
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    EXPECT_EQ(
        qltest::countOccurrences(
            p.run.err, "ERROR: encountered problem adding perf trace events from /sys/kernel/debug/tracing/events"),
        1u)
        << p.run.err;
    // The format below the locked directory must not turn up, whatever the order of the walk.
    for (const std::string& f : p.formats) EXPECT_EQ(f.find("hidden"), std::string::npos) << f;
    // Whether sched_switch came before the locked directory is the file
    // system's order; what was added stays.
    const std::string ls = qltest::runCommand({"ls", "-U", events_ + "/sched"}).out;
    // Compares where the two names stand in the unsorted listing. If sched_switch comes first it
    // was added before the walk ended, and "372 1" is expected; otherwise the walk ended too early
    // and the id is still all ones.
    const bool switchFirst = ls.find("sched_switch") < ls.find("locked");
    EXPECT_EQ(p.picked("sched_switch"), switchFirst ? "372 1" : std::to_string(AllOnes) + " 0") << ls;
}

TEST_F(TraceDiscoveryProcess, DebugSwitchPrintsEachFormatAdded) {
    put(events_, "sched/sched_switch/format", formatText("sched_switch", "372"));
    put(events_, "x/y/format", formatText("y", "7"));
    const ProbeRun p = discover(bindTree(), "", {{"QL_DEBUG_PERF_EVENT_FORMATS", ""}, {"QL_PRINT_DEBUG", "1"}});
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    // Two formats give two lines, so the second discovery in the probe adds and prints nothing
    // more.
    EXPECT_EQ(qltest::countOccurrences(p.run.out, "DEBUG: added trace event path:"), 2u) << p.run.out;
    EXPECT_NE(
        p.run.out.find("DEBUG: added trace event path:" + std::string("/sys/kernel/debug/tracing/events/x/y/format") +
                       " name:y - id:7\n\tname:common_type"),
        std::string::npos)
        << p.run.out;
    // General debug output alone does not bring these lines; they need the switch for event
    // formats as well.
    const ProbeRun quiet = discover(bindTree(), "", {{"QL_PRINT_DEBUG", "1"}});
    EXPECT_EQ(qltest::countOccurrences(quiet.run.out, "added trace event"), 0u);
}

TEST_F(TraceDiscoveryProcess, TheRunningKernelsTracepoints) {
    // This script collects the expected values from the kernel itself: the paths of all format
    // files, the ids of the three picked tracepoints in a fixed order, and the number of distinct
    // ID lines. The files go to the temporary directory, where the test can still read them once
    // the namespace is gone.
    const std::string list = "find /sys/kernel/debug/tracing/events -name format -type f > " + dir_.file("list") +
                             "\n" +
                             "for f in sched/sched_switch raw_syscalls/sys_enter raw_syscalls/sys_exit; do cat "
                             "/sys/kernel/debug/tracing/events/$f/id; done > " +
                             dir_.file("ids") + "\n" + "cat $(cat " + dir_.file("list") +
                             ") | grep '^ID:' | sort -u | wc -l > " + dir_.file("distinct");
    // The mount has to come before the script, which reads the tree mounted there.
    const ProbeRun p = discover("mount -t debugfs none /sys/kernel/debug\n" + list);
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    EXPECT_EQ(p.run.err, "");
    const std::vector<std::string> ids = qltest::lines(qltest::readFile(dir_.file("ids")));
    // One line for each tracepoint in the order of the loop: sched_switch, sys_enter, sys_exit.
    // The indexes below depend on it.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(p.picked("sched_switch"), ids[0] + " 1");
    EXPECT_EQ(p.picked("sys_enter"), ids[1] + " 1");
    EXPECT_EQ(p.picked("sys_exit"), ids[2] + " 1");
    // One entry per distinct ID of all the format files.
    EXPECT_EQ(std::to_string(p.formats.size()), qltest::trimmed(qltest::readFile(dir_.file("distinct"))));
    // Keeps the comparison above from passing with nothing found on either side.
    EXPECT_GT(p.formats.size(), 100u);
}

}  // namespace
