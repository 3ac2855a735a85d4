// Source lines from DWARF on a large real image: libc's separate debug file
// (found by libc's build id under /usr/lib/debug/.build-id) opened directly
// as the module, or else a large library with line tables. The address of
// every exported function of the library (`nm -D --defined-only`, one address
// per alias group) resolved to its line through openModule, the section's
// symbol at an offset and the symbol's line map: cold (opening the module and
// the first look-ups, which read the line tables) and warm (the same look-ups
// again), beside llvm-symbolizer and addr2line given the same addresses.
// BM_LibcRandomBesideSymbolizer resolves random addresses of libc's text to
// name, file and line as a user's module does: libc.so.6 opened by its own
// path (its lines come from the debug file it names), cold and warm, beside
// llvm-symbolizer given libc.so.6 and the same addresses, and prints
// llvm-symbolizer's time over ours, cold and warm.
// BM_LlvmRandomBesideSymbolizer does the same on libLLVM-14 (names from its
// dynamic symbols; it has no line tables). Skipped when no such image is
// installed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "PinnedToCurrentProcessor.h"
#include "WholeProcessPair.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSourceFile.h"
#include "QLSymbol/QLSourceLocationMap.h"
#include "QLSymbol/QLSymbol.h"

using namespace Quellora;

namespace {

bool HasLineTables(const std::string& path) {
    return qltest::runCommand({"readelf", "-S", "-W", path}).out.find(".debug_line ") != std::string::npos;
}

// The image whose lines are read (libc's debug file, else a large library
// that has line tables itself) and the library whose exports are looked up.
struct BenchImage {
    std::string lines;
    std::string library;
};

const BenchImage& Images() {
    static const BenchImage image = [] {
        for (const char* libc : {"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6"}) {
            if (::access(libc, R_OK) != 0) continue;
            std::smatch m;
            const std::string notes = qltest::runCommand({"readelf", "-n", libc}).out;
            if (!std::regex_search(notes, m, std::regex("Build ID: ([0-9a-f]{2})([0-9a-f]+)"))) continue;
            const std::string debug = "/usr/lib/debug/.build-id/" + m.str(1) + "/" + m.str(2) + ".debug";
            if (::access(debug.c_str(), R_OK) == 0 && HasLineTables(debug)) return BenchImage{debug, libc};
        }
        for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1"})
            if (::access(candidate, R_OK) == 0 && HasLineTables(candidate)) return BenchImage{candidate, candidate};
        return BenchImage();
    }();
    return image;
}

const std::string& Image() { return Images().lines; }

const char* const kNoImage =
    "no image with DWARF line tables: neither libc's debug file (package libc6-dbg) nor libLLVM-14 with lines";

boost::shared_ptr<QLSection> Text(const QLModule& module) {
    for (const boost::shared_ptr<QLSection>& section : module.sections())
        if (section->name() == ".text") return section;
    return boost::shared_ptr<QLSection>();
}

// The addresses of the library's exported functions that lie in the text,
// each once, in address order.
const std::vector<unsigned long>& Addresses() {
    static const std::vector<unsigned long> addresses = [] {
        std::vector<unsigned long> result;
        if (Images().library.empty()) return result;
        const boost::shared_ptr<QLModule> module = openModule(Image());
        const boost::shared_ptr<QLSection> text = module ? Text(*module) : boost::shared_ptr<QLSection>();
        if (!text) return result;
        std::set<unsigned long> unique;
        std::istringstream listing(qltest::runCommand({"nm", "-D", "--defined-only", Images().library}).out);
        std::string line;
        const std::regex function("^([0-9a-f]+) [TWi] ");
        std::smatch m;
        while (std::getline(listing, line)) {
            if (!std::regex_search(line, m, function)) continue;
            const unsigned long address = std::stoul(m.str(1), nullptr, 16);
            if (text->addressRange().contains(address)) unique.insert(address);
        }
        result.assign(unique.begin(), unique.end());
        return result;
    }();
    return addresses;
}

// The same addresses in a file, one hexadecimal address a line.
const std::string& AddressFile() {
    static const std::string path = [] {
        char name[] = "/tmp/bench_dwarf_addresses_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return std::string();
        ::close(fd);
        std::ofstream out(name);
        for (unsigned long address : Addresses()) out << "0x" << std::hex << address << "\n";
        return std::string(name);
    }();
    return path;
}

// The line of an address of the text: the symbol there and the symbol's
// line map; -1 when there is none.
int LineAt(const QLSection& text, unsigned long address) {
    const int offset = int(address - text.addressRange().location());
    QLRange<int> symbolRange;
    const boost::shared_ptr<QLSymbol> symbol = text.symbolAtSectionOffset(offset, symbolRange);
    if (!symbol) return -1;
    return symbol->sourceLocationMap().sourceLineAtOffset(offset - symbolRange.location());
}

void Flush() {
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
    QLSourceFile::flushRegisteredSourceFiles();
}

// Opening the module and resolving the addresses the first time: the line
// tables of the units they fall in are read.
void BM_LinesCold(benchmark::State& state) {
    if (Image().empty()) return state.SkipWithError(kNoImage);
    _QLLogWarning = _QLPrintWarning = false;
    const std::vector<unsigned long>& addresses = Addresses();
    if (addresses.empty()) return state.SkipWithError("no .text in the image");
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Flush();
        state.ResumeTiming();
        const boost::shared_ptr<QLModule> module = openModule(Image());
        const boost::shared_ptr<QLSection> text = Text(*module);
        found = 0;
        for (unsigned long address : addresses) found += LineAt(*text, address) > 0;
    }
    state.counters["with_line"] = double(found);
    state.SetItemsProcessed(int64_t(state.iterations() * addresses.size()));
    state.SetLabel(Image());
}
BENCHMARK(BM_LinesCold)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same addresses again once every symbol's lines are loaded.
void BM_LinesWarm(benchmark::State& state) {
    if (Image().empty()) return state.SkipWithError(kNoImage);
    _QLLogWarning = _QLPrintWarning = false;
    const std::vector<unsigned long>& addresses = Addresses();
    if (addresses.empty()) return state.SkipWithError("no .text in the image");
    Flush();
    const boost::shared_ptr<QLModule> module = openModule(Image());
    const boost::shared_ptr<QLSection> text = Text(*module);
    for (unsigned long address : addresses) LineAt(*text, address);
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (unsigned long address : addresses) found += LineAt(*text, address) > 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["with_line"] = double(found);
    state.SetItemsProcessed(int64_t(state.iterations() * addresses.size()));
}
BENCHMARK(BM_LinesWarm)->Unit(benchmark::kMillisecond);

// The tools on the same addresses, each run opening the image itself.
void RunTool(benchmark::State& state, const std::string& tool, const std::string& command) {
    if (Image().empty()) return state.SkipWithError(kNoImage);
    if (qltest::findOnPath(tool).empty()) return state.SkipWithError((tool + " is not installed").c_str());
    const std::string& file = AddressFile();
    if (file.empty() || Addresses().empty()) return state.SkipWithError("no address list");
    std::size_t lines = 0;
    for (auto _ : state) {
        const std::string out = qltest::runShellPipeline(command + " < '" + file + "'").out;
        lines = 0;
        for (char c : out) lines += c == '\n';
    }
    state.counters["output_lines"] = double(lines);
    state.SetItemsProcessed(int64_t(state.iterations() * Addresses().size()));
}

// What a look-up answers for an address of the text: the symbol's name, the
// source file and the line (an invalid file and -1 where there are none).
struct Answer {
    const std::string* name = nullptr;
    const QLFileId* file = nullptr;
    int line = -1;
};

Answer Resolve(const QLSection& text, unsigned long address) {
    Answer answer;
    const int offset = int(address - text.addressRange().location());
    QLRange<int> symbolRange;
    const boost::shared_ptr<QLSymbol> symbol = text.symbolAtSectionOffset(offset, symbolRange);
    if (!symbol) return answer;
    answer.name = &symbol->mangledName();
    const QLSourceLocationMap<int>& lines = symbol->sourceLocationMap();
    const int within = offset - symbolRange.location();
    answer.file = &lines.sourceFileAtOffset(within);
    answer.line = lines.sourceLineAtOffset(within);
    return answer;
}

// Random addresses (a fixed seed) of the text of a library as the module
// opened from its own path sees it, and the same in files for the peer: the
// list once, and the list kWarmPasses + 1 times over.
const int kWarmPasses = 4;

struct RandomSet {
    std::string library;
    std::vector<unsigned long> addresses;
    std::string file;
    std::string repeated;
};

// The address files written, removed as the program ends.
struct WrittenFiles {
    std::vector<std::string> names;
    ~WrittenFiles() {
        for (const std::string& name : names) ::unlink(name.c_str());
    }
};

WrittenFiles& Written() {
    static WrittenFiles files;
    return files;
}

std::string WriteAddresses(const std::vector<unsigned long>& addresses, int copies) {
    char name[] = "/tmp/bench_dwarf_random_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return std::string();
    ::close(fd);
    Written().names.push_back(name);
    std::ofstream out(name);
    for (int copy = 0; copy < copies; ++copy)
        for (unsigned long address : addresses) out << "0x" << std::hex << address << "\n";
    return name;
}

RandomSet MakeRandomSet(const std::string& library) {
    RandomSet result;
    if (library.empty() || ::access(library.c_str(), R_OK) != 0) return result;
    result.library = library;
    const boost::shared_ptr<QLModule> module = openModule(library);
    const boost::shared_ptr<QLSection> text = module ? Text(*module) : boost::shared_ptr<QLSection>();
    if (!text || text->addressRange().length() <= 0) return result;
    std::mt19937_64 random(38);
    std::uniform_int_distribution<unsigned long> pick(
        text->addressRange().location(), text->addressRange().location() + text->addressRange().length() - 1);
    for (int i = 0; i < 20000; ++i) result.addresses.push_back(pick(random));
    result.file = WriteAddresses(result.addresses, 1);
    result.repeated = WriteAddresses(result.addresses, kWarmPasses + 1);
    return result;
}

const RandomSet& LibcRandomAddresses() {
    static const RandomSet set = [] {
        if (Images().library.empty() || Images().library == Images().lines) return RandomSet();
        return MakeRandomSet(Images().library);
    }();
    return set;
}

const RandomSet& LlvmRandomAddresses() {
    static const RandomSet set = MakeRandomSet("/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1");
    return set;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One iteration: ours cold (open the module, resolve every address once),
// ours warm (kWarmPasses more passes over the same addresses in the same
// process), then llvm-symbolizer given the list once and the list
// kWarmPasses + 1 times over; its warm time is the difference of the two,
// the cost of the passes after its first. Neither side demangles or expands
// inlined frames.
void RandomBesideSymbolizer(benchmark::State& state, const RandomSet& set, const char* missing) {
    if (set.addresses.empty() || set.file.empty() || set.repeated.empty()) return state.SkipWithError(missing);
    if (qltest::findOnPath("llvm-symbolizer").empty()) return state.SkipWithError("llvm-symbolizer is not installed");
    _QLLogWarning = _QLPrintWarning = false;
    const std::string peer = "llvm-symbolizer --no-inlines --no-demangle --obj='" + set.library + "' < '";
    double cold = 0, warm = 0, peerOnce = 0, peerRepeated = 0;
    std::size_t named = 0, found = 0;
    for (auto _ : state) {
        const qltest::PinnedToCurrentProcessor pinned;
        Flush();
        auto start = std::chrono::steady_clock::now();
        const boost::shared_ptr<QLModule> module = openModule(set.library);
        const boost::shared_ptr<QLSection> text = Text(*module);
        named = found = 0;
        for (unsigned long address : set.addresses) {
            const Answer answer = Resolve(*text, address);
            named += answer.name != nullptr;
            found += answer.line > 0;
        }
        const double seconds = SecondsSince(start);
        cold += seconds;
        state.SetIterationTime(seconds);
        start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < kWarmPasses; ++pass)
            for (unsigned long address : set.addresses) benchmark::DoNotOptimize(Resolve(*text, address));
        warm += SecondsSince(start);
        start = std::chrono::steady_clock::now();
        qltest::runShellPipeline(peer + set.file + "'");
        peerOnce += SecondsSince(start);
        start = std::chrono::steady_clock::now();
        qltest::runShellPipeline(peer + set.repeated + "'");
        peerRepeated += SecondsSince(start);
    }
    const double n = static_cast<double>(state.iterations()), count = static_cast<double>(set.addresses.size());
    const double peerWarm = peerRepeated - peerOnce;
    state.counters["named"] = double(named);
    state.counters["with_line"] = double(found);
    state.counters["cold_ms"] = 1000 * cold / n;
    state.counters["warm_us_per_address"] = 1e6 * warm / n / count / kWarmPasses;
    state.counters["llvm-symbolizer_ms"] = 1000 * peerOnce / n;
    state.counters["llvm-symbolizer_warm_us_per_address"] = 1e6 * peerWarm / n / count / kWarmPasses;
    state.counters["llvm-symbolizer_over_ours_cold"] = peerOnce / cold;
    state.counters["llvm-symbolizer_over_ours_warm"] = peerWarm / warm;
    state.SetItemsProcessed(int64_t(state.iterations() * set.addresses.size()));
}

void BM_LibcRandomBesideSymbolizer(benchmark::State& state) {
    RandomBesideSymbolizer(state, LibcRandomAddresses(),
                           "libc.so.6 with its debug file (package libc6-dbg) is not installed");
}
BENCHMARK(BM_LibcRandomBesideSymbolizer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LlvmRandomBesideSymbolizer(benchmark::State& state) {
    RandomBesideSymbolizer(state, LlvmRandomAddresses(), "libLLVM-14 is not installed (package libllvm14)");
}
BENCHMARK(BM_LlvmRandomBesideSymbolizer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same jobs as a user meets them: ql_symbolize, a program of its own
// that opens the library and answers the addresses it reads on standard
// input with name, file and line, beside llvm-symbolizer reading the same
// list, each a whole process started cold. The two rows above are the
// in-process figures.
void WholeProcessBesideSymbolizer(benchmark::State& state, const RandomSet& set, const char* missing, const char* job) {
    if (set.addresses.empty() || set.file.empty()) return state.SkipWithError(missing);
    if (qltest::findOnPath("llvm-symbolizer").empty()) return state.SkipWithError("llvm-symbolizer is not installed");
    RunWholeProcessPair(state, job, {{QL_SYMBOLIZE_PATH, set.library}, set.file}, "llvm-symbolizer",
                        {{"llvm-symbolizer", "--no-inlines", "--no-demangle", "--obj=" + set.library}, set.file});
}

void BM_WholeProcessLibcBesideSymbolizer(benchmark::State& state) {
    WholeProcessBesideSymbolizer(state, LibcRandomAddresses(),
                                 "libc.so.6 with its debug file (package libc6-dbg) is not installed",
                                 "20,000 random libc addresses to name and file:line");
}
BENCHMARK(BM_WholeProcessLibcBesideSymbolizer)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WholeProcessLlvmBesideSymbolizer(benchmark::State& state) {
    WholeProcessBesideSymbolizer(state, LlvmRandomAddresses(), "libLLVM-14 is not installed (package libllvm14)",
                                 "20,000 random libLLVM-14 addresses to name");
}
BENCHMARK(BM_WholeProcessLlvmBesideSymbolizer)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LlvmSymbolizer(benchmark::State& state) {
    RunTool(state, "llvm-symbolizer", "llvm-symbolizer --no-inlines --obj='" + Image() + "'");
}
BENCHMARK(BM_LlvmSymbolizer)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Addr2line(benchmark::State& state) { RunTool(state, "addr2line", "addr2line -e '" + Image() + "'"); }
BENCHMARK(BM_Addr2line)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
