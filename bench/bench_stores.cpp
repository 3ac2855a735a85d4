// The recorders' hottest write path: call stacks filed in the unique
// call-stack store. A stream of one million samples of 20-frame stacks with
// realistic repetition (eight threads, a call tree whose branches are taken
// with skewed frequencies, leaf addresses that vary inside their function)
// gives samples per second and the bytes each sample and each unique frame
// cost; the same unique stacks at other depths show that memory follows
// unique frames, not depth. Where perf can record, the samples of a real
// `perf record -g` are stored and timed against `perf report` reading them.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Files.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "TempDir.h"

using namespace Quellora;

namespace {

const std::size_t kSamples = 1000000;
const int kThreads = 8;

struct Sample {
    const QLContext* context;
    std::vector<uint64_t> frames;
};

// Threads of a machine that is not this one: no kernel process is looked
// for, so the figures are the store's own. Made once, as a recorder keeps
// its interned contexts.
const QLContext& ContextOf(int thread) {
    static const std::vector<const QLContext*> contexts = [] {
        const QLSystemId& system = QLSystemId::uniqueSystemId("bench-machine", 1000ul);
        const QLProcessId& process = QLProcessId::uniqueProcessId(system, 4000, 1ul);
        std::vector<const QLContext*> made;
        for (int t = 0; t < kThreads; ++t)
            made.push_back(&QLContext::uniqueContext(QLThreadId::uniqueThreadId(process, 4000 + t, 1ul),
                                                     static_cast<unsigned>(t % 4), QLContext::USER));
        return made;
    }();
    return *contexts[static_cast<std::size_t>(thread % kThreads)];
}

// The stream: a pool of 1,000 distinct call paths per thread parity, each a
// walk `depth` levels down a call tree from main in which one of four callees
// is taken at each level, the first ones far more often (geometric), so that
// paths share their outer frames; samples pick paths with Zipf frequencies
// (the path of rank r weighs 1/r) and a leaf address among 16 points inside
// the leaf function, as the samples of a real program repeat a few hot
// stacks. The paths are fixed whatever the number of samples.
std::vector<Sample> MakeStream(int depth, std::size_t count, uint64_t seed = 11) {
    std::mt19937_64 random(seed);
    std::geometric_distribution<int> branch(0.55);
    const std::size_t kPaths = 1000;
    std::vector<std::vector<uint64_t>> paths[2];
    for (int parity = 0; parity < 2; ++parity) {
        for (std::size_t p = 0; p < kPaths; ++p) {
            std::vector<uint64_t> frames(static_cast<std::size_t>(depth));
            uint64_t function = 0x400000 + uint64_t(parity) * 0x100000;
            for (int level = depth - 1; level >= 0; --level) {
                const int taken = std::min(branch(random), 3);
                function = function * 31 + 0x1000 + uint64_t(taken) * 0x40;
                frames[std::size_t(level)] = 0x400000 + (function % 0x200000) * 0x10 + 0x18;
            }
            paths[parity].push_back(frames);
        }
    }
    std::vector<double> weights;
    for (std::size_t r = 1; r <= kPaths; ++r) weights.push_back(1.0 / double(r));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    std::vector<Sample> stream(count);
    for (std::size_t i = 0; i < count; ++i) {
        Sample& s = stream[i];
        const int thread = static_cast<int>(random() % kThreads);
        s.context = &ContextOf(thread);
        s.frames = paths[thread % 2][pick(random)];
        if (!s.frames.empty()) s.frames[0] += (random() % 16) * 4 - 0x18;
    }
    return stream;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

void Store(QLUniqueCallStackTenureArchiver& store, const std::vector<Sample>& stream) {
    uint64_t tick = 0;
    for (const Sample& s : stream) {
        store.archive(*s.context, tick, tick + 1, s.frames);
        ++tick;
    }
}

std::size_t UniqueFrames(const QLUniqueCallStackTenureArchiver& store) {
    std::size_t frames = 0;
    for (int t = 0; t < kThreads; ++t) {
        const auto& trie = store.getFrameArchiver(ContextOf(t));
        if (trie) frames += trie->frameCount();
    }
    return frames;
}

void BM_UniqueStoreArchive(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const std::vector<Sample> stream = MakeStream(depth, kSamples);
    std::size_t heap = 0, frames = 0;
    for (auto _ : state) {
        const std::size_t before = HeapInUse();
        std::unique_ptr<QLUniqueCallStackTenureArchiver> store(new QLUniqueCallStackTenureArchiver());
        Store(*store, stream);
        heap = HeapInUse() - before;
        frames = UniqueFrames(*store);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    // The same samples with empty stacks: what is left is the tries.
    std::size_t samplesOnly = 0;
    {
        const std::size_t before = HeapInUse();
        QLUniqueCallStackTenureArchiver bare;
        const std::vector<uint64_t> empty;
        uint64_t tick = 0;
        for (const Sample& s : stream) bare.archive(*s.context, tick, tick + 1, empty), ++tick;
        samplesOnly = HeapInUse() - before;
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kSamples));
    state.counters["unique_frames"] = double(frames);
    state.counters["trie_bytes_per_unique_frame"] = double(heap - samplesOnly) / double(frames);
    state.counters["heap_bytes_per_sample"] = double(heap) / double(kSamples);
    state.counters["frames_stored"] = double(kSamples) * depth;
}
BENCHMARK(BM_UniqueStoreArchive)->Arg(20)->Arg(5)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(3);

// The fixed cost of a sample: one tenure with its reference count in one
// allocation, and its slot in the sample vector. Stacks are empty, so the
// tries hold nothing.
void BM_BytesPerSample(benchmark::State& state) {
    std::size_t heap = 0;
    for (auto _ : state) {
        const std::size_t before = HeapInUse();
        QLUniqueCallStackTenureArchiver store;
        const std::vector<uint64_t> empty;
        for (std::size_t i = 0; i < kSamples; ++i) store.archive(ContextOf(int(i % kThreads)), i, i + 1, empty);
        heap = HeapInUse() - before;
        state.PauseTiming();
        store.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kSamples));
    state.counters["heap_bytes_per_sample"] = double(heap) / double(kSamples);
}
BENCHMARK(BM_BytesPerSample)->Unit(benchmark::kMillisecond)->Iterations(3);

// The bytes of one unique frame: the heap that a store of many distinct
// stacks (every frame new) takes beyond its samples' own cost, per frame.
void BM_BytesPerUniqueFrame(benchmark::State& state) {
    const std::size_t count = 100000;
    std::vector<Sample> stream(count);
    for (std::size_t i = 0; i < count; ++i) {
        stream[i].context = &ContextOf(0);
        stream[i].frames = {0x10000000 + i * 16, 0x20000000 + i * 16};  // two new frames per sample
    }
    std::size_t withFrames = 0, withoutFrames = 0;
    for (auto _ : state) {
        std::size_t before = HeapInUse();
        {
            QLUniqueCallStackTenureArchiver store;
            Store(store, stream);
            withFrames = HeapInUse() - before;
        }
        before = HeapInUse();
        {
            QLUniqueCallStackTenureArchiver store;
            const std::vector<uint64_t> empty;
            for (std::size_t i = 0; i < count; ++i) store.archive(ContextOf(0), i, i + 1, empty);
            withoutFrames = HeapInUse() - before;
        }
    }
    state.counters["heap_bytes_per_unique_frame"] = double(withFrames - withoutFrames) / double(2 * count);
}
BENCHMARK(BM_BytesPerUniqueFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

// A real recording: the call chains of `perf record -g` of a program with
// deep recursion, as `perf script` prints them, stored as a recorder would;
// `perf report` reading the same perf.data is timed once for comparison
// (perf_report_ns_per_sample next to the store's time per sample, and their
// ratio). The program runs long enough for at least kRecordedSamples samples,
// so that perf's start-up is not what is measured.
const char* const kDeepProgram = R"(#include <stdint.h>
#include <stdlib.h>
volatile uint64_t sink;
__attribute__((noinline)) void work(int n) { for (int i = 0; i < n; i++) sink += i; }
__attribute__((noinline)) void descend(int depth, int n) { if (depth) descend(depth - 1, n + (depth & 1)); else work(n); sink++; }
int main(int argc, char** argv) { long rounds = argc > 1 ? atol(argv[1]) : 40000; for (long k = 0; k < rounds; k++) descend(14 + (k & 7), 2000 + (k & 3)); return 0; }
)";

const std::size_t kRecordedSamples = 100000;

struct PerfRecording {
    std::string skip;
    std::vector<Sample> samples;
    double reportSeconds = 0;
};

const PerfRecording& Recording() {
    static const PerfRecording recording = [] {
        PerfRecording r;
        const std::string perf = qltest::findOnPath("perf"), gcc = qltest::findOnPath("gcc");
        if (perf.empty() || gcc.empty()) {
            r.skip = "perf or gcc is not installed";
            return r;
        }
        static qltest::TempDir dir;
        qltest::writeFile(dir.file("deep.c"), kDeepProgram);
        if (qltest::runCommand({gcc, "-O1", "-fno-omit-frame-pointer", dir.file("deep.c"), "-o", dir.file("deep")})
                .status != 0) {
            r.skip = "gcc cannot build the recorded program";
            return r;
        }
        // The sampling rate the kernel grants is not known beforehand: the
        // program runs longer until the recording holds enough samples.
        long rounds = 40000;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const qltest::CommandResult recorded =
                qltest::runCommand({perf, "record", "-q", "-e", "cpu-clock", "-F", "20000", "-g", "-o",
                                    dir.file("perf.data"), dir.file("deep"), std::to_string(rounds)});
            if (recorded.status != 0) {
                r.skip = "perf cannot record here: " + recorded.err;
                return r;
            }
            const qltest::CommandResult script =
                qltest::runCommand({perf, "script", "-i", dir.file("perf.data"), "-F", "tid,ip"});
            r.samples.clear();
            std::istringstream in(script.out);
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty()) continue;
                if (line[0] == '\t') {
                    if (!r.samples.empty()) r.samples.back().frames.push_back(std::stoull(line.substr(1), nullptr, 16));
                } else {
                    r.samples.push_back(Sample{&ContextOf(std::stoi(line)), {}});
                }
            }
            if (r.samples.size() >= kRecordedSamples || r.samples.empty()) break;
            rounds = static_cast<long>(static_cast<double>(rounds) * 1.3 * double(kRecordedSamples) /
                                       double(r.samples.size())) +
                     1;
        }
        // The best of three runs of perf's own reader over the same file.
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            qltest::runCommand(
                {perf, "report", "-i", dir.file("perf.data"), "--stdio", "-g", "caller", "--sort", "sym"});
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        r.reportSeconds = best;
        return r;
    }();
    return recording;
}

void BM_PerfRecordingStored(benchmark::State& state) {
    const PerfRecording& recording = Recording();
    if (!recording.skip.empty() || recording.samples.empty()) {
        state.SkipWithError(recording.skip.empty() ? "perf recorded no samples" : recording.skip.c_str());
        return;
    }
    double ours = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QLUniqueCallStackTenureArchiver store;
        Store(store, recording.samples);
        benchmark::DoNotOptimize(store.size());
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::size_t frames = 0;
    for (const Sample& s : recording.samples) frames += s.frames.size();
    state.SetItemsProcessed(int64_t(state.iterations() * recording.samples.size()));
    state.counters["samples"] = double(recording.samples.size());
    state.counters["mean_depth"] = double(frames) / double(recording.samples.size());
    state.counters["perf_report_ns_per_sample"] = recording.reportSeconds * 1e9 / double(recording.samples.size());
    state.counters["perf_report_over_ours"] = recording.reportSeconds / (ours / double(state.iterations()));
}
BENCHMARK(BM_PerfRecordingStored)->UseRealTime()->Unit(benchmark::kMillisecond);

// A session profile of the million samples written to a file, then read back
// by a fresh process (ql_session_read), each timed by the wall clock per
// sample beside perf report's time per sample on its own recording.
void BM_SessionProfileWriteRead(benchmark::State& state) {
    const PerfRecording& recording = Recording();
    const std::vector<Sample> stream = MakeStream(20, kSamples);
    boost::shared_ptr<QLUniqueCallStackTenureArchiver> store(new QLUniqueCallStackTenureArchiver());
    Store(*store, stream);
    const boost::posix_time::ptime begin = boost::posix_time::microsec_clock::universal_time();
    // The bench machine's threads are not registered: their lookups fail
    // with an ERROR each, which is not what is measured.
    const bool printError = _QLPrintError;
    _QLPrintError = false;
    qltest::TempDir dir;
    const std::string file = dir.file("session.xml");
    double writeSeconds = 0, readSeconds = 0;
    std::string readOut;
    for (auto _ : state) {
        boost::shared_ptr<QLSessionProfile> profile(new QLSessionProfile(
            boost::shared_ptr<QLSessionConfig>(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER)), begin,
            begin + boost::posix_time::seconds(10), false, true));
        profile->setCallStackData(boost::shared_ptr<QLSessionDataCallStackTenures>(
            new QLSessionDataCallStackTenures(begin, begin + boost::posix_time::seconds(10), 0, kSamples, store)));
        auto start = std::chrono::steady_clock::now();
        {
            std::ofstream out(file);
            boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
            archiver->setObjectUniquingEnabled(true);
            archiver->encodeObjectForKey(profile.get(), "Session");
            archiver->finishEncoding();
        }
        writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        const qltest::CommandResult read = qltest::runCommand({QL_SESSION_READ_PATH, file});
        readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        readOut = read.out;
        if (read.status != 0) {
            state.SkipWithError(("reading failed: " + read.err).c_str());
            break;
        }
    }
    _QLPrintError = printError;
    std::smatch m;
    if (!std::regex_search(readOut, m, std::regex("samples=([0-9]+)")) || std::stoull(m[1]) != kSamples) {
        state.SkipWithError("the document did not read back whole");
        return;
    }
    std::regex_search(readOut, m, std::regex("maxrss_kb=([0-9]+)"));
    state.counters["document_bytes"] = double(qltest::readFile(file).size());
    state.counters["reader_peak_rss_bytes"] = m.empty() ? 0.0 : std::stod(m[1]) * 1024.0;
    state.counters["write_ns_per_sample"] = writeSeconds * 1e9 / double(kSamples);
    state.counters["read_ns_per_sample"] = readSeconds * 1e9 / double(kSamples);
    if (recording.skip.empty() && !recording.samples.empty()) {
        const double perfNs = recording.reportSeconds * 1e9 / double(recording.samples.size());
        state.counters["perf_report_ns_per_sample"] = perfNs;
        state.counters["write_to_perf_report"] = writeSeconds * 1e9 / double(kSamples) / perfNs;
        state.counters["read_to_perf_report"] = readSeconds * 1e9 / double(kSamples) / perfNs;
    }
}
BENCHMARK(BM_SessionProfileWriteRead)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
