// Symbol look-ups by address from Java through the generated wrappers, beside
// the same look-ups in C++ in the same run: every exported symbol of the C
// library (nm -D), section then symbol, as the front end asks. Reports the
// cost of one look-up both ways and their ratio, once the virtual machine
// has compiled the look-up (as in a front end that has been running a while)
// and right after the first few rounds (compilation still under way), and
// the cost of one native call that does nearly nothing.
#include <benchmark/benchmark.h>

#include "JavaProgram.h"
#include "QLTestSupport.h"

#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Quellora;

namespace {

const char* const kLibc = "/usr/lib/x86_64-linux-gnu/libc.so.6";
constexpr int kRounds = 20;
// Rounds run before the timed ones so that the virtual machine's optimising
// compiler has compiled the look-up (a few hundred thousand calls).
constexpr int kWarmUpRounds = 150;

// The addresses of the defined dynamic symbols.
std::vector<uint64_t> ExportedAddresses() {
    std::vector<uint64_t> addresses;
    const qltest::CommandResult nm = qltest::runCommand({"nm", "-D", "--defined-only", kLibc});
    for (const std::string& line : qltest::lines(nm.out)) {
        std::istringstream in(line);
        std::string value, type, name;
        if (!(in >> value >> type >> name) || value.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        const uint64_t address = std::stoull(value, nullptr, 16);
        if (address != 0) addresses.push_back(address);
    }
    return addresses;
}

double Figure(const std::vector<std::string>& lines, const std::string& key) {
    for (const std::string& line : lines)
        if (line.rfind(key + " ", 0) == 0) return std::stod(line.substr(key.size() + 1));
    return -1;
}

void BM_LibcLookupsJavaBesideCpp(benchmark::State& state) {
    qltest::JavaProgram program(qltest::javaSettingsOfThisTarget(), QL_SYMBOL_JAVA_CHECK);
    if (!program.skipReason().empty()) {
        state.SkipWithError(program.skipReason().c_str());
        return;
    }
    if (!program.compileError().empty()) {
        state.SkipWithError(program.compileError().c_str());
        return;
    }
    // Timings without the native-call checks, as the front end runs.
    program.setCheckJni(false);
    const std::vector<uint64_t> addresses = ExportedAddresses();
    if (addresses.size() < 1000) {
        state.SkipWithError("nm -D found too few symbols in the C library");
        return;
    }
    const std::string file = program.scratch() + "/addresses";
    {
        std::ofstream out(file);
        for (uint64_t a : addresses) out << std::hex << a << "\n";
    }
    const boost::shared_ptr<QLModule> module = openModule(kLibc);
    module->loadAllSymbols();

    // Each round of look-ups is timed alone: the mean over the rounds, and
    // the fastest round, which leaves out the time other processes of a busy
    // machine took from this one (both sides are measured the same way).
    double cppNs = 0, cppBestNs = 0, javaNs = 0, javaBestNs = 0, javaColdNs = 0, callNs = 0;
    for (auto _ : state) {
        int64_t found = 0;
        double total = 0, best = 0;
        for (int round = 0; round < kRounds + 1; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (uint64_t a : addresses) {
                QLRange<unsigned long> sectionRange;
                const boost::shared_ptr<QLSection> section = module->sectionAtDefaultAddress(a, sectionRange);
                if (!section) continue;
                QLRange<int> range;
                const boost::shared_ptr<QLSymbol> symbol =
                    section->symbolAtSectionOffset(int(a - sectionRange.location()), range);
                found += bool(symbol);
            }
            const double ns =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                double(addresses.size());
            // The first round only brings the maps into the caches.
            if (round == 0) continue;
            total += ns;
            best = round == 1 ? ns : std::min(best, ns);
        }
        benchmark::DoNotOptimize(found);
        cppNs = total / kRounds;
        cppBestNs = best;
        const qltest::JavaRun run =
            program.run({"lookups", kLibc, file, std::to_string(kRounds), std::to_string(kWarmUpRounds)});
        const qltest::JavaRun cold = program.run({"lookups", kLibc, file, std::to_string(kRounds)});
        for (const qltest::JavaRun* r : {&run, &cold}) {
            if (r->status != 0) {
                state.SkipWithError(("the Java program failed: " + r->err).c_str());
                return;
            }
        }
        javaNs = Figure(run.lines, "lookup-ns");
        javaBestNs = Figure(run.lines, "lookup-best-ns");
        javaColdNs = Figure(cold.lines, "lookup-ns");
        callNs = Figure(run.lines, "call-ns");
    }
    state.counters["symbols"] = double(addresses.size());
    state.counters["cpp_ns_per_lookup"] = cppNs;
    state.counters["java_ns_per_lookup"] = javaNs;
    state.counters["java_to_cpp"] = cppNs > 0 ? javaNs / cppNs : 0;
    state.counters["cpp_best_ns_per_lookup"] = cppBestNs;
    state.counters["java_best_ns_per_lookup"] = javaBestNs;
    state.counters["java_best_to_cpp_best"] = cppBestNs > 0 ? javaBestNs / cppBestNs : 0;
    state.counters["java_cold_ns_per_lookup"] = javaColdNs;
    state.counters["java_cold_to_cpp"] = cppNs > 0 ? javaColdNs / cppNs : 0;
    state.counters["empty_native_call_ns"] = callNs;
}
BENCHMARK(BM_LibcLookupsJavaBesideCpp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
