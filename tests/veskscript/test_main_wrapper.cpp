// The start-up wrapper both programs share: the body's outcome becomes the
// exit status, and an escaping exception is reported.
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

struct WrapperRun {
    int status;
    std::string out, err;
};

// With messages off, both message variables are set to "0"; otherwise the environment gets no
// changes. The signal check belongs here because a killed process has no meaningful exit status.
// Switch notes are removed from stdout only, so callers can compare it exactly, while stderr stays
// as printed.
WrapperRun runBody(const std::string& what, bool messages) {
    qltest::EnvChanges env;
    if (!messages) env = {{"QL_PRINT_MESSAGE", "0"}, {"QL_LOG_MESSAGE", "0"}};
    const auto r = qltest::runCommand({QL_MAIN_BODY_PATH, what}, qltest::cleanLogEnvironment(env));
    EXPECT_EQ(r.signal, 0) << what;
    return {r.status, qltest::withoutSwitchNotes(r.out), r.err};
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kSupport[] = "This bug has been recorded in the log file at ";

}  // namespace

TEST(MainWrapper, BodyResultBecomesZeroOrOne) {
    // Results other than 0 collapse to 1: a body returning 200 still exits with 1, so it cannot be
    // confused with the 200 of an escaped foreign exception.
    const std::pair<const char*, int> table[] = {{"return:0", 0}, {"return:-1", 1}, {"return:200", 1}, {"return:1", 1}};
    for (const auto& [what, status] : table) {
        const WrapperRun r = runBody(what, true);
        EXPECT_EQ(r.status, status) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, "") << what;
    }
}

TEST(MainWrapper, QLExceptionIsReportedWithPlaceAndStack) {
    const WrapperRun r = runBody("throw-ql", true);
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind(kSupport, 0), 0u) << r.out;
    EXPECT_TRUE(has(r.err, "ERROR: Caught QLException: body gave up")) << r.err;
    EXPECT_TRUE(has(r.err, "\n   at ql_main_body:")) << r.err;
    EXPECT_TRUE(has(r.err, "\nStack Trace: \n#0  ")) << r.err;
    EXPECT_TRUE(has(r.err, "cppMain")) << r.err;                 // the frames name the thrower
    EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n") << r.err;  // the closing empty line
    EXPECT_FALSE(has(r.err, "Caught exception(")) << r.err;
}

TEST(MainWrapper, QLExceptionWithMessagesOffKeepsOnlyTheErrorAndFrames) {
    const WrapperRun r = runBody("throw-ql", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "ERROR: Caught QLException: body gave up")) << r.err;
    EXPECT_TRUE(has(r.err, "\n#0  ")) << r.err;
    EXPECT_FALSE(has(r.err, "   at ")) << r.err;
    EXPECT_FALSE(has(r.err, "Stack Trace: ")) << r.err;
    // No empty line may appear anywhere, which covers the closing one that the run with messages
    // on ends with.
    EXPECT_FALSE(has(r.err, "\n\n")) << r.err;
}

TEST(MainWrapper, OtherExceptionGivesTwoHundred) {
    for (bool messages : {true, false}) {
        const WrapperRun r = runBody("throw-runtime", messages);
        EXPECT_EQ(r.status, 200);
        // Comparing with the flag checks both directions: the support line must open stdout when
        // messages are on and must not when they are off.
        EXPECT_EQ(r.out.rfind(kSupport, 0) == 0, messages) << r.out;
        EXPECT_TRUE(has(r.err, "ERROR: Caught exception(205): ")) << r.err;
        EXPECT_TRUE(has(r.err, "std::runtime_error")) << r.err;
        EXPECT_TRUE(has(r.err, "plain failure")) << r.err;
        // The size test comes first because size() - 2 would wrap around on shorter text and
        // substr would throw.
        EXPECT_EQ(r.err.size() >= 2 && r.err.substr(r.err.size() - 2) == "\n\n", messages) << r.err;
    }
}

TEST(MainWrapper, SignalIsNotTurnedIntoAStatus) {
    // Calls the command directly, since runBody expects signal 0.
    const auto r = qltest::runCommand({QL_MAIN_BODY_PATH, "abort"}, qltest::cleanLogEnvironment());
    EXPECT_EQ(r.signal, SIGABRT);
}
