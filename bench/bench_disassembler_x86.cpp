// x86 decoding throughput over the .text of the C library this program runs
// with: instructions per second decoded into the front end's records by the
// whole-buffer decoder, beside objdump -d on the same bytes, and the
// one-instruction decoder with its cost figures at every instruction start.
// The whole-buffer decoder should be faster than objdump; all rates are per
// second of elapsed time.
#include <benchmark/benchmark.h>

#include "QLDisassemblerX86/QLDisassemblerLibX86.h"
#include "QLDisassemblerX86/QLDisassemblerX86.h"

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

const Text& LibcText() {
    static const Text text = [] {
        Text result;
        const std::string libc = LoadedLibc();
        char path[] = "/tmp/ql_x86_bench_XXXXXX";
        const int fd = mkstemp(path);
        if (libc.empty() || fd < 0) return result;
        close(fd);
        result.path = path;
        const std::string command =
            "objcopy -O binary --only-section=.text '" + libc + "' " + result.path + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return result;
        std::ifstream in(result.path, std::ios::binary);
        result.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // objdump's own instruction count, for its rate.
        FILE* pipe =
            popen(("objdump -D -b binary -m i386:x86-64 -M intel " + result.path + " 2>/dev/null").c_str(), "r");
        if (pipe) {
            char line[4096];
            while (fgets(line, sizeof(line), pipe))
                if (line[0] == ' ' && std::strstr(line, ":\t")) ++result.objdumpInstructions;
            pclose(pipe);
        }
        return result;
    }();
    return text;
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

}  // namespace
