// A program to preload the library into. It prints "ready" (with the ids of
// the threads that matter) once it is in the state its mode asks for:
//
//   spin THREADS MS   THREADS threads spin in ql_target_spin_a/b for MS
//                     milliseconds (0: until killed), then it exits normally
//   fork              a child made by fork ends with exit(); then it waits
//   blockall THREADS  every thread blocks every signal, then spins
//   wait              one thread waits in ppoll, one in sigsuspend, both
//                     with every signal blocked ("ready PPOLL SIGSUSPEND");
//                     each prints "woke NAME" whenever its call returns
//   obsolete          calls sigsetmask and sigblock twice each, then exits
//   masks SIGNAL      unblocks SIGNAL with pthread_sigmask, then sets a mask
//                     of SIGUSR1 and SIGNAL with sigprocmask ("ready TID");
//                     then exits
//   shell             runs sh -c 'echo $LD_PRELOAD' and exits
//   exit              exits once the library's listener waits for requests
//   quick             exits at once, while the listener may still be starting
//   timed MS          after MS milliseconds a thread times sleep(1),
//                     usleep(500000), nanosleep, poll with a time-out,
//                     sigsuspend (woken by SIGUSR1 from another thread) and a
//                     blocking read on a pipe (written by another thread), of
//                     about 500 ms each: "ready MAIN WAITER", then one line
//                     "NAME MILLISECONDS ERRNO" per call, then "done"; then it
//                     waits to be killed
//   recurse DEPTH     a thread recurses DEPTH deep and spins in ql_target_hot_leaf
//                     ("ready MAIN THREAD")
//   forks N EXECS MS  two threads spin while the main thread makes N children
//                     over MS milliseconds, the first EXECS of them running
//                     /bin/true, the rest ending with exit(0); a child not
//                     reaped within 15 s counts as hung and is killed. Prints
//                     "ready ..." as spin does, then "forked N hung H", then
//                     spins until killed.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <errno.h>

namespace {

std::atomic<bool> stopSpinning(false);
std::atomic<int> waiting(0);

long tid() { return syscall(SYS_gettid); }

}  // namespace

extern "C" {

__attribute__((noinline)) void ql_target_spin_a() {
    volatile unsigned long sink = 0;
    while (!stopSpinning.load(std::memory_order_relaxed)) sink = sink + 1;
}

__attribute__((noinline)) void ql_target_spin_b() {
    volatile unsigned long sink = 1;
    while (!stopSpinning.load(std::memory_order_relaxed)) sink = sink * 3;
}

__attribute__((noinline)) void ql_target_hot_leaf() {
    volatile unsigned long sink = 0;
    while (!stopSpinning.load(std::memory_order_relaxed)) sink = sink + 1;
}

__attribute__((noinline)) void ql_target_recurse(int depth) {
    if (depth > 1) {
        ql_target_recurse(depth - 1);
    } else {
        ql_target_hot_leaf();
    }
    // Not a tail call: every level keeps its frame.
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void ql_target_wait_ppoll() {
    sigset_t all;
    sigfillset(&all);
    waiting.fetch_add(1);
    for (;;) {
        ppoll(nullptr, 0, nullptr, &all);
        printf("woke ppoll\n");
        fflush(stdout);
    }
}

__attribute__((noinline)) void ql_target_wait_sigsuspend() {
    sigset_t all;
    sigfillset(&all);
    waiting.fetch_add(1);
    for (;;) {
        sigsuspend(&all);
        printf("woke sigsuspend\n");
        fflush(stdout);
    }
}
}

namespace {

void blockEverything() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// The other thread of the process (the library's listener) is asleep.
bool listenerWaits() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return false;
    bool asleep = false;
    const std::string self = std::to_string(tid());
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == self) continue;
        std::ifstream stat("/proc/self/task/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S') asleep = true;
    }
    closedir(dir);
    return asleep;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "spin" || mode == "blockall") {
        const int count = argc > 2 ? atoi(argv[2]) : 2;
        const long millis = mode == "spin" && argc > 3 ? atol(argv[3]) : 0;
        const bool block = mode == "blockall";
        if (block) blockEverything();
        std::vector<std::thread> threads;
        std::atomic<int> started(0);
        std::string ids;
        std::vector<long> tids(count);
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                if (block) blockEverything();
                tids[i] = tid();
                started.fetch_add(1);
                if (i % 2 == 0) {
                    ql_target_spin_a();
                } else {
                    ql_target_spin_b();
                }
            });
        }
        while (started.load() < count) std::this_thread::yield();
        for (long t : tids) ids += " " + std::to_string(t);
        printf("ready %ld%s\n", tid(), ids.c_str());
        fflush(stdout);
        if (millis > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(millis));
            stopSpinning = true;
        }
        for (std::thread& t : threads) t.join();
        return 0;
    }
    if (mode == "timed") {
        const long delay = argc > 2 ? atol(argv[2]) : 0;
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigaction(SIGUSR1, &action, nullptr);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return 2;
        std::atomic<long> waiter(0);
        std::atomic<int> phase(0);
        std::thread helper([&] {
            // Wakes the waiter 500 ms into its sigsuspend and its read.
            while (phase.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            syscall(SYS_tgkill, getpid(), waiter.load(), SIGUSR1);
            while (phase.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (write(pipeFds[1], "x", 1) != 1) abort();
        });
        std::thread timed([&] {
            waiter = tid();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            const auto report = [](const char* name, std::chrono::steady_clock::time_point begin, int error) {
                const double millis =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
                printf("%s %.3f %d\n", name, millis, error);
                fflush(stdout);
            };
            auto begin = std::chrono::steady_clock::now();
            const unsigned left = sleep(1);
            report("sleep", begin, left == 0 ? 0 : EINTR);
            begin = std::chrono::steady_clock::now();
            report("usleep", begin, usleep(500000) == 0 ? 0 : errno);
            begin = std::chrono::steady_clock::now();
            const timespec half = {0, 500000000};
            report("nanosleep", begin, nanosleep(&half, nullptr) == 0 ? 0 : errno);
            begin = std::chrono::steady_clock::now();
            report("poll", begin, poll(nullptr, 0, 500) == 0 ? 0 : errno);
            sigset_t open;
            pthread_sigmask(SIG_SETMASK, nullptr, &open);
            sigdelset(&open, SIGUSR1);
            begin = std::chrono::steady_clock::now();
            phase = 1;
            // Returns -1 with EINTR by design, once SIGUSR1 has been handled.
            sigsuspend(&open);
            report("sigsuspend", begin, 0);
            begin = std::chrono::steady_clock::now();
            phase = 2;
            char byte = 0;
            report("read", begin, read(pipeFds[0], &byte, 1) == 1 ? 0 : errno);
        });
        while (waiter.load() == 0) std::this_thread::yield();
        printf("ready %ld %ld\n", tid(), waiter.load());
        fflush(stdout);
        timed.join();
        helper.join();
        printf("done\n");
        fflush(stdout);
        for (;;) pause();
    }
    if (mode == "recurse") {
        const int depth = argc > 2 ? atoi(argv[2]) : 200;
        std::atomic<long> worker(0);
        std::thread thread([&] {
            worker = tid();
            ql_target_recurse(depth);
        });
        while (worker.load() == 0) std::this_thread::yield();
        printf("ready %ld %ld\n", tid(), worker.load());
        fflush(stdout);
        thread.join();
        return 0;
    }
    if (mode == "forks") {
        const int children = argc > 2 ? atoi(argv[2]) : 300;
        const int execs = argc > 3 ? atoi(argv[3]) : 0;
        const long millis = argc > 4 ? atol(argv[4]) : 6000;
        std::vector<std::thread> threads;
        std::atomic<int> started(0);
        std::vector<long> tids(2);
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                tids[i] = tid();
                started.fetch_add(1);
                if (i == 0) {
                    ql_target_spin_a();
                } else {
                    ql_target_spin_b();
                }
            });
        }
        while (started.load() < 2) std::this_thread::yield();
        printf("ready %ld %ld %ld\n", tid(), tids[0], tids[1]);
        fflush(stdout);
        // Children are made on schedule and reaped as they end; one still
        // there 15 s after its fork has hung (a loaded machine can keep one
        // from running for seconds).
        std::map<pid_t, std::chrono::steady_clock::time_point> alive;
        int hung = 0;
        const auto reap = [&] {
            int status = 0;
            pid_t ended;
            while ((ended = waitpid(-1, &status, WNOHANG)) > 0) alive.erase(ended);
            const auto now = std::chrono::steady_clock::now();
            for (auto it = alive.begin(); it != alive.end();) {
                if (now - it->second > std::chrono::seconds(15)) {
                    ++hung;
                    // Where it hangs, for whoever reads the log.
                    const std::string where = "eu-stack -p " + std::to_string(it->first) + " 1>&2; grep . /proc/" +
                                              std::to_string(it->first) + "/task/*/wchan 1>&2";
                    if (system(where.c_str()) != 0) fprintf(stderr, "no stack of hung child %d\n", it->first);
                    kill(it->first, SIGKILL);
                    waitpid(it->first, &status, 0);
                    it = alive.erase(it);
                } else {
                    ++it;
                }
            }
        };
        const auto begin = std::chrono::steady_clock::now();
        for (int n = 0; n < children; ++n) {
            const auto due = begin + std::chrono::milliseconds(millis * n / children);
            while (std::chrono::steady_clock::now() < due) {
                reap();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const pid_t child = fork();
            if (child == 0) {
                if (n < execs) {
                    execl("/bin/true", "true", static_cast<char*>(nullptr));
                    _exit(127);
                }
                exit(0);
            }
            if (child > 0) alive[child] = std::chrono::steady_clock::now();
        }
        while (!alive.empty()) {
            reap();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        printf("forked %d hung %d\n", children, hung);
        fflush(stdout);
        for (std::thread& t : threads) t.join();
        return 0;
    }
    if (mode == "fork") {
        const pid_t child = fork();
        if (child == 0) exit(0);
        int status = 0;
        waitpid(child, &status, 0);
        printf("ready %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        fflush(stdout);
        for (;;) pause();
    }
    if (mode == "wait") {
        std::atomic<long> pollingTid(0), suspendedTid(0);
        std::thread polling([&] {
            pollingTid = tid();
            ql_target_wait_ppoll();
        });
        std::thread suspended([&] {
            suspendedTid = tid();
            ql_target_wait_sigsuspend();
        });
        while (waiting.load() < 2) std::this_thread::yield();
        printf("ready %ld %ld\n", pollingTid.load(), suspendedTid.load());
        fflush(stdout);
        polling.join();
        suspended.join();
        return 0;
    }
    if (mode == "obsolete") {
        for (int i = 0; i < 2; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            sigsetmask(sigsetmask(0));
            sigblock(0);
#pragma GCC diagnostic pop
        }
        printf("ready\n");
        fflush(stdout);
        return 0;
    }
    if (mode == "masks") {
        const int number = argc > 2 ? atoi(argv[2]) : 0;
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        sigaddset(&only, SIGUSR1);
        sigprocmask(SIG_SETMASK, &only, nullptr);
        printf("ready %ld\n", tid());
        fflush(stdout);
        return 0;
    }
    if (mode == "shell") {
        fflush(stdout);
        const int status = system("sh -c 'echo \"[$LD_PRELOAD]\"'");
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (mode == "quick") return 0;
    if (mode == "exit") {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!listenerWaits() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return listenerWaits() ? 0 : 3;
    }
    fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
