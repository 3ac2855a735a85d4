// Asks for the current thread's id in a thread whose task files cannot be
// read: the process id is made first, then /proc is covered with an empty
// file system in a private mount namespace. Prints "valid" or "invalid", and
// "same" when a second call answers the same object; the warning goes to
// standard error. /proc is uncovered again before exit.
#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <thread>

#include "QLCore/QLThreadId.h"

using namespace Quellora;

int main() {
    QLProcessId::currentProcessId();
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
        std::perror("mount namespace");
        return 2;
    }
    std::thread worker([] {
        const QLThreadId& first = QLThreadId::currentThreadId();
        const QLThreadId& second = QLThreadId::currentThreadId();
        std::printf("%s %s\n", first.isValid() ? "valid" : "invalid", &first == &second ? "same" : "different");
    });
    worker.join();
    // Leak checkers read /proc at exit.
    umount2("/proc", MNT_DETACH);
    return 0;
}
