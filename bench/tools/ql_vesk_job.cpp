// The fixed CPU job of the in-process sampling benchmark: a seeded
// pseudo-random walk through a few levels of calls, a given number of rounds.
//   ql_vesk_job plain ROUNDS        the job alone
//   ql_vesk_job recorded ROUNDS     the job under the in-process recorder at
//                                   0.01 s, from start to stop (collecting
//                                   resolves symbols, like a report, and is
//                                   left out as perf's report is)
// Prints the job's checksum, so that the work cannot be optimised away.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "QLVeskProcess/QLVeskProcessSessionRecorder.h"

namespace {

uint64_t state = 0x2545f4914f6cdd1dull;

__attribute__((noinline)) uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

__attribute__((noinline)) uint64_t leaf(uint64_t value) {
    uint64_t sum = value;
    for (int i = 0; i < 64; ++i) sum = sum * 6364136223846793005ull + next();
    return sum;
}

__attribute__((noinline)) uint64_t level(int depth, uint64_t value) {
    if (depth == 0) return leaf(value);
    return level(depth - 1, value ^ next()) + (next() & 1 ? leaf(value) : 0);
}

uint64_t job(uint64_t rounds) {
    uint64_t checksum = 0;
    for (uint64_t round = 0; round < rounds; ++round) checksum += level(static_cast<int>(round % 8), round);
    return checksum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ql_vesk_job plain|recorded ROUNDS\n");
        return 64;
    }
    const uint64_t rounds = std::strtoull(argv[2], nullptr, 10);
    if (std::strcmp(argv[1], "recorded") == 0) {
        boost::shared_ptr<Quellora::QLSessionConfig> config(
            new Quellora::QLSessionConfig(Quellora::QLSessionConfig::TRIGGER_TIMER_USER));
        config->timerConfig->interval = 0.01;
        Quellora::QLVeskProcessSessionRecorder recorder(config);
        if (!recorder.start()) return 2;
        const uint64_t checksum = job(rounds);
        if (!recorder.stop()) return 3;
        std::printf("%llu\n", static_cast<unsigned long long>(checksum));
        return 0;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(job(rounds)));
    return 0;
}
