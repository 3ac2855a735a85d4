// The perf recorder's collect decoding perf.data files into its stores,
// beside `perf report --stdio --no-children` and `perf script -F
// tid,time,ip` reading the same files in the same run: a machine-wide
// call-stack recording of about 1.5 million samples of about 20 frames (a
// deep recursion on every processor, the sample child's own command line)
// and a system-call trace of about 150 MB (the system-call child's command
// line over dd copying byte by byte), both recorded first by the benchmark.
// Each side runs as a fresh process, timed by the wall clock, its peak RSS
// taken from the kernel; ours is the recorder's collect alone (the child
// reports it), theirs the whole program. Rounds alternate the three; main
// prints the medians, the ratios and the peak RSS beside the file size.
// Goals: the call-stack file at least as fast as perf report and twice as
// fast as perf script; the system-call file within 1.5x perf report; RSS
// below twice the file size.
// Needs root and a perf that can record the machine. The program runs in a
// private mount namespace of its own, so the debugfs and tracefs mounts that
// the perf driver and perf make stay there and the machine is left as it was.
// QL_BENCH_PERF_DATA_ROUNDS sets the number of rounds (default 3).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Files.h"
#include "Linux/QLPerfTraceEventFormat.h"
#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "Median.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLSystemCallTenureArchiver.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "TempDir.h"
#include "WholeProcessPair.h"

using namespace Quellora;

namespace {

const char* const Perf = "/usr/bin/perf";
const uint64_t WantedSamples = 1500000;
const uint64_t WantedTraceBytes = 150ull << 20;

// Every thread descends 17 to 20 calls deep before it works, so a sample's
// user part holds about 20 frames.
const char* const DeepProgram = R"(#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
volatile uint64_t sink;
__attribute__((noinline)) void work(int n) { for (int i = 0; i < n; i++) sink += i; }
__attribute__((noinline)) void descend(int depth, int n) { if (depth) descend(depth - 1, n + (depth & 1)); else work(n); sink++; }
static void* run(void* arg) { (void)arg; for (long k = 0;; k++) descend(17 + (k & 3), 2000 + (k & 3)); return 0; }
int main(int argc, char** argv) { int n = argc > 1 ? atoi(argv[1]) : 4; pthread_t t;
  for (int i = 1; i < n; i++) pthread_create(&t, 0, run, 0); run(0); return 0; }
)";

// The decoding child: the recorder's collect of one file, kept by a hard
// link that collect removes. Prints "decoded SAMPLES SECONDS".
class Decoder : public QLPerfTraceRecorderLinux {
public:
    using QLPerfTraceRecorderLinux::QLPerfTraceRecorderLinux;

    int decode(const std::string& kind, const std::string& path) {
        const std::string link = path + ".decoding";
        ::unlink(link.c_str());
        if (::link(path.c_str(), link.c_str()) != 0) return 1;
        (kind == "sample" ? sampleDataPath : syscallTraceDataPath) = link;
        profile_.reset(new QLSessionProfile(config_, startTime_, endTime_, false, true));
        const auto start = std::chrono::steady_clock::now();
        const bool ok = _collect();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const size_t samples = kind == "sample"
                                   ? (store_ ? store_->samples().size() : 0)
                                   : (systemCallTenureArchiver ? systemCallTenureArchiver->samples().size() : 0);
        std::printf("decoded %zu %.6f\n", samples, seconds);
        return ok ? 0 : 1;
    }
};

int decodeChild(const std::string& kind, const std::string& path) {
    _QLLogWarning = _QLPrintWarning = _QLLogError = _QLPrintError = false;
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    config->syscallTraceConfig->setEnabled(true);
    Decoder decoder(config);
    return decoder.decode(kind, path);
}

struct Run {
    bool ok = false;
    double seconds = 0;  // wall clock
    long maxRssKb = 0;
    std::string out;
};

// Runs a program with its standard error thrown away and its standard
// output kept or thrown away.
Run runMeasured(const std::vector<std::string>& argv, bool keepOutput) {
    Run run;
    int pipeFds[2] = {-1, -1};
    if (keepOutput && ::pipe(pipeFds) != 0) return run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0), ::dup2(null, 2);
        ::dup2(keepOutput ? pipeFds[1] : null, 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (keepOutput) {
        ::close(pipeFds[1]);
        char buffer[4096];
        ssize_t n;
        while (pid > 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, size_t(n));
        ::close(pipeFds[0]);
    }
    int status = 0;
    struct rusage usage = {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

uint64_t fileSize(const std::string& path) {
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The sample records of a file as perf counts them.
uint64_t perfSampleCount(const std::string& path) {
    const Run stats = runMeasured({Perf, "report", "--stats", "-i", path}, true);
    std::istringstream in(stats.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("SAMPLE events:");
        if (at != std::string::npos && line.find("LOST") == std::string::npos)
            return std::strtoull(line.c_str() + at + 14, nullptr, 10);
    }
    return 0;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct Inputs {
    std::string skip;
    qltest::TempDir dir;
    std::string samples, trace;
    uint64_t sampleCount = 0, traceRecords = 0;
};

// Records both files, each again until it holds about what the goals name:
// the rates the kernel grants and the machine's other system calls are not
// known beforehand. perf keeps no ".old" copy of a file that is not there.
bool record(Inputs& in) {
    const std::string gcc = qltest::findOnPath("gcc");
    if (gcc.empty()) {
        in.skip = "gcc is not installed";
        return false;
    }
    const std::string deep = in.dir.file("deep");
    qltest::writeFile(deep + ".c", DeepProgram);
    if (!runMeasured({gcc, "-O1", "-fno-omit-frame-pointer", "-pthread", deep + ".c", "-o", deep}, false).ok) {
        in.skip = "gcc cannot build the recorded program";
        return false;
    }
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    in.samples = in.dir.file("samples.data");
    double seconds = 1.5e6 / (processors * 10000.0) * 1.3;
    for (int attempt = 0; attempt < 4 && in.sampleCount < WantedSamples; ++attempt) {
        std::vector<std::string> argv = {Perf};
        for (const std::string& a : QLPerfTraceRecorderLinux::_sampleArguments(false)) argv.push_back(a);
        for (const std::string& a :
             {std::string("-e"), std::string("cpu-clock"), std::string("-c"), std::string("100000"), std::string("-q"),
              std::string("-o"), in.samples, std::string("--"), std::string("timeout"), std::to_string(seconds), deep,
              std::to_string(processors)})
            argv.push_back(a);
        ::unlink(in.samples.c_str());
        runMeasured(argv, false);
        in.sampleCount = perfSampleCount(in.samples);
        if (in.sampleCount == 0) {
            in.skip = "perf cannot record call stacks here";
            return false;
        }
        seconds *= 1.15 * double(WantedSamples) / double(in.sampleCount);
    }
    // The system-call child's arguments, its filter naming perf itself
    // through the shell it replaces.
    in.trace = in.dir.file("syscalls.data");
    uint64_t bytes = 200000;
    const auto near = [&] {
        const double ratio = double(fileSize(in.trace)) / double(WantedTraceBytes);
        return ratio > 0.85 && ratio < 1.25;
    };
    for (int attempt = 0; attempt < 4 && !near(); ++attempt) {
        ::unlink(in.trace.c_str());
        std::string script = "exec " + std::string(Perf);
        for (std::string a : QLPerfTraceRecorderLinux::_syscallTraceArguments(false, true, ::getpid())) {
            const size_t placeholder = a.find("%PID%");
            if (placeholder != std::string::npos)
                script += " \"" + a.replace(placeholder, 5, "$$") + "\"";
            else
                script += " " + shellQuoted(a);
        }
        script +=
            " -q -o " + shellQuoted(in.trace) + " -- dd if=/dev/zero of=/dev/null bs=1 count=" + std::to_string(bytes);
        runMeasured({"/bin/sh", "-c", script}, false);
        const uint64_t size = fileSize(in.trace);
        if (size == 0) {
            in.skip = "perf cannot trace system calls here";
            return false;
        }
        bytes = uint64_t(double(bytes) * double(WantedTraceBytes) / double(size)) + 1;
    }
    in.traceRecords = perfSampleCount(in.trace);
    return true;
}

// Made once; the directory goes when the program ends.
const Inputs& TheInputs() {
    static Inputs inputs;
    static const bool recorded = record(inputs);
    (void)recorded;
    return inputs;
}

struct Side {
    std::vector<double> seconds;
    long maxRssKb = 0;
};

struct Comparison {
    Side ours, report, script;
    uint64_t decoded = 0;
};

Comparison callStackRounds, traceRounds;

// One round: our collect, perf report, perf script on the same file.
void roundOn(benchmark::State& state, const std::string& kind, const std::string& path, Comparison& c) {
    for (auto _ : state) {
        const Run ours = runMeasured({"/proc/self/exe", "--decode", kind, path}, true);
        unsigned long long decoded = 0;
        double seconds = 0;
        if (!ours.ok || std::sscanf(ours.out.c_str(), "decoded %llu %lf", &decoded, &seconds) != 2) {
            state.SkipWithError("the decoding child failed");
            return;
        }
        const Run report = runMeasured({Perf, "report", "--stdio", "--no-children", "-i", path}, false);
        const Run script = runMeasured({Perf, "script", "-F", "tid,time,ip", "-i", path}, false);
        if (!report.ok || !script.ok) {
            state.SkipWithError("perf report or perf script failed");
            return;
        }
        state.SetIterationTime(seconds);
        c.decoded = decoded;
        c.ours.seconds.push_back(seconds);
        c.report.seconds.push_back(report.seconds);
        c.script.seconds.push_back(script.seconds);
        c.ours.maxRssKb = std::max(c.ours.maxRssKb, ours.maxRssKb);
        c.report.maxRssKb = std::max(c.report.maxRssKb, report.maxRssKb);
        c.script.maxRssKb = std::max(c.script.maxRssKb, script.maxRssKb);
        state.counters["perf_report_over_ours"] = report.seconds / seconds;
        state.counters["perf_script_over_ours"] = script.seconds / seconds;
    }
    state.counters["stored"] = double(c.decoded);
}

void BM_CallStackFile(benchmark::State& state) {
    const Inputs& in = TheInputs();
    if (!in.skip.empty()) {
        state.SkipWithError(in.skip.c_str());
        return;
    }
    roundOn(state, "sample", in.samples, callStackRounds);
    state.counters["perf_samples"] = double(in.sampleCount);
}

void BM_SystemCallFile(benchmark::State& state) {
    const Inputs& in = TheInputs();
    if (!in.skip.empty()) {
        state.SkipWithError(in.skip.c_str());
        return;
    }
    roundOn(state, "syscall", in.trace, traceRounds);
    state.counters["perf_records"] = double(in.traceRecords);
}

// A call-stack recording of one program as the recorder makes it (perf
// record with the sampling child's arguments, machine-wide at 4 kHz a
// processor, about 114,000 samples, most of them the program's four
// threads), read
// by ql_perf_tree, a program of its own that decodes the file, names every
// frame and prints the top-down call tree by symbol, beside perf report
// printing its caller tree of the same file: each a whole process. The two
// rows above are in-process figures: our collect alone, timed by the child.
const Inputs& ProgramRecording() {
    static Inputs in;
    static const bool recorded = [] {
        const std::string gcc = qltest::findOnPath("gcc");
        if (gcc.empty()) return in.skip = "gcc is not installed", false;
        const std::string deep = in.dir.file("deep");
        qltest::writeFile(deep + ".c", DeepProgram);
        if (!runMeasured({gcc, "-O1", "-fno-omit-frame-pointer", "-pthread", deep + ".c", "-o", deep}, false).ok)
            return in.skip = "gcc cannot build the recorded program", false;
        in.samples = in.dir.file("program.data");
        // The sampling child's own arguments, as the recorder gives them.
        std::vector<std::string> argv = {Perf};
        for (const std::string& a : QLPerfTraceRecorderLinux::_sampleArguments(false)) argv.push_back(a);
        for (const char* a : {"-e", "cpu-clock", "-c", "250000", "-q", "-o"}) argv.push_back(a);
        // Machine-wide at 4 kHz a processor: about 114,000 samples.
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        const std::string seconds = std::to_string(114000.0 / (4000.0 * processors));
        for (const std::string& a :
             {in.samples, std::string("--"), std::string("timeout"), seconds, deep, std::string("4")})
            argv.push_back(a);
        runMeasured(argv, false);
        in.sampleCount = perfSampleCount(in.samples);
        if (in.sampleCount == 0) return in.skip = "perf cannot record call stacks here", false;
        return true;
    }();
    (void)recorded;
    return in;
}

void BM_WholeProcessTreeBesidePerfReport(benchmark::State& state) {
    const Inputs& in = ProgramRecording();
    if (!in.skip.empty()) return state.SkipWithError(in.skip.c_str());
    RunWholeProcessPair(state,
                        "perf.data of one program to a top-down tree (" + std::to_string(in.sampleCount) + " samples)",
                        {{QL_PERF_TREE_PATH, in.samples}}, "perf_report",
                        {{Perf, "report", "--stdio", "--no-children", "-g", "caller", "-i", in.samples}});
    state.counters["perf_samples"] = double(in.sampleCount);
}

int rounds() {
    const char* text = std::getenv("QL_BENCH_PERF_DATA_ROUNDS");
    return text && std::atoi(text) > 0 ? std::atoi(text) : 3;
}

void summary(const char* what, const Comparison& c, const std::string& path, double reportGoal, double scriptGoal) {
    if (c.ours.seconds.empty()) return;
    const double ours = median(c.ours.seconds), report = median(c.report.seconds), script = median(c.script.seconds);
    const double mib = 1024.0;
    std::printf(
        "%s (%.1f MiB, %llu stored): ours %.2f s, perf report %.2f s (%.2fx ours, goal at least %.1f), "
        "perf script %.2f s (%.2fx ours",
        what, double(fileSize(path)) / (1 << 20), static_cast<unsigned long long>(c.decoded), ours, report,
        report / ours, reportGoal, script, script / ours);
    if (scriptGoal > 0) std::printf(", goal at least %.1f", scriptGoal);
    std::printf(")\n  peak RSS: ours %.1f MiB (goal below %.1f MiB), perf report %.1f MiB, perf script %.1f MiB\n",
                double(c.ours.maxRssKb) / mib, 2.0 * double(fileSize(path)) / (1 << 20),
                double(c.report.maxRssKb) / mib, double(c.script.maxRssKb) / mib);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--decode") return decodeChild(argv[2], argv[3]);
    if (::geteuid() != 0) {
        std::cerr << "bench_perf_data: needs root (perf records the whole machine)" << std::endl;
        return 1;
    }
    if (::access(Perf, X_OK) != 0) {
        std::cerr << "bench_perf_data: " << Perf << " is missing" << std::endl;
        return 1;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("bench_perf_data: private mount namespace");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_WholeProcessTreeBesidePerfReport", BM_WholeProcessTreeBesidePerfReport)
        ->UseManualTime()
        ->Iterations(rounds())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CallStackFile", BM_CallStackFile)
        ->UseManualTime()
        ->Iterations(rounds())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SystemCallFile", BM_SystemCallFile)
        ->UseManualTime()
        ->Iterations(rounds())
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const Inputs& in = TheInputs();
    std::printf("medians of %d rounds, wall clock; ours is the collect alone\n", rounds());
    summary("call-stack file", callStackRounds, in.samples, 1.0, 2.0);
    // Within 1.5x of perf report: perf report's time over ours at least 1/1.5.
    summary("system-call file", traceRounds, in.trace, 1.0 / 1.5, 0);
    benchmark::Shutdown();
    return 0;
}
