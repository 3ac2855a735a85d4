// The start-up fixes change process-wide limits and the environment, so each
// case runs the fixes helper as a child started under prlimit (and setpriv
// where the child must not raise hard limits), and reads the child's limits
// back from /proc/<pid>/limits while it waits.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestChild.h"

namespace {

using ::testing::ElementsAre;

struct Limits {
    std::string soft;
    std::string hard;
};

// One row of /proc/<pid>/limits, e.g. "Max stack size".
Limits readLimits(pid_t pid, const std::string& row) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, row.size(), row) != 0) continue;
        std::istringstream fields(line.substr(row.size()));
        Limits l;
        fields >> l.soft >> l.hard;
        return l;
    }
    return {"<missing>", "<missing>"};
}

// A log entry's place ends in a line number, which is not the tests' to fix:
// "[QLInit:82]" becomes "[QLInit]".
std::string placeless(std::string line) {
    const size_t colon = line.rfind(':');
    if (!line.empty() && line.back() == ']' && colon != std::string::npos &&
        line.find_first_not_of("0123456789", colon + 1) == line.size() - 1)
        line.erase(colon, line.size() - 1 - colon);
    return line;
}

struct FixesRun {
    std::vector<std::string> answers;  // helper output before "ready"
    Limits limits;
};

// Starts `prefix` + the helper with --wait and `actions`, collects the answers,
// reads the limits row while the helper waits, then lets it finish.
FixesRun runFixes(const std::vector<std::string>& prefix, const std::vector<std::string>& actions,
             const std::string& limitsRow, const TestChild::Environment& env) {
    std::vector<std::string> argv = prefix;
    argv.push_back(QL_STARTUP_FIXES_PATH);
    argv.push_back("--wait");
    argv.insert(argv.end(), actions.begin(), actions.end());
    TestChild child(argv, env);
    FixesRun run;
    for (std::string line; child.readLine(line) && line != "ready";)
        run.answers.push_back(placeless(line));
    run.limits = readLimits(child.pid(), limitsRow);
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return run;
}

const char* const STACK_ROW = "Max stack size";
const char* const NOFILE_ROW = "Max open files";
// A DEBUG entry of the start-up code as the helper prints it (see placeless).
std::string debugEntry(const std::string& message) {
    return "log:DEBUG: " + message + "  [QLInit]";
}

TEST(StartupFixes, StackLimitRaisedToUnlimited) {
    if (::geteuid() != 0) GTEST_SKIP() << "raising a hard limit needs root";
    const FixesRun run = runFixes({"prlimit", "--stack=8388608:unlimited"}, {"stack"}, STACK_ROW,
                             TestChild::currentEnvironment());
    EXPECT_THAT(run.answers,
                ElementsAre("stack=1", debugEntry(
                                           "RLIMIT_STACK (stack limit) increased from 8388608 "
                                           "to 'unlimited'")));
    EXPECT_EQ(run.limits.soft, "unlimited");
}

TEST(StartupFixes, StackLimitRaisedToHardLimitWithoutRightToRaiseIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "dropping CAP_SYS_RESOURCE with setpriv needs root";
    const FixesRun run = runFixes({"setpriv", "--bounding-set=-sys_resource", "--inh-caps=-sys_resource",
                              "prlimit", "--stack=1048576:16777216"},
                             {"stack"}, STACK_ROW, TestChild::currentEnvironment());
    EXPECT_THAT(run.answers,
                ElementsAre("stack=1",
                            debugEntry("failed to increase stack limit to infinity "
                                                    "and beyond - Operation not permitted"),
                            debugEntry("RLIMIT_STACK (stack limit) increased from "
                                                    "1048576 to 16777216")));
    EXPECT_EQ(run.limits.soft, "16777216");
    EXPECT_EQ(run.limits.hard, "16777216");
}

TEST(StartupFixes, StackLimitAlreadyAtHardLimitIsLeftAlone) {
    const FixesRun run = runFixes({"prlimit", "--stack=8388608:8388608"}, {"stack"}, STACK_ROW,
                             TestChild::currentEnvironment());
    EXPECT_THAT(run.answers, ElementsAre("stack=0"));
    EXPECT_EQ(run.limits.soft, "8388608");
    EXPECT_EQ(run.limits.hard, "8388608");
}

TEST(StartupFixes, OpenFileLimitRaisedOnceToHardLimit) {
    const FixesRun run = runFixes({"prlimit", "--nofile=1024:4096"}, {"nofile", "nofile"}, NOFILE_ROW,
                             TestChild::currentEnvironment());
    EXPECT_THAT(run.answers,
                ElementsAre("nofile=1", "nofile=0",
                            debugEntry("RLIMIT_NOFILE (open file limit) increased "
                                                    "from 1024 to 4096")));
    EXPECT_EQ(run.limits.soft, "4096");
    EXPECT_EQ(run.limits.hard, "4096");
}

// The environment the locale test runs in: nothing of LC_ALL or LC_* left, so
// LANG alone decides.
TestChild::Environment localeEnvironment(const char* lang) {
    TestChild::Environment env = TestChild::currentEnvironment();
    for (auto it = env.begin(); it != env.end();)
        it = it->first.compare(0, 3, "LC_") == 0 ? env.erase(it) : std::next(it);
    env.erase("LANG");
    if (lang) env["LANG"] = lang;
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
        EXPECT_EQ(runFixes({}, {"locale"}, STACK_ROW, localeEnvironment(c.lang)).answers,
                  c.expected);
    }
}

}  // namespace
