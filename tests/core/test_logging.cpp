/*
 * Exercises the logging library in two ways. Some tests start a probe program as a child process
 * with chosen environment variables and match what it writes, because the library takes its
 * switches from the environment while it loads. The others call the log macros in this process:
 * they create a LogSwitches object, set the global switches, open a capture, write entries and
 * compare the text that closing the capture hands back. The last two tests extend this pattern to
 * several threads and to forked children.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "Commands.h"
#include "LogSwitches.h"
#include "QLCore/QLLogging.h"

using namespace Quellora;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string PROBE = QL_CORE_PROBE_PATH;

}  // namespace

// Among these values only the exact spellings false and 0 give 0. FALSE and no both give 1, so the
// comparison respects case and does not look for other words of denial. An unset variable prints
// no NOTE line.
TEST(Logging, SwitchesFromEnvironmentAtLoad) {
    struct Case {
        std::optional<std::string> value;
        const char* note;  // expected NOTE line, or nullptr when none
    };
    const Case cases[] = {
        {"false", "NOTE: initializing QL_PRINT_DEBUG=0 from environment variable"},
        {"0", "NOTE: initializing QL_PRINT_DEBUG=0 from environment variable"},
        {"FALSE", "NOTE: initializing QL_PRINT_DEBUG=1 from environment variable"},
        {"no", "NOTE: initializing QL_PRINT_DEBUG=1 from environment variable"},
        {"", "NOTE: initializing QL_PRINT_DEBUG=1 from environment variable"},
        {std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        // The command sets a different switch, QL_LOG_MESSAGE, so a NOTE about QL_PRINT_DEBUG can
        // come only from the environment and not from the command's own argument.
        auto r = qltest::runCommand({PROBE, "set-env-bool", "QL_LOG_MESSAGE", "1"}, {{"QL_PRINT_DEBUG", c.value}});
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.note)
            EXPECT_THAT(r.out, HasSubstr(std::string(c.note) + "\n"));
        else
            EXPECT_THAT(r.out, ::testing::Not(HasSubstr("NOTE:")));
    }
}

TEST(Logging, ErrorEntryOnStandardError) {
    // Both timestamp variables are removed for the child, so that a setting inherited from the
    // shell running the tests cannot change the default format.
    auto r = qltest::runCommand({PROBE, "log-error", "something broke"},
                                {{"QL_TIMESTAMPS_NONE", std::nullopt}, {"QL_TIMESTAMPS_POSIX", std::nullopt}});
    ASSERT_EQ(r.status, 0);
    // Default timestamp: Boost's simple form, English month, whole seconds.
    const std::regex entry(
        "^\\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\\d{2} \\d{2}:\\d{2}:\\d{2} "
        "ERROR: something broke  \\[ql_core_probe:\\d+\\]\n$");
    // regex_match must consume the whole stream, so a second line on standard error fails the test
    // as surely as a malformed entry does.
    EXPECT_TRUE(std::regex_match(r.err, entry)) << r.err;
}

TEST(Logging, TimestampSwitches) {
    struct Case {
        qltest::EnvChanges env;
        std::string pattern;
    };
    // When both switches are set, QL_TIMESTAMPS_NONE wins and no timestamp is written. The last
    // case also sets LC_ALL to C, because its pattern expects a month of one capital and two small
    // ASCII letters, which another locale might not give.
    const Case cases[] = {
        {{{"QL_TIMESTAMPS_NONE", "1"}}, "^ERROR: x  \\[ql_core_probe:\\d+\\]\n$"},
        {{{"QL_TIMESTAMPS_NONE", "1"}, {"QL_TIMESTAMPS_POSIX", "1"}}, "^ERROR: x  \\[ql_core_probe:\\d+\\]\n$"},
        {{{"QL_TIMESTAMPS_POSIX", "1"}, {"LC_ALL", "C"}},
         "^\\d{4}-[A-Z][a-z]{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ERROR: x  \\[ql_core_probe:\\d+\\]\n$"},
    };
    for (const Case& c : cases) {
        auto r = qltest::runCommand({PROBE, "log-error", "x"}, c.env);
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.pattern))) << r.err;
    }
}

TEST(Logging, SetEnvBoolNamesItsLibrarySource) {
    // Debug printing has to be on, since the entry looked for is a debug entry. Its source tag is
    // QLLogging and not the probe's name, because the log site lies inside the library.
    auto r = qltest::runCommand({PROBE, "set-env-bool", "QL_LOG_WARNING", "1"},
                                {{"QL_PRINT_DEBUG", "1"}, {"QL_TIMESTAMPS_NONE", "1"}});
    EXPECT_TRUE(std::regex_search(r.err, std::regex("DEBUG: set QL_LOG_WARNING to 1  \\[QLLogging:\\d+\\]\n")))
        << r.err;
    EXPECT_THAT(r.out, HasSubstr("value=1"));

    // A variable set in the environment wins over SetEnvBool.
    r = qltest::runCommand({PROBE, "set-env-bool", "QL_PRINT_DEBUG", "0"},
                           {{"QL_PRINT_DEBUG", "yes"}, {"QL_TIMESTAMPS_NONE", "1"}});
    EXPECT_THAT(r.err,
                HasSubstr("DEBUG: ignoring set of QL_PRINT_DEBUG in favor of environment variable =yes  [QLLogging:"));
    // The 1 comes from yes in the environment; had the requested 0 been applied, the probe would
    // report value=0.
    EXPECT_THAT(r.out, HasSubstr("value=1"));

    // An unknown name changes nothing and logs nothing (other entries made
    // while the library loads may appear).
    r = qltest::runCommand({PROBE, "set-env-bool", "QL_NO_SUCH_SWITCH", "1"},
                           {{"QL_PRINT_DEBUG", "1"}, {"QL_TIMESTAMPS_NONE", "1"}});
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("[QLLogging:")));
    EXPECT_THAT(r.out, HasSubstr("value=0"));
}

TEST(Logging, CaptureHasNoTimestampAndKeepsItsText) {
    qltest::LogSwitches switches;  // the capture functions are under test here
    // Turning off printing does not keep the warning out of the capture, as the match on the first
    // text shows.
    _QLPrintWarning = false;
    _QLPrintDebug = _QLLogDebug = false;
    StartCaptureLog();
    QL_LOG_WARNING("captured " << 42);
    QL_LOG_DEBUG("not formatted");  // both switches off: never reaches _LOG
    std::string first, second;
    StopCaptureLog(first);
    // No capture opened by this test is left at the second stop. It is expected to return the same
    // text again, not an empty string.
    StopCaptureLog(second);
    EXPECT_TRUE(std::regex_match(first, std::regex("WARNING: captured 42  \\[test_logging:\\d+\\]\n"))) << first;
    EXPECT_EQ(first, second);
    EXPECT_FALSE(_QLCaptureLog);
}

// The C linkage keeps the symbol name unmangled, so the stack frame can be recognised by it.
// Without noinline the function could be merged into its caller, and without the empty asm
// statement the log call could become a tail call; either would remove this frame from the stack.
extern "C" __attribute__((noinline)) void qlTestLogSiteWithStack() {
    QL_LOG_WARNING_STACK("with stack");
    asm volatile("");
}

TEST(Logging, CallstackStartsAtTheLogSite) {
    qltest::LogSwitches switches;  // the capture functions are under test here
    _QLPrintWarning = false;
    StartCaptureLog();
    qlTestLogSiteWithStack();
    std::string text;
    StopCaptureLog(text);
    std::istringstream lines(text);
    std::string entry, frame0;
    std::getline(lines, entry);
    std::getline(lines, frame0);
    EXPECT_THAT(entry, HasSubstr("WARNING: with stack  [test_logging:"));
    // A backward search that starts at position 0 can match only there, so this tests for a
    // prefix. Frame 0 must be the function that logs, not one of the library's own functions.
    EXPECT_EQ(frame0.rfind("\t#0  ", 0), 0u) << frame0;
    EXPECT_THAT(frame0, HasSubstr("qlTestLogSiteWithStack"));
}

TEST(Logging, ShortFormIsTheRawLine) {
    qltest::LogSwitches switches;  // the capture functions are under test here
    StartCaptureLog();
    // With the last argument true, the text gets a newline and nothing else: no severity, no
    // source tag and no timestamp.
    _LOG("plain line", false, false, true);
    std::string text;
    StopCaptureLog(text);
    EXPECT_EQ(text, "plain line\n");
}

// Captures nest: each open capture receives every entry written while it is
// open, and each thread closes the capture it opened last.
TEST(Logging, CapturesNestAndBelongToTheirThreads) {
    qltest::LogSwitches switches;  // the capture functions are under test here
    _QLPrintWarning = false;
    // Printing is off, so the log switch must be on; with both off the macro would drop the
    // entries before they reached a capture.
    _QLLogWarning = true;
    StartCaptureLog();
    QL_LOG_WARNING("outer only");
    std::string otherText;
    std::mutex step;
    std::condition_variable changed;
    // The phase fixes the order of events: 1 means the other thread's capture is open, 2 that the
    // inner capture is closed, 3 that the other thread has written its entry and closed its
    // capture.
    int phase = 0;
    std::thread other([&] {
        StartCaptureLog();
        {
            std::unique_lock<std::mutex> lock(step);
            phase = 1;
            changed.notify_all();
            changed.wait(lock, [&] { return phase == 2; });
        }
        QL_LOG_WARNING("while both");
        StopCaptureLog(otherText);
        std::lock_guard<std::mutex> lock(step);
        phase = 3;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(step);
        changed.wait(lock, [&] { return phase == 1; });
    }
    StartCaptureLog();
    QL_LOG_WARNING("inner");
    std::string inner;
    StopCaptureLog(inner);
    {
        std::unique_lock<std::mutex> lock(step);
        phase = 2;
        changed.notify_all();
        changed.wait(lock, [&] { return phase == 3; });
    }
    other.join();
    // The flag must remain set while the outer capture is open, although two later ones have
    // already been closed.
    EXPECT_TRUE(_QLCaptureLog);
    QL_LOG_WARNING("outer again");
    std::string outer;
    StopCaptureLog(outer);
    EXPECT_FALSE(_QLCaptureLog);

    EXPECT_THAT(inner, HasSubstr("inner"));
    EXPECT_THAT(inner, Not(HasSubstr("outer only")));
    EXPECT_THAT(otherText, HasSubstr("inner"));
    EXPECT_THAT(otherText, HasSubstr("while both"));
    // This rules out both outer entries: the first was written before this capture opened, the
    // second after it closed.
    EXPECT_THAT(otherText, Not(HasSubstr("outer")));
    for (const char* entry : {"outer only", "inner", "while both", "outer again"}) EXPECT_THAT(outer, HasSubstr(entry));
}

// A child made by fork while other threads write entries can write its own:
// no lock of the log is left held in it. Each child logs, then ends; one
// that has not ended after 10 s hangs.
TEST(Logging, ChildOfForkLogsWhileOtherThreadsLog) {
    qltest::LogSwitches switches;
    _QLPrintWarning = false;
    _QLLogWarning = true;
    StartCaptureLog();
    std::atomic<bool> stop(false);
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&] {
            while (!stop.load()) {
                QL_LOG_WARNING("busy writer");
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    int hung = 0, failed = 0;
    for (int n = 0; n < 200; ++n) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Fork copies only the calling thread. A log lock held by a writer at that moment
            // would have no owner in the child to release it, and this call would block for good.
            QL_LOG_WARNING("child " << n);
            ::_exit(0);
        }
        int status = 0;
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polling with WNOHANG lets the parent notice a stuck child; a blocking wait would hang
        // together with it.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > due) {
                // A killed child did not exit normally, so it is also counted in failed below: one
                // hang raises both counters.
                ++hung;
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    stop = true;
    for (std::thread& writer : writers) writer.join();
    std::string captured;
    StopCaptureLog(captured);
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}
