// In-process sampling.
// - BM_HandlerCost/<depth>: one request to a thread spinning <depth> calls
//   deep, from the signal to its appended record (signal delivery, unwind,
//   record); counters give the time per sample and per frame.
// - BM_IdleThreads: one busy thread beside 200 idle ones, recorded at
//   0.01 s: the busy thread's slowdown against the same work unrecorded, and
//   the CPU share of the recorder's timer thread.
// - BM_JobOverhead: a fixed-seed CPU job of about 10 s (QL_BENCH_VESK_SECONDS
//   to change it) run plain, under the recorder at 0.01 s and under
//   `perf record -F 100 -g`, five times each, by the wall clock; prints the
//   medians, both overheads and their ratio (goals: ours at most 3% and at
//   most twice perf's).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "TempDir.h"

#include "QLCore/QLThreadId.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "QLVeskProcess/QLVeskProcessSessionRecorder.h"
#include "QLVeskProcess/QLVeskProcessThreadSampler.h"

using namespace Quellora;

namespace {

volatile uint64_t gSink;

// Runs the benchmark loop `depth` calls deep: each iteration signals the
// calling thread itself, whose handler runs before the request returns, so
// the time is that of delivery, unwind and record, without scheduling.
__attribute__((noinline)) void sampleAt(int depth, benchmark::State& state, QLVeskProcessThreadSampler& sampler,
                                        double& seconds) {
    if (depth > 1) {
        sampleAt(depth - 1, state, sampler, seconds);
    } else {
        uint64_t tick = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (auto _ : state) sampler.signal(++tick);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    gSink = gSink + 1;
}

void BM_HandlerCost(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    QLVeskProcessThreadSampler sampler(QLThreadId::currentThreadId());
    double seconds = 0;
    // The frames below the loop's caller: this function's callers.
    sampleAt(depth, state, sampler, seconds);
    if (sampler.samplesTaken() != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("a request was not sampled");
        return;
    }
    const double perSample = seconds / static_cast<double>(state.iterations());
    state.counters["per_sample_us"] = perSample * 1e6;
    state.counters["per_frame_ns"] = perSample * 1e9 / depth;
}
BENCHMARK(BM_HandlerCost)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

uint64_t taskCpuTicks(const std::string& task) {
    std::ifstream in("/proc/self/task/" + task + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return utime + stime;
}

std::set<std::string> taskIds() {
    std::set<std::string> ids;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return ids;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ids.insert(entry->d_name);
    }
    closedir(dir);
    return ids;
}

double busyWork(uint64_t rounds) {
    const auto begin = std::chrono::steady_clock::now();
    uint64_t value = 1;
    for (uint64_t i = 0; i < rounds; ++i) value = value * 6364136223846793005ull + i;
    gSink = value;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_IdleThreads(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::vector<std::thread> idle;
    for (int i = 0; i < 200; ++i) {
        idle.emplace_back([&] {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [&] { return done; });
        });
    }
    const uint64_t rounds = 400000000;
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = 0.01;
    for (auto _ : state) {
        double plain = 0;
        double recorded = 0;
        double timerShare = 0;
        std::thread([&] { plain = busyWork(rounds); }).join();
        {
            const std::set<std::string> before = taskIds();
            QLVeskProcessSessionRecorder recorder(config);
            recorder.start();
            // The threads the recorder started: its timer.
            std::set<std::string> timer;
            for (const std::string& task : taskIds()) {
                if (!before.count(task)) timer.insert(task);
            }
            const auto begin = std::chrono::steady_clock::now();
            std::thread busy([&] { recorded = busyWork(rounds); });
            busy.join();
            uint64_t ticks = 0;
            for (const std::string& task : timer) ticks += taskCpuTicks(task);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            timerShare = static_cast<double>(ticks) / sysconf(_SC_CLK_TCK) / wall;
            recorder.stop();
            recorder.collect();
        }
        state.counters["busy_slowdown_pct"] = (recorded / plain - 1) * 100;
        state.counters["timer_cpu_pct"] = timerShare * 100;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    wake.notify_all();
    for (std::thread& t : idle) t.join();
}
BENCHMARK(BM_IdleThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

double runTimed(const std::vector<std::string>& argv) {
    const auto begin = std::chrono::steady_clock::now();
    const qltest::CommandResult result = qltest::runCommand(argv);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return result.status == 0 ? seconds : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_JobOverhead(benchmark::State& state) {
    const char* secondsText = std::getenv("QL_BENCH_VESK_SECONDS");
    const double target = secondsText ? std::atof(secondsText) : 10.0;
    // Calibrate the rounds for the target time.
    const uint64_t probe = 2000000;
    const double probeTime = runTimed({QL_VESK_JOB_PATH, "plain", std::to_string(probe)});
    if (probeTime <= 0) {
        state.SkipWithError("the job did not run");
        return;
    }
    const std::string rounds = std::to_string(static_cast<uint64_t>(probe * target / probeTime));
    const bool havePerf = !qltest::findOnPath("perf").empty();
    qltest::TempDir dir;
    for (auto _ : state) {
        std::vector<double> plain, ours, perf;
        for (int run = 0; run < 5; ++run) {
            plain.push_back(runTimed({QL_VESK_JOB_PATH, "plain", rounds}));
            ours.push_back(runTimed({QL_VESK_JOB_PATH, "recorded", rounds}));
            if (havePerf) {
                perf.push_back(runTimed({"perf", "record", "-q", "-F", "100", "-g", "-o", dir.path() + "/perf.data",
                                         "--", QL_VESK_JOB_PATH, "plain", rounds}));
            }
        }
        const double p = median(plain);
        const double o = median(ours);
        state.counters["plain_s"] = p;
        state.counters["recorder_s"] = o;
        state.counters["recorder_overhead_pct"] = (o / p - 1) * 100;
        std::printf("job: plain %.3f s, recorder %.3f s (%+.2f%%)", p, o, (o / p - 1) * 100);
        if (havePerf && median(perf) > 0) {
            const double f = median(perf);
            state.counters["perf_s"] = f;
            state.counters["perf_overhead_pct"] = (f / p - 1) * 100;
            const double ratio = (f - p) > 0 ? (o - p) / (f - p) : 0;
            state.counters["overhead_ratio_to_perf"] = ratio;
            std::printf(", perf record %.3f s (%+.2f%%), our overhead / perf's %.2f", f, (f / p - 1) * 100, ratio);
        }
        std::printf("\n");
    }
}
BENCHMARK(BM_JobOverhead)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
