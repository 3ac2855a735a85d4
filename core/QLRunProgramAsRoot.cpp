#include "QLRunProgramAsRoot.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "QLCore/Internal/QLFileDescriptor.h"

namespace Quellora {

namespace {

// Child side: only async-signal-safe calls between fork and exec.
[[noreturn]] void runChild(const char* path, char* const* argv, char* const* envp, int outFd,
                           int errorFd) {
    int err = 0;
    // Keep both descriptors clear of 0 to 2 so the redirections below cannot
    // overwrite them.
    errorFd = ::fcntl(errorFd, F_DUPFD_CLOEXEC, 3);
    outFd = ::fcntl(outFd, F_DUPFD_CLOEXEC, 3);
    const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int devNull = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD_CLOEXEC, 3);
    if (outFd < 0 || devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
        ::dup2(devNull, STDERR_FILENO) < 0) {
        err = errno;
    } else if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
        err = errno;
    } else {
        // Signals the parent ignores or blocks must not carry over.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(path, argv, envp);
        err = errno;
    }
    // Report why the program did not start; the pipe closes on a successful exec.
    writeFully(errorFd, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

bool RunProgramAsRoot(const std::string& path, const std::vector<std::string>& args,
                      std::string& output, std::size_t maxOutput, int* exitStatus) {
    output.clear();
    if (exitStatus) *exitStatus = -1;

    // Everything the child needs is prepared before the fork.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    static const char* const kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C",
                                               nullptr};

    // The descriptors close on every way out without changing errno.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    QLFileDescriptor outRead(fds[0]), outWrite(fds[1]);
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    QLFileDescriptor errorRead(fds[0]), errorWrite(fds[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        runChild(path.c_str(), argv.data(), const_cast<char* const*>(kEnvironment), outWrite.get(),
                 errorWrite.get());
    }

    outWrite.reset();
    errorWrite.reset();

    int childError = 0;
    std::size_t got = 0;
    readFully(errorRead.get(), &childError, sizeof childError, got);
    errorRead.reset();
    const bool started = got != sizeof childError;

    char buffer[4096];
    for (;;) {
        std::size_t n = 0;
        const bool ok = readFully(outRead.get(), buffer, sizeof buffer, n);
        if (output.size() < maxOutput) output.append(buffer, std::min(n, maxOutput - output.size()));
        if (!ok || n < sizeof buffer) break;
    }
    outRead.reset();

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid && exitStatus) *exitStatus = status;

    if (!started) {
        output.clear();
        errno = childError;
        return false;
    }
    return true;
}

}  // namespace Quellora
