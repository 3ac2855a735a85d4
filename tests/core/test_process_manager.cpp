/*
 * Runs real child processes to check how they are started, waited for, found in PATH and reported
 * when they end. The fixture hooks an observer into the shared process manager and starts the
 * signal manager, so a child's end can be seen in two ways: through the raw status from waitpid or
 * run, and through the plain number the observer stores. Shell scripts leave what they saw in a
 * scratch directory, where the test reads it back. PATH, the working directory and standard error
 * belong to the whole test process, so a test that changes them restores them afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "LogCapture.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessManager.h"
#include "QLCore/QLSignalManager.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Child exits reported to the child-exit delegate.
struct Exits {
    // Guards statusByPid, which the reporting side fills while the test thread may be blocked in
    // waitFor.
    std::mutex lock;
    std::condition_variable changed;
    std::map<int, int> statusByPid;

    // Stores before it notifies, under the lock, so a woken waiter finds the entry. A second
    // report for the same pid would replace the first.
    void onExit(int pid, int status) {
        std::lock_guard<std::mutex> guard(lock);
        statusByPid[pid] = status;
        changed.notify_all();
    }
    // The reported status of a child, or -1 when none came within 10 s.
    int waitFor(int pid) {
        std::unique_lock<std::mutex> guard(lock);
        // The condition is checked before sleeping, so an exit reported before this call is
        // returned at once and no wake-up can be missed.
        if (!changed.wait_for(guard, std::chrono::seconds(10), [&] { return statusByPid.count(pid) > 0; })) return -1;
        return statusByPid[pid];
    }
};

class ProcessManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manager outlives the fixture and the observer is not removed in TearDown, so the
        // lambda shares ownership of the record instead of pointing at the fixture. It is added
        // before the signal manager starts, so that an early exit finds it in place.
        manager().childExitDelegate.addObserver([exits = exits_](int pid, int status) { exits->onExit(pid, status); });
        QLSignalManager::defaultManager().start();
    }
    void TearDown() override { QLSignalManager::defaultManager().stop(); }
    static QLProcessManager& manager() { return QLProcessManager::defaultManager(); }
    int run(const std::string& script) { return manager().run("/bin/sh", {"-c", script}, dir_); }

    qltest::TempDir scratch_;
    // Initialised from scratch_, so it has to stay declared after it.
    const std::string dir_ = scratch_.path();
    std::shared_ptr<Exits> exits_ = std::make_shared<Exits>();
};

// The descriptors of this process and the targets of their links.
std::map<int, std::string> openDescriptors() {
    std::map<int, std::string> fds;
    DIR* d = opendir("/proc/self/fd");
    // Reading the directory takes a descriptor of its own, which shows up in the listing. It is
    // left out so that two snapshots can be compared.
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd == own) continue;
        char target[512];
        const ssize_t n = readlinkat(own, e->d_name, target, sizeof target);
        // readlinkat writes no terminating zero, so the string is built from the returned length.
        // A link that can't be read keeps its number with an empty target.
        fds[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    }
    closedir(d);
    return fds;
}

// Where the shell finds a program: the reference for the lookup without one.
std::string shellCommandV(const std::string& name) {
    // The name travels as the argument $1, after "sh" as $0, so the shell does not parse it as
    // part of the script.
    return qltest::trimmed(qltest::runCommand({"/bin/sh", "-c", "command -v \"$1\"", "sh", name}).out);
}

}  // namespace

TEST_F(ProcessManagerTest, ChildEndsAreReportedAndRunGivesTheRawStatus) {
    struct Case {
        const char* name;
        const char* script;
        bool (*rawCheck)(int);
        // What the observer gets: the bare exit code or signal number. For "exit 2" that is 2,
        // while the raw wait status is 512.
        int reported;
    };
    const Case cases[] = {
        {"exit 2", "exit 2", [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 2; }, 2},
        {"killed by 9", "kill -9 $$", [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == 9; }, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int pid = manager().spawn("/bin/sh", {"-c", c.script}, dir_);
        ASSERT_GT(pid, 0);
        int status = 0;
        // The report must leave the child uncollected: had the signal side reaped it, this waitpid
        // would answer -1.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(c.rawCheck(status)) << status;
        EXPECT_EQ(exits_->waitFor(pid), c.reported);
    }
    // An exit code sits in the second byte of the raw status: 3 * 256 = 768.
    EXPECT_EQ(run("exit 3"), 768);
}

TEST_F(ProcessManagerTest, ChildThatDumpsCoreIsReportedLikeAKilledOne) {
    // Core files land in the working directory (the kernel's pattern may
    // send them elsewhere; then no core is reported dumped and the test skips).
    const int pid = manager().spawn("/bin/sh", {"-c", "ulimit -c unlimited; kill -SEGV $$"}, dir_);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    // Without a core the case would only repeat the plain signal death of the test above.
    if (!WCOREDUMP(status))
        GTEST_SKIP() << "no core was dumped (core_pattern \"" << qltest::readFile("/proc/sys/kernel/core_pattern")
                     << "\", hard core limit may be 0)";
    // The raw status carries the core flag, 128 + 11 = 139 for SIGSEGV, and the report must give
    // just the 11.
    EXPECT_EQ(exits_->waitFor(pid), SIGSEGV);
}

// Whoever looks at the answered pid finds the program, not a copy of the
// caller between fork and exec.
TEST_F(ProcessManagerTest, SpawnAnswersOnceTheChildRunsTheProgram) {
    // The exe link in /proc shows the path with symbolic links resolved, and /bin is often a link
    // itself, so the expected path is resolved the same way.
    char* resolved = realpath("/bin/sleep", nullptr);
    ASSERT_NE(resolved, nullptr);
    const std::string sleepPath = resolved;
    free(resolved);
    // An answer given too early is a race that a single try could win by luck, hence the repeated
    // rounds.
    for (int i = 0; i < 20; ++i) {
        const int pid = manager().spawn("/bin/sleep", {"30"}, dir_);
        ASSERT_GT(pid, 0);
        char target[512];
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        const ssize_t n = readlink(link.c_str(), target, sizeof target);
        const std::string exe = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
        const std::string comm = qltest::readFile("/proc/" + std::to_string(pid) + "/comm");
        // Ended and collected before the results are asserted, so a failing round leaves no
        // sleeping child behind.
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
        ASSERT_EQ(exe, sleepPath) << "round " << i;
        ASSERT_EQ(comm, "sleep\n") << "round " << i;
    }
}

TEST_F(ProcessManagerTest, PidMarksBecomeTheChildsOwnPid) {
    // The shell prints its own pid first as the reference, then its three arguments. With pid 4711
    // the file holds "4711", "4711", "a4711b4711" and "plain %": a mark is replaced inside a word
    // and more than once, and a lone percent sign stays.
    const int pid = manager().spawn(
        "/bin/sh",
        {"-c", "printf '%s\\n' \"$$\" \"$1\" \"$2\" \"$3\" > args", "sh", "%PID%", "a%PID%b%PID%", "plain %"}, dir_);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    const std::string p = std::to_string(pid);
    EXPECT_EQ(qltest::readFile(dir_ + "/args"), p + "\n" + p + "\na" + p + "b" + p + "\nplain %\n");
}

TEST_F(ProcessManagerTest, UnusableProgramOrDirectory) {
    const std::string plain = dir_ + "/not-executable";
    ASSERT_TRUE(FileWriteString(plain, "#!/bin/sh\n"));
    chmod(plain.c_str(), 0644);
    const std::string garbage = dir_ + "/garbage";
    // This file has its execute bit set, so it passes the check made up front and fails only in
    // execv. The literal is split because the E would otherwise be read as another hex digit of
    // the escape; the length is 1 + 11 = 12 bytes.
    ASSERT_TRUE(FileWriteString(garbage, std::string("\x7f"
                                                     "ELF garbage",
                                                     12)));
    chmod(garbage.c_str(), 0755);
    // `run` with a missing program or one without execute permission makes
    // no child; the same check holds for root, who needs an execute bit.
    const std::map<int, std::string> before = openDescriptors();
    int result = 0;
    std::string log = qltest::LogCapture::during([&] { result = manager().run(dir_ + "/missing", {}, dir_); });
    EXPECT_EQ(result, -1);
    EXPECT_THAT(log, HasSubstr("ERROR: command not found: " + dir_ + "/missing  [QLProcessManager:"));
    log = qltest::LogCapture::during([&] { result = manager().spawn(plain, {}, dir_); });
    EXPECT_EQ(result, -1);
    EXPECT_THAT(log, HasSubstr("ERROR: unable to execute: " + plain + "  [QLProcessManager:"));
    // With no child at all waitpid fails with -1; a 0 would mean that one is still running.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child was made";

    // Failures inside the child: status 255 and one line on standard error.
    const std::string errFile = dir_ + "/stderr";
    struct Case {
        std::string path, directory, line;
    };
    const Case cases[] = {
        {"/bin/true", dir_ + "/no-such-dir",
         "ERROR: unable to access working directory: " + dir_ + "/no-such-dir  [QLProcessManager:"},
        {"/bin/true", plain, "ERROR: unable to access working directory: " + plain + "  [QLProcessManager:"},
        {garbage, dir_, "ERROR: execv() of " + garbage + " failed: Exec format error  [QLProcessManager:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The child inherits descriptor 2, so standard error is pointed at a file around the run.
        // The saved copy brings it back before the checks, and O_TRUNC gives each case an empty
        // file.
        const int savedErr = dup(2);
        const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errFd, 2);
        close(errFd);
        result = manager().run(c.path, {}, c.directory);
        dup2(savedErr, 2);
        close(savedErr);
        // Exit code 255 in the raw status: 255 * 256 = 65280.
        EXPECT_EQ(result, 65280);
        const std::string err = qltest::readFile(errFile);
        EXPECT_THAT(err, HasSubstr(c.line));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ProcessManagerTest, FindExeSearchesPathWithoutAShell) {
    for (const char* name : {"ls", "env", "readelf", "sh", "chrt"}) {
        SCOPED_TRACE(name);
        // A leftover value, so the check fails if the lookup reports success without setting the
        // path.
        std::string path = "stale";
        const std::string expected = shellCommandV(name);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(manager().findExe(name, path));
        EXPECT_EQ(path, expected);
    }

    // A program planted in the working directory is never chosen, also with
    // empty and relative PATH entries; names with shell syntax run nothing.
    const std::string savedPath = getenv("PATH");
    const std::string systemLs = shellCommandV("ls");
    const std::string savedCwd = GetWorkingDirectory();
    // One name hides a real tool and the other exists nowhere else, so the lookup must pass over
    // the first and fail on the second.
    for (const char* planted : {"ls", "ql-planted-tool"}) {
        ASSERT_TRUE(FileWriteString(dir_ + "/" + planted, "#!/bin/sh\ntouch planted-ran\n"));
        chmod((dir_ + "/" + planted).c_str(), 0755);
    }
    ASSERT_TRUE(SetWorkingDirectory(dir_));
    // Puts three entries in front that lead to or start from the working directory: an empty one,
    // "." and the relative "bin".
    setenv("PATH", (":.:bin:" + savedPath).c_str(), 1);
    std::string path;
    EXPECT_TRUE(manager().findExe("ls", path));
    EXPECT_EQ(path, systemLs);
    EXPECT_FALSE(manager().findExe("ql-planted-tool", path));
    // A failed lookup clears the path, which still held the ls found just before.
    EXPECT_EQ(path, "");
    for (const char* hostile : {"ls; touch shell-ran", "$(touch shell-ran)", "`touch shell-ran`",
                                "ls && touch shell-ran", "ls\ntouch shell-ran"}) {
        EXPECT_FALSE(manager().findExe(hostile, path)) << hostile;
        EXPECT_EQ(path, "");
    }
    // A name with "/" is a path: resolved to its real path.
    EXPECT_TRUE(manager().findExe("./ql-planted-tool", path));
    EXPECT_EQ(path, dir_ + "/ql-planted-tool");
    EXPECT_FALSE(manager().findExe("./missing-tool", path));
    EXPECT_FALSE(manager().findExe("/tmp", path)) << "a directory is not an executable";
    EXPECT_FALSE(manager().findExe("ql-no-such-tool-anywhere", path));
    setenv("PATH", savedPath.c_str(), 1);
    SetWorkingDirectory(savedCwd);
    // The commands in the hostile names and in the planted scripts create their files in the
    // working directory, which was this one, so a missing file shows that none of them ran there.
    EXPECT_FALSE(FileExists(dir_ + "/shell-ran"));
    EXPECT_FALSE(FileExists(dir_ + "/planted-ran"));
}

TEST_F(ProcessManagerTest, NoDescriptorLeaksAndTheSelfPipeStaysHome) {
    const std::map<int, std::string> before = openDescriptors();
    // Repeated so that a descriptor lost only now and then also has a chance to show.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(manager().run("/bin/true", {}, dir_), 0);
    EXPECT_EQ(openDescriptors(), before);

    // A plain root start passes inherited descriptors on; the signal
    // manager's pipe is not among them.
    std::set<std::string> ownPipes;  // pipes of this process, not inherited ones
    // The close-on-exec flag tells the pipes made here from those the test was started with. The
    // link target, such as "pipe:[123]", identifies the pipe itself.
    for (const auto& fd : before)
        if (fd.second.rfind("pipe:", 0) == 0 && (fcntl(fd.first, F_GETFD) & FD_CLOEXEC)) ownPipes.insert(fd.second);
    ASSERT_FALSE(ownPipes.empty()) << "the signal manager's pipe should be open here";
    ASSERT_EQ(run("exec ls -l /proc/self/fd > fd"), 0);
    const std::string listing = qltest::readFile(dir_ + "/fd");
    // Compared by pipe identity, since the same descriptor number may stand for something else in
    // the child.
    for (const auto& pipe : ownPipes) EXPECT_THAT(listing, Not(HasSubstr(pipe)));
}

TEST_F(ProcessManagerTest, DebugSpawnPrintsTheCommandInABanner) {
    const std::string rule(80, '-');
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // Without arguments the banner shows the bare path, with no blank after it.
    const Case cases[] = {{{"-c", "exit 0"}, "/bin/sh -c exit 0"}, {{}, "/bin/sh"}};
    for (const Case& c : cases) {
        QLProcessManager::debugSpawn_ = true;
        testing::internal::CaptureStdout();
        const int pid = manager().spawn("/bin/sh", c.args, dir_);
        const std::string out = testing::internal::GetCapturedStdout();
        // Switched off before the assertion, which could leave the test early and keep the banner
        // on for later ones.
        QLProcessManager::debugSpawn_ = false;
        ASSERT_GT(pid, 0);
        waitpid(pid, nullptr, 0);
        EXPECT_EQ(out, rule + "\n" + c.line + "\n" + rule + "\n");
    }
}

// Real user nobody with effective root: the child runs as real root and gets
// a clean start.
TEST(ProcessManager, RaisedChildGetsACleanStart) {
    QLTEST_SKIP_IF(qltest::missingRoot("starting a process as real user nobody"));
    qltest::TempDir scratch;
    const std::string dir = scratch.path();
    for (bool asNobody : {true, false}) {
        SCOPED_TRACE(asNobody ? "real user nobody" : "plain root");
        std::vector<std::string> argv = {QL_SPAWN_PROBE_PATH, dir};
        // The same probe runs in both rounds; only here is it started through the program that
        // makes nobody the real user.
        if (asNobody) argv.insert(argv.begin(), QL_EXEC_AS_NOBODY_PATH);
        const auto r = qltest::runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "exit 0\nexit 0\nexit 0\n") << r.err;

        const std::string env = qltest::readFile(dir + "/env");
        const std::string fds = qltest::readFile(dir + "/fd");
        const std::string status = qltest::readFile(dir + "/status");
        EXPECT_THAT(env, HasSubstr("QL_PROBE_KEEP=kept\n"));
        // The four numbers are the real, effective, saved and file system user ids, all root in
        // both rounds.
        EXPECT_THAT(status, HasSubstr("Uid:\t0\t0\t0\t0"));
        std::vector<std::string> highFds;  // descriptors from 3 up, but ls's own listing
        std::istringstream lines(fds);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos) continue;
            // The descriptor number is the last word before the arrow: in "... 9 -> /dev/null" the
            // search goes back from the arrow to the blank in front of the 9. Lines without an
            // arrow, such as the total, were skipped above.
            const size_t nameStart = line.rfind(' ', arrow - 1) + 1;
            const int fd = std::stoi(line.substr(nameStart, arrow - nameStart));
            // A target containing "/fd" is the directory that ls itself has open for the listing.
            if (fd >= 3 && line.find("/fd", arrow) == std::string::npos) highFds.push_back(line);
        }
        if (asNobody) {
            // The newline in front of ENV ties the match to the start of a line; without it
            // BASH_ENV would match as well.
            for (const char* removed : {"LD_QL_PROBE=", "BASH_ENV=", "\nENV=", "IFS="})
                EXPECT_THAT(env, Not(HasSubstr(removed)));
            EXPECT_THAT(env, HasSubstr("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"));
            EXPECT_THAT(env, Not(HasSubstr(dir + ":")));
            EXPECT_TRUE(highFds.empty()) << fds;
        } else {
            // The counterpart to the round above: these settings do reach a plain root child, so
            // their absence there comes from the cleaning and not from a probe that never made
            // them.
            EXPECT_THAT(env, HasSubstr("LD_QL_PROBE=1\n"));
            EXPECT_THAT(env, HasSubstr("PATH=" + dir + ":"));
            EXPECT_THAT(fds, HasSubstr(" 9 -> /dev/null\n"));  // the probe's descriptor
        }
    }
}

// A program run on the process's behalf takes nothing from the caller: the
// environment is fixed, descriptors beyond the standard three are closed.
TEST_F(ProcessManagerTest, FixedEnvironmentRunTakesNothingFromTheCaller) {
    ::setenv("QL_CALLER_MARK", "caller", 1);
    const int opened = ::open("/dev/null", O_RDONLY);
    // Gives the lowest free number from 50 up, well clear of the low descriptors the shell and ls
    // open themselves. Being inheritable, it would reach the child unless it is closed on the way.
    const int kept = ::fcntl(opened, F_DUPFD, 50);  // no close-on-exec
    ::close(opened);
    ASSERT_GE(kept, 50);
    const std::string out = dir_ + "/out";
    const int status = manager().runWithFixedEnvironment(
        "/bin/sh", {"-c", "{ env; pwd; ls /proc/self/fd; } > " + out + " 2>&1; exit 4"}, "/");
    ::close(kept);
    ::unsetenv("QL_CALLER_MARK");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    std::vector<std::string> lines = qltest::lines(qltest::readFile(out));
    std::set<std::string> environment, descriptors;
    std::string directory;
    for (const std::string& line : lines) {
        // The mixed output is sorted by shape: a line with "=" is a variable, one starting with
        // "/" is the working directory, and the rest are descriptor numbers.
        if (line.find('=') != std::string::npos) {
            // The shell's own variables.
            if (line.rfind("PWD=", 0) != 0 && line.rfind("OLDPWD=", 0) != 0 && line.rfind("SHLVL=", 0) != 0 &&
                line.rfind("_=", 0) != 0)
                environment.insert(line);
        } else if (line.rfind("/", 0) == 0)
            directory = line;
        else
            descriptors.insert(line);
    }
    // Compares the full set, so an unexpected extra variable fails as well as a missing one, and
    // QL_CALLER_MARK is covered without being named.
    EXPECT_EQ(environment,
              (std::set<std::string>{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}));
    EXPECT_EQ(directory, "/");
    // Only this number is looked for, because ls adds a descriptor of its own to the listing.
    EXPECT_EQ(descriptors.count(std::to_string(kept)), 0u) << qltest::readFile(out);
    EXPECT_EQ(run("exit 3"), 768) << "the plain run is unchanged";
}

TEST_F(ProcessManagerTest, DebugLineForEveryChildExit) {
    const bool savedDebug = QLProcessManager::debug_;
    QLProcessManager::debug_ = true;
    qltest::LogCapture capture;
    _QLLogDebug = true;
    const int pid = manager().spawn("/bin/sh", {"-c", "exit 4"}, dir_);
    // Waits for the report before the capture stops, as the log line is written only once the exit
    // is noticed.
    const int reported = exits_->waitFor(pid);
    const std::string log = capture.stop();
    QLProcessManager::debug_ = savedDebug;
    // Collects the child, which the report has left as a zombie.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(reported, 4);
    EXPECT_THAT(log, HasSubstr("DEBUG: child process pid:" + std::to_string(pid) +
                               " exited with status 4  [QLProcessManager:"));
}
