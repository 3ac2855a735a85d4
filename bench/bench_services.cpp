// Costs on the hot paths of the service classes: a stopwatch measurement, a
// notification of a few observers, and a timer's expiry-to-observer latency.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>

#include "QLCore/QLDelegate.h"
#include "QLCore/QLStopwatch.h"
#include "QLCore/QLTimer.h"

using namespace Quellora;

static void BM_StopwatchStartStopElapsed(benchmark::State& state) {
    QLStopwatch watch;
    for (auto _ : state) {
        watch.start();
        watch.stop();
        benchmark::DoNotOptimize(watch.elapsed());
    }
}
BENCHMARK(BM_StopwatchStartStopElapsed);

static void BM_DelegateNotifyFourObservers(benchmark::State& state) {
    QLDelegate2<int, int> delegate;
    long sum = 0;
    for (int i = 0; i < 4; ++i) delegate.addObserver([&sum](int a, int b) { sum += a + b; });
    for (auto _ : state) delegate.notifyObservers(1, 2);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_DelegateNotifyFourObservers);

// Lateness of a 1 ms repeating timer's expiries against its schedule, in
// microseconds (reported as a counter).
static void BM_TimerExpiryLateness(benchmark::State& state) {
    struct Probe {
        std::atomic<long> count{0};
        std::atomic<double> first{0}, last{0};
    } probe;
    auto now = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec + t.tv_nsec * 1e-9;
    };
    const double interval = 0.001;
    for (auto _ : state) {
        probe.count = 0;
        QLTimer timer(interval, true);
        timer.delegate().addObserver([&](QLTimer&) {
            const double t = now();
            if (probe.count++ == 0) probe.first = t;
            probe.last = t;
        });
        timer.start();
        while (probe.count < 200) {
            timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
        timer.cancel();
    }
    const double expected = (probe.count - 1) * interval;
    state.counters["drift_us_per_200"] = (probe.last - probe.first - expected) * 1e6;
}
BENCHMARK(BM_TimerExpiryLateness)->Iterations(3)->Unit(benchmark::kMillisecond);
