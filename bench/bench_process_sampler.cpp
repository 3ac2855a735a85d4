// How much the process sampler slows the program it records, beside perf.
// BM_SlowdownBesidePerf/<threads>/<depth> runs a fixed piece of work (the
// same total rounds shared by the threads, each that many calls deep) plain,
// under the process sampler at 200 Hz (ql_sample_process, a client program
// of its own) and under `perf record -g -F 200`, in turns, all on the one
// processor the iteration starts on; the work times itself. It prints perf's
// slowdown over ours first (above 1: ours slows the work less), then each
// slowdown (the work's time over its plain time, medians) and the rate the
// sampler achieved against the 200 Hz asked, with the machine's load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Commands.h"
#include "Median.h"
#include "PinnedToCurrentProcessor.h"
#include "TempDir.h"

namespace {

const double kInterval = 0.005;
// Rounds of work in all, shared by the threads: about half a second plain.
const long kRounds = 40000;

struct Program {
    pid_t pid = -1;
    int in = -1;   // its standard input, ours to write
    int out = -1;  // its standard output, ours to read
};

// Starts argv with its standard input and output on pipes; extra descriptor
// pairs (child number, ours) are passed on at their numbers.
Program Start(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& passOn = {}) {
    int in[2], out[2];
    Program program;
    if (::pipe(in) != 0 || ::pipe(out) != 0) return program;
    program.pid = ::fork();
    if (program.pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        for (const auto& fd : passOn) ::dup2(fd.second, fd.first);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    program.in = in[1];
    program.out = out[0];
    return program;
}

// What the program wrote up to the end of its output (or, with a line
// given, up to that line).
std::string ReadOutput(int fd, const std::string& until = std::string()) {
    std::string text;
    char buffer[512];
    for (;;) {
        if (!until.empty() && text.find(until) != std::string::npos) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

int Reap(Program& program) {
    int status = -1;
    if (program.pid > 0) ::waitpid(program.pid, &status, 0);
    if (program.in >= 0) ::close(program.in);
    if (program.out >= 0) ::close(program.out);
    program = Program();
    return status;
}

enum Profiler { NONE, OURS, PERF };

struct Result {
    double seconds = 0;   // the work's own time; 0 on failure
    double achieved = 0;  // our sampler's mean interval
};

Result RunOnce(const std::string& target, int threads, int depth, Profiler profiler, const std::string& dir) {
    Result result;
    Program work = Start({target, std::to_string(threads), std::to_string(depth), std::to_string(kRounds / threads)});
    Program watcher;
    int control[2] = {-1, -1}, ack[2] = {-1, -1};
    if (profiler == OURS) {
        watcher = Start({QL_SAMPLE_PROCESS_PATH, std::to_string(work.pid), std::to_string(kInterval)});
        if (ReadOutput(watcher.out, "recording\n").find("recording") == std::string::npos) return result;
    } else if (profiler == PERF) {
        // Started with its events off, and on once it answers that they are.
        if (::pipe(control) != 0 || ::pipe(ack) != 0) return result;
        watcher = Start({"unshare", "-m", "perf", "record", "-q", "-g", "-e", "cpu-clock", "-F",
                         std::to_string(int(1.0 / kInterval + 0.5)), "-D", "-1", "--control=fd:10,11", "-p",
                         std::to_string(work.pid), "-o", dir + "/perf.data"},
                        {{10, control[0]}, {11, ack[1]}});
        ::close(control[0]);
        ::close(ack[1]);
        if (::write(control[1], "enable\n", 7) != 7 || ReadOutput(ack[0], "ack").find("ack") == std::string::npos)
            return result;
    }
    const char go = 'g';
    if (::write(work.in, &go, 1) != 1) return result;
    const std::string out = ReadOutput(work.out);
    Reap(work);
    result.seconds = std::atof(out.c_str());
    if (profiler == OURS) {
        const std::string end = ReadOutput(watcher.out);
        const size_t at = end.find("achieved=");
        if (at != std::string::npos) result.achieved = std::atof(end.c_str() + at + 9);
    } else if (profiler == PERF) {
        ReadOutput(watcher.out);
        ::close(control[1]);
        ::close(ack[0]);
    }
    Reap(watcher);
    return result;
}

void BM_SlowdownBesidePerf(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int depth = static_cast<int>(state.range(1));
    qltest::TempDir dir;
    const std::string target = dir.path() + "/slowdown_target";
    const qltest::CommandResult built =
        qltest::runCommand({"gcc", "-O1", "-g", "-fno-omit-frame-pointer", "-fno-optimize-sibling-calls", "-pthread",
                            "-o", target, QL_SLOWDOWN_TARGET_SOURCE});
    if (built.status != 0) {
        state.SkipWithError(("gcc failed: " + built.err).c_str());
        return;
    }
    const bool perf = !qltest::findOnPath("perf").empty();
    std::vector<double> plain, ours, theirs, achieved;
    int round = 0;
    for (auto _ : state) {
        const qltest::PinnedToCurrentProcessor pinned;
        // The order turns from one iteration to the next.
        const Profiler order[3][3] = {{NONE, OURS, PERF}, {OURS, PERF, NONE}, {PERF, NONE, OURS}};
        for (const Profiler profiler : order[round++ % 3]) {
            if (profiler == PERF && !perf) continue;
            const Result r = RunOnce(target, threads, depth, profiler, dir.path());
            if (r.seconds <= 0) {
                state.SkipWithError(profiler == PERF ? "perf record failed" : "a run failed");
                return;
            }
            (profiler == NONE ? plain : profiler == OURS ? ours : theirs).push_back(r.seconds);
            if (profiler == OURS) {
                achieved.push_back(r.achieved);
                state.SetIterationTime(r.seconds);
            }
        }
    }
    const double base = median(plain);
    if (perf) state.counters["perf_over_ours"] = median(theirs) / median(ours);
    state.counters["ours_slowdown"] = median(ours) / base;
    if (perf) state.counters["perf_slowdown"] = median(theirs) / base;
    state.counters["ours_hz"] = median(achieved) > 0 ? 1.0 / median(achieved) : 0.0;
    state.counters["asked_hz"] = 1.0 / kInterval;
    state.counters["plain_s"] = base;
    // The machine's load over the last minute: the figures of a busy
    // machine are read beside it.
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    state.counters["load"] = load;
}
BENCHMARK(BM_SlowdownBesidePerf)
    ->Args({1, 8})
    ->Args({4, 8})
    ->Args({16, 8})
    ->Args({1, 200})
    ->Args({16, 200})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
