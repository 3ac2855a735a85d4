// Decoders constructed and used on eight threads at once: the op table is
// built exactly once and every thread decodes the same words the same way.
#include "PowerPCWords.h"
#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"
#include "QLDisassemblerPowerPC/QLOpTableEntryPowerPC.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace QLDisassemblerLibPowerPC;

TEST(PowerPCConcurrency, EightThreadsConstructAndDecode) {
    std::vector<uint32_t> words;
    // A linear congruential generator with a fixed seed, reduced modulo 2^32 by unsigned
    // wrap-around, gives the same 20000 words on each run. They need not be valid instructions:
    // undecodable ones must agree between threads too.
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        words.push_back(state);
    }
    // Two words the decoder has to know, so the search for stwu at the end does not depend on what
    // the generator happens to produce.
    words.push_back(PowerPCWords::D(37, 1, 1, -16));
    words.push_back(PowerPCWords::Spr(0, 8, 339));

    const int kThreads = 8;
    // Sized before the threads start, so each thread appends to its own element without a lock.
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            QLDisassemblerPowerPC decoder;  // the first of these builds the table
            std::string& out = results[t];
            for (uint32_t word : words) {
                char mnemonic[32], operands[32], simplifiedMnemonic[32], simplifiedOperands[32];
                float latency, throughput;
                QLDisasmStructPowerPC record;
                const uint32_t status =
                    decoder.disassemble(word, t % 2 ? CELL_PPU : POWERPC_970, 0, mnemonic, operands, simplifiedMnemonic,
                                        simplifiedOperands, latency, throughput, record);
                out += std::to_string(status) + mnemonic + operands + simplifiedMnemonic + simplifiedOperands +
                       std::to_string(record.instructionClass) + "\n";
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(QLOpTableEntryPowerPC::opTableVector_.size(), 440u);
    // Only threads of equal parity use the same processor: thread 6 is compared with 0 (970),
    // thread 7 with 1 (Cell). The instruction class in the text may differ between processors.
    for (int t = 2; t < kThreads; ++t) EXPECT_EQ(results[t], results[t % 2]) << "thread " << t;
    EXPECT_NE(results[0].find("stwu"), std::string::npos);
}
