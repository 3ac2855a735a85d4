// The start-up fixes change process-wide limits and the environment, so each
// case runs the fixes helper as a child started under prlimit (and setpriv
// where the child must not raise hard limits); the helper reports its limits
// afterwards as the kernel shows them in /proc/<pid>/limits.
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "Text.h"

extern char** environ;

namespace {

using ::testing::ElementsAre;

struct FixesRun {
    std::vector<std::string> answers;  // answers and log entries
    std::string stackLimits;           // "soft hard" from /proc/<pid>/limits
    std::string nofileLimits;
};

// Runs `prefix` followed by the helper with `actions`.
FixesRun runFixes(const std::vector<std::string>& prefix, const std::vector<std::string>& actions,
                  const qltest::EnvChanges& env = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(QL_STARTUP_FIXES_PATH);
    argv.insert(argv.end(), actions.begin(), actions.end());
    const qltest::CommandResult r = qltest::runCommand(argv, env);
    EXPECT_EQ(r.status, 0) << r.err;
    FixesRun run;
    // A log entry's place ends in a line number ("[QLInit:82]" becomes "[QLInit]").
    std::istringstream lines(qltest::withoutLineNumbers(r.out));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("stack-limits=", 0) == 0)
            run.stackLimits = line.substr(13);
        else if (line.rfind("nofile-limits=", 0) == 0)
            run.nofileLimits = line.substr(14);
        else
            run.answers.push_back(line);
    }
    return run;
}

// A DEBUG entry of the start-up code as the helper prints it (see placeless).
std::string debugEntry(const std::string& message) { return "log:DEBUG: " + message + "  [QLInit]"; }

TEST(StartupFixes, StackLimitRaisedToUnlimited) {
    QLTEST_SKIP_IF(qltest::missingRoot("raising a hard limit"));
    const FixesRun run = runFixes({"/usr/bin/prlimit", "--stack=8388608:unlimited"}, {"stack"});
    EXPECT_THAT(run.answers, ElementsAre("stack=1", debugEntry("RLIMIT_STACK (stack limit) increased from "
                                                               "8388608 to 'unlimited'")));
    EXPECT_EQ(run.stackLimits, "unlimited unlimited");
}

TEST(StartupFixes, StackLimitRaisedToHardLimitWithoutRightToRaiseIt) {
    QLTEST_SKIP_IF(qltest::missingRoot("dropping CAP_SYS_RESOURCE with setpriv"));
    const FixesRun run = runFixes({"/usr/bin/setpriv", "--bounding-set=-sys_resource", "--inh-caps=-sys_resource",
                                   "/usr/bin/prlimit", "--stack=1048576:16777216"},
                                  {"stack"});
    EXPECT_THAT(run.answers, ElementsAre("stack=1",
                                         debugEntry("failed to increase stack limit to infinity and beyond - "
                                                    "Operation not permitted"),
                                         debugEntry("RLIMIT_STACK (stack limit) increased from 1048576 to "
                                                    "16777216")));
    EXPECT_EQ(run.stackLimits, "16777216 16777216");
}

TEST(StartupFixes, StackLimitAlreadyAtHardLimitIsLeftAlone) {
    const FixesRun run = runFixes({"/usr/bin/prlimit", "--stack=8388608:8388608"}, {"stack"});
    EXPECT_THAT(run.answers, ElementsAre("stack=0"));
    EXPECT_EQ(run.stackLimits, "8388608 8388608");
}

TEST(StartupFixes, OpenFileLimitRaisedOnceToHardLimit) {
    const FixesRun run = runFixes({"/usr/bin/prlimit", "--nofile=1024:4096"}, {"nofile", "nofile"});
    EXPECT_THAT(run.answers, ElementsAre("nofile=1", "nofile=0",
                                         debugEntry("RLIMIT_NOFILE (open file limit) increased from 1024 to "
                                                    "4096")));
    EXPECT_EQ(run.nofileLimits, "4096 4096");
}

// Environment changes that leave LANG alone to decide the locale: LC_ALL and
// every LC_* removed.
qltest::EnvChanges localeEnvironment(const char* lang) {
    qltest::EnvChanges env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.compare(0, 3, "LC_") == 0) env[entry.substr(0, entry.find('='))] = std::nullopt;
    }
    env["LC_ALL"] = std::nullopt;
    env["LANG"] = lang ? std::optional<std::string>(lang) : std::nullopt;
    return env;
}

TEST(StartupFixes, UnusableLocaleFallsBackToC) {
    struct Case {
        const char* lang;
        std::vector<std::string> expected;
    } cases[] = {
        {"xx_XX.UTF-8",
         {"LANG=C",
          "log:WARNING: detected locale misconfiguration (LANG=\"xx_XX.UTF-8\") - reverting to "
          "LANG=\"C\"  [QLInit]"}},
        {"C.UTF-8", {"LANG=C.UTF-8"}},
        {"POSIX", {"LANG=POSIX"}},
        {nullptr, {"LANG=<unset>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang ? c.lang : "<unset>");
        EXPECT_EQ(runFixes({}, {"locale"}, localeEnvironment(c.lang)).answers, c.expected);
    }
}

}  // namespace
