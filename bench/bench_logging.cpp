// Cost of log sites: a disabled level must cost a two-byte test, an enabled
// capture-only entry one formatted text.
#include <benchmark/benchmark.h>

#include "QLCore/QLLogging.h"

static void BM_DisabledDebugSite(benchmark::State& state) {
    _QLLogDebug = false;
    _QLPrintDebug = false;
    int i = 0;
    for (auto _ : state) {
        QL_LOG_DEBUG("value " << ++i);
        benchmark::DoNotOptimize(i);
    }
}
BENCHMARK(BM_DisabledDebugSite);

static void BM_CapturedWarning(benchmark::State& state) {
    const bool print = _QLPrintWarning;
    _QLPrintWarning = false;
    Quellora::StartCaptureLog();
    int i = 0;
    for (auto _ : state) {
        QL_LOG_WARNING("value " << ++i);
        if ((i & 1023) == 0) {
            std::string text;
            Quellora::StopCaptureLog(text);
            Quellora::StartCaptureLog();
        }
    }
    std::string text;
    Quellora::StopCaptureLog(text);
    _QLPrintWarning = print;
}
BENCHMARK(BM_CapturedWarning);
