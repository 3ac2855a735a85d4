/*
 * Runs an Xvfb server for as long as the object lives. The constructor writes an authority file if
 * a cookie is wanted, then forks; the child becomes the server and sends the display number it
 * picked through a pipe, which the parent reads up to the line feed. Checked failures leave a
 * message in failure_. The destructor relies on pid_ and authority_ to know what there is to stop
 * and remove.
 */
#include "XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include "Commands.h"

namespace qltest {

namespace {

// One authority entry of family "wild" with no display number: it matches
// every display, whatever number the server picks.
std::string wildCookieEntry(const unsigned char (&cookie)[16]) {
    // Puts a two-byte length, high byte first, before the bytes: the 18 characters of the protocol
    // name get 00 12, an empty field just 00 00.
    auto counted = [](const std::string& bytes) {
        std::string out;
        out += static_cast<char>((bytes.size() >> 8) & 0xff);
        out += static_cast<char>(bytes.size() & 0xff);
        return out + bytes;
    };
    std::string entry = "\xff\xff";  // FamilyWild
    entry += counted("");
    entry += counted("");
    entry += counted("MIT-MAGIC-COOKIE-1");
    // The length is given explicitly because a random cookie may contain zero bytes.
    entry += counted(std::string(reinterpret_cast<const char*>(cookie), sizeof cookie));
    return entry;
}

}  // namespace

XServer::XServer(bool withCookie) {
    const std::string xvfb = findOnPath("Xvfb");
    if (xvfb.empty()) {
        failure_ = "Xvfb is not installed (package xvfb)";
        return;
    }
    if (withCookie) {
        char path[] = "/tmp/qltest-xauth-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            failure_ = "cannot make an authority file";
            return;
        }
        ::close(fd);
        authority_ = path;
        unsigned char cookie[16];
        std::random_device random;
        for (unsigned char& byte : cookie) byte = static_cast<unsigned char>(random());
        // Written before the fork, so the file is complete when the server reads it; the temporary
        // stream closes at the end of the statement.
        std::ofstream(authority_, std::ios::binary) << wildCookieEntry(cookie);
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return;
    }
    std::vector<std::string> args = {xvfb,  "-displayfd", "3", "-noreset",  "-nolisten",
                                     "tcp", "-screen",    "0", "640x480x24"};
    if (!authority_.empty()) {
        args.push_back("-auth");
        args.push_back(authority_);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(report[1], 3);  // without close-on-exec
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // The server outlives nothing of the test's: no inherited pipe stays
        // open in it.
        ::close_range(4, ~0u, 0);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(report[1]);
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        struct pollfd fd = {report[0], POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the remaining time is computed
        // anew, so the 30 seconds bound the whole wait.
        if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
        char c;
        const ssize_t n = ::read(report[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of file means the server went away without a full line, for instance after a failed
        // execv. It is seen only because the parent closed its own write end.
        if (n <= 0) break;
        if (c == '\n') {
            display_ = ":" + number;
            break;
        }
        number += c;
    }
    ::close(report[0]);
    // Also covers a failed fork, which skips the loop, and a timeout; in the latter case pid_
    // stays set and the destructor still stops the child.
    if (display_.empty()) failure_ = "Xvfb did not report its display";
}

XServer::~XServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Reaps the child so that no zombie remains, trying again when a signal interrupts the
        // wait.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!authority_.empty()) ::unlink(authority_.c_str());
}

}  // namespace qltest
