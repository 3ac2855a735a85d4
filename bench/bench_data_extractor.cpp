// Decode throughput of the bounds-checked binary reader: 16 MB of records of
// a u32, a u64 and a ULEB128 (values of one to five bytes, mostly short, as in
// DWARF and perf data), in the host byte order and in the swapped one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "QLCore/QLDataExtractor.h"

using Quellora::QLDataExtractor;

namespace {

const std::size_t kBytes = 16 << 20;

void putLeb(std::string& out, uint64_t value) {
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
}

const std::string& records() {
    static const std::string data = [] {
        std::string out;
        out.reserve(kBytes + 32);
        std::mt19937_64 rng(5);
        while (out.size() < kBytes) {
            const uint64_t word = rng();
            out.append(reinterpret_cast<const char*>(&word), 4);
            out.append(reinterpret_cast<const char*>(&word), 8);
            const unsigned bits = rng() % 8 < 6 ? 7 : 7 * (1 + rng() % 5);  // three in four fit one byte
            putLeb(out, rng() & ((uint64_t(1) << bits) - 1));
        }
        return out;
    }();
    return data;
}

void BM_DecodeMixedRecords(benchmark::State& state) {
    const std::string& data = records();
    const auto order = state.range(0) ? QLDataExtractor::BigEndian : QLDataExtractor::LittleEndian;
    for (auto _ : state) {
        QLDataExtractor e(data, order);
        uint64_t sum = 0;
        while (!e.atEnd()) {
            sum += e.getU32();
            sum += e.getU64();
            sum += e.getULEB128();
        }
        if (!e.ok()) state.SkipWithError(e.error());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.SetLabel(order == QLDataExtractor::hostByteOrder() ? "host order" : "swapped order");
}
BENCHMARK(BM_DecodeMixedRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
