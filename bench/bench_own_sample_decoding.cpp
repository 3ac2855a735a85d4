// Decoding the own sampling driver's window files: 1 GiB of generated words
// (8-byte words; 4 threads on 8 processors, each sample an 8-frame trace with
// its time stamps) into the unique call-stack store, beside a plain scan of
// the same words (the memory-bound limit) and beside `perf script -F tid,ip`
// reading a perf.data of about 1.5 million call-stack samples that the
// benchmark records first. The main prints our samples per second over
// perf script's (goal: at least 5).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "Commands.h"
#include "Files.h"
#include "OwnSampleDecoder.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLThread.h"
#include "RatioReporter.h"
#include "TempDir.h"

using namespace Quellora;

namespace {

const int kThreads = 4;
const int kProcessors = 8;
const int kDepth = 8;
const int kStacks = 64;  // distinct stacks of each thread
// 64 MiB, or 8,388,608 words of 8 bytes.
const uint64_t kFileBytes = 64ull << 20;
const int kFiles = 16;  // the one file decoded 16 times: 1 GiB
const uint64_t kEscape = ~uint64_t(0);

// Samples one iteration of each side handles, for the ratio in main.
uint64_t gOurSamples = 0;
// Stays 0 if the perf benchmark stops early, and main then prints no ratio.
uint64_t gPerfSamples = 0;

// words and samples are counts for the one file; totals over a decode are these times kFiles.
struct Windows {
    qltest::TempDir dir;
    std::string path;
    uint64_t words = 0;
    uint64_t samples = 0;  // in one file
    std::deque<QLFileBufferId> files;
};

// Generates the file and registers its process and threads once, on the first call. A decode needs
// both, so the benchmarks get at the file only through here.
const Windows& TheWindows() {
    static Windows* const windows = [] {
        Windows* w = new Windows;
        w->path = w->dir.file("window");
        std::vector<uint64_t> words;
        words.reserve(kFileBytes / 8);
        uint64_t stamp = 1000;
        // A sample takes 7 + 8 + 16 + 2 = 33 words, so the 40 words of room keep the file within
        // its size. The loop ends at 254,200 samples and 8,388,600 words. The room is enough for
        // traces of up to 11 frames; a larger kDepth needs more.
        for (uint64_t i = 0; (words.size() + 40) * 8 <= kFileBytes; ++i) {
            // The thread changes after each round of the 8 processors: samples 0 to 7 belong to
            // thread 0, and sample 9 is processor 1 with thread 1.
            const uint64_t thread = (i / kProcessors) % kThreads;
            const uint64_t stack = (i * 7919) % kStacks;
            words.insert(words.end(), {kEscape, 2, i % kProcessors, kEscape, 1, 301 + thread, 300});
            // The second stamp lies 50 after the first and the next sample starts 100 later, so
            // stamps rise through the whole file. The record with code 8 opens the trace, and the
            // one with code 9 below closes it.
            words.insert(words.end(), {kEscape, 102, stamp, kEscape, 103, stamp + 50, kEscape, 8});
            stamp += 100;
            for (int k = 0; k < kDepth; ++k) {
                // Each part has its own range, so different threads, stacks and frames cannot
                // share an address: i % 16 is below 0x40, the frames stay below 0x1000 and the
                // stacks below 0x100000. Sample 9 has thread 1 and stack 39, so its first frame is
                // 0x527009 and its second 0x527040.
                words.push_back(0x400000 + thread * 0x100000 + stack * 0x1000 + uint64_t(k) * 0x40 +
                                (k == 0 ? i % 16 : 0));
                words.push_back(0);
            }
            words.insert(words.end(), {kEscape, 9});
            ++w->samples;
        }
        w->words = words.size();
        qltest::writeFile(w->path, std::string(reinterpret_cast<const char*>(words.data()), words.size() * 8));
        // Sixteen entries name the same file, so 1 GiB is decoded while only 64 MiB is written and
        // held in the page cache.
        for (int f = 0; f < kFiles; ++f) {
            QLFileBufferId file;
            file.path = w->path;
            file.recordCount = w->words;
            file.sampleCount = w->samples;
            w->files.push_back(file);
        }
        // Process 300 and threads 301 to 304 are the ids written into the words above. They are
        // registered before a decode can run, and a change to the ids has to be made in both
        // places.
        const QLProcessId& process = QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), 300, 5000);
        QLProcess::registerProcess(boost::shared_ptr<QLProcess>(new QLProcess(process, "bench", "/usr/bin/bench")));
        for (int t = 0; t < kThreads; ++t)
            QLThread::registerThread(
                boost::shared_ptr<QLThread>(new QLThread(QLThreadId::uniqueThreadId(process, 301 + t, 5000))));
        return w;
    }();
    return *windows;
}

void BM_DecodeWindowFiles(benchmark::State& state) {
    const Windows& windows = TheWindows();
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    // The same setting as in the other sample decoding benchmark, so that the two measure alike.
    config->adaptiveEnable = false;
    standin::OwnSampleDecoder decoder(config);
    decoder.setGatherKernelSymbols(false);
    for (auto _ : state) {
        // Emptying the store and copying the file list are kept out of the time. The copy leaves
        // the shared list whole for the next iteration.
        state.PauseTiming();
        decoder.resetStore();
        std::deque<QLFileBufferId> files = windows.files;
        state.ResumeTiming();
        decoder._processSamples(files);
    }
    // The store is emptied before each iteration, so this checks the last one alone, which must
    // hold 254,200 * 16 = 4,067,200 samples.
    if (decoder.store().size() != windows.samples * kFiles) state.SkipWithError("samples were lost");
    gOurSamples = windows.samples * kFiles;
    state.SetItemsProcessed(int64_t(state.iterations() * windows.samples * kFiles));
    state.SetBytesProcessed(int64_t(state.iterations() * windows.words * 8 * kFiles));
}
// main finds this result by its full name, in which the iteration count and real_time appear, so a
// change here needs one there.
BENCHMARK(BM_DecodeWindowFiles)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Every word of the same files read once from their mappings.
void BM_ScanWindowWords(benchmark::State& state) {
    const Windows& windows = TheWindows();
    const int fd = ::open(windows.path.c_str(), O_RDONLY | O_CLOEXEC);
    // The mapping stays valid after the descriptor is closed. If the open failed, mmap gets -1 and
    // fails too, so the one check below covers both.
    void* map = ::mmap(nullptr, windows.words * 8, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        return;
    }
    const uint64_t* words = static_cast<const uint64_t*>(map);
    for (auto _ : state) {
        // The comparison makes the loop look at each word, and DoNotOptimize keeps the sum,
        // without which the compiler could drop the scan.
        uint64_t escapes = 0;
        for (int f = 0; f < kFiles; ++f)
            for (uint64_t i = 0; i < windows.words; ++i) escapes += words[i] == kEscape;
        benchmark::DoNotOptimize(escapes);
    }
    ::munmap(map, windows.words * 8);
    // Counted in samples as well as bytes, so the rate can be set beside the decoder's.
    state.SetItemsProcessed(int64_t(state.iterations() * windows.samples * kFiles));
    state.SetBytesProcessed(int64_t(state.iterations() * windows.words * 8 * kFiles));
}
BENCHMARK(BM_ScanWindowWords)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// perf script printing thread ids and call chains of its own recording of
// the tests' four-thread workload (in a private mount namespace, as every
// perf run here), timed by the wall clock; samples per second as a counter.
void BM_PerfScriptTidIp(benchmark::State& state) {
    const std::string perf = qltest::findOnPath("perf"), gcc = qltest::findOnPath("gcc");
    if (perf.empty() || gcc.empty()) {
        state.SkipWithError("perf or gcc is not installed");
        return;
    }
    static qltest::TempDir dir;
    const std::string program = dir.file("workload"), data = dir.file("perf.data");
    // Static together with the directory, so that a further call finds the recording already made
    // and skips the minutes it takes.
    static uint64_t samples = 0;
    if (samples == 0) {
        // Frame pointers are kept for the call chains that perf record -g collects, and inlining
        // is off so that the workload's calls show as frames.
        if (qltest::runCommand({gcc, "-O1", "-fno-omit-frame-pointer", "-fno-inline", "-pthread", "-o", program,
                                QL_WORKLOAD_TARGET_SOURCE})
                .status != 0) {
            state.SkipWithError("gcc cannot build the workload");
            return;
        }
        // Longer recordings until about 1.5 million samples are held: the
        // rate the kernel grants is not known beforehand.
        int seconds = 20;
        for (int attempt = 0; attempt < 4 && samples < 1500000; ++attempt) {
            // cpu-clock is a software event, so the recording needs no hardware counters. timeout
            // ends the workload after the chosen seconds.
            const qltest::CommandResult recorded = qltest::runCommand({"unshare",
                                                                       "-m",
                                                                       "--propagation",
                                                                       "private",
                                                                       perf,
                                                                       "record",
                                                                       "-q",
                                                                       "-g",
                                                                       "-e",
                                                                       "cpu-clock",
                                                                       "-F",
                                                                       "20000",
                                                                       "-o",
                                                                       data,
                                                                       "--",
                                                                       "timeout",
                                                                       std::to_string(seconds),
                                                                       program,
                                                                       dir.file("report"),
                                                                       "4"});
            // An empty or absent data file means failure. The exit status would not tell, since
            // timeout gives a non-zero one when the time is up.
            if (!qltest::readFile(data).size()) {
                state.SkipWithError(("perf cannot record here: " + recorded.err).c_str());
                return;
            }
            // With only the thread id printed, each sample is one line, so the line count is the
            // sample count.
            const qltest::CommandResult counted = qltest::runShellPipeline(
                "unshare -m --propagation private " + perf + " script -i " + data + " -F tid 2>/dev/null | wc -l");
            // If nothing was printed, "0" alone is parsed and the loop ends, where an empty string
            // would make stoull throw.
            samples = std::stoull("0" + counted.out);
            if (samples == 0) break;
            // 600,000 samples in 20 seconds lead to 20 * 1.2 * 2.5 + 1, or 61 seconds. The factor
            // 1.2 allows for a lower rate next time.
            seconds = static_cast<int>(seconds * 1.2 * 1500000.0 / double(samples)) + 1;
        }
    }
    // Only this printing is timed; building and recording are done by now. The output is
    // discarded, so no disk writes are measured.
    for (auto _ : state) {
        const qltest::CommandResult printed = qltest::runShellPipeline(
            "unshare -m --propagation private " + perf + " script -i " + data + " -F tid,ip > /dev/null 2>&1");
        if (printed.status != 0) state.SkipWithError("perf script failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * samples));
    state.counters["samples"] = double(samples);
    // The count of one iteration, to go with the time of one iteration in main.
    gPerfSamples = samples;
}
BENCHMARK(BM_PerfScriptTidIp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    _QLPrintWarning = _QLLogWarning = false;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both names carry the suffixes of their registrations. A benchmark that was filtered out is
    // not found, and the ratio is left out.
    const auto ours = reporter.times.find("BM_DecodeWindowFiles/iterations:3/real_time");
    const auto perf = reporter.times.find("BM_PerfScriptTidIp/iterations:1/real_time");
    // Both times are in the same unit, which cancels in the ratio. For example, 4,000,000 samples
    // in 500 ms against 1,500,000 in 1500 ms is 8000 over 1000, printed as 8.00.
    if (ours != reporter.times.end() && perf != reporter.times.end() && ours->second > 0 && gPerfSamples > 0)
        std::printf("own decoder samples/s over perf script's: %.2f (goal: at least 5)\n",
                    (double(gOurSamples) / ours->second) / (double(gPerfSamples) / perf->second));
    benchmark::Shutdown();
    return 0;
}
