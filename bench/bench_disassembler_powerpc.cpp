// PowerPC decoding throughput: words decoded per second over the text of the
// cross toolchain's libc, beside powerpc-linux-gnu-objdump -d on the same file.
// The decoder should reach at least ten times objdump's rate.
#include <benchmark/benchmark.h>

#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace QLDisassemblerLibPowerPC;

namespace {

const char* const kLibrary = "/usr/powerpc-linux-gnu/lib/libc.so.6";

// The big-endian words of the library's .text section, taken out with objcopy.
const std::vector<uint32_t>& TextWords() {
    // Built once, on the first call, and shared by both benchmarks, so objcopy runs before either
    // timed loop. A failure on the way leaves the vector empty, which the callers test for.
    static const std::vector<uint32_t> words = [] {
        std::vector<uint32_t> result;
        char path[] = "/tmp/ql_ppc_bench_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return result;
        // Only the unique name is needed: objcopy writes to the path itself.
        close(fd);
        const std::string command =
            std::string("powerpc-linux-gnu-objcopy -O binary -j .text ") + kLibrary + " " + path + " >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A tail shorter than a word is dropped: 10 bytes give the words at 0 and 4, since 8 +
            // 4 exceeds 10.
            for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                // Shifts build the value the same way on a host of either byte order: 94 21 FF F0
                // becomes 0x9421FFF0. Without the unsigned char step, a signed 0x94 would extend
                // to 0xFFFFFF94 and spoil the bits above it.
                result.push_back(static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 24 |
                                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 16 |
                                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2])) << 8 |
                                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 3])));
            }
        }
        // Reached whether or not objcopy succeeded, so the temporary file does not stay behind.
        unlink(path);
        return result;
    }();
    return words;
}

void BM_DecodeLibcText(benchmark::State& state) {
    const std::vector<uint32_t>& words = TextWords();
    if (words.empty()) {
        state.SkipWithError("no PowerPC libc text (install binutils-powerpc-linux-gnu and gcc-powerpc-linux-gnu)");
        return;
    }
    QLDisassemblerPowerPC decoder;
    char mnemonic[32], operands[32], simplifiedMnemonic[32], simplifiedOperands[32];
    float latency, throughput;
    QLDisasmStructPowerPC record;
    for (auto _ : state) {
        // Summing the results and handing over the sum below keeps the compiler from discarding
        // the decoding.
        uint32_t statuses = 0;
        for (uint32_t word : words) {
            statuses += decoder.disassemble(word, POWERPC_970, 0, mnemonic, operands, simplifiedMnemonic,
                                            simplifiedOperands, latency, throughput, record);
        }
        benchmark::DoNotOptimize(statuses);
        benchmark::DoNotOptimize(mnemonic);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}
BENCHMARK(BM_DecodeLibcText)->Unit(benchmark::kMillisecond);

void BM_ObjdumpLibcText(benchmark::State& state) {
    // Needed here only for the word count; objdump reads the library itself.
    const std::vector<uint32_t>& words = TextWords();
    if (words.empty()) {
        state.SkipWithError("no PowerPC libc text (install binutils-powerpc-linux-gnu and gcc-powerpc-linux-gnu)");
        return;
    }
    const std::string command =
        std::string("powerpc-linux-gnu-objdump -d -j .text -M power4 -M altivec ") + kLibrary + " >/dev/null 2>&1";
    // The work happens in a child process, so it is timed by the wall clock, which takes in the
    // start of the shell and of objdump too.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const auto end = std::chrono::steady_clock::now();
        if (status != 0) {
            state.SkipWithError("powerpc-linux-gnu-objdump failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // Counted in the same words as the decoder's benchmark, not in lines printed, so the two rates
    // compare directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}
BENCHMARK(BM_ObjdumpLibcText)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
