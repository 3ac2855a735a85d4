/*
 * Answers what the machine permits by trying it: running a tool, executing a tiny program or
 * asking the kernel for a scheduling policy. The answers are texts, empty for yes and a reason
 * otherwise, so a check can pass on the reason of a simpler one it calls first. The three checks
 * that start a process keep their answer in a function-local static: the first call pays for the
 * trial, and later calls return the same text even if the machine has changed since.
 */
#include "Capabilities.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Commands.h"
#include "Files.h"
#include "TempDir.h"
#include "Text.h"

namespace qltest {

std::string missingRoot(const std::string& purpose) {
    return ::geteuid() == 0 ? std::string() : purpose + " needs root";
}

std::string missingTool(const std::string& name, const std::string& package) {
    if (!findOnPath(name).empty()) return std::string();
    return name + " is not installed (package " + package + ")";
}

std::string missingMountNamespaces() {
    static const std::string reason = [] {
        // Root comes first and the tool second, so that the reason names the nearest cause; a
        // plain failure of unshare is reported with its own error text.
        const std::string root = missingRoot("a private mount namespace");
        if (!root.empty()) return root;
        const std::string tool = missingTool("unshare", "util-linux");
        if (!tool.empty()) return tool;
        const CommandResult r = runCommand({"unshare", "-m", "--propagation", "private", "true"});
        if (r.status != 0) return "unshare -m does not work here: " + trimmed(r.err);
        return std::string();
    }();
    return reason;
}

// Returns the result of the step that failed, or of the linker. When the source cannot be written,
// status keeps its default of -1, so callers need to test only status != 0.
CommandResult buildThirtyTwoBitProgram(const std::string& dir, const std::string& name, const std::string& source) {
    const std::string base = dir + "/" + name;
    if (!writeFile(base + ".s", source)) {
        CommandResult failed;
        failed.err = "cannot write " + base + ".s";
        return failed;
    }
    const CommandResult assembled = runCommand({"as", "--32", "-o", base + ".o", base + ".s"});
    if (assembled.status != 0) return assembled;
    return runCommand({"ld", "-m", "elf_i386", "-static", "-o", base, base + ".o"});
}

std::string missingThirtyTwoBitExecution() {
    static const std::string reason = [] {
        for (const char* tool : {"as", "ld"}) {
            const std::string missing = missingTool(tool, "binutils");
            if (!missing.empty()) return "no 32-bit x86 assembler and linker: " + missing;
        }
        TempDir dir;
        // exit(42) through the 32-bit system call gate
        const CommandResult built = buildThirtyTwoBitProgram(
            dir.path(), "exit42", ".globl _start\n_start:\n  movl $1, %eax\n  movl $42, %ebx\n  int $0x80\n");
        if (built.status != 0) return "no 32-bit x86 assembler and linker: " + trimmed(built.out + built.err);
        const CommandResult ran = runCommand({dir.file("exit42")});
        // Must precede the status test: a program that could not be started leaves status at -1,
        // which would read as a wrong exit status.
        if (ran.execError != 0)
            return std::string("this kernel does not run 32-bit x86 programs (exec: ") + std::strerror(ran.execError) +
                   ")";
        if (ran.status != 42)
            return "a static 32-bit x86 program does not run here (exit status " + std::to_string(ran.status) +
                   ", signal " + std::to_string(ran.signal) + ")";
        return std::string();
    }();
    return reason;
}

std::string missingRealTimeScheduling() {
    static const std::string reason = [] {
        int report[2];
        if (::pipe(report) != 0) return std::string("cannot try real-time scheduling: no pipe");
        // The policy is tried in a child because a successful call would leave the test process
        // itself running under SCHED_RR.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            sched_param param = {};
            param.sched_priority = 99;
            const int error = ::sched_setscheduler(0, SCHED_RR, &param) == 0 ? 0 : errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(0);
        }
        ::close(report[1]);
        int error = -1;
        const ssize_t n = pid > 0 ? ::read(report[0], &error, sizeof error) : -1;
        ::close(report[0]);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        // A failed fork leaves n at -1 and lands here too.
        if (n != static_cast<ssize_t>(sizeof error)) return std::string("cannot try real-time scheduling");
        if (error != 0)
            return std::string("real-time scheduling is not permitted here (SCHED_RR 99: ") + std::strerror(error) +
                   ")";
        return std::string();
    }();
    return reason;
}

}  // namespace qltest
