/*
 * Runs a program in a child process, passes its output on in pieces and collects its wait status.
 * Two pipes join parent and child: one carries the output, the other tells whether the program
 * started. The parent reads the start pipe first, then drains the output, and only then waits for
 * the child. RunProgramAsRoot builds on RunProgram and gathers the pieces into one string of
 * limited length.
 */
#include "QLCore/Internal/QLRunProgramAsRoot.h"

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
[[noreturn]] void runChild(const char* path, char* const* argv, char* const* envp, int outFd, int errorFd, bool asRoot,
                           bool inheritStandardError, bool joinStandardError) {
    int err = 0;
    // Keep both descriptors clear of 0 to 2 so the redirections below cannot
    // overwrite them.
    errorFd = ::fcntl(errorFd, F_DUPFD_CLOEXEC, 3);
    outFd = ::fcntl(outFd, F_DUPFD_CLOEXEC, 3);
    const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int devNull = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD_CLOEXEC, 3);
    // dup2 leaves close-on-exec off on the copies, so descriptors 0 to 2 stay open in the program
    // while the originals close at the exec.
    if (outFd < 0 || devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
        (joinStandardError && ::dup2(outFd, STDERR_FILENO) < 0) ||
        (!joinStandardError && !inheritStandardError && ::dup2(devNull, STDERR_FILENO) < 0)) {
        err = errno;
    } else if (asRoot && (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0)) {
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

bool RunProgram(const std::string& path, const std::vector<std::string>& args, const RunProgramOptions& options,
                const std::function<void(const std::string& piece)>& onPiece, int* exitStatus) {
    // Stays -1 when no child was waited for. Otherwise it becomes the raw waitpid status, to be
    // taken apart with WIFEXITED and WEXITSTATUS: exit code 1 arrives as 256.
    if (exitStatus) *exitStatus = -1;

    // Everything the child needs is prepared before the fork.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    static const char* const kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};
    // With asRoot the program gets the fixed environment above and nothing of the caller's.
    char* const* envp = options.asRoot ? const_cast<char* const*>(kEnvironment) : environ;

    // The descriptors close on every way out without changing errno.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    QLFileDescriptor outRead(fds[0]), outWrite(fds[1]);
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    QLFileDescriptor errorRead(fds[0]), errorWrite(fds[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        runChild(path.c_str(), argv.data(), envp, outWrite.get(), errorWrite.get(), options.asRoot,
                 options.inheritStandardError, options.joinStandardError);
    }

    // The parent's own write ends must go, or the reads below would never reach the end of either
    // pipe.
    outWrite.reset();
    errorWrite.reset();

    int childError = 0;
    std::size_t got = 0;
    // Blocks until the exec closes the pipe, leaving nothing to read, or the child sends its
    // errno. Output cannot fill the other pipe meanwhile, since the program writes only after the
    // exec.
    readFully(errorRead.get(), &childError, sizeof childError, got);
    errorRead.reset();
    const bool started = got != sizeof childError;

    // Cut the output into pieces as a line reader with a 512-byte buffer
    // would: up to and including a newline, at most kRunProgramPieceLength.
    std::string pending;
    auto deliver = [&](bool atEnd) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t left = pending.size() - from;
            if (left == 0) break;
            const std::size_t newline = pending.find('\n', from);
            std::size_t length;
            // The strict comparison leaves room for the newline within the piece.
            if (newline != std::string::npos && newline - from < kRunProgramPieceLength)
                length = newline - from + 1;
            else if (left >= kRunProgramPieceLength)
                length = kRunProgramPieceLength;
            else if (atEnd)
                length = left;
            else
                break;
            if (started && onPiece) onPiece(pending.substr(from, length));
            from += length;
        }
        pending.erase(0, from);
    };
    char buffer[4096];
    for (;;) {
        std::size_t n = 0;
        const bool ok = readFully(outRead.get(), buffer, sizeof buffer, n);
        pending.append(buffer, n);
        deliver(false);
        if (!ok || n < sizeof buffer) break;
    }
    deliver(true);
    outRead.reset();

    int status = 0;
    pid_t waited;
    // Waiting comes after draining the output: a child blocked on a full pipe would never exit.
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid && exitStatus) *exitStatus = status;

    if (!started) {
        // Set last, because waitpid may have changed errno.
        errno = childError;
        return false;
    }
    return true;
}

bool RunProgramAsRoot(const std::string& path, const std::vector<std::string>& args, std::string& output,
                      std::size_t maxOutput, int* exitStatus) {
    output.clear();
    const bool started = RunProgram(
        path, args, RunProgramOptions{},
        [&](const std::string& piece) {
            // Output past the limit is still read but dropped: with a limit of 10 and 8 held, a
            // piece of 5 adds 2.
            if (output.size() < maxOutput) output.append(piece, 0, std::min(piece.size(), maxOutput - output.size()));
        },
        exitStatus);
    if (!started) output.clear();
    return started;
}

}  // namespace Quellora
