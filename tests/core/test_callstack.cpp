/*
 * Checks name demangling and the capture of the running program's callstack. Demangling is tried
 * first on fixed strings and then on real frames, whose results must match c++filt line by line.
 * The remaining tests cover skipping more frames than exist and the layout of the printed
 * description.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Capabilities.h"
#include "Commands.h"
#include "QLCore/QLCallstack.h"
#include "TempFile.h"

using namespace Quellora;

TEST(Callstack, DemangleSymbolTable) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"./prog(_ZN3foo3barEi+0x1c) [0x55d0c0a01234]", "./prog(foo::bar(int)+0x1c) [0x55d0c0a01234]"},
        {"_Z3fooPKc", "foo(char const*)"},
        {"no mangled name here (really)", "no mangled name here (really)"},
        {"", ""},
        {"_Z", "_Z"},
    };
    for (const Case& c : cases) {
        std::string out;
        DemangleSymbol(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
    // The result is appended to the output string, not assigned, so callers must pass an empty
    // one, as the loop above does.
    std::string twice;
    DemangleSymbol("_Z3fooPKc", twice);
    DemangleSymbol("_Z3fooPKc", twice);
    EXPECT_EQ(twice, "foo(char const*)foo(char const*)");
}

namespace {
// The template argument puts a longer type into this function's symbol, and noinline keeps it as a
// frame of its own.
template <typename T>
__attribute__((noinline)) std::vector<std::string> rawFramesIn(T) {
    std::vector<std::string> frames;
    GetCallstack(frames, false, 0);
    asm volatile("");
    return frames;
}
}  // namespace

// Real backtrace_symbols lines demangle as c++filt reads them. c++filt spells
// out std::string and the stream typedefs in full; lines that mention them
// are left out of the comparison.
TEST(Callstack, DemangleAgreesWithCxxFilt) {
    const auto frames = rawFramesIn(std::make_pair(1, std::string("x")));
    ASSERT_GT(frames.size(), 3u);
    QLTEST_SKIP_IF(qltest::missingTool("c++filt", "binutils"));
    std::string lines;
    for (const auto& f : frames) lines += f + "\n";
    const qltest::TempFile input(lines);
    // c++filt reads the lines on its standard input.
    const auto r = qltest::runCommand({"c++filt"}, {}, [&input] {
        const int fd = ::open(input.path().c_str(), O_RDONLY);
        return fd >= 0 && ::dup2(fd, 0) == 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream filtered(r.out);
    size_t compared = 0;
    for (const auto& f : frames) {
        std::string expected;
        // The line is read before the skip below, so that output and frames stay in step.
        std::getline(filtered, expected);
        if (expected.find("basic_") != std::string::npos) continue;
        std::string ours;
        DemangleSymbol(f, ours);
        EXPECT_EQ(ours, expected);
        ++compared;
    }
    // Keeps the test from passing when every line was left out.
    EXPECT_GT(compared, 0u);
}

TEST(Callstack, SkipBeyondDepthGivesNothing) {
    // The old entry shows that the vector is emptied even when the call fails.
    std::vector<std::string> frames{"stale"};
    EXPECT_FALSE(GetCallstack(frames, true, 100000));
    EXPECT_TRUE(frames.empty());
    std::ostringstream os;
    EXPECT_FALSE(GetCallstackDescription(os, true, 1, 100000));
    EXPECT_EQ(os.str(), "");
}

TEST(Callstack, DescriptionLayout) {
    std::ostringstream os;
    ASSERT_TRUE(GetCallstackDescription(os, true, 2, 1));
    const std::string text = os.str();
    // Searching backwards from position 0 tests for a prefix.
    EXPECT_EQ(text.rfind("\t\t#0  ", 0), 0u);
    EXPECT_THAT(text.substr(0, text.find('\n')), ::testing::HasSubstr("Callstack_DescriptionLayout"));
}
