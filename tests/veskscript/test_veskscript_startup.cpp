// Start-up of veskscript: the limit and locale fixes, the one restart when a
// limit was raised, and the switches that turn each fix off.
#include "Capabilities.h"
#include "ScriptPeer.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using qltest::ScriptPeer;
using qltest::ScriptTest;

namespace {

const char kRestart[] = "rlimit value changed - restarting";

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The word must not be empty.
size_t countOf(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// veskscript with `args` under prlimit's `limits`, DEBUG printing on.
qltest::CommandResult underLimits(const std::vector<std::string>& limits, const std::vector<std::string>& args,
                                  qltest::EnvChanges env = {}) {
    // Builds "prlimit <limits> -- veskscript <args>". prlimit sets the limits on itself and then
    // executes the tool, which inherits them; the "--" keeps the tool's options from being read as
    // prlimit's.
    std::vector<std::string> argv = {"prlimit"};
    argv.insert(argv.end(), limits.begin(), limits.end());
    argv.push_back("--");
    argv.push_back(VESKSCRIPT_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    // Set last, so it wins over a value in the caller's changes. The restart message is counted on
    // standard error and needs this printing.
    env["QL_PRINT_DEBUG"] = "1";
    qltest::CommandResult r = qltest::runCommand(argv, qltest::cleanLogEnvironment(env));
    r.out = qltest::withoutSwitchNotes(r.out);
    return r;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

class VeskscriptStartup : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // A skip in the base class only returns from that function, so it has to be asked for here
        // before more set-up is done.
        if (IsSkipped()) return;
        QLTEST_SKIP_IF(qltest::missingTool("prlimit", "util-linux"));
    }
};

// The tool raises its limits for itself, yet the program it launches must see the values the user
// had set, soft and hard alike.
TEST_F(VeskscriptStartup, RaisedLimitsRestartOnceAndTheProgramGetsTheUsersLimits) {
    ScriptPeer peer;
    qltest::TempDir dir;
    const std::string limits = dir.file("limits");
    // prlimit takes soft:hard, with the stack in bytes, while ulimit -s prints units of 1024
    // bytes: 8388608 becomes 8192 and 16777216 becomes 16384.
    const auto r = underLimits(
        {"--nofile=256:1024", "--stack=8388608:16777216"},
        {"exec", "/bin/sh", "-c", "(ulimit -Sn; ulimit -Hn; ulimit -Ss; ulimit -Hs; cat /proc/$$/limits) > " + limits});
    EXPECT_EQ(countOf(r.err, kRestart), 1u) << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The four ulimit lines come first in the file and are read in that order. The /proc table
    // after them serves only the failure message below.
    std::ifstream in(limits);
    std::string softFiles, hardFiles, softStack, hardStack;
    in >> softFiles >> hardFiles >> softStack >> hardStack;
    EXPECT_EQ(softFiles, "256");
    EXPECT_EQ(hardFiles, "1024");
    EXPECT_EQ(softStack, "8192");
    EXPECT_EQ(hardStack, "16384") << readFile(limits);
}

// The restarted process finds the stack limit low again. Without a memory of the first restart it
// would restart without end.
TEST_F(VeskscriptStartup, RestartsAtMostOnceWhereTheRaisedLimitDoesNotHold) {
    QLTEST_SKIP_IF(qltest::missingTool("timeout", "coreutils"));
    ScriptPeer peer;
    qltest::EnvChanges env = {{"LD_PRELOAD", std::string(QL_LOWER_STACK_PATH)}, {"QL_PRINT_DEBUG", "1"}};
    // An AddressSanitizer build would refuse a preloaded library ahead of
    // its run-time.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Added behind the user's own options, so that these stay in force; the colon separates the
    // two.
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    // The stack limit can always be raised (its hard limit is above the soft
    // one), and is lowered again at every start.
    const auto r = qltest::runCommand(
        {"prlimit", "--stack=8388608:16777216", "--", "timeout", "-s", "KILL", "60", VESKSCRIPT_PATH, "status"},
        qltest::cleanLogEnvironment(env));
    // An endless restart would run until timeout kills it after 60 seconds, and would then fail
    // these checks.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(countOf(r.err, kRestart), 1u) << r.err;
    // The second start notices the change again, says so once and carries on with the action, as
    // the normal answer and status 0 below show.
    EXPECT_EQ(countOf(r.err, "rlimit value changed again after the restart - not restarting"), 1u) << r.err;
    EXPECT_EQ(qltest::withoutSwitchNotes(r.out), "Active: 0\n") << r.err;
    EXPECT_EQ(r.status, 0);
}

TEST_F(VeskscriptStartup, RestartsOnlyWhenAFixChangedALimit) {
    struct Case {
        const char* name;
        std::vector<std::string> limits;
        qltest::EnvChanges env;
        // At most 1, even where both limits could be raised: one restart serves them together.
        size_t restarts;
    };
    // A soft limit below its hard one, such as 256:1024, gives the fix something to raise;
    // 1024:1024 does not. The switches work by being present, so an empty value turns a fix off.
    const Case cases[] = {
        {"open files only", {"--nofile=256:1024", "--stack=8388608:8388608"}, {}, 1},
        {"stack only", {"--nofile=1024:1024", "--stack=8388608:16777216"}, {}, 1},
        {"open files, stack switched off",
         {"--nofile=256:1024", "--stack=8388608:16777216"},
         {{"VESKSCRIPT_USE_DEFAULT_STACK_LIMIT", ""}},
         1},
        {"stack, open files switched off",
         {"--nofile=256:1024", "--stack=8388608:16777216"},
         {{"VESKSCRIPT_USE_DEFAULT_MAX_FILES", ""}},
         1},
        {"all switched off, empty values",
         {"--nofile=256:1024", "--stack=8388608:16777216"},
         {{"VESKSCRIPT_USE_DEFAULT_LOCALE", ""},
          {"VESKSCRIPT_USE_DEFAULT_MAX_FILES", ""},
          {"VESKSCRIPT_USE_DEFAULT_STACK_LIMIT", ""}},
         0},
        {"both soft limits at their hard limits", {"--nofile=1024:1024", "--stack=8388608:8388608"}, {}, 0},
    };
    for (const Case& c : cases) {
        const auto r = underLimits(c.limits, {"status"}, c.env);
        EXPECT_EQ(countOf(r.err, kRestart), c.restarts) << c.name << "\n" << r.err;
        // The body ran in the end: no profiler, so the connect message.
        EXPECT_NE(r.out.find("ERROR: Unable to connect to Vesk."), std::string::npos) << c.name << "\n" << r.out;
        // The 1 comes from the failed connection and holds with and without a restart.
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

// prlimit sets the limits while still root, then setpriv gives up the user, the group and the
// extra groups before the tool starts. Open files are already at their hard limit, so the one
// restart is due to the stack.
TEST_F(VeskscriptStartup, UserWhoMayNotRaiseTheHardLimitGetsTheHardLimit) {
    QLTEST_SKIP_IF(qltest::missingRoot("running the tool as another user"));
    QLTEST_SKIP_IF(qltest::missingTool("setpriv", "util-linux"));
    // An unprivileged user's stack limit can only reach the hard limit.
    const auto u = qltest::runCommand({"prlimit", "--nofile=1024:1024", "--stack=8388608:16777216", "--", "setpriv",
                                       "--reuid=65534", "--regid=65534", "--clear-groups", VESKSCRIPT_PATH, "status"},
                                      qltest::cleanLogEnvironment({{"QL_PRINT_DEBUG", "1"}}));
    EXPECT_EQ(countOf(u.err, kRestart), 1u) << u.err;
    EXPECT_NE(u.err.find("RLIMIT_STACK (stack limit) increased from 8388608 to 16777216"), std::string::npos) << u.err;
    EXPECT_EQ(u.status, 1) << u.out;
}

// A restart that looked up the name it was called by would fail for the first name and start a
// different program for the other two.
TEST_F(VeskscriptStartup, RestartRunsThisProgramWhateverItsName) {
    QLTEST_SKIP_IF(qltest::missingTool("bash", "bash"));
    ScriptPeer peer;
    for (const char* name : {"veskscript-not-on-any-path", "python3", "/bin/false"}) {
        // "exec -a" replaces argv[0] only. Inside the script $0 is the word after it, the tool's
        // real path, so the right program starts under a false name.
        const auto r = qltest::runCommand({"prlimit", "--nofile=256:1024", "--", "bash", "-c",
                                           std::string("exec -a ") + name + " \"$0\" status", VESKSCRIPT_PATH},
                                          qltest::cleanLogEnvironment({{"QL_PRINT_DEBUG", "1"}}));
        EXPECT_EQ(countOf(r.err, kRestart), 1u) << name << "\n" << r.err;
        EXPECT_EQ(qltest::withoutSwitchNotes(r.out), "Active: 0\n") << name << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << name;
    }
}

// The launched shell prints the LANG it was given, which shows whether the fix reaches the
// program's environment and not just the tool.
TEST_F(VeskscriptStartup, UnusableLocaleFallsBackUnlessSwitchedOff) {
    ScriptPeer peer;
    qltest::TempDir dir;
    const std::string lang = dir.file("lang");
    const std::vector<std::string> args = {"exec", "/bin/sh", "-c", "echo \"$LANG\" > " + lang};
    // LC_ALL takes precedence over LANG, so one inherited from the test's surroundings is removed;
    // otherwise the broken LANG might not matter.
    const qltest::EnvChanges broken = {{"LANG", "xx_YY.NOPE"}, {"LC_ALL", std::nullopt}};
    auto r = qltest::runTool(args, broken);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(lang), "C\n");
    qltest::EnvChanges kept = broken;
    kept["VESKSCRIPT_USE_DEFAULT_LOCALE"] = "";
    r = qltest::runTool(args, kept);
    EXPECT_EQ(r.status, 0) << r.err;
    // With the fix off, the unusable value is passed on untouched and the launch still succeeds.
    EXPECT_EQ(readFile(lang), "xx_YY.NOPE\n");
}
