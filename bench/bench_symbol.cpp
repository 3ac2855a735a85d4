// Symbol look-ups on the paths that resolve every sample: a section's cached
// symbol at an offset (one thread and eight), a loaded symbol's bytes, the
// registry by id, and demangling.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "QLCore/QLFileId.h"
#include "QLCore/QLSystemId.h"
#include "QLLabel.h"
#include "QLModuleReader.h"
#include "QLSection.h"
#include "QLSymbol.h"

using namespace Quellora;

namespace {

const int kSymbols = 20000;
const int kSymbolSize = 64;

// A reader with one code section of kSymbols symbols; it hands out only
// what the benchmarks ask for.
class Reader : public QLModuleReader {
public:
    explicit Reader(const QLModuleId& id) : QLModuleReader("/bench/module", id, nullptr, 0, nullptr, 0, 0, 0, false) {
        sections_.push_back(boost::shared_ptr<QLSection>(
            new QLSection(this, QLSectionId(id, 0), ".text", QLSection::ATTRIBUTE_EXECUTABLE,
                          QLRange<unsigned long>(0x400000, kSymbols * kSymbolSize),
                          QLRange<long>(0, kSymbols * kSymbolSize))));
        for (int i = 0; i < kSymbols; ++i) {
            boost::shared_ptr<QLSymbol> symbol(new QLSymbol(QLSymbolId(QLSectionId(id, 0), i * kSymbolSize),
                                                            "_ZN5bench8functionEi", QLSymbol::QLSymbolTypeText,
                                                            QLSymbol::QLSymbolVisibilityGlobal, QLArchitectureX86_64));
            symbol->setSymbolOwner(this);
            symbols_.setValueForRange(symbol, QLRange<int>(i * kSymbolSize, kSymbolSize));
        }
    }
    void getSymbolAtSectionOffset(const QLSection&, int offset, boost::shared_ptr<QLSymbol>& symbol,
                                  QLRange<int>& range) const override {
        symbol = symbols_.valueAndRangeForLocation(offset, range, true);
    }
    void getSymbolMapForSection(const QLSection&, QLRangeMap<int, boost::shared_ptr<QLSymbol>>& map,
                                bool) const override {
        map += symbols_;
    }
    void getLabelsForSection(const QLSection&, std::vector<boost::shared_ptr<QLLabel>>&, bool) const override {}
    void getRelocationEntriesForSection(const QLSection&, QLRangeMap<int, QLReloc>&, bool) const override {}
    bool getDataForSymbol(const QLSymbol&, boost::shared_ptr<QLData>& data) const override {
        data.reset(new QLData(16));
        return true;
    }
    bool getSourceLocationsForSymbol(const QLSymbol&, QLSourceLocationMap<int>&) const override { return false; }
    bool haveSourceLocationInfoForSymbol(const QLSymbol&) const override { return false; }
    bool getRelocationEntriesForSymbol(const QLSymbol&, std::vector<QLReloc>&) const override { return false; }
    bool haveRelocationEntriesForSymbol(const QLSymbol&) const override { return false; }
    bool getPropertiesForSymbol(const QLSymbol&, QLPropertyMap&) const override { return false; }
    bool haveSymbolInfo() const override { return true; }
    bool haveDynamicSymbolInfo() const override { return false; }
    bool haveSourceLocationInfo() const override { return false; }
    bool haveFullUnwindInfo() const override { return false; }
    bool haveExceptionUnwindInfo() const override { return false; }

    const QLSection& text() const { return *sections_[0]; }

protected:
    void _loadSymbols(bool, bool, bool) const override {}
    void _loadRelocs() const override {}
    void _loadDebugFile() const override {}
    void _findDebugFile() const override {}

private:
    QLRangeMap<int, boost::shared_ptr<QLSymbol>> symbols_;
};

const Reader& reader() {
    static const Reader& made = [] () -> const Reader& {
        const QLFileId& file = QLFileId::uniqueFileId(QLFileId(QLSystemId::currentSystemId(), "/bench/module", 1ul));
        Reader* r = new Reader(QLModuleId::uniqueModuleId(QLModuleId(file, QLArchitectureX86_64)));
        const_cast<QLSection&>(r->text()).loadAllSymbols();
        return *r;
    }();
    return made;
}

std::vector<int> randomOffsets() {
    std::mt19937 rng(5);
    std::vector<int> out(4096);
    for (int& x : out) x = int(rng() % (kSymbols * kSymbolSize));
    return out;
}

// Every offset is cached: the hit path under the section's lock.
void BM_SectionSymbolAtOffsetHit(benchmark::State& state) {
    const QLSection& text = reader().text();
    const std::vector<int> offsets = randomOffsets();
    size_t i = size_t(state.thread_index()) * 97;
    QLRange<int> range;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.symbolAtSectionOffset(offsets[i++ % offsets.size()], range, true));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SectionSymbolAtOffsetHit)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

// A loaded symbol's bytes.
void BM_SymbolDataLoaded(benchmark::State& state) {
    QLRange<int> range;
    const boost::shared_ptr<QLSymbol> symbol = reader().text().symbolAtSectionOffset(64, range);
    symbol->data();
    for (auto _ : state) benchmark::DoNotOptimize(symbol->data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SymbolDataLoaded)->Threads(1)->Threads(8)->UseRealTime();

void BM_SymbolWithId(benchmark::State& state) {
    const QLSectionId& section = reader().text().sectionId();
    const std::vector<int> offsets = randomOffsets();
    std::vector<const QLSymbolId*> ids;
    for (int offset : offsets) ids.push_back(&QLSymbolId::uniqueSymbolId(section, offset / kSymbolSize * kSymbolSize));
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(QLSymbol::symbolWithId(*ids[i++ % ids.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SymbolWithId);

void BM_DemangleSymbolName(benchmark::State& state) {
    const std::string name = "_ZNSt6vectorIiSaIiEE17_M_realloc_insertIJRKiEEEvN9__gnu_cxx17__normal_iteratorIPiS1_EEDpOT_";
    std::string out;
    for (auto _ : state) {
        QLSymbol::demangleSymbolName(QLModuleId::invalidModuleId(), name, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DemangleSymbolName);

}  // namespace
