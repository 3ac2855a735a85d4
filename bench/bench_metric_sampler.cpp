// Cost of the metric sampler's passes in CPU time: one pass of the 15 system,
// 6 disk and 4 network metrics, and one pass of the 8 process metrics over
// every process of the machine, each with 1 and with 10 idle threads in this
// process; beside them, in the same run, the task-clock of sysstat's data
// collector (two samples of everything) and of pidstat (two readings of
// every process) under perf stat. Also the heap that a full 60-slot window
// of process samples holds at 1,000 processes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "Commands.h"
#include "Linux/QLMetricSamplerLinux.h"
#include "ParkedThreads.h"
#include "QLCore/QLSystemId.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;

namespace {

class PassingSampler : public QLMetricSamplerLinux {
public:
    void pass() { _sample(); }
    size_t processesListed() const { return processIdsToSample_.size(); }
    // The next pass lists the processes through the registry, as every pass
    // did while any task created since the last one (a thread too) meant a
    // new listing.
    void forgetListing() { lastProcessCount_ = 0; }
};

QLMetricSamplerConfig::MetricIds IdsOf(const QLMetricSampler::MetricInfos& infos) {
    QLMetricSamplerConfig::MetricIds ids;
    for (const auto& entry : infos) ids.insert(entry.first);
    return ids;
}

// The task-clock in milliseconds of a command run under `perf stat`; a
// negative value when perf or the command is missing or failed.
double TaskClockMillis(const std::vector<std::string>& command) {
    if (qltest::findOnPath("perf").empty() || qltest::findOnPath(command[0]).empty()) return -1.0;
    std::vector<std::string> argv = {"perf", "stat", "-x", ",", "-e", "task-clock", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    const qltest::CommandResult result = qltest::runCommand(argv);
    if (result.status != 0) return -1.0;
    for (const std::string& line : qltest::lines(result.err)) {
        if (line.find("task-clock") == std::string::npos) continue;
        return std::stod(line.substr(0, line.find(',')));
    }
    return -1.0;
}

// CPU time of this process's threads for the benchmark's passes; the
// sampler works on the calling thread, so the thread's own clock is right.
void SystemDiskNetworkPass(benchmark::State& state) {
    qltest::ParkedThreads parked(static_cast<int>(state.range(0)) - 1);
    PassingSampler sampler;
    auto config = boost::make_shared<QLMetricSamplerConfig>(100.0, 200.0);
    config->setSystemMetricIds(IdsOf(sampler.systemMetricInfos()));
    config->setDiskMetricIds(IdsOf(sampler.diskMetricInfos()));
    config->setNetworkMetricIds(IdsOf(sampler.networkMetricInfos()));
    sampler.setConfig(config);
    sampler.start();
    for (auto _ : state) sampler.pass();
    sampler.stop();
}
BENCHMARK(SystemDiskNetworkPass)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// A pass with the process metrics, as the sampler's real-time timer thread
// runs it, while the machine goes on creating tasks: the mean, and the
// longest pass (`max_ms`, wall clock). With a second argument of 1 every
// pass lists the processes through the registry (the cost of a pass when a
// new process appeared since the last).
void ProcessPass(benchmark::State& state) {
    qltest::ParkedThreads parked(static_cast<int>(state.range(0)) - 1);
    const bool listing = state.range(1) != 0;
    PassingSampler sampler;
    auto config = boost::make_shared<QLMetricSamplerConfig>(100.0, 200.0);
    config->setProcessMetricIds(IdsOf(sampler.processMetricInfos()));
    sampler.setConfig(config);
    sampler.start();
    double longest = 0.0;
    for (auto _ : state) {
        if (listing) sampler.forgetListing();
        const auto start = std::chrono::steady_clock::now();
        sampler.pass();
        longest = std::max(longest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["processes"] = static_cast<double>(sampler.processesListed());
    state.counters["max_ms"] = longest;
    sampler.stop();
}
BENCHMARK(ProcessPass)->Args({1, 0})->Args({10, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// The peers, once each (every run takes a second of wall time): the
// task-clock of one sample, or of one pass over every process.
void PeerSadcSample(benchmark::State& state) {
    const qltest::TempDir dir;
    double sadc = -1.0;
    for (auto _ : state) sadc = TaskClockMillis({"/usr/lib/sysstat/sadc", "-S", "ALL", "1", "2", dir.file("sa")});
    if (sadc < 0) {
        state.SkipWithError("perf or sysstat's sadc is missing");
        return;
    }
    state.counters["task_clock_ms_per_sample"] = sadc / 2;
}
BENCHMARK(PeerSadcSample)->Iterations(1)->Unit(benchmark::kMillisecond);

void PeerPidstatPass(benchmark::State& state) {
    double pidstat = -1.0;
    for (auto _ : state) pidstat = TaskClockMillis({"pidstat", "-urw", "1", "1"});
    if (pidstat < 0) {
        state.SkipWithError("perf or sysstat's pidstat is missing");
        return;
    }
    state.counters["task_clock_ms_per_pass"] = pidstat / 2;
}
BENCHMARK(PeerPidstatPass)->Iterations(1)->Unit(benchmark::kMillisecond);

// 60 intervals of 1,000 process samples with the eight values in the forms
// the readers write: the heap they hold, in bytes.
void WindowHeapAtThousandProcesses(benchmark::State& state) {
    const QLSystemId& system = QLSystemId::currentSystemId();
    PassingSampler sampler;
    std::vector<std::string> ids;
    for (const auto& entry : sampler.processMetricInfos()) ids.push_back(entry.first);
    size_t held = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        {
            std::vector<boost::shared_ptr<QLMetricData>> window;
            for (int slot = 0; slot < 60; ++slot) {
                auto data = boost::make_shared<QLMetricData>(QLRange<unsigned long>(slot, 1));
                for (int pid = 1; pid <= 1000; ++pid) {
                    QLMetricSampleProcess& sample =
                        data->addProcessSample(QLProcessId(system, 100000 + pid, 1000000UL + pid));
                    for (const std::string& id : ids) {
                        if (id == "process.thread_count")
                            sample.values().setIntegerForKey(12, id);
                        else if (id.find(".time.") != std::string::npos)
                            sample.values().setFloatForKey(1234.56 + pid, id);
                        else
                            sample.values().setIntegerForKey(0x7f0000000UL + pid, id);
                    }
                }
                window.push_back(data);
            }
            held = mallinfo2().uordblks - before;
            benchmark::DoNotOptimize(window.size());
        }
    }
    state.counters["heap_bytes"] = static_cast<double>(held);
    state.counters["bytes_per_sample"] = static_cast<double>(held) / 60000.0;
}
BENCHMARK(WindowHeapAtThousandProcesses)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
