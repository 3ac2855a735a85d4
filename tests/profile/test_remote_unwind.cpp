// Remote stack unwinding of targets compiled at test time, compared frame by
// frame with eu-stack and gdb; the trace switch and how often the unwinder
// reads the target's memory map.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <regex>
#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "FixturePrograms.h"
#include "LinuxTargets.h"
#include "ProcTasks.h"
#include "ProfileTestSupport.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLProfile/QLProcessLinux.h"
#include "TempDir.h"
#include "UnwindTargets.h"

using namespace Quellora;
using namespace ProfileTest;
using qltest::EuStackFrames;
using qltest::UnwindTarget;

namespace {

std::vector<uint64_t> Frames(const QLAbstractCallStack& stack) {
    std::vector<uint64_t> frames;
    for (int i = 0; i < stack.size(); ++i) frames.push_back(stack.frameAtIndex(i)->address());
    return frames;
}

std::string Hex(const std::vector<uint64_t>& frames) {
    std::ostringstream text;
    for (uint64_t frame : frames) text << " 0x" << std::hex << frame;
    return text.str();
}

// gdb's $pc of every thread, by thread id.
std::map<long, uint64_t> GdbPcs(int pid) {
    const qltest::CommandResult result = qltest::runCommand(
        {"gdb", "-batch", "-nx", "-p", std::to_string(pid), "-ex", "thread apply all printf \"pc %lx\\n\", $pc"});
    static const std::regex thread("\\(LWP (\\d+)\\)");
    std::map<long, uint64_t> pcs;
    std::istringstream lines(result.out);
    std::string line;
    long current = -1;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, match, thread)) current = std::stol(match[1]);
        if (line.compare(0, 3, "pc ") == 0 && current >= 0) pcs[current] = std::stoull(line.substr(3), nullptr, 16);
    }
    return pcs;
}

class RemoteUnwindTest : public ProfileRegistryTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(RemoteUnwindTest, EveryThreadMatchesEuStack) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("eu-stack", "elfutils"));
    UnwindTarget target(GetParam(), 4, 3);
    ASSERT_EQ(target.error(), "");
    const std::map<long, std::vector<uint64_t>> expected = EuStackFrames(target.pid());
    ASSERT_EQ(expected.size(), 4u);

    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid(), true);
    ASSERT_TRUE(process);
    const boost::shared_ptr<QLDebugger> debugger = process->debugger();
    for (const auto& entry : expected) {
        const QLThreadId& thread = QLThreadIdFromNativeIdentifier(process->processId(), entry.first);
        boost::shared_ptr<QLAbstractCallStack> stack;
        ASSERT_TRUE(debugger->getThreadCallStack(thread, stack, 512)) << "thread " << entry.first;
        ASSERT_TRUE(stack);
        // park, recurse x4, level3, level2, level1 and the thread's start.
        EXPECT_GE(stack->size(), 9);
        EXPECT_EQ(Hex(qltest::AfterSystemCallRestart(target.pid(), Frames(*stack))),
                  Hex(qltest::AfterSystemCallRestart(target.pid(), entry.second)))
            << "thread " << entry.first;
        // The frames resolve through the process's sections.
        EXPECT_EQ(stack->symbolSource(), process.get());
    }
    // All threads at once give the same stacks.
    QLDebugger::CallStackMap all;
    ASSERT_TRUE(debugger->getProcessCallStacks(all, 512));
    std::map<long, std::string> ours, theirs;
    for (const auto& entry : all)
        ours[static_cast<long>(entry.first.nativeIdentifier())] =
            Hex(qltest::AfterSystemCallRestart(target.pid(), Frames(*entry.second)));
    for (const auto& entry : expected)
        theirs[entry.first] = Hex(qltest::AfterSystemCallRestart(target.pid(), entry.second));
    EXPECT_EQ(ours, theirs);
    // Each thread runs again afterwards, back in its read.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (long task : qltest::taskIds(target.pid()))
                if (TaskState(static_cast<int>(task)) != 'S') return false;
            return true;
        },
        std::chrono::seconds(5)));
}

INSTANTIATE_TEST_SUITE_P(Builds, RemoteUnwindTest,
                         ::testing::Values(std::vector<std::string>{"-O0", "-fno-omit-frame-pointer", "-g"},
                                           std::vector<std::string>{"-O2", "-fomit-frame-pointer",
                                                                    "-fasynchronous-unwind-tables"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
                             return info.index == 0 ? std::string("O0FramePointers") : std::string("O2NoFramePointers");
                         });

class RemoteUnwindSingleTest : public ProfileRegistryTest {};

TEST_F(RemoteUnwindSingleTest, DepthOneIsGdbsPc) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("gdb", "gdb"));
    UnwindTarget target({"-O2"}, 2, 1);
    ASSERT_EQ(target.error(), "");
    const std::map<long, uint64_t> pcs = GdbPcs(target.pid());
    ASSERT_EQ(pcs.size(), 2u);
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid(), true);
    ASSERT_TRUE(process);
    for (const auto& entry : pcs) {
        const QLThreadId& thread = QLThreadIdFromNativeIdentifier(process->processId(), entry.first);
        boost::shared_ptr<QLAbstractCallStack> stack;
        ASSERT_TRUE(process->debugger()->getThreadCallStack(thread, stack, 1));
        ASSERT_EQ(stack->size(), 1);
        EXPECT_EQ(qltest::AfterSystemCallRestart(target.pid(), stack->frameAtIndex(0)->address()),
                  qltest::AfterSystemCallRestart(target.pid(), entry.second))
            << "thread " << entry.first;
    }
}

TEST_F(RemoteUnwindSingleTest, AThreadThatCannotBeAttachedLeavesTheStackAlone) {
    Target target("threads", {"1"});
    ASSERT_TRUE(target.waitFor("ready"));
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid(), true);
    ASSERT_TRUE(process);
    boost::shared_ptr<QLAbstractCallStack> stack;
    EXPECT_FALSE(process->debugger()->getThreadCallStack(QLThreadId::invalidThreadId(), stack, 512));
    EXPECT_FALSE(stack);
}

// The unwinding helper's run on the target, with the environment changes.
qltest::CommandResult RunHelper(const UnwindTarget& target, int rounds, int maxFrames,
                                const qltest::EnvChanges& env = {}) {
    return qltest::runCommand(
        {QL_UNWIND_HELPER_PATH, std::to_string(target.pid()), std::to_string(rounds), std::to_string(maxFrames)}, env);
}

TEST_F(RemoteUnwindSingleTest, TraceSwitchPrintsTheWalk) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    UnwindTarget target({"-O2"}, 1, 2);
    ASSERT_EQ(target.error(), "");
    const qltest::CommandResult quiet = RunHelper(target, 1, 512, {{"QL_TRACE_UNWIND", std::nullopt}});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out.find("----------"), std::string::npos) << quiet.out;

    // Present with an empty value still counts.
    const qltest::CommandResult traced = RunHelper(target, 1, 512, {{"QL_TRACE_UNWIND", std::string()}});
    ASSERT_EQ(traced.status, 0) << traced.err;
    const std::string all = traced.out + traced.err;
    EXPECT_NE(all.find(std::string(80, '-')), std::string::npos) << all;
    EXPECT_EQ(all.find(std::string(81, '-')), std::string::npos) << all;
    // The frame lines, [0] first, each frame's address as the helper lists it.
    std::istringstream lines(traced.out);
    std::string line;
    std::vector<std::string> listed;
    while (std::getline(lines, line))
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            while (words >> word) listed.push_back(word);
        }
    ASSERT_FALSE(listed.empty()) << all;
    for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_NE(all.find("[" + std::to_string(i) + "] " + listed[i]), std::string::npos) << listed[i] << "\n" << all;
}

// A hundred walks of `pid` by the unwind helper under strace: what the
// helper printed, and the files it opened (strace's lines), in `dir`.
struct TracedWalks {
    qltest::CommandResult result;
    std::string opens;
};

TracedWalks WalkUnderStrace(int pid, const qltest::TempDir& dir) {
    const std::string trace = dir.path() + "/trace";
    TracedWalks walks;
    walks.result = qltest::runCommand(
        {"strace", "-f", "-e", "trace=openat", "-o", trace, QL_UNWIND_HELPER_PATH, std::to_string(pid), "100", "512"},
        // A sanitized helper's leak check cannot run under a tracer.
        {{"ASAN_OPTIONS", std::string("detect_leaks=0")}});
    walks.opens = ReadFile(trace);
    return walks;
}

// How often the traced opens name `path`.
std::size_t OpensOf(const std::string& opens, const std::string& path) {
    const std::string quoted = "\"" + path + "\"";
    std::size_t count = 0;
    for (std::size_t at = opens.find(quoted); at != std::string::npos; at = opens.find(quoted, at + 1)) ++count;
    return count;
}

TEST_F(RemoteUnwindSingleTest, AHundredUnwindsReadTheMapOnce) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("strace", "strace"));
    UnwindTarget target({"-O2", "-fomit-frame-pointer", "-fasynchronous-unwind-tables"}, 1, 5);
    ASSERT_EQ(target.error(), "");
    qltest::TempDir dir;
    const TracedWalks walks = WalkUnderStrace(target.pid(), dir);
    ASSERT_EQ(walks.result.status, 0) << walks.result.err;
    EXPECT_GE(std::count(walks.result.out.begin(), walks.result.out.end(), ' '), 9) << walks.result.out;
    EXPECT_EQ(OpensOf(walks.opens, "/proc/" + std::to_string(target.pid()) + "/maps"), 1u) << walks.opens;
}

// An address no file backs has no unwind table of ours; the unwinder's own
// look-up of it reads the whole map and finds nothing, and is not made
// again for the same address while the maps stay as they are.
TEST_F(RemoteUnwindSingleTest, AnAddressWithoutUnwindInformationIsLookedUpOnce) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("strace", "strace"));
    qltest::TempDir dir;
    const std::string program = dir.path() + "/anon_code";
    ASSERT_EQ(ProfileTest::Compile(
                  {"-O2", "-fno-omit-frame-pointer", "-o", program, ProfileTest::FixtureSource("anon_code_target.c")}),
              "");
    ProfileTest::FixtureProgram target(program, {}, dir.path());
    ASSERT_EQ(target.error(), "");
    const std::string report = target.report();
    const std::size_t at = report.find("code ");
    ASSERT_NE(at, std::string::npos) << report;
    const uint64_t code = std::strtoull(report.c_str() + at + 5, nullptr, 0);
    const TracedWalks walks = WalkUnderStrace(target.pid(), dir);
    ASSERT_EQ(walks.result.status, 0) << walks.result.err;
    // The last walk starts in the page, as every one did.
    std::istringstream words(walks.result.out);
    std::string tid, first;
    words >> tid >> first;
    EXPECT_EQ(std::strtoull(first.c_str(), nullptr, 16), code) << walks.result.out;
    // Ours once, and the unwinder's once.
    EXPECT_LE(OpensOf(walks.opens, "/proc/" + std::to_string(target.pid()) + "/maps"), 2u) << walks.opens;
}

// Whether the task stopped under a thread's id is still that thread is read
// from /proc once: later stops of the thread are known to be its own by a
// read through the stat file kept from then. Every walk still finds the
// thread's stack.
TEST_F(RemoteUnwindSingleTest, AHundredUnwindsLookUpEachThreadsIdentityOnce) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("strace", "strace"));
    UnwindTarget target({"-O2", "-fomit-frame-pointer", "-fasynchronous-unwind-tables"}, 3, 5);
    ASSERT_EQ(target.error(), "");
    qltest::TempDir dir;
    const TracedWalks walks = WalkUnderStrace(target.pid(), dir);
    ASSERT_EQ(walks.result.status, 0) << walks.result.err;
    const std::vector<long> tasks = qltest::taskIds(target.pid());
    ASSERT_EQ(tasks.size(), 3u);
    for (const long task : tasks) {
        EXPECT_NE(walks.result.out.find(std::to_string(task) + " 0x"), std::string::npos) << walks.result.out;
        // The identity check reads the task's start time from here.
        EXPECT_LE(OpensOf(walks.opens, "/proc/" + std::to_string(task) + "/stat"), 2u) << "task " << task << "\n"
                                                                                       << walks.opens;
    }
}

}  // namespace
