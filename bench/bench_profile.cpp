// Resolving sampled frames through a process, the path every call tree takes
// for every frame: a section-map hit, a symbol found through that section,
// and storing a sample's addresses in a call stack.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "QLProfile/QLCallStack.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLProcess.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"

using namespace Quellora;

namespace {

const int kSections = 200;
const int kSymbolsPerSection = 100;
const int kSymbolSize = 64;
const unsigned long kBase = 0x7f0000000000ul;
const unsigned long kSectionSize = kSymbolsPerSection * kSymbolSize;

// A process with kSections mapped sections of cached symbols, and a stack
// of random addresses inside them.
struct Fixture {
    Fixture() : process(QLProcessId(QLSystemId::currentSystemId(), 4242, 1ul), "bench", "/bench") {
        const QLModuleId module(QLFileId(QLSystemId::currentSystemId(), "/bench/libbench.so", 1ul),
                                QLArchitectureX86_64);
        for (int s = 0; s < kSections; ++s) {
            boost::shared_ptr<QLSection> section(
                new QLSection(QLSectionId(module, s), ".text", QLSection::ATTRIBUTE_EXECUTABLE,
                              QLRange<unsigned long>(0, kSectionSize), QLRange<long>(0, 0)));
            for (int i = 0; i < kSymbolsPerSection; ++i)
                section->mutableSymbolMap().setValueForRange(
                    boost::shared_ptr<QLSymbol>(new QLSymbol(QLSymbolId(QLSectionId(module, s), i * kSymbolSize), "f",
                                                             QLSymbol::QLSymbolTypeText,
                                                             QLSymbol::QLSymbolVisibilityGlobal, QLArchitectureX86_64)),
                    QLRange<int>(i * kSymbolSize, kSymbolSize));
            process.setSectionAtAddressRange(section,
                                             QLRange<unsigned long>(kBase + s * 2 * kSectionSize, kSectionSize));
        }
        std::mt19937_64 random(7);
        std::vector<uint64_t> addresses;
        for (int i = 0; i < 1024; ++i)
            addresses.push_back(kBase + (random() % kSections) * 2 * kSectionSize + random() % kSectionSize);
        stack.setFrames(addresses);
        stack.setSymbolSource(&process);
    }
    QLProcess process;
    QLCallStack stack;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SectionForCallFrameHit(benchmark::State& state) {
    Fixture& f = fixture();
    int i = 0;
    QLRange<unsigned long> range;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.process.sectionForCallFrame(*f.stack.frameAtIndex(i), range));
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_SectionForCallFrameHit);

void BM_SymbolForCallFrameHit(benchmark::State& state) {
    Fixture& f = fixture();
    int i = 0;
    QLRange<unsigned long> range;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.stack.frameAtIndex(i)->symbol(range));
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_SymbolForCallFrameHit);

// Storing one sample of 64 frames into a reused stack: no frame objects are
// made until the frames are asked for.
void BM_CallStackSetFrames(benchmark::State& state) {
    std::vector<uint64_t> addresses(64);
    for (std::size_t i = 0; i < addresses.size(); ++i) addresses[i] = 0x400000 + i * 16;
    QLCallStack stack;
    for (auto _ : state) {
        stack.setFrames(addresses);
        benchmark::DoNotOptimize(stack.size());
    }
}
BENCHMARK(BM_CallStackSetFrames);

}  // namespace
