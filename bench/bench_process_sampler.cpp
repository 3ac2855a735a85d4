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

#include <cerrno>
#include <chrono>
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
// pairs (child number, ours) are passed on at their numbers. The pipes are
// closed on exec, so no other program started here holds them open.
Program Start(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& passOn = {}) {
    int in[2], out[2];
    Program program;
    if (::pipe2(in, O_CLOEXEC) != 0) return program;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return program;
    }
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

// The longest wait for a program's output: a run takes a second or two.
const int kOutputLimitMs = 120000;

// What the program wrote up to the end of its output (or, with a line
// given, up to that line), waiting at most kOutputLimitMs in all; timedOut
// tells whether the wait ended there.
std::string ReadOutput(int fd, const std::string& until = std::string(), bool* timedOut = nullptr) {
    std::string text;
    char buffer[512];
    if (timedOut) *timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOutputLimitMs);
    for (;;) {
        if (!until.empty() && text.find(until) != std::string::npos) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready = {fd, POLLIN, 0};
        const int polled = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            if (timedOut) *timedOut = true;
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Closes our ends of its pipes and waits for its end; with kill, ends it
// first. Its wait status, -1 when there was no program.
int Reap(Program& program, bool kill = false) {
    int status = -1;
    if (program.in >= 0) ::close(program.in);
    if (program.out >= 0) ::close(program.out);
    if (program.pid > 0) {
        if (kill) ::kill(program.pid, SIGKILL);
        while (::waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    program = Program();
    return status;
}

// How a program ended, for a failure's message.
std::string Ending(int status) {
    if (status == -1) return "did not start";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with wait status " + std::to_string(status);
}

enum Profiler { NONE, OURS, PERF };

struct Result {
    double seconds = 0;   // the work's own time; 0 on failure
    double achieved = 0;  // our sampler's mean interval
    std::string failure;  // why the run failed
};

// One run of the work under the profiler. Whatever fails, the work and the
// profiler are ended and reaped before it returns, and the failure says
// what happened.
Result RunOnce(const std::string& target, int threads, int depth, Profiler profiler, const std::string& dir) {
    Result result;
    Program work = Start({target, std::to_string(threads), std::to_string(depth), std::to_string(kRounds / threads)});
    Program watcher;
    int control[2] = {-1, -1}, ack[2] = {-1, -1};
    const auto closeControl = [&] {
        for (int* fd : {&control[0], &control[1], &ack[0], &ack[1]})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    };
    const auto fail = [&](const std::string& what) {
        const int watcherStatus = Reap(watcher, true);
        const int workStatus = Reap(work, true);
        closeControl();
        result.seconds = 0;
        result.failure = what + " (the profiler " + Ending(watcherStatus) + ", the work " + Ending(workStatus) + ")";
        return result;
    };
    if (work.pid <= 0) return fail("the work could not be started");
    bool timedOut = false;
    if (profiler == OURS) {
        watcher = Start({QL_SAMPLE_PROCESS_PATH, std::to_string(work.pid), std::to_string(kInterval)});
        const std::string said = ReadOutput(watcher.out, "recording\n", &timedOut);
        if (said.find("recording") == std::string::npos)
            return fail(timedOut ? "ql_sample_process did not start recording in time"
                                 : "ql_sample_process failed to start");
    } else if (profiler == PERF) {
        // Started with its events off, and on once it answers that they are.
        if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(ack, O_CLOEXEC) != 0) return fail("no pipes for perf");
        watcher = Start({"unshare", "-m", "perf", "record", "-q", "-g", "-e", "cpu-clock", "-F",
                         std::to_string(int(1.0 / kInterval + 0.5)), "-D", "-1", "--control=fd:10,11", "-p",
                         std::to_string(work.pid), "-o", dir + "/perf.data"},
                        {{10, control[0]}, {11, ack[1]}});
        ::close(control[0]);
        ::close(ack[1]);
        control[0] = ack[1] = -1;
        if (::write(control[1], "enable\n", 7) != 7 || ReadOutput(ack[0], "ack").find("ack") == std::string::npos)
            return fail("perf record did not start");
    }
    const char go = 'g';
    if (::write(work.in, &go, 1) != 1) return fail("the work did not take its start");
    const std::string out = ReadOutput(work.out, std::string(), &timedOut);
    if (timedOut) return fail("the work did not end in time");
    const int workStatus = Reap(work);
    result.seconds = std::atof(out.c_str());
    if (!WIFEXITED(workStatus) || WEXITSTATUS(workStatus) != 0 || result.seconds <= 0) {
        result.seconds = 0;
        result.failure = "the work " + Ending(workStatus);
        Reap(watcher, true);
        closeControl();
        return result;
    }
    if (profiler == OURS) {
        const std::string end = ReadOutput(watcher.out, std::string(), &timedOut);
        const size_t at = end.find("achieved=");
        if (at != std::string::npos) result.achieved = std::atof(end.c_str() + at + 9);
    } else if (profiler == PERF) {
        ReadOutput(watcher.out, std::string(), &timedOut);
    }
    const int watcherStatus = Reap(watcher, timedOut);
    closeControl();
    // perf's own status is not judged: only whether it ended.
    if (timedOut || (profiler == OURS && (!WIFEXITED(watcherStatus) || WEXITSTATUS(watcherStatus) != 0))) {
        result.seconds = 0;
        result.failure = std::string(profiler == OURS ? "ql_sample_process" : "perf record") + " " +
                         (timedOut ? "did not end in time" : Ending(watcherStatus));
    }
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
                state.SkipWithError(r.failure.c_str());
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
