// Control of the preloaded library.
// - BM_ConfigureRoundTrip: CONFIGURE requests and their replies between an
//   owner process and /bin/sleep with the library preloaded, beside
//   BM_BoostPingPong: 24-byte records back and forth between two processes
//   over the same kind of Boost.Interprocess queues (goal: within 2x).
// - BM_PreloadedTrue / BM_PlainTrue: /bin/true run 200 times with and
//   without the library preloaded (goal: at most 20 ms more a run).
// - BM_InterposedSigprocmask / BM_LibcSigprocmask: a mask holding the
//   sampling signal set through the library's sigprocmask and through the C
//   library's own (goal: within 1.5x).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/permissions.hpp>

#include "RatioReporter.h"

#include "QLVeskProcess/QLVeskProcessProtocol.h"
#include "QLVeskProcess/QLVeskProcessThreadSampler.h"
#include "QLVeskProcess/QLVeskProcessUtility.h"

extern char** environ;
namespace bi = boost::interprocess;

namespace {

// Both queue benchmarks divide their elapsed time by this count, so what they report is one round
// trip; 0.1 s for 2000 trips comes out as 50 us.
constexpr int kRoundTrips = 2000;
constexpr int kRuns = 200;

// Starts argv[0], which must be a path since posix_spawn does not search PATH, and answers its
// pid, or -1 if it could not be started. The child gets this process's environment with any
// LD_PRELOAD entry dropped and extraEnv appended, so a library is preloaded only when the caller
// asks for it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** at = environ; *at; ++at) {
        if (std::strncmp(*at, "LD_PRELOAD=", 11) != 0) env.push_back(*at);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // envp and args point into the strings of env and copy, so neither vector may change from here
    // until posix_spawn returns. The copy exists because posix_spawn takes non-const char pointers
    // while argv is const.
    std::vector<char*> envp, args;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> copy = argv;
    for (std::string& a : copy) args.push_back(&a[0]);
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Used for the target's request queue and for a client's reply queue alike: each is named after
// the process that receives from it.
std::string queueName(long pid) { return Quellora::veskProcessQueueName(static_cast<int32_t>(pid)); }

// Runs `body` in a child of its own (so its reply queue has a name of its
// own) and answers the seconds it measured, or a negative number on failure.
double inChild(const std::function<double()>& body) {
    // The pipe carries one double from the child to the parent. The parent closes its write end
    // before reading, so a child that dies without writing gives end of file, and hence -1,
    // instead of a read that never returns.
    int channel[2];
    if (pipe(channel) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        // An exception from the body, such as a queue that cannot be opened, leaves seconds at -1,
        // which the parent receives as a failure.
        double seconds = -1;
        try {
            seconds = body();
        } catch (...) {
        }
        if (write(channel[1], &seconds, sizeof(seconds)) != sizeof(seconds)) _exit(1);
        // _exit keeps the forked copy from running the parent's exit handlers or flushing its
        // buffered output a second time.
        _exit(0);
    }
    close(channel[1]);
    double seconds = -1;
    if (read(channel[0], &seconds, sizeof(seconds)) != sizeof(seconds)) seconds = -1;
    close(channel[0]);
    waitFor(child);
    return seconds;
}

void BM_ConfigureRoundTrip(benchmark::State& state) {
    const std::string preload = std::string("LD_PRELOAD=") + selfPath();
    const pid_t target = spawn({"/bin/sleep", "1000"}, {preload});
    // Boost keeps a named queue in POSIX shared memory, which Linux shows under /dev/shm, so the
    // file's appearance tells that the target has created its queue. If it has not after 30 s the
    // loop below still runs, and opening the queue then throws in the child and ends as the skip
    // message.
    const std::string library = "/dev/shm/" + queueName(target);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (access(library.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state) {
        const double seconds = inChild([&] {
            const std::string own = queueName(getpid());
            // create_only throws if the name exists, and a queue left by an earlier process with
            // the same pid would outlive that process.
            bi::message_queue::remove(own.c_str());
            // Seven messages of at most 24 bytes. receive throws when its buffer is smaller than
            // the queue's message size, so the response type must not be smaller than 24 bytes.
            bi::message_queue replies(bi::create_only, own.c_str(), 7, 24, bi::permissions(0600));
            bi::message_queue requests(bi::open_only, queueName(target).c_str());
            // Zeroed, so the first request goes out with command 0; it must be answered with
            // result 0 before any CONFIGURE is sent. That exchange comes before the clock starts
            // and is not part of the time.
            vesk_process_request_t request = {};
            request.pid = getpid();
            vesk_process_response_t response;
            bi::message_queue::size_type size = 0;
            unsigned priority = 0;
            requests.send(&request, sizeof(request), 0);
            replies.receive(&response, sizeof(response), size, priority);
            if (response.result != 0) return -1.0;
            request.command = QL_VESK_PROCESS_CONFIGURE;
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < kRoundTrips; ++i) {
                // The interval alternates, 0.02 for i = 0, 0.01 for i = 1 and so on, so no request
                // repeats the interval of the one before it.
                request.interval = (i % 2) ? 0.01 : 0.02;
                requests.send(&request, sizeof(request), 0);
                replies.receive(&response, sizeof(response), size, priority);
                if (response.result != 0) return -1.0;
            }
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            // Sent after elapsed is taken. Its reply is awaited before the reply queue is removed.
            request.command = QL_VESK_PROCESS_CLOSE;
            requests.send(&request, sizeof(request), 0);
            replies.receive(&response, sizeof(response), size, priority);
            bi::message_queue::remove(own.c_str());
            return elapsed;
        });
        // Leaves by break, not return, so that the target is still killed and its queue removed
        // below.
        if (seconds < 0) {
            state.SkipWithError("the preloaded program did not answer");
            break;
        }
        state.SetIterationTime(seconds / kRoundTrips);
    }
    // SIGKILL lets the target run no cleanup, so its queue is removed here by name once the
    // process has been reaped.
    kill(target, SIGKILL);
    waitFor(target);
    bi::message_queue::remove(queueName(target).c_str());
}
BENCHMARK(BM_ConfigureRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

void BM_BoostPingPong(benchmark::State& state) {
    const std::string there = "ql-bench-ping-" + std::to_string(getpid());
    const std::string back = "ql-bench-pong-" + std::to_string(getpid());
    for (auto _ : state) {
        bi::message_queue::remove(there.c_str());
        bi::message_queue::remove(back.c_str());
        // Both queues are made before the fork, so the child inherits the mappings and need not
        // open them by name.
        bi::message_queue ping(bi::create_only, there.c_str(), 7, 24, bi::permissions(0600));
        bi::message_queue pong(bi::create_only, back.c_str(), 7, 24, bi::permissions(0600));
        const pid_t echo = fork();
        if (echo == 0) {
            char record[24];
            bi::message_queue::size_type size = 0;
            unsigned priority = 0;
            // Must echo exactly as many records as the parent sends; with a different count one
            // side would block forever in receive or the parent in waitFor.
            for (int i = 0; i < kRoundTrips; ++i) {
                ping.receive(record, sizeof(record), size, priority);
                pong.send(record, sizeof(record), 0);
            }
            _exit(0);
        }
        char record[24] = {};
        bi::message_queue::size_type size = 0;
        unsigned priority = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kRoundTrips; ++i) {
            ping.send(record, sizeof(record), 0);
            pong.receive(record, sizeof(record), size, priority);
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        waitFor(echo);
        state.SetIterationTime(elapsed / kRoundTrips);
    }
    bi::message_queue::remove(there.c_str());
    bi::message_queue::remove(back.c_str());
}
BENCHMARK(BM_BoostPingPong)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

// Runs follow one another, each reaped before the next starts, so the mean covers spawn, loading
// and exit. The two variants differ only in the LD_PRELOAD entry.
void runTrue(benchmark::State& state, bool preloaded) {
    const std::vector<std::string> env =
        preloaded ? std::vector<std::string>{"LD_PRELOAD=" + selfPath()} : std::vector<std::string>{};
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; ++i) waitFor(spawn({"/bin/true"}, env));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / kRuns);
    }
}
void BM_PlainTrue(benchmark::State& state) { runTrue(state, false); }
void BM_PreloadedTrue(benchmark::State& state) { runTrue(state, true); }
BENCHMARK(BM_PlainTrue)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreloadedTrue)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

typedef int (*SigmaskFunction)(int, const sigset_t*, sigset_t*);

// Times one call that sets the mask and fetches the old one. Afterwards the thread's mask is
// empty, not what it was before, so neither signal stays blocked for the benchmarks that follow.
void setMasks(benchmark::State& state, SigmaskFunction function) {
    sigset_t with;
    sigemptyset(&with);
    sigaddset(&with, SIGUSR1);
    sigaddset(&with, Quellora::QLVeskProcessThreadSampler::samplingSignal());
    sigset_t old;
    for (auto _ : state) {
        function(SIG_SETMASK, &with, &old);
        benchmark::DoNotOptimize(old);
    }
    sigemptyset(&with);
    function(SIG_SETMASK, &with, nullptr);
}
void BM_InterposedSigprocmask(benchmark::State& state) { setMasks(state, &sigprocmask); }
void BM_LibcSigprocmask(benchmark::State& state) {
    // RTLD_NOLOAD only answers a handle to the C library already in the process. Looking the
    // symbol up through that handle goes past the global search order, in which the interposed
    // definition comes first.
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    const SigmaskFunction own = libc ? reinterpret_cast<SigmaskFunction>(dlsym(libc, "sigprocmask")) : nullptr;
    // Equal addresses would mean that nothing is interposed, and the ratio would compare a
    // function with itself.
    if (!own || own == &sigprocmask) {
        state.SkipWithError("the C library's sigprocmask is not reachable");
        return;
    }
    setMasks(state, own);
}
BENCHMARK(BM_InterposedSigprocmask);
BENCHMARK(BM_LibcSigprocmask);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Google Benchmark appends the registration's settings to the name, so BM_PlainTrue is found
    // as "BM_PlainTrue/iterations:1/manual_time" and the sigprocmask pair under the bare name. A
    // change to an Iterations() count needs its suffix here too. A name that is not found, for
    // instance because a filter left it out, gives 0 and its line is not printed.
    const auto time = [&reporter](const std::string& name) {
        for (const char* suffix : {"/manual_time", "/iterations:3/manual_time", "/iterations:1/manual_time", ""}) {
            const auto found = reporter.times.find(name + suffix);
            if (found != reporter.times.end()) return found->second;
        }
        return 0.0;
    };
    const double configure = time("BM_ConfigureRoundTrip");
    const double pingPong = time("BM_BoostPingPong");
    if (configure > 0 && pingPong > 0)
        std::cout << "configure_over_ping_pong: " << configure / pingPong << "x (goal: at most 2x)" << std::endl;
    // The difference is printed as milliseconds without conversion, so both benchmarks must stay
    // registered with kMillisecond.
    const double preloaded = time("BM_PreloadedTrue");
    const double plain = time("BM_PlainTrue");
    if (preloaded > 0 && plain > 0)
        std::cout << "preload_added_per_run: " << preloaded - plain << " ms (goal: at most 20 ms)" << std::endl;
    const double interposed = time("BM_InterposedSigprocmask");
    const double own = time("BM_LibcSigprocmask");
    if (interposed > 0 && own > 0)
        std::cout << "interposed_over_libc: " << interposed / own << "x (goal: at most 1.5x)" << std::endl;
    benchmark::Shutdown();
    return 0;
}
