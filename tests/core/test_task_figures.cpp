// Task figures against ps and /proc for real processes (renamed, deleted,
// 32-bit, zombie, kernel and missing tasks), record parsing over fixture
// files at /proc/<pid>, and the process and thread lists.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Capabilities.h"
#include "ChildProcess.h"
#include "Commands.h"
#include "FiguresProbe.h"
#include "Files.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;

namespace {

using Child = qltest::ChildProcess;

std::string linkTarget(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

std::string realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string result = resolved ? resolved : "";
    std::free(resolved);
    return result;
}

// A child process (for executables that replace their own link) running `program` with the given arguments (argv[0]
// included); killed and reaped at the end of the scope. The constructor
// returns once the child's executable link names `program` (or `awaitedExe`
// when given), or the child has ended.
class AwaitingChild {
public:
    AwaitingChild(const std::string& program, const std::vector<std::string>& argv,
                  const std::string& awaitedExe = "") {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(program.c_str(), args.data());
            ::_exit(127);
        }
        // Wait for the exec: the executable link names the program then, and
        // once the new arguments are in place (a moment later), so does the
        // command line.
        const std::string target = realPath(awaitedExe.empty() ? program : awaitedExe);
        const std::string proc = "/proc/" + std::to_string(pid_);
        for (int i = 0;
             i < 500 && (linkTarget(proc + "/exe") != target || qltest::readFile(proc + "/cmdline").empty()) &&
             !ended();
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~AwaitingChild() { end(); }

    int pid() const { return pid_; }

    // Kills and reaps the child.
    void end() {
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

    // The exit status of a child that ended by itself (not reaped), or -1.
    int exitStatus() const {
        siginfo_t info = {};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
            return -1;
        return info.si_code == CLD_EXITED ? info.si_status : -1;
    }

    // Kills the child and waits until it is a zombie, not reaped.
    void makeZombie() {
        ::kill(pid_, SIGKILL);
        siginfo_t info;
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }

private:
    bool ended() const {
        siginfo_t info = {};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A program that replaces its own executable link with the file named by
// argv[1] and pauses, so that a process's executable can be one that cannot
// run here. The kernel allows this (prctl PR_SET_MM_MAP, given the
// checkpoint/restore capability) only once the old executable is no longer
// mapped: a routine copied to an anonymous page unmaps the program's image
// and makes the call. Exits with the errno of a refused call, with 100 and up
// when its own set-up fails.
const char kExecutableSwapper[] = R"swap(
#include <fcntl.h>
#include <linux/prctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* swap(start, length, map, size): munmap(start, length), then
   prctl(PR_SET_MM, PR_SET_MM_MAP, map, size, 0); pauses for ever on
   success, exits with the error otherwise. */
extern const char swapStart[], swapEnd[];
__asm__(".globl swapStart, swapEnd\n"
        "swapStart:\n"
        "  mov %rdx, %r12\n  mov %rcx, %r13\n"
        "  mov $11, %eax\n  syscall\n"
        "  mov $157, %eax\n  mov $35, %edi\n  mov $14, %esi\n"
        "  mov %r12, %rdx\n  mov %r13, %r10\n  xor %r8d, %r8d\n  syscall\n"
        "  test %rax, %rax\n  jnz 2f\n"
        "1: mov $34, %eax\n  syscall\n  jmp 1b\n"
        "2: neg %rax\n  mov %rax, %rdi\n  mov $231, %eax\n  syscall\n"
        "swapEnd:\n");

int main(int argc, char** argv) {
    static char self[4096], line[8192], path[4096], stat[4096];
    if (argc < 2) return 100;
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n < 0) return 101;
    self[n] = 0;

    /* The span of the program's own file mappings. */
    unsigned long low = ~0ul, high = 0;
    FILE* maps = fopen("/proc/self/maps", "r");
    if (!maps) return 102;
    while (fgets(line, sizeof line, maps)) {
        unsigned long from, to;
        path[0] = 0;
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %4095s", &from, &to, path) >= 2 && strcmp(path, self) == 0) {
            if (from < low) low = from;
            if (to > high) high = to;
        }
    }
    fclose(maps);
    if (high == 0) return 103;

    /* The memory layout stays as it is: fields 26-28 and 45-51 of the stat record. */
    int fd = open("/proc/self/stat", O_RDONLY);
    n = fd < 0 ? -1 : read(fd, stat, sizeof stat - 1);
    if (n <= 0) return 104;
    close(fd);
    stat[n] = 0;
    unsigned long field[64] = {0};
    int index = 3;
    for (char* token = strtok(strrchr(stat, ')') + 1, " "); token && index < 64; token = strtok(NULL, " "))
        field[index++] = strtoul(token, NULL, 10);
    struct prctl_mm_map map;
    memset(&map, 0, sizeof map);
    map.start_code = field[26];
    map.end_code = field[27];
    map.start_stack = field[28];
    map.start_data = field[45];
    map.end_data = field[46];
    map.start_brk = field[47];
    map.brk = (unsigned long)sbrk(0);
    map.arg_start = field[48];
    map.arg_end = field[49];
    map.env_start = field[50];
    map.env_end = field[51];
    map.exe_fd = (unsigned)open(argv[1], O_RDONLY);
    if ((int)map.exe_fd < 0) return 105;

    void* page = mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 106;
    memcpy(page, swapStart, (size_t)(swapEnd - swapStart));
    ((void (*)(unsigned long, unsigned long, void*, unsigned long))page)(low, high - low, &map, sizeof map);
    return 107;
}
)swap";

const std::string kSleep = "/bin/sleep";

std::string ps(int pid, const std::string& format) {
    return qltest::trimmed(
        qltest::runCommand({"ps", "-o", format + "=", "-p", std::to_string(pid)}, {{"TZ", "UTC"}, {"LC_ALL", "C"}})
            .out);
}

time_t psStartTime(int pid) {
    struct tm parts = {};
    const std::string text = ps(pid, "lstart");
    if (!::strptime(text.c_str(), "%a %b %d %H:%M:%S %Y", &parts)) return -1;
    return ::timegm(&parts);
}

time_t seconds(const boost::posix_time::ptime& t) {
    return static_cast<time_t>((t - boost::posix_time::from_time_t(0)).total_seconds());
}

// ps prints whole seconds from a boot time it derives itself, so its answer
// may lie one second from the exact start truncated.
#define EXPECT_START_TIME_AS_PS(task, pid) \
    EXPECT_NEAR(static_cast<double>(seconds((task).startTime())), static_cast<double>(psStartTime(pid)), 1.0)

}  // namespace

TEST(TaskFigures, StartTimeExecutableAndFieldsAgreeWithPs) {
    QLTEST_SKIP_IF(qltest::missingTool("ps", "procps"));
    Child child(kSleep, {"sleep", "1000"});
    for (int i = 0; i < 500 && ps(child.pid(), "state") != "S"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int pid : {static_cast<int>(::getpid()), child.pid(), 1}) {
        SCOPED_TRACE("pid " + std::to_string(pid));
        QLTaskInfoLinux task(pid);
        EXPECT_START_TIME_AS_PS(task, pid);
        EXPECT_EQ(task.executable(), qltest::readLink("/proc/" + std::to_string(pid) + "/exe"));
        ASSERT_TRUE(task.update());
        const auto* stat = task.procStatValues(false);
        // This process runs while it reads itself, and waits while ps does.
        if (pid != ::getpid()) {
            EXPECT_EQ(std::string(1, stat->state), ps(pid, "state").substr(0, 1));
        }
        EXPECT_EQ(std::to_string(stat->priority), ps(pid, "priority"));
        EXPECT_EQ(std::to_string(stat->nice), ps(pid, "ni"));
        EXPECT_EQ(std::to_string(stat->policy), ps(pid, "sched"));
        EXPECT_EQ(stat->startJiffies, QLTaskInfoLinux(pid).startTimeJiffies());
        EXPECT_EQ(std::to_string(task.ppid()), ps(pid, "ppid"));
        EXPECT_EQ(std::to_string(task.realUID()), ps(pid, "ruid"));
        EXPECT_EQ(std::to_string(task.effectiveUID()), ps(pid, "euid"));
        EXPECT_EQ(std::to_string(task.realGID()), ps(pid, "rgid"));
        EXPECT_EQ(std::to_string(task.effectiveGID()), ps(pid, "egid"));
        EXPECT_EQ(task.tgid(), pid);
        EXPECT_EQ(task.architecture(), QLArchitectureX86_64);
    }
    QLTaskInfoLinux child2(child.pid());
    EXPECT_EQ(child2.name(), "sleep");
    EXPECT_EQ(child2.command(), "sleep");
    EXPECT_TRUE(child2.isRunning());
    // Sizes in bytes: the status file's kB times 1024.
    const auto* status = child2.procStatusValues(true);
    EXPECT_EQ(std::to_string(status->vmSize / 1024), ps(child.pid(), "vsz"));
    EXPECT_EQ(status->threads, 1);
}

TEST(TaskFigures, NamesFromTheFirstArgument) {
    qltest::TempDir dir;
    struct Case {
        std::string argv0;
        const char* command;
        const char* name;
    } cases[] = {
        {"/usr/bin/make", "/usr/bin/make", "make"},
        {"  /opt/spaced  ", "/opt/spaced", "spaced"},
        {"-login", "-login", "-login"},
        {"some/dir/", "some/dir/", "sleep"},  // empty last part: the executable's
    };
    for (const Case& c : cases) {
        Child child(kSleep, {c.argv0, "1000"});
        QLTaskInfoLinux task(child.pid());
        EXPECT_EQ(task.command(), c.command);
        EXPECT_EQ(task.name(), c.name) << "[" << c.argv0 << "]";
    }
}

TEST(TaskFigures, BlanksAndParenthesesInTheCommandName) {
    QLTEST_SKIP_IF(qltest::missingTool("ps", "procps"));
    qltest::TempDir dir;
    const std::string program = dir.path() + "/a b) (c";
    ASSERT_TRUE(qltest::copyFile(kSleep, program));
    Child child(program, {program, "1000"});
    QLTaskInfoLinux task(child.pid());
    EXPECT_EQ(task.name(), "a b) (c");
    // Once ps sees the child asleep, so must the stat record.
    for (int i = 0; i < 500 && ps(child.pid(), "state") != "S"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto* stat = task.procStatValues(true);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(std::to_string(stat->nice), ps(child.pid(), "ni"));
    EXPECT_EQ(stat->startJiffies, QLTaskInfoLinux(child.pid()).startTimeJiffies());
    EXPECT_START_TIME_AS_PS(task, child.pid());

    // A zombie has no command line and no executable: the stat file's whole
    // command name, in brackets.
    child.makeZombie();
    QLTaskInfoLinux zombie(child.pid());
    EXPECT_EQ(zombie.command(), "");
    EXPECT_EQ(zombie.executable(), "");
    EXPECT_EQ(zombie.name(), "[a b) (c]");
    EXPECT_EQ(zombie.architecture(), LocalMachineArchitecture());
}

// The executable is read through the kernel's link to the mapped file: a
// deleted program is still found, and whatever now lives at its old path (a
// FIFO that would block an open, a 32-bit program) is never opened.
TEST(TaskFigures, DeletedExecutableAndWhatReplacesIt) {
    qltest::TempDir dir;
    const std::string program = dir.path() + "/prog";
    ASSERT_TRUE(qltest::copyFile(kSleep, program));
    Child child(program, {program, "1000"});
    ASSERT_EQ(::unlink(program.c_str()), 0);
    ASSERT_EQ(::mkfifo(program.c_str(), 0666), 0);
    ASSERT_THAT(qltest::readLink("/proc/" + std::to_string(child.pid()) + "/exe"), ::testing::EndsWith(" (deleted)"));
    QLTaskInfoLinux task(child.pid());
    EXPECT_EQ(task.executable(), program);
    EXPECT_EQ(task.name(), "prog");
    EXPECT_EQ(task.architecture(), QLArchitectureX86_64);
}

TEST(TaskFigures, StaticThirtyTwoBitProgram) {
    // A static i386 program that pauses for ever, made with the assembler and
    // linker alone (the 32-bit C libraries conflict with the cross compilers
    // this project installs). Some kernels refuse to run it.
    QLTEST_SKIP_IF(qltest::missingThirtyTwoBitExecution());
    QLTEST_SKIP_IF(qltest::missingTool("ps", "procps"));
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    qltest::TempDir dir;
    const auto built = qltest::buildThirtyTwoBitProgram(
        dir.path(), "wait32", ".globl _start\n_start:\n  movl $29, %eax\n  int $0x80\n  jmp _start\n");
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    ASSERT_THAT(qltest::runCommand({"readelf", "-h", dir.file("wait32")}).out,
                ::testing::ContainsRegex("Machine: +Intel 80386"));
    Child child(dir.path() + "/wait32", {"wait32"});
    ASSERT_EQ(child.execError(), 0);
    QLTaskInfoLinux task(child.pid());
    EXPECT_EQ(task.architecture(), QLArchitectureI386);
    EXPECT_EQ(task.architecture(), QLArchitectureI386);  // cached
    EXPECT_EQ(task.executable(), dir.path() + "/wait32");
    EXPECT_START_TIME_AS_PS(task, child.pid());
}

// The machine field is read in the byte order the executable's
// identification names: PowerPC programs of both orders, made with the
// cross assembler and linker, become the executables of paused processes.
TEST(TaskFigures, ForeignExecutablesOfEitherByteOrder) {
    qltest::TempDir dir;
    const std::string d = dir.path();
    qltest::writeFile(d + "/swap.c", kExecutableSwapper);
    const auto swapper = qltest::runShellPipeline("cc -O1 -o '" + d + "/swap' '" + d + "/swap.c'");
    if (swapper.status != 0) GTEST_SKIP() << "no C compiler: " << swapper.err;
    qltest::writeFile(d + "/loop.s", ".globl _start\n_start:\n  b _start\n");
    const struct {
        const char* name;
        const char* asFlags;
        const char* emulation;
        const char* data;
        const char* machine;
        QLArchitecture expected;
    } cases[] = {
        {"ppc32be", "-a32 -mbig", "elf32ppc", "big endian", "PowerPC", QLArchitecturePPC},
        {"ppc64be", "-a64 -mbig", "elf64ppc", "big endian", "PowerPC64", QLArchitecturePPC64},
        {"ppc64le", "-a64 -mlittle", "elf64lppc", "little endian", "PowerPC64", QLArchitecturePPC64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = d + "/" + c.name;
        const auto built = qltest::runShellPipeline("powerpc-linux-gnu-as " + std::string(c.asFlags) + " -o '" +
                                                    program + ".o' '" + d + "/loop.s' && powerpc-linux-gnu-ld -m " +
                                                    c.emulation + " -o '" + program + "' '" + program + ".o'");
        if (built.status != 0) GTEST_SKIP() << "no PowerPC assembler and linker: " << built.err;
        const std::string header = qltest::runShellPipeline("readelf -h '" + program + "'").out;
        ASSERT_THAT(header, ::testing::ContainsRegex(std::string("Data: +2's complement, ") + c.data));
        ASSERT_THAT(header, ::testing::ContainsRegex(std::string("Machine: +") + c.machine + "\n"));

        AwaitingChild child(d + "/swap", {"swap", program}, program);
        if (linkTarget("/proc/" + std::to_string(child.pid()) + "/exe") != program) {
            const int status = child.exitStatus();
            if (status > 0 && status < 100)
                GTEST_SKIP() << "this process may not replace a process's executable link: " << std::strerror(status);
            FAIL() << "the executable link was not replaced (exit status " << status << ")";
        }
        QLTaskInfoLinux task(child.pid());
        EXPECT_EQ(task.executable(), program);
        EXPECT_EQ(task.architecture(), c.expected);
    }
}

TEST(TaskFigures, KernelThread) {
    const std::string stat = qltest::readFile("/proc/2/stat");
    if (stat.find("(kthreadd)") == std::string::npos) GTEST_SKIP() << "pid 2 is not kthreadd here";
    QLTaskInfoLinux task(2);
    EXPECT_EQ(task.command(), "");
    EXPECT_EQ(task.executable(), "");
    EXPECT_EQ(task.name(), "[kthreadd]");
    EXPECT_EQ(task.architecture(), LocalMachineArchitecture());
}

TEST(TaskFigures, TaskThatDoesNotExistGivesDefaults) {
    const int pid = 0x3fffffff;  // beyond any pid_max
    QLTaskInfoLinux task(pid);
    EXPECT_FALSE(task.isRunning());
    EXPECT_FALSE(task.update());
    const auto* stat = task.procStatValues(false);
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->pid, pid);
    EXPECT_EQ(stat->state, '?');
    EXPECT_EQ(stat->policy, -1);
    EXPECT_EQ(stat->priority, -1);
    EXPECT_EQ(stat->nice, -1);
    EXPECT_EQ(stat->realtimePriority, -1);
    EXPECT_EQ(stat->startJiffies, 0u);
    EXPECT_EQ(task.ppid(), -1);
    EXPECT_EQ(task.tgid(), -1);
    EXPECT_EQ(task.realUID(), 0xffffffffu);
    EXPECT_EQ(task.effectiveGID(), 0xffffffffu);
    EXPECT_EQ(task.procStatusValues(false)->threads, 0);
    EXPECT_EQ(task.startTimeJiffies(), 0u);
    EXPECT_EQ(task.startTime(), LocalMachineBootTime());
    EXPECT_EQ(task.command(), "");
    EXPECT_EQ(task.executable(), "");
    EXPECT_EQ(task.name(), "");
    EXPECT_EQ(task.architecture(), LocalMachineArchitecture());
}

TEST(TaskFigures, RefreshAfterExitKeepsLastValuesAndCopiesKeepTheirs) {
    Child child(kSleep, {"sleep", "1000"});
    QLTaskInfoLinux task(child.pid());
    ASSERT_TRUE(task.update());
    const QLTaskInfoLinux::QLProcStatValues stat = *task.procStatValues(false);
    const QLTaskInfoLinux::QLProcStatusValues status = *task.procStatusValues(false);
    const QLTaskInfoLinux copy(task);
    child.end();
    EXPECT_FALSE(task.update());
    EXPECT_FALSE(task.isRunning());
    EXPECT_EQ(task.procStatValues(false)->startJiffies, stat.startJiffies);
    EXPECT_EQ(task.procStatValues(true)->state, stat.state);
    EXPECT_EQ(task.procStatusValues(true)->ppid, ::getpid());
    EXPECT_EQ(task.procStatusValues(false)->vmSize, status.vmSize);
    EXPECT_EQ(task.startTimeJiffies(), stat.startJiffies);  // from the record

    // A copy of this process's reader keeps its figures while the original is
    // refreshed.
    QLTaskInfoLinux self(::getpid());
    ASSERT_TRUE(self.update());
    QLTaskInfoLinux selfCopy(self);
    const uint64_t switches = selfCopy.procStatusValues(false)->voluntaryContextSwitches;
    for (int i = 0; i < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(self.update());
    EXPECT_GT(self.procStatusValues(false)->voluntaryContextSwitches, switches);
    EXPECT_EQ(selfCopy.procStatusValues(false)->voluntaryContextSwitches, switches);
    EXPECT_NE(selfCopy.procStatusValues(false), self.procStatusValues(false));
}

// Record parsing over fixtures bound over the probe's own stat and status
// files (the shell's pid is the probe's after the exec).
TEST(TaskFigures, RecordsFromFixtureFiles) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    const std::string status =
        "Name:\tx\nTgid:\t77\nPPid:\t66\nUid:\t1\t2\t3\t4\nGid:\t5\t6\t7\t8\nVmPeak:\t  10 kB\nVmSize:\t  20\n"
        "Cpus_allowed_list:\t" +
        std::string(127 - 19, '0') +
        "VmRSS:\t7 kB\n"  // two pieces
        "VmSwap 9 kB\nThreads:\t3\nvoluntary_ctxt_switches:\t9\nnonvoluntary_ctxt_switches:\t10\n";
    qltest::TempDir files;
    qltest::writeFile(files.path() + "/stat", "4242 (x) y) R 1 2 3 4 5 6 70 8 90 10 250 350 13 14 20 -5 17 18 4242\n");
    qltest::writeFile(files.path() + "/stat2", "4242 (x R 1 2 3 4 5 6 71 8 91\n");
    qltest::writeFile(files.path() + "/status", status);
    const auto r = qltest::inFixtureNamespace(
        "cp " + files.path() +
        "/* \"$FIX/\"\n"
        "mount --bind \"$FIX/stat\" /proc/$$/stat\nmount --bind \"$FIX/stat\" /proc/$$/task/$$/stat\n"
        "mount --bind \"$FIX/status\" /proc/$$/status\n"
        "exec \"$PROBE\" task $$ \"$FIX/stat2\" \"$FIX/stat\"");
    const auto lines = qltest::lines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out << r.err;
    EXPECT_EQ(lines[0], "update 1");
    EXPECT_EQ(lines[1], "stat R -1 70 90 2.5 3.5 0 20 -5 -1 4242");
    EXPECT_EQ(lines[2], "status 66 77 1 2 3 4 5 8 10240 20 7168 0 3 9 10");
    EXPECT_EQ(lines[3], "jiffies 4242");
    EXPECT_EQ(lines[4], "name [ql_figures_probe]");
    EXPECT_EQ(lines[5], "running 1");
    // A stat line without ")" fails the read and keeps the record.
    EXPECT_EQ(lines[6], "update 0");
    EXPECT_EQ(lines[7], lines[1]);
    EXPECT_EQ(lines[8], lines[2]);
}

TEST(TaskFigures, AnotherUsersTaskIsNotRunningForAnUnprivilegedCaller) {
    QLTEST_SKIP_IF(qltest::missingRoot("changing identity"));
    const auto r = qltest::runCommand(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", qltest::figuresProbe(), "task", "1"});
    EXPECT_EQ(qltest::outputField(r.out, "running"), "0") << r.err;
    const auto root = qltest::runCommand({qltest::figuresProbe(), "task", "1"});
    EXPECT_EQ(qltest::outputField(root.out, "running"), "1") << root.err;
}

TEST(TaskFigures, ProcessListAgreesWithProc) {
    Child child(kSleep, {"sleep", "1000"});
    auto listed = [] {
        std::set<int> pids;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
                pids.insert(std::stoi(name));
        }
        return pids;
    };
    const std::set<int> before = listed();
    QLTaskInfoLinux::ProcessIdSet ids;
    ids.insert(QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), 0x3ffffffe, 1ul));
    QLTaskInfoLinux::getProcessIds(ids, false);
    const std::set<int> after = listed();
    std::set<int> got;
    for (const QLProcessId& id : ids) {
        EXPECT_TRUE(id.isValid());
        got.insert(id.nativeIdentifier());
    }
    EXPECT_EQ(got.size(), ids.size());
    // Processes come and go meanwhile; those listed before and after stayed.
    for (int pid : before) {
        if (after.count(pid)) {
            EXPECT_TRUE(got.count(pid)) << pid;
        }
    }
    EXPECT_TRUE(got.count(child.pid()));
    EXPECT_FALSE(got.count(0x3ffffffe));

    // Appending keeps what the set held.
    const QLProcessId& marker = QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), 0x3ffffffe, 1ul);
    QLTaskInfoLinux::ProcessIdSet appended;
    appended.insert(marker);
    QLTaskInfoLinux::getProcessIds(appended, true);
    EXPECT_TRUE(appended.count(marker));
    EXPECT_GE(appended.size(), 3u);
}
