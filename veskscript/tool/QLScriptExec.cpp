#include "QLScriptExec.h"

#include "QLScriptActions.h"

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

// The child while it is held stopped under our tracing. Should the tool end
// before it released it (the profiler cannot be reached), the child is killed
// and reaped rather than left stopped under a tracer that is gone.
pid_t heldChild = 0;

void killHeldChild() {
    if (heldChild <= 0) return;
    const pid_t pid = heldChild;
    heldChild = 0;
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
        if (VKSetTargetProcess(pid) == QL_SCRIPT_OK) printMessage("Target process set to " + std::to_string(pid) + ".");
        disconnectIfConnected();
        if (::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0) {
            const int err = errno;
            QL_LOG_ERROR("PTRACE_DETACH failed - " << std::strerror(err) << " (" << err << ")");
        }
        heldChild = 0;
        startAction();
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
    const int exitByte = (status >> 8) & 0xff;
    printMessage("Child process (PID " + std::to_string(pid) + ") exited with status " + std::to_string(exitByte) +
                 ".");
    stopAction(true);
    return exitByte;
}

}  // namespace Quellora
