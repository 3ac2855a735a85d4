#include "QLScriptExec.h"

#include "QLScriptActions.h"
#include "QLUserLimits.h"

#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLVeskScript/QLVeskScript.h"

#include <errno.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Quellora {

namespace {

// The child while it is held stopped, under our tracing and then stopped by
// SIGSTOP until profiling has started. Should the tool end before it let the
// child run (the profiler cannot be reached, or refuses the start), the child
// is killed and reaped: it never ran a single instruction of its own.
pid_t heldChild = 0;

void killHeldChild() {
    if (heldChild <= 0) return;
    const pid_t pid = heldChild;
    heldChild = 0;
    QL_LOG_ERROR("program (PID " << pid << ") ended before it ran: profiling did not start");
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void endTool() {
    killHeldChild();
    std::exit(1);
}

}  // namespace

int execCommand(const std::vector<std::string>& args) {
    const std::string& path = args.front();
    if (!FileExists(path)) {
        printError("Executable \"" + path + "\" not found.");
        std::exit(1);
    }
    if (!FileCanRead(path) || !FileCanExecute(path)) {
        printError("Executable \"" + path + "\" does not have correct permissions.");
        std::exit(1);
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return execAction(argv.data());
}

int execAction(char* const* argv) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        QL_LOG_ERROR("fork() failed: " << std::strerror(err));
        std::exit(1);
    }
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            const int err = errno;
            QL_LOG_ERROR("PTRACE_TRACEME failed - " << std::strerror(err) << " (" << err << ")");
        }
        // The program runs with the limits the user started the tool with.
        if (!QLUserLimits::restore()) {
            const int err = errno;
            QL_LOG_ERROR("setrlimit() failed - " << std::strerror(err));
        }
        // Exactly the path that was checked: no search of PATH, which could
        // find another program of the same name.
        ::execv(argv[0], argv);
        const int err = errno;
        QL_LOG_ERROR("execvp() failed: " << std::strerror(err));
        ::_exit(1);
    }

    heldChild = pid;
    std::atexit(killHeldChild);
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) {
        const int err = errno;
        QL_LOG_ERROR("waitpid() failed: " << std::strerror(err));
        endTool();
    }
    if (WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) {
        connectOrExit();
        // A refused target does not stop the launch, but is said.
        const int rc = VKSetTargetProcess(pid);
        if (rc == QL_SCRIPT_OK) {
            printMessage("Target process set to " + std::to_string(pid) + ".");
        } else {
            QL_LOG_ERROR("VKSetTargetProcess failed - " << VKGetErrorDescription(rc) << " (" << rc << ")");
        }
        disconnectIfConnected();
        // Out of tracing, so that the profiler may trace it, but stopped
        // until profiling has started: a refused start ends it unrun.
        if (::ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(SIGSTOP)) != 0) {
            const int err = errno;
            QL_LOG_ERROR("PTRACE_DETACH failed - " << std::strerror(err) << " (" << err << ")");
        }
        startAction();
        ::kill(pid, SIGCONT);
        heldChild = 0;
    } else if (WIFEXITED(status)) {
        heldChild = 0;
        QL_LOG_ERROR("child exited unexpectedly");
        std::exit(1);
    } else if (WIFSIGNALED(status)) {
        heldChild = 0;
        QL_LOG_ERROR("child received unexpected signal " << WTERMSIG(status));
        std::exit(1);
    } else {
        // Another process signalled the child between the fork and the exec:
        // no target is set and nothing is profiled.
        QL_LOG_ERROR("child stopped by unexpected signal " << (WIFSTOPPED(status) ? WSTOPSIG(status) : 0));
        endTool();
    }

    // An interrupt or quit typed at the terminal is for the child.
    sigset_t terminalSignals;
    sigemptyset(&terminalSignals);
    sigaddset(&terminalSignals, SIGINT);
    sigaddset(&terminalSignals, SIGQUIT);
    ::sigprocmask(SIG_BLOCK, &terminalSignals, nullptr);

    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) {
        const int err = errno;
        QL_LOG_ERROR("waitpid() failed: " << std::strerror(err));
        std::exit(1);
    }
    int result;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* abbreviation = ::sigabbrev_np(signal);
        const std::string name = abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal);
        printMessage("Child process (PID " + std::to_string(pid) + ") was ended by signal " + name + " (" +
                     ::strsignal(signal) + ").");
        result = 128 + signal;
    } else {
        result = WEXITSTATUS(status);
        printMessage("Child process (PID " + std::to_string(pid) + ") exited with status " + std::to_string(result) +
                     ".");
    }
    stopAction(true);
    return result;
}

}  // namespace Quellora
