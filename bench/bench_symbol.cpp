// Symbol look-ups on the paths that resolve every sample: a section's cached
// symbol at an offset (one thread and eight, and over the symbols of a real
// large image beside a binary search in a sorted array of their starts), a
// loaded symbol's bytes, the registry by id, and demangling; and the
// module's: a section at an address, the module registry by id, a reader's
// symbol by name and a symbol's bytes as the reader makes them.
#include <benchmark/benchmark.h>

#include <mutex>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "QLCore/QLFileId.h"
#include "QLCore/QLSystemId.h"
#include "QLSymbol/QLLabel.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"
#include "SilentModuleReader.h"

using namespace Quellora;

namespace {

const int kSymbols = 20000;
const int kSymbolSize = 64;

// One symbol of a table: its section offset, size and name.
struct TableSymbol {
    int offset;
    int size;
    std::string name;
};

// A reader with one code section holding the symbols of a table, set in
// table order (a later symbol cuts back the earlier ones it overlaps); it
// hands out only what the benchmarks ask for.
class Reader : public qltest::SilentModuleReader {
public:
    Reader(const QLModuleId& id, const std::string& path, unsigned long address, int length,
           const std::vector<TableSymbol>& table)
        : SilentModuleReader(path, id, nullptr, 0, nullptr, 0, 0, 0, false) {
        sections_.push_back(boost::shared_ptr<QLSection>(
            new QLSection(this, QLSectionId(id, 0), ".text", QLSection::ATTRIBUTE_EXECUTABLE,
                          QLRange<unsigned long>(address, (unsigned long)length), QLRange<long>(0, length))));
        for (const TableSymbol& entry : table) {
            boost::shared_ptr<QLSymbol> symbol(new QLSymbol(QLSymbolId(QLSectionId(id, 0), entry.offset), entry.name,
                                                            QLSymbol::QLSymbolTypeText,
                                                            QLSymbol::QLSymbolVisibilityGlobal, QLArchitectureX86_64));
            symbol->setSymbolOwner(this);
            symbols_.setValueForRange(symbol, QLRange<int>(entry.offset, entry.size));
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
    bool getRelocationEntriesForSymbol(const QLSymbol&, std::vector<QLReloc>&) const override { return false; }
    bool haveRelocationEntriesForSymbol(const QLSymbol&) const override { return false; }
    bool haveSymbolInfo() const override { return true; }

    const QLSection& text() const { return *sections_[0]; }

private:
    QLRangeMap<int, boost::shared_ptr<QLSymbol>> symbols_;
};

const Reader& reader() {
    static const Reader& made = []() -> const Reader& {
        const QLFileId& file = QLFileId::uniqueFileId(QLFileId(QLSystemId::currentSystemId(), "/bench/module", 1ul));
        std::vector<TableSymbol> table;
        for (int i = 0; i < kSymbols; ++i) table.push_back({i * kSymbolSize, kSymbolSize, "_ZN5bench8functionEi"});
        Reader* r = new Reader(QLModuleId::uniqueModuleId(QLModuleId(file, QLArchitectureX86_64)), "/bench/module",
                               0x400000, kSymbols * kSymbolSize, table);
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

// ---- the symbols of a real large image ----

// The code symbols with a size that nm finds in the dynamic symbol table of a
// large library of the machine, as section offsets from the lowest start;
// one million random offsets that fall inside them (uniform over the bytes
// they cover); and a section holding them all, loaded.
struct ImageSymbols {
    std::string path;
    unsigned long base = 0;
    std::vector<TableSymbol> table;
    std::vector<int> offsets;
    const Reader* reader = nullptr;
    // The same symbols as nm's sorted array: starts and ends by start.
    std::vector<unsigned long> starts;
    std::vector<unsigned long> ends;
};

const ImageSymbols& imageSymbols() {
    static const ImageSymbols& made = []() -> const ImageSymbols& {
        ImageSymbols* image = new ImageSymbols();
        for (const char* path : {"/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1", "/usr/lib/x86_64-linux-gnu/libc.so.6"}) {
            if (access(path, R_OK) == 0) {
                image->path = path;
                break;
            }
        }
        if (image->path.empty()) return *image;
        const std::string command = "nm -D -S --defined-only '" + image->path + "' 2>/dev/null";
        FILE* nm = popen(command.c_str(), "r");
        if (!nm) return *image;
        struct Line {
            unsigned long address;
            unsigned long size;
            std::string name;
        };
        std::vector<Line> lines;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, nm)) {
            std::istringstream in(buffer);
            std::string address, size, type, name;
            if (!(in >> address >> size >> type >> name)) continue;  // no size column
            if (type != "T" && type != "t" && type != "W" && type != "w" && type != "i") continue;
            const unsigned long length = std::stoul(size, nullptr, 16);
            if (length == 0) continue;
            lines.push_back({std::stoul(address, nullptr, 16), length, name});
        }
        pclose(nm);
        if (lines.empty()) return *image;
        unsigned long low = lines.front().address, high = 0;
        for (const Line& line : lines) {
            low = std::min(low, line.address);
            high = std::max(high, line.address + line.size);
        }
        image->base = low;
        for (const Line& line : lines) image->table.push_back({int(line.address - low), int(line.size), line.name});

        std::vector<std::pair<unsigned long, unsigned long>> sorted;
        for (const Line& line : lines) sorted.emplace_back(line.address, line.address + line.size);
        std::sort(sorted.begin(), sorted.end());
        for (const auto& entry : sorted) {
            image->starts.push_back(entry.first);
            image->ends.push_back(entry.second);
        }

        std::mt19937_64 rng(17);
        std::uniform_int_distribution<unsigned long> pick(low, high - 1);
        while (image->offsets.size() < 1000000) {
            const unsigned long address = pick(rng);
            const std::size_t i = std::size_t(std::upper_bound(image->starts.begin(), image->starts.end(), address) -
                                              image->starts.begin());
            if (i > 0 && address < image->ends[i - 1]) image->offsets.push_back(int(address - low));
        }

        const QLFileId& file = QLFileId::uniqueFileId(QLFileId(QLSystemId::currentSystemId(), image->path, 1ul));
        Reader* r = new Reader(QLModuleId::uniqueModuleId(QLModuleId(file, QLArchitectureX86_64)), image->path, low,
                               int(high - low), image->table);
        const_cast<QLSection&>(r->text()).loadAllSymbols();
        image->reader = r;
        return *image;
    }();
    return made;
}

bool haveImage(benchmark::State& state, const ImageSymbols& image) {
    if (image.reader) return true;
    state.SkipWithError("no large image with nm symbols on this machine");
    return false;
}

// The section's warm look-up: every symbol is loaded and every offset hits.
void BM_ImageSymbolAtOffsetSection(benchmark::State& state) {
    const ImageSymbols& image = imageSymbols();
    if (!haveImage(state, image)) return;
    const QLSection& text = image.reader->text();
    const std::vector<int>& offsets = image.offsets;
    std::size_t i = std::size_t(state.thread_index()) * 7919;
    QLRange<int> range;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.symbolAtSectionOffset(offsets[i], range, true));
        if (++i == offsets.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(image.path + ", " + std::to_string(image.table.size()) + " symbols");
}
BENCHMARK(BM_ImageSymbolAtOffsetSection)->Threads(1)->Threads(8)->UseRealTime();

// The same addresses in nm's sorted array: std::upper_bound over the starts,
// then the end of the symbol found.
void BM_ImageSymbolAtOffsetSortedArray(benchmark::State& state) {
    const ImageSymbols& image = imageSymbols();
    if (!haveImage(state, image)) return;
    const std::vector<unsigned long>& starts = image.starts;
    const std::vector<unsigned long>& ends = image.ends;
    const std::vector<int>& offsets = image.offsets;
    std::size_t i = std::size_t(state.thread_index()) * 7919;
    for (auto _ : state) {
        const unsigned long address = image.base + (unsigned long)offsets[i];
        std::size_t found = std::size_t(std::upper_bound(starts.begin(), starts.end(), address) - starts.begin());
        if (found == 0 || address >= ends[found - 1]) found = starts.size();
        benchmark::DoNotOptimize(found);
        if (++i == offsets.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageSymbolAtOffsetSortedArray)->Threads(1)->Threads(8)->UseRealTime();

// The range map alone, its exact look-up: through the tree (argument 0) and
// through the flat look-up index (1), on copies of the section's map.
void BM_ImageSymbolAtOffsetRangeMap(benchmark::State& state) {
    const ImageSymbols& image = imageSymbols();
    if (!haveImage(state, image)) return;
    static const QLSection::SymbolMap& tree = *new QLSection::SymbolMap(image.reader->text().symbolMap());
    static const QLSection::SymbolMap& indexed = []() -> const QLSection::SymbolMap& {
        QLSection::SymbolMap* map = new QLSection::SymbolMap(imageSymbols().reader->text().symbolMap());
        map->buildLookupIndex();
        return *map;
    }();
    const QLSection::SymbolMap& map = state.range(0) ? indexed : tree;
    const std::vector<int>& offsets = image.offsets;
    std::size_t i = 0;
    QLRange<int> range;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&map.valueAndRangeForLocation(offsets[i], range, true));
        if (++i == offsets.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageSymbolAtOffsetRangeMap)->Arg(0)->Arg(1);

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
    const std::string name =
        "_ZNSt6vectorIiSaIiEE17_M_realloc_insertIJRKiEEEvN9__gnu_cxx17__normal_iteratorIPiS1_EEDpOT_";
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
class TableReader : public qltest::SilentModuleReader {
public:
    TableReader(const QLModuleId& id, const std::vector<unsigned char>& image)
        : SilentModuleReader("/bench/table", id, image.data(), image.size(), nullptr, 0, 0, 0, false) {
        appendSection(QLSectionId(id, 0), ".text", QLSection::ATTRIBUTE_EXECUTABLE,
                      QLRange<unsigned long>(0x400000, kSymbols * kSymbolSize),
                      QLRange<long>(0, kSymbols * kSymbolSize));
    }
    bool haveSymbolInfo() const override { return true; }

protected:
    void _loadSymbols(bool, bool, bool) const override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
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
    static QLModule& module = []() -> QLModule& {
        const QLModuleId& id = benchModuleId("/bench/sections");
        QLModule* m = new QLModule(id, nullptr, 0, "sections");
        QLModule::Sections sections;
        for (int i = 0; i < kSections; ++i)
            sections.push_back(boost::shared_ptr<QLSection>(
                new QLSection(QLSectionId(id, i), ".s" + std::to_string(i), QLSection::ATTRIBUTE_ALLOCATED,
                              QLRange<unsigned long>(0x400000 + i * kSectionSize, kSectionSize),
                              QLRange<long>(i * long(kSectionSize), long(kSectionSize)))));
        m->setSections(sections);
        return *m;
    }();
    std::mt19937 rng(7);
    std::vector<unsigned long> addresses(4096);
    for (unsigned long& a : addresses) a = 0x400000 + rng() % (kSections * kSectionSize);
    size_t i = 0;
    QLRange<unsigned long> range;
    for (auto _ : state)
        benchmark::DoNotOptimize(module.sectionAtDefaultAddress(addresses[i++ % addresses.size()], range));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModuleSectionAtDefaultAddress);

// The registry by module id, as call frames find their module.
void BM_ModuleWithId(benchmark::State& state) {
    static const std::vector<const QLModuleId*>& ids = []() -> const std::vector<const QLModuleId*>& {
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
