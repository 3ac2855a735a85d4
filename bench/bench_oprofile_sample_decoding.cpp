// Decoding oprofile's window files: 10 million samples (one window of a
// million samples decoded ten times; 4 tasks nobody registered, 8
// processors) whose cookies name 50 real shared libraries of this machine,
// every sample a switch to its library's cookie and a file offset inside it,
// into the unique call-stack store; beside `perf script -F tid,ip` reading a
// perf.data of about 1.5 million call-stack samples that the benchmark
// records first. The main prints our samples per second over perf script's
// (goal: at least 5) and how often a library file was opened during one
// decode under `strace -f -e trace=openat` (goal: once).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/time_parsers.hpp>

#include "Commands.h"
#include "Files.h"
#include "OprofileSampleDecoder.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/Elf/QLElfHeader.h"
#include "RatioReporter.h"
#include "TempDir.h"

using namespace Quellora;

namespace {

// The most libraries chosen, and also the number BM_DecodeWindowFiles insists on.
const int kLibraries = 50;
const int kTasks = 4;
const int kProcessors = 8;
const uint64_t kSamplesPerFile = 1000000;
const int kFiles = 10;
// A word with all bits set. In the generated window each record starts with it, and the next word
// is the record's code.
const uint64_t kEscape = ~uint64_t(0);
const char* const kDecodeOnce = "--decode-once";
// The path need not exist: a failed openat shows in the trace as well, and only its position there
// matters.
const char* const kDecodeMark = "/nonexistent/decoding-starts";

// These three carry results from the benchmarks to main. Their starting values mean that the
// benchmark did not run or stopped early, and main then leaves out the line that needs them.
uint64_t gOurSamples = 0;
uint64_t gPerfSamples = 0;
int gMostOpens = -1;

// The first kLibraries regular ELF shared libraries of the machine's
// library directory, by name, at least 64 KiB each.
std::vector<std::string> Libraries() {
    // A machine without this directory yields an empty list, which BM_DecodeWindowFiles reports as
    // too few libraries.
    const std::string directory = "/usr/lib/x86_64-linux-gnu";
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strstr(entry->d_name, ".so")) names.push_back(entry->d_name);
        ::closedir(dir);
    }
    // readdir gives names in no fixed order. Sorting makes the traced child, which chooses its
    // libraries on its own, pick the same ones that BM_OpensPerLibrary looks for in the trace.
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link such as libx.so to libx.so.1 is dropped and the
        // same file is not taken twice under two names.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 65536) continue;
        // A name with ".so" in it can also be a text file, such as a linker script.
        if (!QLElfHeader::isElf(path, 0)) continue;
        out.push_back(path);
        if (out.size() == kLibraries) break;
    }
    return out;
}

// One generated window file and what is needed to decode it. words counts the 8-byte words of that
// one file, while files lists it kFiles times.
struct Windows {
    qltest::TempDir dir;
    std::string path;
    uint64_t words = 0;
    std::vector<std::string> libraries;
    std::map<uint64_t, std::string> cookies;
    std::deque<QLFileBufferId> files;
};

// Built on the first call and kept until the process ends, so references to it stay valid. The
// benchmarks share it; the traced child is another process and builds its own.
const Windows& TheWindows() {
    static Windows* const windows = [] {
        Windows* w = new Windows;
        w->libraries = Libraries();
        // Cookies are consecutive numbers from 0x1000, so the library at index 19 has cookie
        // 0x1013. The window words below rely on the same rule.
        for (size_t i = 0; i < w->libraries.size(); ++i) w->cookies[0x1000 + i] = w->libraries[i];
        w->path = w->dir.file("window");
        std::vector<uint64_t> words;
        // A sample takes 5 words and each thousand samples 10 more, 5,010,000 in all, so the
        // 6,000,000 reserved are enough and the vector does not grow while it is filled.
        words.reserve(kSamplesPerFile * 6);
        // With no library found, the modulo below would divide by zero.
        const size_t libraries = std::max<size_t>(w->libraries.size(), 1);
        for (uint64_t i = 0; i < kSamplesPerFile; ++i) {
            // Every thousand samples the stream changes processor and task. Sample 5000 starts
            // processor 5 with task 1; as 4 divides 8, a processor gets the same task each time it
            // comes round.
            if (i % 1000 == 0) {
                const uint64_t task = (i / 1000) % kTasks;
                words.insert(words.end(), {kEscape, 2, (i / 1000) % kProcessors, kEscape, 1, 4100000 + task,
                                           0x1000 + task, kEscape, 7, 4100000 + task});
            }
            // With 50 libraries the index moves on by 19 each time, as 7919 % 50 is 19, so
            // neighbouring samples name different libraries and all 50 take turns. Sample 1 gets
            // cookie 0x1013 and offset 0x1000 + 39193, which is 0xa919.
            const uint64_t library = (i * 7919) % libraries;
            words.insert(words.end(), {kEscape, 3, 0x1000 + library, 0x1000 + (i * 104729) % 0x10000, 0});
        }
        w->words = words.size();
        // The words are written as they lie in memory, 8 bytes each in the machine's byte order.
        qltest::writeFile(w->path, std::string(reinterpret_cast<const char*>(words.data()), words.size() * 8));
        // Every entry names the same path, so ten windows are decoded from about 40 MB on disk.
        for (int f = 0; f < kFiles; ++f) {
            QLFileBufferId file;
            file.path = w->path;
            file.recordCount = w->words;
            file.sampleCount = kSamplesPerFile;
            w->files.push_back(file);
        }
        return w;
    }();
    return *windows;
}

// One decode of all the files; the number of samples stored.
uint64_t DecodeOnce(standin::OprofileSampleDecoder& decoder) {
    const Windows& windows = TheWindows();
    // The decoder gets a copy, so the shared list is whole for the next decode whatever happens to
    // this one.
    std::deque<QLFileBufferId> files = windows.files;
    decoder._processSamples(files);
    // This is the size of the whole store, so a caller that decodes repeatedly must reset the
    // store in between to get the count of one decode.
    return decoder.store().size();
}

boost::shared_ptr<QLSessionConfig> Config() {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    config->adaptiveEnable = false;
    return config;
}

void BM_DecodeWindowFiles(benchmark::State& state) {
    const Windows& windows = TheWindows();
    // With fewer libraries the work would be a different one and its rate not comparable.
    if (windows.libraries.size() < kLibraries) {
        state.SkipWithError("fewer than 50 shared libraries here");
        return;
    }
    standin::OprofileSampleDecoder decoder(Config());
    decoder.setGatherKernelSymbols(false);
    // The cookies in the window are made-up numbers, so the decoder is handed the map from them to
    // the library paths.
    decoder.answerCookies(windows.cookies);
    decoder.setTicks(0, 1000000000);
    decoder.setTimes(boost::posix_time::time_from_string("2026-12-15 10:00:00"),
                     boost::posix_time::time_from_string("2026-12-15 10:00:01"));
    uint64_t stored = 0;
    for (auto _ : state) {
        // Each iteration starts with an empty store and no known cookies, and neither step is
        // timed. Without the reset the second iteration would end at 20 million samples and fail
        // the check after the loop.
        state.PauseTiming();
        decoder.resetStore();
        decoder.forgetCookies();
        state.ResumeTiming();
        stored = DecodeOnce(decoder);
    }
    if (stored != kSamplesPerFile * kFiles) state.SkipWithError("samples were lost");
    // The samples of one iteration, not of all three, since main divides them by the time of one
    // iteration.
    gOurSamples = kSamplesPerFile * kFiles;
    state.SetItemsProcessed(int64_t(state.iterations() * kSamplesPerFile * kFiles));
    state.SetBytesProcessed(int64_t(state.iterations() * windows.words * 8 * kFiles));
}
// The fixed iteration count and real time become part of the reported name,
// "BM_DecodeWindowFiles/iterations:3/real_time". main looks up that exact text, so the two must
// change together.
BENCHMARK(BM_DecodeWindowFiles)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// This program decoding once under strace: the opens of each library.
void BM_OpensPerLibrary(benchmark::State& state) {
    const std::string strace = qltest::findOnPath("strace");
    if (strace.empty()) {
        state.SkipWithError("strace is not installed");
        return;
    }
    const Windows& windows = TheWindows();
    static qltest::TempDir dir;
    const std::string log = dir.file("opens");
    for (auto _ : state) {
        char self[4096] = {0};
        // readlink adds no terminating zero; the zeroed buffer and the byte held back provide it.
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
            state.SkipWithError("no /proc/self/exe");
            return;
        }
        // The child is this same program with the argument that sends main into its decode-once
        // branch. -f makes strace follow threads too.
        const qltest::CommandResult traced =
            qltest::runCommand({strace, "-f", "-e", "trace=openat", "-o", log, self, kDecodeOnce});
        // strace passes on the exit status of the program it ran, so this also catches a child
        // that stored the wrong number of samples.
        if (traced.status != 0) {
            state.SkipWithError(("strace failed: " + traced.err).c_str());
            return;
        }
    }
    const std::string whole = qltest::readFile(log);
    const size_t mark = whole.find(kDecodeMark);
    if (mark == std::string::npos) {
        state.SkipWithError("the decode did not start");
        return;
    }
    // Everything before the mark is dropped, including the opens made by the loader and while the
    // libraries were chosen.
    const std::string text = whole.substr(mark);
    int most = 0, least = 1 << 30;
    for (const std::string& library : windows.libraries) {
        int opens = 0;
        // strace prints paths in quotes. Searching with both quotes keeps libx.so from also
        // matching libx.so.1.
        for (size_t at = text.find("\"" + library + "\""); at != std::string::npos;
             at = text.find("\"" + library + "\"", at + 1))
            ++opens;
        most = std::max(most, opens);
        // least starts far above a real count, so the first library replaces it.
        least = std::min(least, opens);
    }
    state.counters["most_opens"] = most;
    state.counters["least_opens"] = least;
    gMostOpens = most;
}
BENCHMARK(BM_OpensPerLibrary)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// perf script printing thread ids and call chains of its own recording of
// the tests' four-thread workload (in a private mount namespace, as every
// perf run here), timed by the wall clock.
void BM_PerfScriptTidIp(benchmark::State& state) {
    const std::string perf = qltest::findOnPath("perf"), gcc = qltest::findOnPath("gcc");
    if (perf.empty() || gcc.empty()) {
        state.SkipWithError("perf or gcc is not installed");
        return;
    }
    static qltest::TempDir dir;
    const std::string program = dir.file("workload"), data = dir.file("perf.data");
    // The recording is static, as is its directory, so a repeated call of this function reuses it.
    static uint64_t samples = 0;
    if (samples == 0) {
        // perf record -g walks frame pointers by default, so the workload must keep them, and
        // without inlining each call stays a frame of its own.
        if (qltest::runCommand({gcc, "-O1", "-fno-omit-frame-pointer", "-fno-inline", "-pthread", "-o", program,
                                QL_WORKLOAD_TARGET_SOURCE})
                .status != 0) {
            state.SkipWithError("gcc cannot build the workload");
            return;
        }
        // Longer recordings until about 1.5 million samples are held: the
        // rate the kernel grants is not known beforehand.
        int seconds = 20;
        // At most four recordings are made, each overwriting the last. If the fourth is still
        // short, its samples are used as they are, since only the rate matters.
        for (int attempt = 0; attempt < 4 && samples < 1500000; ++attempt) {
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
            // The file is checked, not the exit status, because timeout returns non-zero when it
            // ends the workload, which is the expected course here.
            if (!qltest::readFile(data).size()) {
                state.SkipWithError(("perf cannot record here: " + recorded.err).c_str());
                return;
            }
            const qltest::CommandResult counted = qltest::runShellPipeline(
                "unshare -m --propagation private " + perf + " script -i " + data + " -F tid 2>/dev/null | wc -l");
            // The leading zero turns empty output into 0 where stoull would throw; "01500000"
            // still reads as 1500000.
            samples = std::stoull("0" + counted.out);
            if (samples == 0) break;
            // Scales the time by the shortfall with a fifth to spare: 20 seconds that gave
            // 1,000,000 samples lead to 20 * 1.2 * 1.5 + 1, or 37 seconds. The zero check above
            // keeps this from dividing by zero.
            seconds = static_cast<int>(seconds * 1.2 * 1500000.0 / double(samples)) + 1;
        }
    }
    for (auto _ : state) {
        const qltest::CommandResult printed = qltest::runShellPipeline(
            "unshare -m --propagation private " + perf + " script -i " + data + " -F tid,ip > /dev/null 2>&1");
        if (printed.status != 0) state.SkipWithError("perf script failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * samples));
    state.counters["samples"] = double(samples);
    gPerfSamples = samples;
}
BENCHMARK(BM_PerfScriptTidIp)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    _QLPrintWarning = _QLLogWarning = false;
    // The branch for the child started by BM_OpensPerLibrary. It runs no benchmark and answers
    // through its exit status.
    if (argc == 2 && std::strcmp(argv[1], kDecodeOnce) == 0) {
        const Windows& windows = TheWindows();
        standin::OprofileSampleDecoder decoder(Config());
        decoder.setGatherKernelSymbols(false);
        decoder.answerCookies(windows.cookies);
        decoder.setTimes(boost::posix_time::time_from_string("2026-12-15 10:00:00"),
                         boost::posix_time::time_from_string("2026-12-15 10:00:01"));
        // A mark in the trace: choosing the libraries opened each of them
        // once already, only the opens after it are the decoder's.
        ::openat(AT_FDCWD, kDecodeMark, O_RDONLY);
        // The status is 0 only if all 10,000,000 samples were stored.
        return DecodeOnce(decoder) == kSamplesPerFile * kFiles ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match those the benchmark library builds from the registrations. If a filter
    // leaves one out, the lookup misses and no ratio is printed.
    const auto ours = reporter.times.find("BM_DecodeWindowFiles/iterations:3/real_time");
    const auto perf = reporter.times.find("BM_PerfScriptTidIp/iterations:1/real_time");
    if (ours != reporter.times.end() && perf != reporter.times.end() && ours->second > 0 && gPerfSamples > 0)
        std::printf("oprofile decoder samples/s over perf script's: %.2f (goal: at least 5)\n",
                    (double(gOurSamples) / ours->second) / (double(gPerfSamples) / perf->second));
    if (gMostOpens >= 0) std::printf("most opens of one library in a decode: %d (goal: 1)\n", gMostOpens);
    benchmark::Shutdown();
    return 0;
}
