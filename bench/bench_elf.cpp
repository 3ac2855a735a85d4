// The ELF module on a large library (libLLVM-14): opening it and loading all
// its symbols beside `nm -D` on the same file, and one million random
// addresses in its text resolved to their symbols through openModule and
// the section's symbol at an offset, beside the same look-ups in a sorted
// array of nm's symbols. BM_OpenAndLoadBesideNm runs the open and load and
// nm in the same iteration, nine times, and prints the medians and nm's over
// ours. Skipped when the library is not installed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Median.h"
#include "PinnedToCurrentProcessor.h"
#include "WholeProcessPair.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"

using namespace Quellora;

namespace {

const std::size_t kLookups = 1000000;

const std::string& Library() {
    static const std::string path = [] {
        for (const char* candidate :
             {"/usr/lib/llvm-14/lib/libLLVM-14.so", "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1"})
            if (::access(candidate, R_OK) == 0) return std::string(candidate);
        return std::string();
    }();
    return path;
}

struct NmSymbol {
    unsigned long address;
    unsigned long size;
};

// nm -D -S of the library's text symbols, sorted by address.
const std::vector<NmSymbol>& NmText() {
    static const std::vector<NmSymbol> symbols = [] {
        std::vector<NmSymbol> result;
        std::istringstream in(qltest::runCommand({"nm", "-D", "-S", "--defined-only", Library()}).out);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string address, size, type;
            if (!(words >> address >> size >> type) || (type != "T" && type != "t" && type != "W")) continue;
            result.push_back({std::stoul(address, nullptr, 16), std::stoul(size, nullptr, 16)});
        }
        std::sort(result.begin(), result.end(),
                  [](const NmSymbol& a, const NmSymbol& b) { return a.address < b.address; });
        return result;
    }();
    return symbols;
}

boost::shared_ptr<QLSection> Text(const QLModule& module) {
    for (const boost::shared_ptr<QLSection>& section : module.sections())
        if (section->name() == ".text") return section;
    return boost::shared_ptr<QLSection>();
}

// Random addresses in the text, the same for both look-ups.
const std::vector<unsigned long>& Addresses(unsigned long start, unsigned long length) {
    static std::vector<unsigned long> addresses;
    if (addresses.empty()) {
        std::mt19937_64 random(17);
        std::uniform_int_distribution<unsigned long> pick(0, length - 1);
        addresses.resize(kLookups);
        for (unsigned long& a : addresses) a = start + pick(random);
    }
    return addresses;
}

void BM_OpenAndLoadAllSymbols(benchmark::State& state) {
    if (Library().empty()) return state.SkipWithError("libLLVM-14 is not installed (package libllvm14)");
    _QLLogWarning = _QLPrintWarning = false;
    std::size_t symbols = 0;
    for (auto _ : state) {
        QLModule::flushRegisteredModules();
        QLSymbol::flushRegisteredSymbols();
        const boost::shared_ptr<QLModule> module = openModule(Library());
        module->loadAllSymbols();
        symbols = 0;
        for (const boost::shared_ptr<QLSection>& section : module->sections()) symbols += section->symbolMap().size();
    }
    state.counters["symbols"] = double(symbols);
}
BENCHMARK(BM_OpenAndLoadAllSymbols)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NmDynamic(benchmark::State& state) {
    if (Library().empty()) return state.SkipWithError("libLLVM-14 is not installed (package libllvm14)");
    for (auto _ : state) {
        const std::string out = qltest::runCommand({"nm", "-D", Library()}).out;
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_NmDynamic)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both in one iteration, pinned as the process is: our open and load of
// every symbol, then `nm -D` on the same file as a child whose output is read
// whole; each timed by the wall clock, with nm's time over ours.
void BM_OpenAndLoadBesideNm(benchmark::State& state) {
    if (Library().empty()) return state.SkipWithError("libLLVM-14 is not installed (package libllvm14)");
    if (qltest::findOnPath("nm").empty()) return state.SkipWithError("nm is not installed (package binutils)");
    _QLLogWarning = _QLPrintWarning = false;
    std::vector<double> ours, peer;
    std::size_t symbols = 0;
    for (auto _ : state) {
        const qltest::PinnedToCurrentProcessor pinned;
        QLModule::flushRegisteredModules();
        QLSymbol::flushRegisteredSymbols();
        auto start = std::chrono::steady_clock::now();
        {
            const boost::shared_ptr<QLModule> module = openModule(Library());
            module->loadAllSymbols();
            symbols = 0;
            for (const boost::shared_ptr<QLSection>& section : module->sections())
                symbols += std::size_t(section->symbolMap().size());
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        // nm's listing goes to /dev/null: read into this process, its 3 MB
        // reshaped the heap between our runs and slowed them by a third.
        start = std::chrono::steady_clock::now();
        const int status = qltest::runCommand({"nm", "-D", Library()}, {}, [] {
                               const int null = ::open("/dev/null", O_WRONLY);
                               return null >= 0 && ::dup2(null, STDOUT_FILENO) == STDOUT_FILENO;
                           }).status;
        peer.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0) return state.SkipWithError("nm -D failed");
    }
    state.counters["symbols"] = double(symbols);
    state.counters["ours_ms"] = 1000 * median(ours);
    state.counters["nm_ms"] = 1000 * median(peer);
    state.counters["nm_over_ours"] = median(peer) / median(ours);
}
BENCHMARK(BM_OpenAndLoadBesideNm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// The same job as a user meets it: ql_nm, a program of its own that opens
// the library, loads every symbol and lists them, beside nm -D listing its
// dynamic symbols, each a whole process. The row above is the in-process
// figure: our open and load inside a warm benchmark process.
void BM_WholeProcessListBesideNm(benchmark::State& state) {
    if (Library().empty()) return state.SkipWithError("libLLVM-14 is not installed (package libllvm14)");
    if (qltest::findOnPath("nm").empty()) return state.SkipWithError("nm is not installed (package binutils)");
    RunWholeProcessPair(state, "symbol listing of libLLVM-14", {{QL_NM_PATH, Library()}}, "nm",
                        {{"nm", "-D", Library()}});
}
BENCHMARK(BM_WholeProcessListBesideNm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_LookupSymbolAtSectionOffset(benchmark::State& state) {
    if (Library().empty()) return state.SkipWithError("libLLVM-14 is not installed (package libllvm14)");
    const boost::shared_ptr<QLModule> module = openModule(Library());
    const boost::shared_ptr<QLSection> text = Text(*module);
    if (!text) return state.SkipWithError("no .text");
    const unsigned long start = text->addressRange().location();
    const std::vector<unsigned long>& addresses = Addresses(start, text->addressRange().length());
    QLRange<int> range;
    text->symbolAtSectionOffset(0, range);  // warm: symbols loaded and cached
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (unsigned long address : addresses) found += bool(text->symbolAtSectionOffset(int(address - start), range));
    }
    state.counters["found"] = double(found);
    state.SetItemsProcessed(int64_t(state.iterations() * kLookups));
}
BENCHMARK(BM_LookupSymbolAtSectionOffset)->Unit(benchmark::kMillisecond);

void BM_LookupSortedArray(benchmark::State& state) {
    if (Library().empty()) return state.SkipWithError("libLLVM-14 is not installed (package libllvm14)");
    const boost::shared_ptr<QLModule> module = openModule(Library());
    const boost::shared_ptr<QLSection> text = Text(*module);
    if (!text) return state.SkipWithError("no .text");
    const std::vector<NmSymbol>& symbols = NmText();
    const std::vector<unsigned long>& addresses =
        Addresses(text->addressRange().location(), text->addressRange().length());
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (unsigned long address : addresses) {
            auto it = std::upper_bound(symbols.begin(), symbols.end(), address,
                                       [](unsigned long a, const NmSymbol& s) { return a < s.address; });
            if (it != symbols.begin() && address - (it - 1)->address < (it - 1)->size) ++found;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = double(found);
    state.SetItemsProcessed(int64_t(state.iterations() * kLookups));
}
BENCHMARK(BM_LookupSortedArray)->Unit(benchmark::kMillisecond);

}  // namespace
