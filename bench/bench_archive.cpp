// Throughput and peak memory of the keyed XML archive on a document of
// small elements, beside xmllint's streaming reader on the same file. Memory
// is measured in a child process per run (its peak resident set), so the
// figures are those of one document alone; equal figures for documents of
// different sizes show that memory does not grow with the document.
// BM_ReadBesideXmllint reads a 134 MB document and runs xmllint --stream
// --noout on it in the same iteration, and prints xmllint's wall time over
// ours (above 1: we are faster; the goal is at least 1), and beside it the
// same ratio of processor time (user and system) of the two children, which
// a machine shared with other work disturbs less.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "Commands.h"
#include "PinnedToCurrentProcessor.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

extern char** environ;

namespace {

using Quellora::QLArchiver;
using Quellora::QLUnarchiver;

std::string DocumentPath(int64_t elements) {
    return "/tmp/ql_bench_archive_" + std::to_string(getpid()) + "_" + std::to_string(elements) + ".xml";
}

// A Root of records with four scalars each: elements small elements in all.
void WriteDocument(const std::string& path, int64_t elements) {
    std::ofstream out(path, std::ios::binary);
    auto archiver = QLArchiver::createArchiver(out);
    archiver->beginElementWithName("Root");
    for (int64_t i = 0; i < elements / 4; ++i) {
        archiver->beginElementWithName("Record");
        archiver->encodeIntegerForKey(i, "Index");
        archiver->encodeIntegerForKey(static_cast<uint64_t>(i) * 4096, "Address");
        archiver->encodeStringForKey("symbol_name", "Name");
        archiver->encodeBooleanForKey((i & 1) != 0, "Flag");
        archiver->endElementWithName("Record");
    }
    archiver->endElementWithName("Root");
    archiver->finishEncoding();
}

int64_t ReadDocument(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    auto unarchiver = QLUnarchiver::createUnarchiver(in);
    unarchiver->enterElementWithName("Root");
    int64_t sum = 0, index = 0;
    uint64_t address = 0;
    bool flag = false;
    std::string name;
    while (unarchiver->hasValueForKey("Record")) {
        unarchiver->enterElementWithName("Record");
        unarchiver->decodeIntegerForKey("Index", index);
        unarchiver->decodeIntegerForKey("Address", address);
        unarchiver->decodeStringForKey("Name", name);
        unarchiver->decodeBooleanForKey("Flag", flag);
        unarchiver->exitElementWithName("Record");
        sum += index + static_cast<int64_t>(address & 1) + flag;
    }
    unarchiver->exitElementWithName("Root");
    unarchiver->finishDecoding();
    return sum;
}

int64_t FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<int64_t>(in.tellg());
}

// A child's wall time and processor time in seconds and peak RSS in KiB.
struct ChildRun {
    double seconds;
    double cpu;
    long peak;
};

// Runs body in a child.
template <class Body>
ChildRun InChild(Body body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, qltest::cpuSeconds(usage), usage.ru_maxrss};
}

ChildRun RunXmllint(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    char* argv[] = {const_cast<char*>("xmllint"), const_cast<char*>("--stream"), const_cast<char*>("--noout"),
                    const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv, environ) != 0) return {-1, -1, -1};
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1, -1};
    return {seconds, qltest::cpuSeconds(usage), usage.ru_maxrss};
}

void BM_ArchiveWrite(benchmark::State& state) {
    const std::string path = DocumentPath(state.range(0));
    long peak = 0;
    for (auto _ : state) {
        const auto run = InChild([&] { WriteDocument(path, state.range(0)); });
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak);
    }
    const int64_t bytes = FileSize(path);
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["document_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["peak_RSS_MiB"] = static_cast<double>(peak) / 1024;
    std::remove(path.c_str());
}

void BM_ArchiveRead(benchmark::State& state) {
    const std::string path = DocumentPath(state.range(0));
    WriteDocument(path, state.range(0));
    long peak = 0;
    for (auto _ : state) {
        const auto run = InChild([&] {
            if (ReadDocument(path) < 0) _exit(1);
        });
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak);
    }
    state.SetBytesProcessed(FileSize(path) * state.iterations());
    state.counters["peak_RSS_MiB"] = static_cast<double>(peak) / 1024;
    std::remove(path.c_str());
}

void BM_XmllintStreamRead(benchmark::State& state) {
    const std::string path = DocumentPath(state.range(0));
    WriteDocument(path, state.range(0));
    long peak = 0;
    for (auto _ : state) {
        const auto run = RunXmllint(path);
        if (run.seconds < 0) {
            state.SkipWithError("xmllint --stream is not available or failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak);
    }
    state.SetBytesProcessed(FileSize(path) * state.iterations());
    state.counters["peak_RSS_MiB"] = static_cast<double>(peak) / 1024;
    std::remove(path.c_str());
}

void BM_ReadBesideXmllint(benchmark::State& state) {
    const std::string path = DocumentPath(state.range(0));
    WriteDocument(path, state.range(0));
    double ours = 0, peer = 0, ourCpu = 0, peerCpu = 0;
    long ourPeak = 0, peerPeak = 0;
    for (auto _ : state) {
        const qltest::PinnedToCurrentProcessor pinned;
        const auto read = InChild([&] {
            if (ReadDocument(path) < 0) _exit(1);
        });
        const auto lint = RunXmllint(path);
        if (lint.seconds < 0) {
            state.SkipWithError("xmllint --stream is not available or failed");
            break;
        }
        state.SetIterationTime(read.seconds);
        ours += read.seconds;
        peer += lint.seconds;
        ourCpu += read.cpu;
        peerCpu += lint.cpu;
        ourPeak = std::max(ourPeak, read.peak);
        peerPeak = std::max(peerPeak, lint.peak);
    }
    const int64_t bytes = FileSize(path);
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["document_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["peak_RSS_MiB"] = static_cast<double>(ourPeak) / 1024;
    state.counters["xmllint_peak_RSS_MiB"] = static_cast<double>(peerPeak) / 1024;
    if (ours > 0) {
        state.counters["ours_ms"] = 1000 * ours / state.iterations();
        state.counters["xmllint_ms"] = 1000 * peer / state.iterations();
        state.counters["xmllint_over_ours"] = peer / ours;
    }
    if (ourCpu > 0) {
        state.counters["ours_cpu_ms"] = 1000 * ourCpu / state.iterations();
        state.counters["xmllint_cpu_ms"] = 1000 * peerCpu / state.iterations();
        state.counters["xmllint_over_ours_cpu"] = peerCpu / ourCpu;
    }
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_ArchiveWrite)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArchiveRead)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XmllintStreamRead)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// About 134 MB.
BENCHMARK(BM_ReadBesideXmllint)->Arg(4000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
