// Linux platform queries and the task reader against /proc: process ids,
// names and executables, the kernel-pointer setting and the current
// processor frequency.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Capabilities.h"
#include "ChildProcess.h"
#include "Commands.h"
#include "Files.h"
#include "MachineQuery.h"
#include "ProcTasks.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;

namespace {

// Asked in a process of its own, so a test can change the identity or the mounts it sees while the
// test process keeps its own.
const std::string& kQuery = qltest::machineQuery();

// `path` running with the first argument `argv0` and one more.
class Child : public qltest::ChildProcess {
public:
    // For a sleep program the second argument is its time in seconds, so the child outlasts the
    // checks unless it is ended sooner.
    Child(const std::string& path, const char* argv0) : ChildProcess(path, {argv0, "30"}) {}
};

// The name in the stat line may itself hold blanks and parentheses, so it is taken from the first
// "(" to the last ")". With "12 (odd) (name x) S", open is 3 and close is 16, which gives the 12
// characters "odd) (name x". An empty file gives an empty name: both searches fail, and the
// wrapped positions still form a valid substr call.
std::string statCommandName(pid_t pid) {
    const std::string stat = qltest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    return stat.substr(open + 1, close - open - 1);
}

}  // namespace

TEST(PlatformLinux, OwnIds) {
    EXPECT_EQ(GetProcessNativeIdentifier(), ::getpid());
    EXPECT_EQ(GetRealUserIdentifier(), ::getuid());
    EXPECT_EQ(GetRealGroupIdentifier(), ::getgid());
    EXPECT_EQ(GetEffectiveUserIdentifier(), ::geteuid());
    EXPECT_EQ(GetEffectiveGroupIdentifier(), ::getegid());
}

TEST(PlatformLinux, IsProcessRunning) {
    // For kill(), -1 means all processes the caller may signal, so a bare signal probe would
    // succeed here.
    EXPECT_FALSE(IsProcessRunning(-1));
    EXPECT_FALSE(IsProcessRunning(0));  // would address our own process group
    EXPECT_FALSE(IsProcessRunning(-::getpgrp()));
    EXPECT_TRUE(IsProcessRunning(::getpid()));
    Child child("/bin/sleep", "sleep");
    EXPECT_TRUE(IsProcessRunning(child.pid()));
    child.end();
    EXPECT_FALSE(IsProcessRunning(child.pid()));
    // A process the caller may not signal counts as not running.
    QLTEST_SKIP_IF(qltest::missingRoot("changing identity"));
    // setpriv gives up root and the supplementary groups before it starts the query program. Pid 1
    // exists, but signalling it is then refused, and the expected "0" stands for false.
    const auto r =
        qltest::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kQuery, "running", "1"});
    EXPECT_EQ(r.out, "0\n") << r.err;
}

TEST(PlatformLinux, NameAndExecutableOfProcesses) {
    // This process.
    const std::string self = qltest::readLink("/proc/self/exe");
    EXPECT_EQ(GetProcessExecutablePath(::getpid()), self);
    EXPECT_EQ(GetProcessName(::getpid()), self.substr(self.rfind('/') + 1));

    // Another program, named by its first argument's last component.
    Child running("/bin/sleep", "/some/dir/napper");
    // The executable and the first argument differ on purpose: the path has to come from the exe
    // link, the name from the command line.
    const pid_t child = running.pid();
    EXPECT_EQ(GetProcessExecutablePath(child), qltest::readLink("/proc/" + std::to_string(child) + "/exe"));
    EXPECT_EQ(GetProcessName(child), "napper");
    QLTaskInfoLinux task(child);
    EXPECT_EQ(task.command(), "/some/dir/napper");
    EXPECT_EQ(task.tgid(), child);
    EXPECT_TRUE(task.isRunning());
    running.end();
    // The object that answered true before has to answer false now, so the running state can't be
    // served from stored values.
    EXPECT_FALSE(task.isRunning());

    // Gone processes and ids that never were.
    EXPECT_EQ(GetProcessName(child), "");
    EXPECT_EQ(GetProcessExecutablePath(child), "");
    EXPECT_EQ(GetProcessName(-1), "");
    EXPECT_EQ(GetProcessExecutablePath(0), "");
}

// A thread's id has a /proc entry of its own, even though it names no process. The platform
// functions must turn such an id down, while the task reader accepts it and finds the group it
// belongs to.
TEST(PlatformLinux, ThreadsThatLeadNoGroupHaveNoName) {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        // The kernel's thread id is needed, as that is the number /proc uses. Storing it also
        // tells the main thread, which polls for a nonzero value, that the thread is up.
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        while (!done) ::usleep(1000);
    });
    while (tid == 0) ::usleep(1000);
    EXPECT_EQ(GetProcessName(tid), "");
    EXPECT_EQ(GetProcessExecutablePath(tid), "");
    QLTaskInfoLinux task(tid);
    EXPECT_EQ(task.tgid(), ::getpid());
    EXPECT_TRUE(task.isRunning());
    // This thread and the main one, and a sanitizer runtime's own where
    // there is one: as many as the task directory lists.
    EXPECT_EQ(task.procStatusValues(false)->threads, static_cast<int32_t>(qltest::taskIds(::getpid()).size()));
    // The thread loops until this is set, so it must come before join(). The checks above are of
    // the EXPECT kind so that a failure still gets here: leaving with the thread unjoined would
    // terminate the program.
    done = true;
    thread.join();
}

TEST(PlatformLinux, KernelThreadsAreBracketed) {
    // kthreadd, the parent of every kernel thread, is pid 2.
    if (qltest::readFile("/proc/2/stat").empty()) GTEST_SKIP() << "no pid 2 visible";
    // A kernel thread has no command line and no executable to take a name from, so the name in
    // its stat record is used, in brackets: "kthreadd" becomes "[kthreadd]".
    EXPECT_EQ(GetProcessName(2), "[" + statCommandName(2) + "]");
    EXPECT_EQ(GetProcessExecutablePath(2), "");
}

TEST(PlatformLinux, UnusualCommandNamesAndDeletedExecutables) {
    qltest::TempDir dir;
    // A parser that stops at the first ")" would cut this name after "odd". Its 12 characters fit
    // within the 15 the kernel keeps of a command name.
    const std::string program = dir.path() + "/odd) (name x";
    // A private copy, since the file is deleted further down while it runs.
    ASSERT_TRUE(qltest::copyFile("/bin/sleep", program));
    // An empty first argument: the name falls back to the executable.
    Child running(program, "");
    const pid_t child = running.pid();
    QLTaskInfoLinux task(child);
    EXPECT_EQ(task.command(), "");
    EXPECT_EQ(GetProcessName(child), "[odd) (name x]");
    EXPECT_EQ(statCommandName(child), "odd) (name x");
    // The start time read past the parenthesised name matches /proc.
    const std::string stat = qltest::readFile("/proc/" + std::to_string(child) + "/stat");
    // Skipping ") " puts the stream at the state, which is field 3 of the record. The 20 reads
    // below then end on field 22, the start time in clock ticks since boot.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i <= 19; ++i) fields >> field;
    EXPECT_EQ(task.startTimeJiffies(), std::stoull(field));
    // Deleted while running: the path loses its " (deleted)" tail.
    ASSERT_EQ(::unlink(program.c_str()), 0);
    EXPECT_EQ(qltest::readLink("/proc/" + std::to_string(child) + "/exe"), program + " (deleted)");
    EXPECT_EQ(GetProcessExecutablePath(child), program);
}

TEST(PlatformLinux, TaskStartTime) {
    Child running("/bin/sleep", "sleep");
    const pid_t child = running.pid();
    QLTaskInfoLinux task(child);
    // This first read also fills the stored record that the checks after the child's end depend
    // on.
    EXPECT_EQ(task.tgid(), child);
    const std::string stat = qltest::readFile("/proc/" + std::to_string(child) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i <= 19; ++i) fields >> field;
    // Ticks become seconds, then microseconds after boot: at 100 ticks per second, 250000 ticks
    // are 2500 s, or 2500000000 microseconds. One microsecond of difference is allowed below for
    // floating-point rounding.
    const double seconds = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto expected =
        LocalMachineBootTime() + boost::posix_time::microseconds(static_cast<int64_t>(seconds * 1000000.0));
    EXPECT_LE(std::abs((task.startTime() - expected).total_microseconds()), 1);
    // It started a moment ago (boot time has whole-second precision).
    const auto now = boost::posix_time::microsec_clock::universal_time();
    EXPECT_LE(std::abs((now - task.startTime()).total_seconds()), 5);
    running.end();
    // Unreadable: the boot time itself.
    EXPECT_EQ(task.startTime(), LocalMachineBootTime());
    EXPECT_EQ(task.tgid(), child);  // the record read earlier is kept
    EXPECT_FALSE(task.procStatusValues(true) == nullptr);
    EXPECT_EQ(task.tgid(), child);  // a failed refresh keeps the last values
    // A reader created after the end has no earlier record to fall back on, so it shows the
    // defaults: -1 for ids, which reads as 0xffffffff in the unsigned uid, and empty strings.
    QLTaskInfoLinux gone(child);
    EXPECT_EQ(gone.tgid(), -1);
    EXPECT_EQ(gone.name(), "");
    EXPECT_EQ(gone.executable(), "");
    EXPECT_EQ(gone.procStatusValues(true)->uid[0], 0xffffffffu);
    EXPECT_EQ(gone.procStatusValues(false)->ppid, -1);
}

TEST(PlatformLinux, StatusRecordAgreesWithProc) {
    QLTaskInfoLinux self(::getpid());
    const auto* status = self.procStatusValues(true);
    EXPECT_EQ(status->pid, ::getpid());
    EXPECT_EQ(status->tgid, ::getpid());
    EXPECT_EQ(status->ppid, ::getppid());
    EXPECT_EQ(status->uid[0], ::getuid());
    EXPECT_EQ(status->uid[1], ::geteuid());
    EXPECT_EQ(status->gid[0], ::getgid());
    EXPECT_GT(status->vmSize, 0u);
    // The kernel gives memory sizes in kB and the record holds bytes, so a size that is no
    // multiple of 1024 was not converted.
    EXPECT_EQ(status->vmSize % 1024, 0u);
    EXPECT_GE(status->threads, 1);
    for (const std::string& line : qltest::lines(qltest::readFile("/proc/self/status")))
        if (line.compare(0, 6, "VmLck:") == 0) {
            // stoull skips the leading blanks and stops before " kB": a line with 64 kB must
            // appear as 65536.
            EXPECT_EQ(status->vmLck, std::stoull(line.substr(6)) * 1024);
        }
    // Compares addresses: without a refresh the reader hands out the same record again, not a new
    // one.
    EXPECT_EQ(self.procStatusValues(false), status);
}

TEST(PlatformLinux, RestrictedKernelPointers) {
    const std::string content = qltest::readFile("/proc/sys/kernel/kptr_restrict");
    if (content.empty()) GTEST_SKIP() << "no /proc/sys/kernel/kptr_restrict";
    const int current = std::stoi(content);
    EXPECT_EQ(GetRestrictedKernelPointers(), current);
    QLTEST_SKIP_IF(qltest::missingRoot("writing the setting"));
    // A real write of the value it already holds.
    EXPECT_TRUE(SetRestrictedKernelPointers(current));
    EXPECT_EQ(std::stoi(qltest::readFile("/proc/sys/kernel/kptr_restrict")), current);
    // Not root: the setter answers false and nothing changes.
    auto r = qltest::runCommand(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kQuery, "kptr-set", std::to_string(current)});
    EXPECT_EQ(r.out, "0\n") << r.err;
    EXPECT_EQ(std::stoi(qltest::readFile("/proc/sys/kernel/kptr_restrict")), current);

    // Other values, through a file bound over the path in a namespace of our own.
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    qltest::TempDir dir;
    const std::string fake = dir.path() + "/kptr_restrict";
    // The bind hides the real setting only inside the helper's mount namespace, so values can be
    // tried without changing the machine.
    const std::string bind = "mount --bind " + fake + " /proc/sys/kernel/kptr_restrict";
    qltest::writeFile(fake, "1\n");
    r = qltest::machineQueryInNamespace(bind, "kptr-get");
    EXPECT_EQ(r.out, "1\n") << r.err;
    r = qltest::machineQueryInNamespace(bind, "kptr-set 2");
    EXPECT_EQ(r.out, "1\n") << r.err;
    // The file held "1\n" before, so a bare "2" also shows that the old content was cut off and no
    // newline is written.
    EXPECT_EQ(qltest::readFile(fake), "2");
    qltest::writeFile(fake, "none\n");
    // Content that is not a number reads as 0.
    EXPECT_EQ(qltest::machineQueryInNamespace(bind, "kptr-get").out, "0\n");
    EXPECT_EQ(std::stoi(qltest::readFile("/proc/sys/kernel/kptr_restrict")), current);
}

TEST(PlatformLinux, CurrentProcessorFrequency) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    qltest::TempDir dir;
    const std::string cpu0 = dir.path() + "/cpu0";
    const std::string nominal = qltest::runCommand({kQuery, "current-frequency"}).out;
    ASSERT_FALSE(nominal.empty());
    // The output is "current nominal" and a newline. This keeps the second number with its
    // newline, ready to end the expected text.
    const std::string nominalHz = nominal.substr(nominal.find(' ') + 1);
    // The doubled backslashes leave "\n" for the shell's printf to expand. The current value is in
    // kHz and the answer in Hz, so 1600000 becomes 1600000000. An empty expectation means the
    // nominal frequency is answered: for another governor, a zero or an empty file.
    const struct {
        const char* governor;
        const char* current;
        std::string expected;
    } cases[] = {
        {"userspace\\n", "1600000", "1600000000 "},
        {"  userspace \\n", "1600000\\n", "1600000000 "},
        {"ondemand\\n", "1600000", ""},
        {"userspace\\n", "0", ""},
        {"userspace\\n", "", ""},
    };
    for (const auto& c : cases) {
        const std::string setup = "mkdir -p " + cpu0 + "/cpufreq && printf \"" + c.governor + "\" > " + cpu0 +
                                  "/cpufreq/scaling_governor && printf \"" + c.current + "\" > " + cpu0 +
                                  "/cpufreq/scaling_cur_freq && mount --bind " + cpu0 + " /sys/devices/system/cpu/cpu0";
        const auto r = qltest::machineQueryInNamespace(setup, "current-frequency");
        // In the fallback the nominal value appears twice. With "2400000000\n" the newline is
        // dropped from the first copy, giving "2400000000 2400000000\n".
        const std::string expected =
            (c.expected.empty() ? nominalHz.substr(0, nominalHz.size() - 1) + " " : c.expected) + nominalHz;
        EXPECT_EQ(r.out, expected) << c.governor << " " << c.current << r.err;
    }
}
