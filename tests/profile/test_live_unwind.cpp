// Stacks of live targets that the simple chain of calls does not show:
// threads inside the vDSO, functions that end in calls that never return
// (and a signal handler's frames), and a library replaced on disk while its
// program runs. Every stack is compared, at one stop of the target, with
// eu-stack's frames and names.
#include <signal.h>
#include <unistd.h>
#include <utime.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "ChildProcess.h"
#include "Commands.h"
#include "Files.h"
#include "FixturePrograms.h"
#include "LinuxTargets.h"
#include "ProcTasks.h"
#include "ProfileTestSupport.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLSymbol/QLModule.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLSymbol/QLSymbol.h"
#include "TempDir.h"
#include "Text.h"
#include "UnwindTargets.h"
#include "EuStackNames.h"

using namespace Quellora;
using namespace ProfileTest;
using qltest::EuStackFrame;
using qltest::EuStackNamedFrames;

namespace {

// Runs small programs and a Python interpreter, unwinds their threads through the debugger object
// of a QLProcess, and compares the result with what eu-stack prints for the same threads.
// OurFrames turns a call stack into address and name pairs, with a parallel list of modules, and
// ExpectSameAsEuStack sets that list against eu-stack's. The comparison holds only while the
// target stands still between the two readings. Targets that keep running are therefore held by
// WhileStopped, and the others are first awaited until they block in a read. The tests then add
// checks of their own on names, since two equally wrong stacks would also compare equal.
typedef EuStackFrame NamedFrame;

// Our frames of the thread with their names ("" for none) and module names.
std::vector<NamedFrame> OurFrames(const QLAbstractCallStack& stack, std::vector<std::string>* modules = nullptr) {
    // Both lists are filled in frame order, one entry per frame, so modules[i] belongs to
    // frames[i]. Callers index the two together and rely on equal lengths.
    std::vector<NamedFrame> frames;
    for (int i = 0; i < stack.size(); ++i) {
        const QLAbstractCallFrame& frame = *stack.frameAtIndex(i);
        // symbol() takes a range as an argument; its content is not used here.
        QLRange<unsigned long> range;
        const boost::shared_ptr<QLSymbol> symbol = frame.symbol(range);
        NamedFrame named;
        named.address = frame.address();
        named.name = symbol ? symbol->mangledName() : std::string();
        frames.push_back(named);
        if (modules) {
            const boost::shared_ptr<QLModule> module = frame.module();
            // The vDSO's module, made from memory, has a name and no path.
            modules->push_back(!module ? std::string() : module->path().empty() ? module->name() : module->path());
        }
    }
    return frames;
}

std::string Describe(const std::vector<NamedFrame>& frames) {
    std::ostringstream text;
    // std::hex stays set on the stream after the first frame, which does no harm because addresses
    // are the only numbers written.
    for (const NamedFrame& frame : frames) text << "\n  0x" << std::hex << frame.address << " " << frame.name;
    return text.str();
}

// Stops the whole target, runs `look` on it and lets it go on.
template <class Look>
void WhileStopped(int pid, Look look) {
    // kill returning 0 says that the signal was sent, not that the target has stopped, so the
    // state is polled until it reads 'T'. Unwinding before that could read a stack that is still
    // changing.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(qltest::waitUntil([&] { return TaskState(pid) == 'T'; }, std::chrono::seconds(5)));
    // An ASSERT that fails inside a lambda passed as `look` returns from that lambda only. Control
    // comes back here, and the target still gets its SIGCONT.
    look();
    kill(pid, SIGCONT);
}

// Unwinds the thread of the stopped target and compares every frame, its
// address and its function, with eu-stack's.
void ExpectSameAsEuStack(const boost::shared_ptr<QLProcess>& process, long tid, bool* reachedMain) {
    // The raw text of eu-stack is kept so that a thread missing from its output can be reported
    // with what it did print. An ASSERT that fails below leaves *reachedMain as the caller set it.
    std::string output;
    const std::map<long, std::vector<NamedFrame>> expected =
        EuStackNamedFrames(process->processId().nativeIdentifier(), &output);
    ASSERT_TRUE(expected.count(tid)) << output;
    const QLThreadId& thread = QLThreadIdFromNativeIdentifier(process->processId(), tid);
    boost::shared_ptr<QLAbstractCallStack> stack;
    ASSERT_TRUE(process->debugger()->getThreadCallStack(thread, stack, 512));
    std::vector<std::string> modules;
    std::vector<NamedFrame> ours = OurFrames(*stack, &modules);
    std::vector<NamedFrame> theirs = expected.at(tid);
    const int pid = static_cast<int>(process->processId().nativeIdentifier());
    // When a blocked system call is interrupted, the kernel can set the instruction pointer back
    // onto the syscall instruction to restart the call. eu-stack and our unwinder look one after
    // the other and may see either address, so both top frames go through the same adjustment.
    // Only frame 0 can differ in this way; callers are compared as they are.
    if (!ours.empty()) ours[0].address = qltest::AfterSystemCallRestart(pid, ours[0].address);
    if (!theirs.empty()) theirs[0].address = qltest::AfterSystemCallRestart(pid, theirs[0].address);
    // The sizes are compared first, and the loop stops as soon as `same` is false, so neither list
    // is indexed past its end. With 5 frames against 6 the loop body does not run at all.
    bool same = ours.size() == theirs.size();
    for (std::size_t i = 0; same && i < ours.size(); ++i)
        same = ours[i].address == theirs[i].address && SameFunction(ours[i].name, theirs[i].name, modules[i]);
    std::string where;
    for (const std::string& module : modules) where += " [" + module + "]";
    EXPECT_TRUE(same) << "ours:" << Describe(ours) << "\neu-stack:" << Describe(theirs) << "\nmodules:" << where;
    // Callers with no interest in main pass null. The search goes through our own frames, not
    // those of eu-stack.
    if (reachedMain) {
        *reachedMain = false;
        for (const NamedFrame& frame : ours)
            if (frame.name == "main") *reachedMain = true;
    }
}

// ---- the vDSO ----

struct ClockLoopCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters, digits and underscores.
    const char* name;
    // Passed to the target program as its one argument.
    const char* call;
    // Compiler options that go in front of the output and source arguments.
    std::vector<std::string> options;
};

// WithParamInterface adds GetParam to a fixture that already takes its set-up from
// ProfileRegistryTest.
class ClockLoopUnwindTest : public ProfileRegistryTest, public ::testing::WithParamInterface<ClockLoopCase> {};

TEST_P(ClockLoopUnwindTest, EveryStackReachesMainAsEuStackNamesIt) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("eu-stack", "elfutils"));
    // Declared before the target, so it is destroyed after it, and the program file is not removed
    // under a target object that still exists.
    qltest::TempDir dir;
    const std::string program = dir.path() + "/clock_loop";
    // GetParam returns a constant reference, so the options are copied before they are extended.
    // The first case becomes -O2 -fomit-frame-pointer -fasynchronous-unwind-tables -o
    // <dir>/clock_loop <source>.
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"-o", program, FixtureSource("clock_loop_target.c")});
    ASSERT_EQ(Compile(arguments), "");
    FixtureProgram target(program, {GetParam().call}, dir.path());
    ASSERT_EQ(target.error(), "");
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid(), true);
    ASSERT_TRUE(process);
    int reached = 0;
    // Each stop catches the program wherever it happens to be, so repeated rounds sample different
    // instructions. The same process object serves every round, which also tests it after earlier
    // stops of the target.
    for (int round = 0; round < 20; ++round) {
        WhileStopped(target.pid(), [&] {
            // Starts as false, so a round in which the comparison gives up early counts as one
            // that did not reach main.
            bool main = false;
            ExpectSameAsEuStack(process, target.pid(), &main);
            if (main) ++reached;
        });
    }
    // Every round has to reach main. Agreement with eu-stack alone would also accept two stacks
    // cut short at the same frame.
    EXPECT_EQ(reached, 20);
}

// Two clock calls, each in two builds: one leaves out frame pointers, so there is no chain of them
// to follow and the unwind tables have to serve, and the other keeps them. The lambda makes names
// such as Builds/ClockLoopUnwindTest.EveryStackReachesMainAsEuStackNamesIt/ClockGettimeO2.
INSTANTIATE_TEST_SUITE_P(
    Builds, ClockLoopUnwindTest,
    ::testing::Values(ClockLoopCase{"ClockGettimeO2",
                                    "clock_gettime",
                                    {"-O2", "-fomit-frame-pointer", "-fasynchronous-unwind-tables"}},
                      ClockLoopCase{"ClockGettimeO0", "clock_gettime", {"-O0", "-fno-omit-frame-pointer"}},
                      ClockLoopCase{"GettimeofdayO2",
                                    "gettimeofday",
                                    {"-O2", "-fomit-frame-pointer", "-fasynchronous-unwind-tables"}},
                      ClockLoopCase{"GettimeofdayO0", "gettimeofday", {"-O0", "-fno-omit-frame-pointer"}}),
    [](const ::testing::TestParamInfo<ClockLoopCase>& info) { return std::string(info.param.name); });

// ---- calls that never return ----

class LiveUnwindTest : public ProfileRegistryTest {};

// If a function's last instruction is a call, the return address is the first byte after that
// function. For a function at 0x100 of length 0x20 that is 0x120, where the next function may
// begin. A caller must therefore be looked up by an address inside the call, such as 0x11f, or it
// gets its neighbour's name.
TEST_F(LiveUnwindTest, FunctionsEndingInCallsThatNeverReturnAreNamedAsEuStackNamesThem) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("eu-stack", "elfutils"));
    qltest::TempDir dir;
    const std::string program = dir.path() + "/noreturn";
    ASSERT_EQ(Compile({"-O2", "-pthread", "-o", program, FixtureSource("noreturn_target.c")}), "");
    FixtureProgram target(program, {}, dir.path());
    ASSERT_EQ(target.error(), "");
    // The main thread inside its SIGABRT handler, the other in stop_here:
    // both in read.
    ASSERT_TRUE(qltest::waitUntil(
        [&] {
            const std::vector<long> tasks = qltest::taskIds(target.pid());
            // Until the second thread exists, a check of the tasks alone would pass too early.
            if (tasks.size() != 2) return false;
            // The kernel's syscall file begins with the number of the call a thread is blocked in,
            // and 0 is read on x86-64. The space belongs to the match: a line "0 0x3 ..." passes,
            // while "running" or another number keeps the wait going.
            for (long task : tasks)
                if (ReadFile("/proc/" + std::to_string(target.pid()) + "/task/" + std::to_string(task) + "/syscall")
                        .compare(0, 2, "0 ") != 0)
                    return false;
            return true;
        },
        std::chrono::seconds(10)));
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid(), true);
    ASSERT_TRUE(process);
    // No SIGSTOP is needed here: both threads are blocked in read, so their stacks stay the same
    // between the two readings.
    for (long task : qltest::taskIds(target.pid())) ExpectSameAsEuStack(process, task, nullptr);

    // Each caller frame names its function, never the one after it.
    std::map<std::string, int> seen;
    // ExpectSameAsEuStack hands no frames back, so the stacks are taken again. The counts are
    // summed over both threads.
    for (long task : qltest::taskIds(target.pid())) {
        boost::shared_ptr<QLAbstractCallStack> stack;
        ASSERT_TRUE(process->debugger()->getThreadCallStack(QLThreadIdFromNativeIdentifier(process->processId(), task),
                                                            stack, 512));
        for (const NamedFrame& frame : OurFrames(*stack)) ++seen[frame.name];
    }
    // A name that was never seen is created by operator[] with the count 0, so a missing frame
    // fails as 0 against 1.
    EXPECT_EQ(seen["worker"], 1);
    EXPECT_EQ(seen["outer"], 1);
    EXPECT_EQ(seen["stop_here"], 2);
    // The kernel makes a signal handler return to the first byte of __restore_rt. The step back
    // into the call that suits ordinary callers would land before the function here, so this frame
    // must be looked up by its exact address.
    EXPECT_EQ(seen["__restore_rt"], 1);
}

// ---- a stripped program ----

// Debian's python3.11 is stripped down to its dynamic symbols: the functions
// it exports (its interpreter loop among them) are named by them, as
// eu-stack names them; what it does not export stays unnamed on both sides.
TEST_F(LiveUnwindTest, AStrippedProgramIsNamedByItsDynamicSymbols) {
    const std::string python = "/usr/bin/python3.11";
    if (::access(python.c_str(), X_OK) != 0) GTEST_SKIP() << python << " is not installed (package python3.11)";
    QLTEST_SKIP_IF(qltest::missingTool("eu-stack", "elfutils"));
    qltest::TempDir dir;
    const std::string report = dir.path() + "/report";
    // Four threads spin in Python code while the main thread waits. The report is written after
    // the threads have been started, so "ready" means that they exist.
    const std::string script =
        "import sys, threading\n"
        "def spin():\n"
        "    n = 0\n"
        "    while True:\n"
        "        n = (n + 1) % 1000\n"
        "for _ in range(4):\n"
        "    threading.Thread(target=spin, daemon=True).start()\n"
        "open(sys.argv[1], 'w').write('ready\\n')\n"
        "threading.Event().wait()\n";
    qltest::ChildProcess target(python, {python, "-I", "-c", script, report});
    // open() creates the file empty before the text is written, so the wait looks at the content
    // and not at whether the file exists.
    ASSERT_TRUE(qltest::waitUntil([&] { return ReadFile(report).find("ready") != std::string::npos; },
                                  std::chrono::seconds(20)));
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid(), true);
    ASSERT_TRUE(process);
    // Gathers names over all rounds and threads, since a single stop need not show every function.
    std::set<std::string> named;
    for (int round = 0; round < 5; ++round) {
        // The spinning threads never settle, so eu-stack's reading and ours must both fall within
        // one stop.
        WhileStopped(target.pid(), [&] {
            std::string output;
            const std::map<long, std::vector<NamedFrame>> expected = EuStackNamedFrames(target.pid(), &output);
            for (long task : qltest::taskIds(target.pid())) {
                ASSERT_TRUE(expected.count(task)) << output;
                boost::shared_ptr<QLAbstractCallStack> stack;
                ASSERT_TRUE(process->debugger()->getThreadCallStack(
                    QLThreadIdFromNativeIdentifier(process->processId(), task), stack, 512));
                std::vector<std::string> modules;
                const std::vector<NamedFrame> ours = OurFrames(*stack, &modules);
                const std::vector<NamedFrame>& theirs = expected.at(task);
                // Equal lengths are required before the loop below indexes theirs[i] by the length
                // of ours.
                ASSERT_EQ(ours.size(), theirs.size()) << "ours:" << Describe(ours) << "\neu-stack:" << Describe(theirs);
                for (std::size_t i = 0; i < ours.size(); ++i) {
                    EXPECT_EQ(ours[i].address, theirs[i].address) << i;
                    // Names are compared for frames of the interpreter binary only. For frames in
                    // other modules the address check is enough.
                    if (modules[i] != python) continue;
                    EXPECT_EQ(ours[i].name, Unversioned(theirs[i].name))
                        << "frame " << i << " at 0x" << std::hex << ours[i].address << Describe(theirs);
                    // An empty name equals an empty name in the check above, so the names that
                    // eu-stack did find are collected to show that the comparison had real ones to
                    // work on.
                    if (!theirs[i].name.empty()) named.insert(theirs[i].name);
                }
            }
        });
    }
    // The threads run Python code: its evaluation loop is on their stacks.
    EXPECT_TRUE(named.count("_PyEval_EvalFrameDefault")) << testing::PrintToString(named);
}

// ---- a library replaced while its program runs ----

TEST_F(LiveUnwindTest, ALibraryReplacedWithCpAndMvIsReadAsTheProgramMappedIt) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("eu-stack", "elfutils"));
    qltest::TempDir dir;
    const std::string library = dir.path() + "/libreplaced.so";
    const std::string program = dir.path() + "/replaced";
    ASSERT_EQ(Compile({"-O2", "-shared", "-fPIC", "-o", library, FixtureSource("replaced_lib.c")}), "");
    ASSERT_EQ(Compile({"-O2", "-o", program, FixtureSource("replaced_main.c"), library, "-Wl,-rpath," + dir.path()}),
              "");
    FixtureProgram target(program, {}, dir.path());
    ASSERT_EQ(target.error(), "");
    // The program must be blocked inside the library before the file is replaced, so that its
    // stack runs through the old build and then stays still.
    ASSERT_TRUE(qltest::waitUntil(
        [&] { return ReadFile("/proc/" + std::to_string(target.pid()) + "/syscall").compare(0, 2, "0 ") == 0; },
        std::chrono::seconds(10)));

    // The new build lies elsewhere and carries another modification time,
    // as a package upgrade's file does.
    const std::string staged = dir.path() + "/libreplaced.so.new";
    // Built under another name. Writing to the library's own path would disturb the file that the
    // running program has mapped.
    ASSERT_EQ(Compile({"-O2", "-shared", "-fPIC", "-DREPLACED", "-o", dir.path() + "/build.so",
                       FixtureSource("replaced_lib.c")}),
              "");
    ASSERT_EQ(qltest::runCommand({"cp", dir.path() + "/build.so", staged}).status, 0);
    // Moves both times 100 seconds ahead, so the modification time differs from the old file's
    // even if both builds finish within the same second.
    struct utimbuf later = {time(nullptr) + 100, time(nullptr) + 100};
    ASSERT_EQ(utime(staged.c_str(), &later), 0);
    // Within one directory mv is a rename: the path now leads to the new file, while the program
    // keeps the old one mapped. The kernel marks such a mapping "(deleted)", and the next check
    // confirms that this state was reached.
    ASSERT_EQ(qltest::runCommand({"mv", staged, library}).status, 0);
    ASSERT_NE(ReadFile("/proc/" + std::to_string(target.pid()) + "/maps").find(library + " (deleted)"),
              std::string::npos);

    // The process object is created only after the replacement, so it cannot have read the library
    // while its path still led to the mapped file.
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid(), true);
    ASSERT_TRUE(process);
    ExpectSameAsEuStack(process, target.pid(), nullptr);
    boost::shared_ptr<QLAbstractCallStack> stack;
    ASSERT_TRUE(process->debugger()->getThreadCallStack(
        QLThreadIdFromNativeIdentifier(process->processId(), target.pid()), stack, 512));
    std::vector<std::string> modules;
    const std::vector<NamedFrame> frames = OurFrames(*stack, &modules);
    std::vector<std::string> names;
    // The module's path must equal the plain library path, without the "(deleted)" mark, or the
    // frame is not counted and the list of names comes out too short.
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (modules[i] == library) names.push_back(frames[i].name);
    // The innermost frame comes first. Names looked up in the new build at the old addresses could
    // differ from these.
    EXPECT_EQ(names, (std::vector<std::string>{"lib_park", "lib_middle", "lib_entry"})) << Describe(frames);
}

}  // namespace
