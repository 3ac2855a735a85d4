// qlhotkeyd: grabs global hotkeys on the X display for the front end's hotkey
// client, which starts it and talks to it over the installation's hotkey
// queue. Takes no arguments.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLMain.h"
#include "QLCoreUI/QLHotKeyManagerServer.h"

using namespace Quellora;

namespace {

// The server, kept until the process ends.
std::atomic<QLHotKeyManagerServer*> theServer{nullptr};

// The client hands the daemon the read end of a pipe as its standard input
// and keeps the write end: end of file there means the client's process has
// gone (even by a crash), and the daemon ends with it so no grab outlives it.
void watchLifeline() {
    struct stat input;
    if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISFIFO(input.st_mode)) return;
    std::thread([] {
        char discard[64];
        for (;;) {
            struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
            if (::poll(&fd, 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            const ssize_t n = ::read(STDIN_FILENO, discard, sizeof discard);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            if (n < 0) return;
            if (QLHotKeyManagerServer* server = theServer.load()) {
                const int queue = server->queueId();
                if (queue != -1) ::msgctl(queue, IPC_RMID, nullptr);
            }
            ::_exit(0);
        }
    }).detach();
}

// Lets root onto the display as the user who started the daemon: runs xhost
// (never through a shell) with that user's ids alone, and copies what it
// prints to standard output. False when it could not be run.
bool admitRootThroughXhost() {
    QLEffectiveUser asStarter(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(output[0]);
        ::close(output[1]);
        return false;
    }
    if (pid == 0) {
        const gid_t gid = QLEffectiveUser::ORIGINAL_RGID;
        const uid_t uid = QLEffectiveUser::ORIGINAL_RUID;
        // Drop root for good (saved ids and groups too), not just the
        // effective ids of the switch.
        if (::geteuid() != 0) (void)::seteuid(0);
        if (::geteuid() == 0 && ::setgroups(1, &gid) != 0) ::_exit(126);
        if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(126);
        if (::dup2(output[1], STDOUT_FILENO) < 0) ::_exit(126);
        char program[] = "/usr/bin/xhost";
        char argument[] = "+si:localuser:root";
        char* const argv[] = {program, argument, nullptr};
        ::execv(program, argv);
        ::_exit(127);
    }
    ::close(output[1]);
    char piece[511];
    for (;;) {
        const ssize_t n = ::read(output[0], piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(STDOUT_FILENO, piece + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            written += w;
        }
    }
    ::close(output[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return !(WIFEXITED(status) && (WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 126));
}

// The X server is gone (or the connection broke): the queue goes with the
// daemon, so the client's next use starts a new daemon at once.
int displayLost(Display*) {
    QL_LOG_ERROR("lost the connection to the X display - exiting");
    if (QLHotKeyManagerServer* server = theServer.load()) {
        const int queue = server->queueId();
        if (queue != -1) ::msgctl(queue, IPC_RMID, nullptr);
    }
    ::_exit(1);
}

// 0 when the queue was served until it ended, -1 when none could be made.
int serve() {
    QLHotKeyManagerServer* server = new QLHotKeyManagerServer();
    theServer = server;
    return server->run() ? 0 : -1;
}

}  // namespace

int cppMain(int, char* const*) {
    XInitThreads();
    XSetIOErrorHandler(displayLost);
    watchLifeline();
    if (Display* display = XOpenDisplay(nullptr)) {
        XCloseDisplay(display);
        return serve();
    }
    if (::geteuid() == 0) {
        QL_LOG_WARNING("failed to open display - attempting to add local:root via xhost");
        if (!admitRootThroughXhost()) QL_LOG_WARNING("failed to run xhost");
        if (Display* display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            return serve();
        }
    }
    QL_LOG_ERROR("failed to open display - X may not be running");
    return -1;
}

int main(int argc, char** argv) { return QLMain(argc, argv); }
