// Symbol look-ups on the paths that resolve every sample: a section's cached
// symbol at an offset (one thread and eight), a loaded symbol's bytes, the
// registry by id, and demangling; and the module's: a section at an address,
// the module registry by id, a reader's symbol by name and a symbol's bytes
// as the reader makes them.
#include <benchmark/benchmark.h>

#include <boost/thread/lock_guard.hpp>

#include <random>
#include <string>
#include <vector>

#include "QLCore/QLFileId.h"
#include "QLCore/QLSystemId.h"
#include "QLLabel.h"
#include "QLModule.h"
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

// ---- modules and the reader base ----

const int kSections = 64;
const unsigned long kSectionSize = 0x10000;

const QLModuleId& benchModuleId(const char* path) {
    const QLFileId& file = QLFileId::uniqueFileId(QLFileId(QLSystemId::currentSystemId(), path, 1ul));
    return QLModuleId::uniqueModuleId(QLModuleId(file, QLArchitectureX86_64));
}

// A reader over an image in memory whose one code section's symbols the
// base holds, added through the base as a format reader adds them.
class TableReader : public QLModuleReader {
public:
    TableReader(const QLModuleId& id, const std::vector<unsigned char>& image)
        : QLModuleReader("/bench/table", id, image.data(), image.size(), nullptr, 0, 0, 0, false) {
        sections_.push_back(boost::shared_ptr<QLSection>(
            new QLSection(this, QLSectionId(id, 0), ".text", QLSection::ATTRIBUTE_EXECUTABLE,
                          QLRange<unsigned long>(0x400000, kSymbols * kSymbolSize), QLRange<long>(0, kSymbols * kSymbolSize))));
        symbolMaps_.resize(1);
        labels_.resize(1);
        relocationMaps_.resize(1);
        zeroLengthOffsets_.resize(1);
    }
    bool haveSymbolInfo() const override { return true; }
    bool haveDynamicSymbolInfo() const override { return false; }
    bool haveSourceLocationInfo() const override { return false; }
    bool haveFullUnwindInfo() const override { return false; }
    bool haveExceptionUnwindInfo() const override { return false; }
    bool getSourceLocationsForSymbol(const QLSymbol&, QLSourceLocationMap<int>&) const override { return false; }
    bool haveSourceLocationInfoForSymbol(const QLSymbol&) const override { return false; }
    bool getPropertiesForSymbol(const QLSymbol&, QLPropertyMap&) const override { return false; }

protected:
    void _loadSymbols(bool, bool, bool) const override {
        boost::lock_guard<boost::recursive_mutex> lock(lock_);
        if (definedSymbolsLoaded_) return;
        for (int i = 0; i < kSymbols; ++i) {
            boost::shared_ptr<QLSymbol> symbol(new QLSymbol(QLSymbolId(sections_[0]->sectionId(), i * kSymbolSize),
                                                            "function" + std::to_string(i), QLSymbol::QLSymbolTypeText,
                                                            QLSymbol::QLSymbolVisibilityGlobal, QLArchitectureX86_64));
            QLRange<int> range(i * kSymbolSize, kSymbolSize);
            _addDefSymbol(symbol, range);
        }
        _finalizeZeroLengthSymbols();
        undefinedSymbolsLoaded_ = labelsLoaded_ = definedSymbolsLoaded_ = true;
    }
    void _loadRelocs() const override { relocsLoaded_ = true; }
    void _loadDebugFile() const override { debugFileLoaded_ = true; }
    void _findDebugFile() const override {}
};

const TableReader& tableReader() {
    static const std::vector<unsigned char>& image = *new std::vector<unsigned char>(kSymbols * kSymbolSize, 0xc3);
    static const TableReader& made = *new TableReader(benchModuleId("/bench/table"), image);
    return made;
}

// A section at a default address of a module of kSections sections.
void BM_ModuleSectionAtDefaultAddress(benchmark::State& state) {
    static QLModule& module = [] () -> QLModule& {
        const QLModuleId& id = benchModuleId("/bench/sections");
        QLModule* m = new QLModule(id, nullptr, 0, "sections");
        QLModule::Sections sections;
        for (int i = 0; i < kSections; ++i)
            sections.push_back(boost::shared_ptr<QLSection>(new QLSection(
                QLSectionId(id, i), ".s" + std::to_string(i), QLSection::ATTRIBUTE_ALLOCATED,
                QLRange<unsigned long>(0x400000 + i * kSectionSize, kSectionSize), QLRange<long>(i * long(kSectionSize), long(kSectionSize)))));
        m->setSections(sections);
        return *m;
    }();
    std::mt19937 rng(7);
    std::vector<unsigned long> addresses(4096);
    for (unsigned long& a : addresses) a = 0x400000 + rng() % (kSections * kSectionSize);
    size_t i = 0;
    QLRange<unsigned long> range;
    for (auto _ : state) benchmark::DoNotOptimize(module.sectionAtDefaultAddress(addresses[i++ % addresses.size()], range));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModuleSectionAtDefaultAddress);

// The registry by module id, as call frames find their module.
void BM_ModuleWithId(benchmark::State& state) {
    static const std::vector<const QLModuleId*>& ids = [] () -> const std::vector<const QLModuleId*>& {
        std::vector<const QLModuleId*>* made = new std::vector<const QLModuleId*>();
        for (int i = 0; i < 256; ++i) {
            const QLModuleId& id = benchModuleId(("/bench/registered/lib" + std::to_string(i) + ".so").c_str());
            QLModule::registerModule(boost::shared_ptr<QLModule>(new QLModule(id, nullptr, 0, "")));
            made->push_back(&id);
        }
        return *made;
    }();
    size_t i = size_t(state.thread_index()) * 31;
    for (auto _ : state) benchmark::DoNotOptimize(QLModule::moduleWithId(*ids[i++ % ids.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModuleWithId)->Threads(1)->Threads(8)->UseRealTime();

// A reader's defined symbol by name, once the name index is built.
void BM_ReaderSymbolWithName(benchmark::State& state) {
    const TableReader& reader = tableReader();
    std::vector<std::string> names;
    for (int offset : randomOffsets()) names.push_back("function" + std::to_string(offset / kSymbolSize));
    reader.symbolWithName(names[0]);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(reader.symbolWithName(names[i++ % names.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReaderSymbolWithName);

// A symbol's bytes as the reader makes them: a view into the image.
void BM_ReaderDataForSymbol(benchmark::State& state) {
    const TableReader& reader = tableReader();
    const boost::shared_ptr<QLSymbol> symbol = reader.symbolWithName("function77");
    boost::shared_ptr<QLData> data;
    for (auto _ : state) {
        reader.getDataForSymbol(*symbol, data);
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReaderDataForSymbol);

}  // namespace
