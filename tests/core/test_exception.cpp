/*
 * Checks that an exception records where it was thrown and the call stack at that point, and how
 * both are printed. Small throwing functions with fixed names supply recognisable frames, and the
 * tests catch the result and compare its fields and text. Printing to the log is tested under both
 * settings of the global error switch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "LogCapture.h"
#include "QLCore/QLException.h"

using namespace Quellora;
using ::testing::HasSubstr;

// C linkage keeps the symbol name plain, and noinline gives the function a frame of its own, so it
// can be found right after the constructor's.
extern "C" __attribute__((noinline)) void qlTestThrower() { QL_THROW("invalid_argument: null object pointer"); }

// Adds one frame per level. Called with 105 it leaves 106 of its own on the stack, enough to reach
// three-digit frame numbers.
extern "C" __attribute__((noinline)) void qlTestDeepThrower(int depth) {
    if (depth > 0) {
        qlTestDeepThrower(depth - 1);
        asm volatile("");  // not a tail call
        return;
    }
    QL_THROW("deep");
}

TEST(Exception, FramesStartAtConstructorThenThrower) {
    try {
        qlTestThrower();
        FAIL() << "no exception";
    } catch (const QLException& e) {
        EXPECT_STREQ(e.what(), "invalid_argument: null object pointer");
        // The stored file name has neither directory nor extension.
        EXPECT_EQ(e.file, "test_exception");
        ASSERT_GE(e.callstack.size(), 2u);
        EXPECT_THAT(e.callstack[0], HasSubstr("QLException::QLException"));
        EXPECT_THAT(e.callstack[1], HasSubstr("qlTestThrower"));

        std::ostringstream os;
        e.getDescription(os);
        const std::string text = os.str();
        const std::string head =
            "Caught QLException: invalid_argument: null object pointer at test_exception:" + std::to_string(e.line) +
            "\n";
        EXPECT_EQ(text.substr(0, head.size()), head);
        // The frame list must begin straight after the heading: a tab, "#0" and two spaces make
        // the five characters compared.
        EXPECT_EQ(text.substr(head.size(), 5), "\t#0  ");

        // A copy describes the same frames.
        const QLException copy = e;
        std::ostringstream os2;
        copy.getDescription(os2);
        EXPECT_EQ(os2.str(), text);
    }
}

TEST(Exception, FrameIndexPadding) {
    try {
        qlTestDeepThrower(105);
        FAIL();
    } catch (const QLException& e) {
        ASSERT_GT(e.callstack.size(), 101u);
        std::ostringstream os;
        e.getDescription(os);
        const std::string text = os.str();
        // The number is padded to three columns, so the text after it lines up: two spaces follow
        // 9, one follows 10, and none follows 100.
        EXPECT_THAT(text, HasSubstr("\n\t#9  "));
        EXPECT_THAT(text, HasSubstr("\n\t#10 "));
        EXPECT_TRUE(std::regex_search(text, std::regex("\n\t#100[^ ]")));
    }
}

TEST(Exception, PrintStackTraceFollowsErrorSwitches) {
    try {
        qlTestThrower();
    } catch (const QLException& e) {
        {
            qltest::LogCapture capture;  // printing off
            _QLLogError = false;
            e.printStackTrace();
            EXPECT_EQ(capture.stop(), "");
        }
        qltest::LogCapture capture;
        _QLLogError = true;
        e.printStackTrace();
        const std::string text = capture.stop();
        // The log form starts directly with frame 0, without the heading line and tabs that
        // getDescription writes.
        EXPECT_EQ(text.rfind("#0  ", 0), 0u) << text;
        EXPECT_THAT(text, HasSubstr("\n#1  "));
    }
}

TEST(Exception, IsAStandardException) {
    try {
        qlTestThrower();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "invalid_argument: null object pointer");
    }
}
