// A program to preload the library into. It prints "ready" (with the ids of
// the threads that matter) once it is in the state its mode asks for:
//
//   spin THREADS MS   THREADS threads spin in ql_target_spin_a/b for MS
//                     milliseconds (0: until killed), then it exits normally
//   fork              a child made by fork ends with exit(); then it waits
//   blockall THREADS  every thread blocks every signal, then spins
//   wait              one thread waits in ppoll, one in sigsuspend, both
//                     with every signal blocked
//   obsolete          calls sigsetmask and sigblock twice each, then exits
//   shell             runs sh -c 'echo $LD_PRELOAD' and exits
//   exit              exits once the library's listener waits for requests
//   quick             exits at once, while the listener may still be starting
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
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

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

__attribute__((noinline)) void ql_target_wait_ppoll() {
    sigset_t all;
    sigfillset(&all);
    waiting.fetch_add(1);
    for (;;) ppoll(nullptr, 0, nullptr, &all);
}

__attribute__((noinline)) void ql_target_wait_sigsuspend() {
    sigset_t all;
    sigfillset(&all);
    waiting.fetch_add(1);
    for (;;) sigsuspend(&all);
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
        std::thread polling(ql_target_wait_ppoll);
        std::thread suspended(ql_target_wait_sigsuspend);
        while (waiting.load() < 2) std::this_thread::yield();
        printf("ready\n");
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
