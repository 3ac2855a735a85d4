/*
 * Runs a program to its end and gathers its output, exit status and resource use. runCommand
 * resolves the program, builds argument and environment arrays, and points the child's output at
 * two in-memory files, which it reads back after reaping the child. The child starts through
 * posix_spawn, or through fork and exec when the caller has code to run in it first. The shell and
 * mount namespace helpers just put together an argument vector for runCommand.
 */
#include "Commands.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace qltest {

namespace {

// Everything written to an in-memory file, from its start.
std::string contentsOf(int fd) {
    // The child writes through a duplicate of this descriptor and so moves the shared file offset
    // to the end; pread with an offset of its own still starts at byte 0. For 100000 bytes the
    // reads return 65536, 34464 and then 0, which ends the loop.
    std::string text;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return text;
}

// The changes are applied after the inherited variables, so they win. Of a name inherited twice,
// emplace keeps the first value; entries without "=" are dropped.
std::vector<std::string> environmentWith(const EnvChanges& changes) {
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) variables.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

// The result points into the strings of `texts`, which must outlive it and stay unmodified. The
// closing null pointer is the end mark that exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& t : texts) result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

// The child's pid, started through fork so that `inChild` runs before the
// exec; -1 with `execError` set when it could not start. A failed exec is
// reported through a pipe that the exec closes.
pid_t forkAndExec(const std::vector<char*>& argp, const std::vector<char*>& envp, int outFd, int errFd,
                  const std::function<bool()>& inChild, int& execError) {
    // Close-on-exec is what makes a successful exec visible: it shuts the child's write end, and
    // the parent's read returns 0 bytes.
    int report[2] = {-1, -1};  // the errno of a failed exec
    if (::pipe2(report, O_CLOEXEC) != 0) {
        execError = errno;
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        // dup2 clears close-on-exec on the copies, so descriptors 0, 1 and 2 survive the exec
        // while the originals close.
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
        // Runs after the redirections, so that `inChild` can replace standard input. Its refusal
        // sends nothing through the pipe: the parent sees status 126 with execError 0.
        if (!inChild()) ::_exit(126);
        ::execve(argp[0], argp.data(), envp.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        execError = errno;
    } else {
        int error = 0;
        ssize_t n;
        // Blocks until the exec succeeds or its errno arrives. The parent has to close its own
        // write end before this, or end of file would never come.
        while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof error)) execError = error;
    }
    ::close(report[0]);
    // After a failed exec this is still a real pid, which the caller must reap; the result then
    // has status 127 as well as execError. With spawn the status stays -1 in that case.
    return pid;
}

// The child's pid, spawned without a copy of this process's page tables
// (vfork-like), so that the size of the test or benchmark costs the child
// nothing and a peer's time is its own; -1 with `execError` set when it
// could not start (a failed exec included).
pid_t spawn(const std::vector<char*>& argp, const std::vector<char*>& envp, int outFd, int errFd, int& execError) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    ::posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno.
    const int error = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (error == 0) return pid;
    execError = error;
    return -1;
}

}  // namespace

std::string findOnPath(const std::string& name) {
    if (name.empty()) return std::string();
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty() || dir[0] != '/') continue;  // never the working directory
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

// For example, 1 s 250000 us of user time and 0 s 500000 us of system time give 1 + 0.75 = 1.75.
double cpuSeconds(const struct rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

CommandResult runCommand(const std::vector<std::string>& argv, const EnvChanges& env,
                         const std::function<bool()>& inChild) {
    CommandResult result;
    if (argv.empty()) {
        result.execError = EINVAL;
        return result;
    }
    std::vector<std::string> args = argv;
    // The lookup goes by this process's PATH, even when `env` sets another for the child. The
    // program sees the path found as its argv[0].
    args[0] = findOnPath(argv[0]);
    if (args[0].empty()) {
        result.execError = ENOENT;
        result.err = argv[0] + ": not found on PATH\n";
        return result;
    }
    // `args` and `environment` own the text that argp and envp point to, so they must stay in
    // place until the child has started.
    std::vector<std::string> environment = environmentWith(env);
    const std::vector<char*> argp = pointers(args);
    const std::vector<char*> envp = pointers(environment);

    // Output goes to in-memory files: a grandchild that keeps them open
    // cannot hold the test up, and nothing is left in /tmp.
    const int outFd = ::memfd_create("qltest-out", MFD_CLOEXEC);
    const int errFd = ::memfd_create("qltest-err", MFD_CLOEXEC);
    if (outFd < 0 || errFd < 0) {
        result.execError = errno;
        for (int fd : {outFd, errFd})
            if (fd >= 0) ::close(fd);
        return result;
    }
    const pid_t pid = inChild ? forkAndExec(argp, envp, outFd, errFd, inChild, result.execError)
                              : spawn(argp, envp, outFd, errFd, result.execError);
    if (pid > 0) {
        int status = 0;
        struct rusage usage {};
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        result.cpuSeconds = cpuSeconds(usage);
        result.pageFaults = usage.ru_minflt + usage.ru_majflt;
        result.maxRssKb = usage.ru_maxrss;
    }
    // Read after the child has been reaped, so its own output is complete; what a surviving
    // grandchild writes later is not waited for.
    result.out = contentsOf(outFd);
    result.err = contentsOf(errFd);
    ::close(outFd);
    ::close(errFd);
    return result;
}

CommandResult runShellPipeline(const std::string& script, const EnvChanges& env) {
    return runCommand({"/bin/sh", "-c", script}, env);
}

CommandResult runInMountNamespace(const std::string& script, const EnvChanges& env,
                                  const std::vector<std::string>& unshareFlags) {
    std::vector<std::string> argv = {"unshare", "-m"};
    argv.insert(argv.end(), unshareFlags.begin(), unshareFlags.end());
    argv.insert(argv.end(), {"--propagation", "private", "/bin/sh", "-c", script});
    return runCommand(argv, env);
}

}  // namespace qltest
