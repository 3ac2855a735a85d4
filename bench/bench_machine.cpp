// Cost of the samplers' tick source and of the per-process cached machine
// answers after their first call.
#include <benchmark/benchmark.h>

#include "QLCore/QLNetworkUtils.h"
#include "QLCore/QLPlatform.h"

static void BM_TimeNanos(benchmark::State& state) {
    Quellora::TimeNanos();
    for (auto _ : state) benchmark::DoNotOptimize(Quellora::TimeNanos());
}
BENCHMARK(BM_TimeNanos)->ThreadRange(1, 4);

static void BM_CachedMachineAnswers(benchmark::State& state) {
    Quellora::LocalMachineIsVM();
    Quellora::LocalMachineArchitecture();
    Quellora::LocalMachineUniqueIdentifier();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Quellora::LocalMachineIsVM());
        benchmark::DoNotOptimize(Quellora::LocalMachineArchitecture());
        benchmark::DoNotOptimize(Quellora::LocalMachineUniqueIdentifier().size());
    }
}
BENCHMARK(BM_CachedMachineAnswers);
