// Call trees from many samples: the top-down and the bottom-up tree by
// symbol over 1.5 million synthetic samples of about 20 frames (functions of
// this process's C library, so that every frame resolves to a real symbol),
// filed beforehand in the unique call-stack store, beside `perf report
// --no-children` and `--children` over a perf.data of as many samples that
// the benchmark records. Only the two tree builds are timed (wall clock);
// memory is the RSS growth while both trees are built, beside perf report's
// peak RSS (goals: perf_report_over_ours at least 2, less memory). The
// environment variable QL_BENCH_CALL_TREE_SAMPLES changes the sample count.
#include <benchmark/benchmark.h>

#include <link.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Files.h"
#include "QLCore/QLContext.h"
#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "TempDir.h"

using namespace Quellora;

namespace {

std::size_t SampleCount() {
    const char* text = std::getenv("QL_BENCH_CALL_TREE_SAMPLES");
    return text ? std::size_t(std::strtoull(text, nullptr, 10)) : 1500000;
}

long RssKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs a program, its output thrown away: wall seconds and peak RSS (KiB).
bool RunMeasured(const std::vector<std::string>& argv, double& seconds, long& maxRss) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return false;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    maxRss = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Addresses inside functions of the C library this process runs, from its
// dynamic symbol table (nm) and its load address.
std::vector<uint64_t> LibcFunctionAddresses() {
    struct Found {
        std::string path;
        uint64_t base = 0;
    } found;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/libc.so") == std::string::npos) return 0;
            static_cast<Found*>(data)->path = name;
            static_cast<Found*>(data)->base = info->dlpi_addr;
            return 1;
        },
        &found);
    const std::string& path = found.path;
    const uint64_t base = found.base;
    std::vector<uint64_t> addresses;
    if (path.empty()) return addresses;
    const qltest::CommandResult nm = qltest::runCommand({"nm", "-D", "-S", "--defined-only", path});
    std::istringstream lines(nm.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string value, size, type, name;
        if (!(words >> value >> size >> type >> name) || (type != "T" && type != "W")) continue;
        const uint64_t length = std::strtoull(size.c_str(), nullptr, 16);
        if (length < 32) continue;
        addresses.push_back(base + std::strtoull(value.c_str(), nullptr, 16) + length / 2);
    }
    return addresses;
}

// The samples: four threads of this process; 20,000 distinct call paths of
// 16 to 24 frames, each a walk down a call graph over the library's
// functions in which one of four callees is taken at each level (the first
// far more often), so that paths share their outer frames; samples pick
// paths with Zipf frequencies, as a real profile repeats a few hot stacks.
struct Input {
    std::string skip;
    boost::shared_ptr<QLProcess> process;
    QLUniqueCallStackTenureArchiver store;
};

Input& TheInput() {
    static Input* input = [] {
        Input* in = new Input;
        const std::vector<uint64_t> functions = LibcFunctionAddresses();
        if (functions.size() < 100) {
            in->skip = "the C library's functions cannot be listed (nm)";
            return in;
        }
        in->process = QLProcess::processWithNativeIdentifier(getpid(), true, true);
        if (!in->process) {
            in->skip = "this process cannot be registered";
            return in;
        }
        std::vector<const QLContext*> contexts;
        for (int t = 0; t < 4; ++t)
            contexts.push_back(&QLContext::uniqueContext(
                QLThreadId::uniqueThreadId(in->process->processId(), 3000000 + t, 1ul), 0, QLContext::USER));
        std::mt19937_64 random(7);
        std::geometric_distribution<int> branch(0.55);
        const std::size_t kPaths = 20000;
        std::vector<std::vector<uint64_t>> paths;
        for (std::size_t p = 0; p < kPaths; ++p) {
            const std::size_t depth = 16 + random() % 9;
            std::vector<uint64_t> frames(depth);
            uint64_t function = 1;
            for (std::size_t level = depth; level-- > 0;) {
                function = function * 31 + 7 + uint64_t(std::min(branch(random), 3));
                frames[level] = functions[function % functions.size()];
            }
            paths.push_back(frames);
        }
        std::vector<double> weights;
        for (std::size_t r = 1; r <= kPaths; ++r) weights.push_back(1.0 / double(r));
        std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
        const std::size_t count = SampleCount();
        for (std::size_t i = 0; i < count; ++i)
            in->store.archive(*contexts[random() % contexts.size()], i, i + 1, paths[pick(random)]);
        // The C library's symbols are read when a frame first asks: done
        // here, as a recording's modules are loaded before trees are built.
        QLCallTree warm(in->store.samples(), QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
        return in;
    }();
    return *input;
}

// A program with deep recursion on four threads, recorded until the
// perf.data holds at least as many samples as the trees are built from.
const char* const kDeepProgram = R"(#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
volatile uint64_t sink;
static long rounds;
__attribute__((noinline)) void work(int n) { for (int i = 0; i < n; i++) sink += i; }
__attribute__((noinline)) void descend(int depth, int n) { if (depth) descend(depth - 1, n + (depth & 1)); else work(n); sink++; }
static void* run(void* arg) { (void)arg; for (long k = 0; k < rounds; k++) descend(14 + (k & 7), 2000 + (k & 3)); return 0; }
int main(int argc, char** argv) { rounds = argc > 1 ? atol(argv[1]) : 40000; pthread_t t[3];
  for (int i = 0; i < 3; i++) pthread_create(&t[i], 0, run, 0); run(0); for (int i = 0; i < 3; i++) pthread_join(t[i], 0); return 0; }
)";

struct PerfReports {
    std::string skip;
    std::size_t samples = 0;
    double seconds = 0;  // both reports
    long maxRss = 0;     // KiB, the larger of the two
};

const PerfReports& ThePerfReports() {
    static const PerfReports reports = [] {
        PerfReports r;
        const std::string perf = qltest::findOnPath("perf"), gcc = qltest::findOnPath("gcc");
        if (perf.empty() || gcc.empty()) {
            r.skip = "perf or gcc is not installed";
            return r;
        }
        static qltest::TempDir dir;
        qltest::writeFile(dir.file("deep.c"), kDeepProgram);
        if (qltest::runCommand(
                {gcc, "-O1", "-fno-omit-frame-pointer", "-pthread", dir.file("deep.c"), "-o", dir.file("deep")})
                .status != 0) {
            r.skip = "gcc cannot build the recorded program";
            return r;
        }
        const std::size_t wanted = SampleCount();
        long rounds = 20000;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const qltest::CommandResult recorded =
                qltest::runCommand({"unshare", "-m", perf, "record", "-q", "-e", "cpu-clock", "-c", "10000", "-g", "-o",
                                    dir.file("perf.data"), dir.file("deep"), std::to_string(rounds)});
            if (recorded.status != 0) {
                r.skip = "perf cannot record here: " + recorded.err;
                return r;
            }
            const qltest::CommandResult script =
                qltest::runCommand({perf, "script", "-i", dir.file("perf.data"), "-F", "tid", "-G"});
            r.samples = std::size_t(std::count(script.out.begin(), script.out.end(), '\n'));
            if (r.samples >= wanted || r.samples == 0) break;
            rounds = long(double(rounds) * 1.15 * double(wanted) / double(r.samples)) + 1;
        }
        for (const char* mode : {"--no-children", "--children"}) {
            double seconds = 0;
            long rss = 0;
            if (!RunMeasured({perf, "report", "-i", dir.file("perf.data"), "--stdio", mode, "--sort", "sym"}, seconds,
                             rss)) {
                r.skip = "perf report fails";
                return r;
            }
            r.seconds += seconds;
            r.maxRss = std::max(r.maxRss, rss);
        }
        return r;
    }();
    return reports;
}

void BM_CallTreesBySymbol(benchmark::State& state) {
    Input& input = TheInput();
    if (!input.skip.empty()) {
        state.SkipWithError(input.skip.c_str());
        return;
    }
    const PerfReports& perf = ThePerfReports();
    double seconds = 0;
    long growth = 0;
    for (auto _ : state) {
        const long before = RssKilobytes();
        const auto start = std::chrono::steady_clock::now();
        QLCallTree down(input.store.samples(), QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
        QLCallTree up(input.store.samples(), QLCallTree::TopologyLeaf, QLCallTree::GranularitySymbol);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        growth = RssKilobytes() - before;
        benchmark::DoNotOptimize(down.rootNode()->totalWeight() + up.rootNode()->totalWeight());
        state.SetIterationTime(seconds);
    }
    state.counters["samples"] = double(input.store.size());
    state.counters["ours_s"] = seconds;
    state.counters["ours_rss_growth_MiB"] = double(growth) / 1024.0;
    if (perf.skip.empty()) {
        state.counters["perf_samples"] = double(perf.samples);
        state.counters["perf_report_s"] = perf.seconds;
        state.counters["perf_report_peak_rss_MiB"] = double(perf.maxRss) / 1024.0;
        state.counters["perf_report_over_ours"] = perf.seconds / seconds;
    } else {
        state.SetLabel("no peer: " + perf.skip);
    }
}
BENCHMARK(BM_CallTreesBySymbol)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
