// A whole-machine perf recording with all three children (call-stack
// samples on the operating-system timer, scheduler switches, system calls):
// the recorder's start and stop beside a shell script that starts the same
// three perf command lines in the background and stops them the same way
// (SIGINT to each in turn, each awaited), run as a child in the same run.
// The medians of alternated rounds are printed with the time the recorder
// adds to the start and to the stop. A start counts as done on both sides
// when all three children run perf (their /proc/PID/exe is perf), polled the
// same way on each side.
// A perf child ends after SIGINT only when its side-band thread next wakes:
// that thread, started during perf's own start-up, polls with a one-second
// timeout, and perf joins it after writing its file, so each child's stop
// lasts until the first such tick after the file is written. How long a stop takes thus depends on
// where in that second the SIGINT lands, which a fixed recording length
// pins at one arbitrary place for each side. The rounds therefore record
// for lengths spread evenly over one second, the same lengths on both
// sides, so both stops are measured over the whole second.
// Needs root and a perf that can record the machine. The program runs in a
// private mount namespace of its own, so the debugfs and tracefs mounts that
// the perf driver and perf make stay there and the machine is left as it was.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Median.h"
#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSignalManager.h"
#include "QLProfile/QLSessionConfig.h"

using namespace Quellora;

namespace {

typedef std::chrono::steady_clock Clock;

const double RecordSeconds = 1.0;
// Rounds of the summary: recording lengths RecordSeconds + i / Rounds seconds.
const int Rounds = 10;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Phases {
    double start;
    double stop;
};

boost::shared_ptr<QLSessionConfig> allThree() {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    config->timerConfig->interval = 0.001;
    config->schedTraceConfig->setEnabled(true);
    config->syscallTraceConfig->setEnabled(true);
    return config;
}

// Waits until each of the processes runs /usr/bin/perf (or has ended).
void awaitPerf(const std::vector<int>& pids) {
    static const std::string perf = [] {
        char* resolved = ::realpath("/usr/bin/perf", nullptr);
        const std::string path = resolved ? resolved : "/usr/bin/perf";
        std::free(resolved);
        return path;
    }();
    for (const int pid : pids) {
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        for (;;) {
            char target[4096];
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
            if (n < 0 || std::string(target, static_cast<size_t>(n)) == perf) break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
}

Phases recorderOnce(QLPerfTraceRecorderLinux& recorder, double recordSeconds = RecordSeconds) {
    auto t = Clock::now();
    if (!recorder.start()) std::cerr << "bench_perf_recorder: the recorder did not start" << std::endl;
    awaitPerf({recorder.schedTracePid, recorder.syscallTracePid, recorder.samplePid});
    Phases p;
    p.start = seconds(t);
    std::this_thread::sleep_for(std::chrono::duration<double>(recordSeconds));
    t = Clock::now();
    recorder.stop();
    p.stop = seconds(t);
    recorder.collect();
    return p;
}

// The same three command lines from a shell: started in the background, then
// on a line from standard input stopped in the recorder's order.
const char* const Script = R"SH(cd /tmp
sh -c 'exec /usr/bin/perf record -a -R -N -c 1 -e sched:sched_switch -o "$0"' "$1" >/dev/null 2>&1 & c=$!
sh -c 'exec /usr/bin/perf record -a -N -e raw_syscalls:sys_enter "--filter=(common_pid!=$$&&common_pid!=$1)" -e raw_syscalls:sys_exit "--filter=(common_pid!=$$&&common_pid!=$1)" -o "$0"' "$2" "$4" >/dev/null 2>&1 & y=$!
sh -c 'exec /usr/bin/perf record -a -R -g -N -e cpu-clock -c 1000000 -o "$0"' "$3" >/dev/null 2>&1 & s=$!
echo "$c $y $s"
read line
kill -INT $s; wait $s; kill -INT $y; wait $y; kill -INT $c; wait $c
)SH";

Phases shellOnce(double recordSeconds = RecordSeconds) {
    std::string files[3];
    for (std::string& f : files) CreateTempFile(f, "bench-perf-shell");
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {0, 0};
    auto t = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        const std::string own = std::to_string(::getppid());
        ::execl("/bin/sh", "sh", "-c", Script, "sh", files[0].c_str(), files[1].c_str(), files[2].c_str(), own.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The three children's pids on one line.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    std::vector<int> pids;
    std::istringstream words(line);
    for (int child; words >> child;) pids.push_back(child);
    awaitPerf(pids);
    Phases p;
    p.start = seconds(t);
    std::this_thread::sleep_for(std::chrono::duration<double>(recordSeconds));
    t = Clock::now();
    (void)!::write(in[1], "stop\n", 5);
    int status = 0;
    ::waitpid(pid, &status, 0);
    p.stop = seconds(t);
    ::close(in[1]);
    ::close(out[0]);
    for (const std::string& f : files) FileRemove(f);
    return p;
}

QLPerfTraceRecorderLinux* sharedRecorder = nullptr;

void BM_RecorderStartStop(benchmark::State& state) {
    for (auto _ : state) {
        const Phases p = recorderOnce(*sharedRecorder);
        state.SetIterationTime(p.start + p.stop);
    }
}
BENCHMARK(BM_RecorderStartStop)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_ShellStartStop(benchmark::State& state) {
    for (auto _ : state) {
        const Phases p = shellOnce();
        state.SetIterationTime(p.start + p.stop);
    }
}
BENCHMARK(BM_ShellStartStop)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::cerr << "bench_perf_recorder: needs root (perf records the whole machine)" << std::endl;
        return 1;
    }
    if (::access("/usr/bin/perf", X_OK) != 0) {
        std::cerr << "bench_perf_recorder: /usr/bin/perf is missing" << std::endl;
        return 1;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("bench_perf_recorder: private mount namespace");
        return 1;
    }
    _QLLogWarning = _QLPrintWarning = false;
    QLSignalManager::defaultManager().start();
    QLPerfTraceRecorderLinux recorder(allThree());
    sharedRecorder = &recorder;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::vector<double> ourStart, ourStop, peerStart, peerStop;
    for (int i = 0; i < Rounds; ++i) {
        const double length = RecordSeconds + static_cast<double>(i) / Rounds;
        const Phases ours = recorderOnce(recorder, length);
        const Phases peer = shellOnce(length);
        ourStart.push_back(ours.start);
        ourStop.push_back(ours.stop);
        peerStart.push_back(peer.start);
        peerStop.push_back(peer.stop);
    }
    const double s = median(ourStart), ps = median(peerStart), t = median(ourStop), pt = median(peerStop);
    std::printf("perf recorder start: ours %.1f ms, shell %.1f ms, ratio %.2f, added %.1f ms\n", s * 1e3, ps * 1e3,
                s / ps, (s - ps) * 1e3);
    std::printf("perf recorder stop:  ours %.1f ms, shell %.1f ms, ratio %.2f, added %.1f ms\n", t * 1e3, pt * 1e3,
                t / pt, (t - pt) * 1e3);
    std::printf(
        "medians of %d alternated rounds recording %.1f to %.1f s; goal: at most 10%% or 100 ms added "
        "(whichever is larger) to each\n",
        Rounds, RecordSeconds, RecordSeconds + static_cast<double>(Rounds - 1) / Rounds);
    benchmark::Shutdown();
    return 0;
}
