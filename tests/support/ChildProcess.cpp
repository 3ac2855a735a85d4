#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "Files.h"

namespace qltest {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::invalid_argument("a child needs argv[0]");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execv(program.c_str(), args.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid_ < 0) {
        ::close(report[0]);
        throw std::runtime_error("fork failed");
    }
    // The pipe closes once the exec has replaced the program (the executable
    // link is set by then), or carries the exec's errno.
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        execError_ = error;
        return;
    }
    // The argument list is laid out a moment later, while the kernel loads
    // the program: wait until /proc shows it.
    const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readFile(cmdline).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ChildProcess::~ChildProcess() { end(); }

void ChildProcess::end() {
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

void ChildProcess::makeZombie() {
    ::kill(pid_, SIGKILL);
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

}  // namespace qltest

namespace qltest {

int ChildProcess::wait() {
    int status = 0;
    if (reaped_ || pid_ <= 0) return status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

}  // namespace qltest
