// Round trips of the scripting client against the stand-in profiler: VKIsActive
// (which opens both queues anew for every request) beside a bare round trip
// over the same two queues kept open, written directly against
// Boost.Interprocess. Prints the ratio; the goal is within 3x.
#include <benchmark/benchmark.h>

#include "QLVeskScript/QLVeskScript.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace bi = boost::interprocess;

namespace {

// The stand-in runs for the whole program; its queues live in a private
// /dev/shm when this process may make one, so no real profiler is disturbed.
class Peer {
public:
    Peer() {
        if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
            ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777");
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777");
        }
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::execl(QL_SCRIPT_PEER_PATH, QL_SCRIPT_PEER_PATH, "--log", "/dev/null", (char*)nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ready_ = line == "ready";
    }
    ~Peer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        bi::message_queue::remove(QL_SCRIPT_SEND_QUEUE);
        bi::message_queue::remove(QL_SCRIPT_RECEIVE_QUEUE);
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

Peer& peer() {
    static Peer p;
    return p;
}

// Seconds per round trip of each benchmark; the ratio is printed at exit.
struct Figures {
    double client = 0, bare = 0;
    ~Figures() {
        if (client > 0 && bare > 0)
            std::printf("VKIsActive round trip / bare queue round trip: %.2fx (goal: within 3x)\n", client / bare);
    }
} figures;

double secondsPerIteration(std::chrono::steady_clock::time_point start, benchmark::State& state) {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return state.iterations() ? spent.count() / state.iterations() : 0;
}

void BM_VKIsActiveRoundTrip(benchmark::State& state) {
    if (!peer().ready()) {
        state.SkipWithError("the stand-in profiler did not start");
        return;
    }
    int active = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (VKIsActive(&active) != 0) {
            state.SkipWithError("VKIsActive failed");
            return;
        }
    }
    figures.client = secondsPerIteration(start, state);
    state.counters["round_trips/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VKIsActiveRoundTrip)->UseRealTime();

void BM_BareQueueRoundTrip(benchmark::State& state) {
    if (!peer().ready()) {
        state.SkipWithError("the stand-in profiler did not start");
        return;
    }
    bi::message_queue requests(bi::open_only, QL_SCRIPT_SEND_QUEUE);
    bi::message_queue replies(bi::open_only, QL_SCRIPT_RECEIVE_QUEUE);
    script_request_t request = {QL_SCRIPT_IS_ACTIVE, static_cast<int32_t>(::getpid()), 0};
    script_reply_t reply;
    bi::message_queue::size_type received = 0;
    unsigned int priority = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        requests.send(&request, sizeof request, 0);
        replies.receive(&reply, sizeof reply, received, priority);
        benchmark::DoNotOptimize(reply.result);
    }
    figures.bare = secondsPerIteration(start, state);
    state.counters["round_trips/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareQueueRoundTrip)->UseRealTime();

}  // namespace
