// The exec action: the child is held stopped until the profiler knows it,
// then runs untraced; its status is passed on and profiling stopped.
#include "ScriptPeer.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>

using qltest::runTool;
using qltest::ScriptPeer;
using qltest::ScriptTest;

namespace {

// Copies the bytes as they stand, including a final newline. A file that cannot be opened gives an
// empty string and no error, so a /proc entry that has vanished reads as empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps the order in which the profiler got the requests. Judging by the failure cases below, 1
// connects, 3 starts, 4 stops, 5 asks whether profiling is active and 6 sets the target; 2 closes
// a connection.
std::vector<long long> kindsOf(const ScriptPeer& peer) {
    std::vector<long long> kinds;
    for (const auto& r : peer.requests()) kinds.push_back(r.kind);
    return kinds;
}

// Kills the processes whose parent is `parent`.
void killChildrenOf(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the entries made up of digits alone are processes; "self" or "meminfo" is passed
        // over, which also keeps stoi below from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(entry.path() / "stat");
        // The second field is the command name in parentheses, which may itself hold spaces or a
        // ")". Searching from the end finds the true close: for "12 (a) b) S 7 ..." the fields
        // read are "S" and "7".
        const auto paren = stat.rfind(')');
        // Also the way out for a process that ended during the walk, whose stat reads as empty.
        if (paren == std::string::npos) continue;
        std::istringstream fields(stat.substr(paren + 2));
        char state;
        // Stays 0 when the state cannot be read, and 0 matches no caller's process id.
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) ::kill(std::stoi(name), SIGKILL);
    }
}

// True once `pid` blocks SIGINT and SIGQUIT.
bool blocksTerminalSignals(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 matches at the start of the line only, so it is a prefix test.
        if (line.rfind("SigBlk:", 0) != 0) continue;
        // The seven characters of the label are cut off; stoull skips the tab after it and reads
        // the rest as hexadecimal.
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        // Signal n is bit n - 1 of the mask: SIGINT (2) gives 0x2 and SIGQUIT (3) gives 0x4, so
        // both bits of 0x6 must be set. A mask of 0x2 alone is not enough.
        const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1));
        return (mask & wanted) == wanted;
    }
    // Reached when there is no SigBlk line, as for a process that is gone; the caller's polling
    // then simply goes on.
    return false;
}

}  // namespace

class VeskscriptExec : public ScriptTest {};

// The shell writes its own process id to a file, which gives the test a source for the number that
// is independent of the tool's messages. Agreement of the two shows that the program runs in the
// very process that was announced to the profiler.
TEST_F(VeskscriptExec, TargetIsTheStoppedChildAndItsStatusIsPassedOn) {
    ScriptPeer peer;
    qltest::TempDir dir;
    const std::string pidFile = dir.file("f");
    const auto r = runTool({"exec", "/bin/sh", "-c", "echo $$ > " + pidFile + "; exit 3"});
    // stoi stops at the newline that echo wrote. If the shell did not run, the file is empty and
    // stoi throws, which fails the test.
    const int pid = std::stoi(readFile(pidFile));
    EXPECT_EQ(r.out, "Target process set to " + std::to_string(pid) + ".\nStarted profiling.\nChild process (PID " +
                         std::to_string(pid) + ") exited with status 3.\nStopped profiling.\n")
        << r.err;
    EXPECT_EQ(r.status, 3);
    const auto requests = peer.requests();
    // Three connections, each opened by 1 and closed by 2: one sets the target (6), one starts
    // (3), and one asks for the state (5) before it stops (4). A change in how the tool groups its
    // requests must be made in the other tests with this list too.
    EXPECT_EQ(kindsOf(peer), (std::vector<long long>{1, 6, 2, 1, 3, 2, 1, 5, 4, 2}));
    // Fatal, because the next two checks index the second request.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].value, pid);
    EXPECT_EQ(requests[1].targetState, 't');  // stopped under tracing while the profiler learns it
}

// The test signals a whole process group, as a terminal does on Ctrl-C, and expects the tool to
// outlive the signal, end the session and report the child's end in its exit status.
TEST_F(VeskscriptExec, InterruptReachesOnlyTheChildAndItsSignalIsPassedOn) {
    ScriptPeer peer;
    // The tool in a process group of its own, as a shell's job would be.
    const pid_t tool = ::fork();
    // The child sets its process group and the parent sets the same one after the fork. Whichever
    // runs first, the group exists before the parent signals it.
    if (tool == 0) {
        ::setpgid(0, 0);
        // A shell starts its jobs with the terminal's signals at their
        // defaults, also when the test itself runs with them ignored (as a
        // background job or under nohup).
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        // execl passes on the current environment, so the changes are made to it directly. Only
        // the entries without a value, which stand for a removal, are applied here.
        const auto env = qltest::cleanLogEnvironment();
        for (const auto& [name, value] : env)
            if (!value) ::unsetenv(name.c_str());
        // The tool's messages are not checked in this test; standard error stays open for
        // diagnosis.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::execl(VESKSCRIPT_PATH, VESKSCRIPT_PATH, "exec", "/bin/sleep", "600", (char*)nullptr);
        ::_exit(127);
    }
    ::setpgid(tool, tool);
    // Profiling has started (the start's connection is closed) and the tool
    // waits for the child once it blocks the terminal's signals. A sanitizer's
    // run-time may block every signal for a moment of its own: the mask must
    // hold on two readings.
    bool waiting = false;
    // At most 4000 rounds with a pause of 5 ms, so the wait gives up after about 20 seconds plus
    // the time of the checks themselves.
    for (int i = 0; i < 4000 && !waiting; ++i) {
        // Six requests are the first two connections, 1 6 2 and 1 3 2. The count alone would not
        // do: an interrupt sent before the mask is set would end the tool itself.
        waiting = peer.requests().size() >= 6 && blocksTerminalSignals(tool);
        if (waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The second reading replaces the first, so a mask that was set only for a moment
            // sends the loop round again.
            waiting = blocksTerminalSignals(tool);
        }
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waiting);
    // A negative id addresses the process group, so the signal goes to the tool and to the child
    // in the same group. Sent to the tool alone, it would not end the sleep.
    ASSERT_EQ(::kill(-tool, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    // The tool must exit by itself; death by the signal would show here as not exited.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // SIGINT is 2, so the status is 130, the shell's convention for a program ended by that
    // signal.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    // The requests 5 and 4 at the end show that the session was stopped although the program was
    // interrupted.
    EXPECT_EQ(kindsOf(peer), (std::vector<long long>{1, 6, 2, 1, 3, 2, 1, 5, 4, 2}));
}

// No ScriptPeer is created, so the tool cannot connect while it already holds a child. That child
// must be neither left running nor left as a zombie.
TEST_F(VeskscriptExec, NoPeerKillsAndReapsTheHeldChild) {
    // A subreaper in between adopts whatever the tool leaves behind.
    const pid_t keeper = ::fork();
    // The keeper is a forked copy of the test process, so it uses no test macros. It reports
    // through its exit status and leaves with _exit, which skips the test program's own exit
    // handlers.
    if (keeper == 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t tool = ::fork();
        if (tool == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execl(VESKSCRIPT_PATH, VESKSCRIPT_PATH, "exec", "/bin/sleep", "600", (char*)nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(tool, &status, 0);
        // Covers a failed execl as well, since its status 127 is not 1.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) ::_exit(2);
        // Anything left is an orphan adopted here.
        if (::waitpid(-1, &status, WNOHANG) >= 0) {
            // The wait gives 0 for a process that still runs and an id for one that has ended. The
            // kill keeps a leftover sleep from outliving the test by up to 600 seconds.
            killChildrenOf(::getpid());
            ::_exit(3);
        }
        ::_exit(errno == ECHILD ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
    ASSERT_TRUE(WIFEXITED(status));
    // The keeper gives 0 only when its second wait fails with ECHILD, which means it has no child
    // of any kind. Its status 4 stands for any other error of that wait.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: tool did not exit with 1; 3: a process was left";
}

// Three programs that fail at three stages: the file is missing, it is not executable, or it
// passes both checks and is refused only when it is executed.
TEST_F(VeskscriptExec, ProgramChecksAndFailedLaunch) {
    ScriptPeer peer;
    qltest::TempDir dir;
    const std::string noExec = dir.file("plain"), badFormat = dir.file("bad");
    { std::ofstream(noExec) << "data"; }
    {
        // The literal is split because "E" is a hexadecimal digit: written in one piece, the
        // escape would swallow it and the file would not start with the ELF mark.
        std::ofstream(badFormat) << "\x7f"
                                    "ELF garbage";
    }
    ::chmod(noExec.c_str(), 0644);
    ::chmod(badFormat.c_str(), 0755);

    auto r = runTool({"exec", dir.file("missing")});
    EXPECT_EQ(r.out, "ERROR: Executable \"" + dir.file("missing") + "\" not found.\n");
    EXPECT_EQ(r.status, 1);
    r = runTool({"exec", noExec});
    EXPECT_EQ(r.out, "ERROR: Executable \"" + noExec + "\" does not have correct permissions.\n");
    EXPECT_EQ(r.status, 1);
    // The mode 0755 gets this file past the permission check. The failure then arises in the
    // child, so it is told on standard error and standard output stays empty.
    r = runTool({"exec", badFormat});
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("execvp() failed: Exec format error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("child exited unexpectedly"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    // Not even a connection was made, so a launch that fails disturbs no profiler.
    EXPECT_TRUE(peer.requests().empty());
}

// Words before the program belong to the tool and words after it to the program, even where they
// look like an option or an action of the tool.
TEST_F(VeskscriptExec, ArgumentsAfterTheProgramPassUnchanged) {
    ScriptPeer peer;
    qltest::TempDir dir;
    const std::string out = dir.file("args");
    // The word "sh" after the script becomes the shell's $0, so "$@" starts at --verbose. printf
    // repeats its format for each argument, which makes the borders between the words visible.
    const auto r =
        runTool({"exec", "--quiet", "/bin/sh", "-c", "printf '%s|' \"$@\" > " + out, "sh", "--verbose", "-x", "exec"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out), "--verbose|-x|exec|");
    // Would fail if the tool took the later --verbose for itself and let it undo --quiet.
    EXPECT_EQ(r.out, "");
}

TEST_F(VeskscriptExec, EndOfTheProgramIsReportedAndPassedOnAsAShellDoes) {
    struct Case {
        const char* script;
        std::string ending;  // of the child's line, after "(PID n) "
        int status;
    };
    // The last two statuses are 128 plus the signal's number: 139 for SIGSEGV (11) and 130 for
    // SIGINT (2).
    const Case cases[] = {
        {"exit 3", "exited with status 3.", 3},
        {"exit 0", "exited with status 0.", 0},
        {"kill -SEGV $$", "was ended by signal SIGSEGV (Segmentation fault).", 128 + SIGSEGV},
        {"kill -INT $$", "was ended by signal SIGINT (Interrupt).", 128 + SIGINT},
    };
    qltest::TempDir dir;
    const std::string pidFile = dir.file("pid");
    for (const Case& c : cases) {
        // A new peer for each case, so that its request list starts empty and can be compared
        // whole.
        ScriptPeer peer;
        // The program's signals at their defaults, whatever the test inherited.
        const auto r = qltest::runCommand(
            {VESKSCRIPT_PATH, "exec", "/bin/sh", "-c", std::string("echo $$ > ") + pidFile + "; " + c.script},
            qltest::cleanLogEnvironment(), [] {
                ::signal(SIGINT, SIG_DFL);
                ::signal(SIGSEGV, SIG_DFL);
                return true;
            });
        // Cut at the newline, since the id is placed in the middle of the expected lines.
        const std::string pid = readFile(pidFile).substr(0, readFile(pidFile).find('\n'));
        EXPECT_EQ(qltest::withoutSwitchNotes(r.out), "Target process set to " + pid + ".\nStarted profiling.\n" +
                                                         "Child process (PID " + pid + ") " + c.ending +
                                                         "\nStopped profiling.\n")
            << c.script << "\n"
            << r.err;
        // The tool turns the program's signal into an exit status and does not die by a signal
        // itself.
        EXPECT_EQ(r.signal, 0) << c.script;
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_EQ(kindsOf(peer), (std::vector<long long>{1, 6, 2, 1, 3, 2, 1, 5, 4, 2})) << c.script;
    }
}

// A refused start means the program must not run, while a refused target is reported and the
// launch goes on. A failed stop comes after the program has run, so it can only change the exit
// status, from the program's 0 to 1.
TEST_F(VeskscriptExec, FailedRequestsAreSaidAndNoProgramRunsUnprofiled) {
    qltest::TempDir dir;
    const std::string ran = dir.file("ran");
    struct Case {
        const char* name;
        // Names the request by its number and then what is answered: "3=code:-2" makes the start
        // fail with -2.
        std::string answer;
        std::vector<std::string> options;
        std::string out;  // with "@" for the target's process id
        const char* failure;
        bool runs;
        // Only the refused target overrides this, as the one failure after which the program's own
        // status counts.
        int status = 1;
    };
    const Case cases[] = {
        {"start refused",
         "3=code:-2",
         {},
         "Target process set to @.\n",
         "VKStartSession failed - Unavailable (-2)",
         false},
        {"start refused, verbose",
         "3=code:-2",
         {"--verbose"},
         "Target process set to @.\nERROR: VKStartSession - Unavailable\n",
         "VKStartSession failed - Unavailable (-2)",
         false},
        {"start refused, quiet",
         "3=code:-1000",
         {"--quiet"},
         "ERROR: Unable to start profiling. Please verify that Vesk is configured\n"
         "       correctly and is not already profiling.\n",
         "VKStartSession failed - Error (-1000)",
         false},
        {"stop failed",
         "4=code:-2",
         {},
         "Target process set to @.\nStarted profiling.\nChild process (PID @) exited with status 0.\n",
         "VKStopSession failed - Unavailable (-2)",
         true},
        {"stop failed, verbose",
         "4=code:-2",
         {"--verbose"},
         "Target process set to @.\nStarted profiling.\nChild process (PID @) exited with status 0.\n"
         "ERROR: VKStopSession - Unavailable\n",
         "VKStopSession failed - Unavailable (-2)",
         true},
        {"target refused: said, and the launch goes on",
         "6=code:-4",
         {},
         "Started profiling.\nChild process (PID @) exited with status 0.\nStopped profiling.\n",
         "VKSetTargetProcess failed - Invalid Target Process (-4)",
         true,
         0},
    };
    // The marker file is removed before each case, as one left by an earlier case would count as a
    // run of this one.
    for (const Case& c : cases) {
        ::unlink(ran.c_str());
        ScriptPeer peer({c.answer});
        std::vector<std::string> args = {"exec"};
        // Options go between the action and the program; placed after the program they would be
        // its arguments.
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const std::string& word : {std::string("/bin/sh"), std::string("-c"), "echo ran > " + ran})
            args.push_back(word);
        const auto r = runTool(args);
        const auto requests = peer.requests();
        ASSERT_GE(requests.size(), 2u) << c.name;
        // The second request sets the target, and it carries the process id even in the case where
        // the profiler refuses it.
        const int pid = requests[1].value;
        std::string out = c.out;
        // Replaces each "@" in turn. The loop ends because the digits put in hold no "@".
        for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@'))
            out.replace(at, 1, std::to_string(pid));
        EXPECT_EQ(r.out, out) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.failure), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.status, c.status) << c.name;
        // The marker exists exactly when the shell got to run its command.
        EXPECT_EQ(::access(ran.c_str(), F_OK) == 0, c.runs) << c.name;
        if (!c.runs) {
            EXPECT_NE(r.err.find("program (PID " + std::to_string(pid) + ") ended before it ran"), std::string::npos)
                << c.name << "\n"
                << r.err;
        }
        // The tool waited for its child: nothing of it is left.
        EXPECT_NE(::kill(pid, 0), 0) << c.name;
    }
}
