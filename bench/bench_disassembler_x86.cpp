// x86 decoding throughput over the .text of the C library this program runs
// with: instructions per second decoded into the front end's records by the
// whole-buffer decoder, beside objdump -d on the same bytes, and the
// one-instruction decoder with its cost figures at every instruction start.
// The Beside benchmarks run objdump and ZydisDisasm as children on the .text
// of libc and of libLLVM-14, time every decoder by the wall clock in the same
// iteration and print each peer's time over ours (above 1: we are faster).
// The goal is at least twice objdump's speed for both of our decoders; all
// rates are per second of elapsed time.
#include <benchmark/benchmark.h>

#include "QLDisassemblerX86/QLDisassemblerLibX86.h"
#include "QLDisassemblerX86/QLDisassemblerX86.h"

#include "PinnedToCurrentProcessor.h"
#include "WholeProcessPair.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace QLDisassemblerLibX86;

namespace {

std::string LoadedLibc() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find("/libc.so.6", slash) != std::string::npos)
            return line.substr(slash);
    }
    return "";
}

// The raw bytes of the library's .text, taken out with objcopy into a file
// that objdump reads too.
struct Text {
    std::string path;
    std::string bytes;
    size_t objdumpInstructions = 0;

    ~Text() {
        if (!path.empty()) unlink(path.c_str());
    }
};

Text ExtractText(const std::string& library) {
    Text result;
    char path[] = "/tmp/ql_x86_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (library.empty() || fd < 0) return result;
    close(fd);
    result.path = path;
    const std::string command =
        "objcopy -O binary --only-section=.text '" + library + "' " + result.path + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return result;
    std::ifstream in(result.path, std::ios::binary);
    result.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // objdump's own instruction count, for its rate.
    FILE* pipe = popen(("objdump -D -b binary -m i386:x86-64 -M intel " + result.path + " 2>/dev/null").c_str(), "r");
    if (pipe) {
        char line[4096];
        while (fgets(line, sizeof(line), pipe))
            if (line[0] == ' ' && std::strstr(line, ":\t")) ++result.objdumpInstructions;
        pclose(pipe);
    }
    return result;
}

const Text& LibcText() {
    static const Text text = ExtractText(LoadedLibc());
    return text;
}

const Text& LlvmText() {
    static const Text text = ExtractText(access("/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1", R_OK) == 0
                                             ? "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1"
                                             : "");
    return text;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of a peer command line, or a negative time when it fails.
double RunPeer(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
    return SecondsSince(start);
}

void BM_DisassembleLibcText(benchmark::State& state) {
    const Text& text = LibcText();
    if (text.bytes.empty()) {
        state.SkipWithError("the C library's .text could not be read (objcopy)");
        return;
    }
    const auto* code = reinterpret_cast<const unsigned char*>(text.bytes.data());
    QLDisassemblyX86JNISharedPtrVector records;
    size_t instructions = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(disassemble(0x26000, code, text.bytes.size(), true, records));
        instructions += records.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
}
BENCHMARK(BM_DisassembleLibcText)->MinWarmUpTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ObjdumpLibcText(benchmark::State& state) {
    const Text& text = LibcText();
    if (text.bytes.empty() || text.objdumpInstructions == 0) {
        state.SkipWithError("the C library's .text could not be read or objdump failed");
        return;
    }
    const std::string command = "objdump -D -b binary -m i386:x86-64 -M intel " + text.path + " >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const auto end = std::chrono::steady_clock::now();
        if (status != 0) {
            state.SkipWithError("objdump failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.objdumpInstructions));
}
BENCHMARK(BM_ObjdumpLibcText)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The one-instruction decoder at every instruction start, with the figures of
// one processor type.
void BM_OneInstructionLibcText(benchmark::State& state) {
    const Text& text = LibcText();
    if (text.bytes.empty()) {
        state.SkipWithError("the C library's .text could not be read (objcopy)");
        return;
    }
    const auto* code = reinterpret_cast<const uint8_t*>(text.bytes.data());
    std::vector<uint32_t> starts;
    {
        QLDisassemblyX86JNISharedPtrVector records;
        disassemble(0, code, text.bytes.size(), true, records);
        for (const auto& r : records) starts.push_back(static_cast<uint32_t>(r->address()));
    }
    const QLDisassemblerX86 decoder(true);
    QLDisasmStructX86 record;
    for (auto _ : state) {
        int results = 0;
        for (const uint32_t start : starts)
            results += decoder.disassemble(code + start, static_cast<int32_t>(text.bytes.size() - start), start, record,
                                           X86_CORE_2);
        benchmark::DoNotOptimize(results);
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * starts.size()));
}
BENCHMARK(BM_OneInstructionLibcText)->MinWarmUpTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Ours (whole buffer, then one instruction at every start with figures),
// objdump and ZydisDisasm on the same .text, each iteration.
template <const Text& (*Library)()>
void BM_BesidePeers(benchmark::State& state) {
    const Text& text = Library();
    if (text.bytes.empty() || text.objdumpInstructions == 0) {
        state.SkipWithError("the library's .text could not be read or objdump failed");
        return;
    }
    const bool zydis = std::system("command -v ZydisDisasm >/dev/null 2>&1") == 0;
    const auto* code = reinterpret_cast<const unsigned char*>(text.bytes.data());
    const QLDisassemblerX86 decoder(true);
    double whole = 0, single = 0, objdump = 0, zydisTime = 0;
    size_t instructions = 0;
    for (auto _ : state) {
        const qltest::PinnedToCurrentProcessor pinned;
        auto start = std::chrono::steady_clock::now();
        std::vector<uint32_t> starts;
        {
            QLDisassemblyX86JNISharedPtrVector records;
            disassemble(0, code, text.bytes.size(), true, records);
            const double seconds = SecondsSince(start);
            whole += seconds;
            state.SetIterationTime(seconds);
            instructions = records.size();
            starts.reserve(records.size());
            for (const auto& r : records) starts.push_back(static_cast<uint32_t>(r->address()));
        }
        start = std::chrono::steady_clock::now();
        QLDisasmStructX86 record;
        int results = 0;
        for (const uint32_t at : starts)
            results +=
                decoder.disassemble(code + at, static_cast<int32_t>(text.bytes.size() - at), at, record, X86_CORE_2);
        benchmark::DoNotOptimize(results);
        single += SecondsSince(start);
        const double peer = RunPeer("objdump -D -b binary -m i386:x86-64 -M intel " + text.path);
        if (peer < 0) {
            state.SkipWithError("objdump failed");
            return;
        }
        objdump += peer;
        if (zydis) {
            const double z = RunPeer("ZydisDisasm -64 " + text.path);
            if (z < 0) {
                state.SkipWithError("ZydisDisasm failed");
                return;
            }
            zydisTime += z;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(instructions * state.iterations()));
    state.counters["instructions"] = static_cast<double>(instructions);
    state.counters["ours_ms"] = 1000 * whole / n;
    state.counters["one_instruction_ms"] = 1000 * single / n;
    state.counters["objdump_ms"] = 1000 * objdump / n;
    state.counters["objdump_over_ours"] = objdump / whole;
    state.counters["objdump_over_one_instruction"] = objdump / single;
    if (zydis) {
        state.counters["zydis_ms"] = 1000 * zydisTime / n;
        state.counters["zydis_over_ours"] = zydisTime / whole;
        state.counters["zydis_over_one_instruction"] = zydisTime / single;
    }
}
BENCHMARK_TEMPLATE(BM_BesidePeers, LibcText)
    ->Name("BesidePeers/libc")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BesidePeers, LlvmText)
    ->Name("BesidePeers/libLLVM-14")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

constexpr char kLibcName[] = "libc .text";
constexpr char kLlvmName[] = "libLLVM-14 .text";

// The same job as a user meets it: ql_disasm, a program of its own that
// decodes the file of raw code through the whole-buffer decoder and prints a
// line per instruction, beside ZydisDisasm and objdump printing theirs, each
// a whole process. BesidePeers above is the in-process figure (the decoding
// alone, inside a warm benchmark process).
template <const Text& (*Library)(), const char* Name>
void BM_WholeProcessBesideZydis(benchmark::State& state) {
    const Text& text = Library();
    if (text.bytes.empty()) return state.SkipWithError("the library's .text could not be read");
    if (std::system("command -v ZydisDisasm >/dev/null 2>&1") != 0)
        return state.SkipWithError("ZydisDisasm is not installed (package zydis-tools)");
    RunWholeProcessPair(state, "x86-64 listing of " + std::string(Name), {{QL_DISASM_PATH, text.path}}, "ZydisDisasm",
                        {{"ZydisDisasm", "-64", text.path}});
}
template <const Text& (*Library)(), const char* Name>
void BM_WholeProcessBesideObjdump(benchmark::State& state) {
    const Text& text = Library();
    if (text.bytes.empty()) return state.SkipWithError("the library's .text could not be read");
    RunWholeProcessPair(state, "x86-64 listing of " + std::string(Name), {{QL_DISASM_PATH, text.path}}, "objdump",
                        {{"objdump", "-D", "-b", "binary", "-m", "i386:x86-64", "-M", "intel", text.path}});
}
BENCHMARK_TEMPLATE(BM_WholeProcessBesideZydis, LibcText, kLibcName)
    ->Name("WholeProcessBesideZydis/libc")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WholeProcessBesideZydis, LlvmText, kLlvmName)
    ->Name("WholeProcessBesideZydis/libLLVM-14")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WholeProcessBesideObjdump, LlvmText, kLlvmName)
    ->Name("WholeProcessBesideObjdump/libLLVM-14")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
