// Probe: profiles a child whose thread ends and gives its id to a new one,
// as a long-running program's threads do once ids wrap round. Run as the
// first process of a pid namespace of its own, it can choose the ids: the
// child's thread A spins for at least 1.2 s and ends (thread ids tell starts
// apart to the second), then thread B is started with A's id (and, with
// "neighbour", thread C beside it, so that the thread count moves as well)
// and spins for at least 0.6 s. Each ends only once the recording's passes
// have stopped it (A twice, B three times, as its count of voluntary context
// switches tells: a spinning thread makes none of its own), so that however
// slowly a loaded machine starts the recording or runs its passes, both were
// there to be sampled; one never stopped within 20 s is reported as an
// error. It prints A's and B's ids and, for each thread id the recording
// sampled, its tid, its order (start second) and its number of samples.
//   usage: ql_thread_reuse_probe alone|neighbour
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QLCore/QLTaskInfoLinux.h"
#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSamplerProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"

using namespace Quellora;

namespace {

void Spin(const std::atomic<bool>& end) {
    volatile unsigned long sum = 0;
    while (!end.load(std::memory_order_relaxed)) sum = sum + 1;
}

bool SetLastPid(int pid) {
    FILE* file = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
    if (!file) return false;
    const bool written = std::fprintf(file, "%d", pid) > 0;
    return std::fclose(file) == 0 && written;
}

void Report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) _exit(3);
}

// The thread's count of voluntary context switches; -1 when unread.
long VoluntarySwitches(int tid) {
    QLTaskInfoLinux::QLProcStatusValues status(tid);
    return status.update() ? static_cast<long>(status.voluntaryContextSwitches) : -1;
}

// Waits until the spinning thread has run for `least` since `started` and
// has been stopped `stops` times more than `before` counted; false after
// 20 s without.
bool AwaitStops(int tid, long before, long stops, std::chrono::steady_clock::time_point started,
                std::chrono::milliseconds least) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now - started >= least && VoluntarySwitches(tid) >= before + stops) return true;
        if (now >= limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The child: two threads that spin throughout, A until the recording has
// taken it (told on `go` when the recording starts), then B with A's id
// (and C) until the recording has taken it, reporting to fd.
[[noreturn]] void RunTarget(int fd, int go, bool neighbour) {
    std::atomic<bool> never{false};
    std::thread steady1(Spin, std::cref(never));
    std::thread steady2(Spin, std::cref(never));
    std::atomic<bool> endA{false};
    std::atomic<int> tidA{0};
    const auto startedA = std::chrono::steady_clock::now();
    std::thread a([&] {
        tidA = ::gettid();
        Spin(endA);
    });
    while (tidA.load() == 0) std::this_thread::yield();
    Report(fd, "A " + std::to_string(tidA.load()));
    char started = 0;
    if (::read(go, &started, 1) != 1) _exit(0);
    // Stopped by two passes since the recording started.
    if (!AwaitStops(tidA.load(), VoluntarySwitches(tidA.load()), 2, startedA, std::chrono::milliseconds(1200)))
        Report(fd, "error thread A was not stopped by the recording");
    endA = true;
    a.join();
    // Another task of the namespace (a thread of the profiler) may take the
    // id first: then B is ended and started again.
    std::atomic<bool> endB{false};
    std::atomic<int> tidB{0};
    std::thread b, c;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!SetLastPid(tidA.load() - 1)) {
            Report(fd, std::string("error cannot write ns_last_pid: ") + std::strerror(errno));
            _exit(1);
        }
        endB = false;
        tidB = 0;
        b = std::thread([&] {
            tidB = ::gettid();
            Spin(endB);
        });
        while (tidB.load() == 0) std::this_thread::yield();
        if (tidB.load() == tidA.load()) break;
        endB = true;
        b.join();
    }
    const auto startedB = std::chrono::steady_clock::now();
    if (neighbour) c = std::thread(Spin, std::cref(never));
    Report(fd, "B " + std::to_string(tidB.load()));
    // The first stop may be the one that finds the id another thread's.
    if (!AwaitStops(tidB.load(), 0, 3, startedB, std::chrono::milliseconds(600)))
        Report(fd, "error thread B was not stopped by the recording");
    Report(fd, "done");
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const bool neighbour = std::string(argv[1]) == "neighbour";
    if (::getpid() != 1) {
        std::cout << "error the probe is not the first process of its pid namespace\n";
        return 1;
    }
    int fds[2];
    int go[2];
    if (::pipe(fds) != 0 || ::pipe(go) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(fds[0]);
        ::close(go[1]);
        RunTarget(fds[1], go[0], neighbour);
    }
    ::close(fds[1]);
    ::close(go[0]);
    FILE* reports = ::fdopen(fds[0], "r");
    char line[256];
    const auto next = [&]() -> std::string {
        if (!std::fgets(line, sizeof line, reports)) return "error the child ended early";
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    const std::string a = next();
    std::cout << a << "\n";
    boost::shared_ptr<QLSessionProfile> profile;
    if (a.compare(0, 2, "A ") == 0) {
        boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
        config->timerConfig->interval = 0.01;
        QLSamplerProcess sampler(config);
        const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(child, true);
        if (process && sampler.setTargetProcess(process) && sampler.start()) {
            if (::write(go[1], "g", 1) != 1) return 1;
            for (std::string report = next();; report = next()) {
                std::cout << report << "\n";
                if (report == "done" || report.compare(0, 6, "error ") == 0) break;
            }
            sampler.stop();
            profile = sampler.collect();
        } else {
            std::cout << "error the child cannot be sampled\n";
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!profile || !profile->callStackData()) return 1;
    std::map<std::pair<long, uint64_t>, int> counts;
    for (const auto& sample : profile->callStackData()->samples()) {
        const QLThreadId& thread = sample->context().threadId();
        ++counts[std::make_pair(thread.nativeIdentifier(), thread.order())];
    }
    for (const auto& entry : counts)
        std::cout << "thread " << entry.first.first << " " << entry.first.second << " " << entry.second << "\n";
    return 0;
}
