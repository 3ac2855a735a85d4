// Task-exit records: the driver-buffer cursor beside a plain loop over the
// same mapped words (goal: within 1.5x), the registration of 1,000 ended
// processes that mapped the C library, the dynamic loader and a PIE beside
// opening those three modules through openModule in the same run (goal:
// within 2x), the same registration followed by one look-up of each process
// and thread, and the parse and registration of 10,000 process and 30,000
// thread records; beside them, the copying of 1,000 section maps that
// registration avoids by sharing one map among the processes of one layout.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "../tests/profile/TaskExitStream.h"
#include "Linux/QLDriverBufferCursor.h"
#include "Linux/QLTaskExitRecordsLinux.h"
#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLThread.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLSymbol/QLSection.h"

using namespace Quellora;

namespace {

const std::string kDirectory = "/tmp";

std::string TempPath(const std::string& name) { return kDirectory + "/ql-bench-task-exit-" + name; }

// The real files behind the C library, the loader and a PIE, as this
// machine maps them.
const std::vector<std::string>& Modules() {
    static const std::vector<std::string> modules = {
        "/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "/usr/bin/sleep"};
    return modules;
}

const std::string& WordFile() {
    static const std::string path = [] {
        const std::string p = TempPath("words");
        std::vector<uint64_t> words(1 << 22);
        for (size_t i = 0; i < words.size(); ++i) words[i] = i * 0x9e3779b97f4a7c15ULL;
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 8));
        return p;
    }();
    return path;
}

void BM_CursorWords(benchmark::State& state) {
    const uint64_t count = 1 << 22;
    for (auto _ : state) {
        QLDriverBufferCursorMapped cursor(WordFile(), count, 8);
        uint64_t word = 0, sum = 0;
        while (cursor.nextRecord(word)) sum += word;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CursorWords)->Unit(benchmark::kMillisecond);

// The same words mapped the same way, read by a bare loop.
void BM_PlainLoopWords(benchmark::State& state) {
    const uint64_t count = 1 << 22;
    for (auto _ : state) {
        QLMappedFile mapping(WordFile());
        const unsigned char* data = static_cast<const unsigned char*>(mapping.data());
        uint64_t sum = 0;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t word;
            std::memcpy(&word, data + i * 8, 8);
            sum += word;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PlainLoopWords)->Unit(benchmark::kMillisecond);

// Records of `processes` ended processes, each with `threadsEach` more
// threads, every one mapping the three modules.
std::string WriteRecords(int processes, int threadsEach, standin::CookieTable& cookies) {
    standin::TaskExitStream stream;
    std::vector<standin::Mapping> mappings;
    uint64_t start = 0x7f0000000000;
    for (const std::string& module : Modules()) {
        mappings.push_back(
            {start, start + 0x100000, module == Modules().back() ? 0x1004u : 0x4u, cookies.cookie(module)});
        start += 0x1000000;
    }
    for (int p = 0; p < processes; ++p) {
        // Pids above any this machine hands out, so no live process lends its /proc entry.
        const uint64_t pid = 4000000 + static_cast<uint64_t>(p) * 8;
        for (int t = 0; t <= threadsEach; ++t)
            stream.task(pid, pid + static_cast<uint64_t>(t), {100 + static_cast<uint64_t>(t), 0}, {200, 0}, mappings);
    }
    const std::string path = TempPath("records-" + std::to_string(processes) + "-" + std::to_string(threadsEach));
    stream.writeTo(path);
    return path;
}

void Flush() {
    QLThread::flushRegisteredThreads();
    QLProcess::flushRegisteredProcesses();
    QLModule::flushRegisteredModules();
}

// Registers the records; with findEach, then looks every process and thread
// they made up by its id once, as the first reader of a recording would.
void Register(benchmark::State& state, int processes, int threadsEach, bool findEach = false) {
    _QLLogWarning = _QLPrintWarning = false;
    standin::CookieTable cookies;
    const std::string path = WriteRecords(processes, threadsEach, cookies);
    QLDriverFilesystem filesystem(kDirectory);
    cookies.install(filesystem);
    const uint64_t words = static_cast<uint64_t>(std::ifstream(path, std::ios::binary | std::ios::ate).tellg() / 8);
    // The ids the records make: every task started 100 s after boot.
    std::vector<const QLProcessId*> processIds;
    std::vector<const QLThreadId*> threadIds;
    if (findEach) {
        const boost::posix_time::ptime start = LocalMachineBootTime() + boost::posix_time::seconds(100);
        for (int p = 0; p < processes; ++p) {
            const int pid = 4000000 + p * 8;
            const QLProcessId& process = QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), pid, start);
            processIds.push_back(&process);
            for (int t = 0; t <= threadsEach; ++t)
                threadIds.push_back(&QLThreadId::uniqueThreadId(process, pid + t, start));
        }
    }
    for (auto _ : state) {
        QLErrorManager errors;
        QLTaskExitRecordsLinux::process(path, words, 8, filesystem, errors);
        std::size_t found = 0;
        for (const QLProcessId* id : processIds) found += QLProcess::processWithId(*id) ? 1 : 0;
        for (const QLThreadId* id : threadIds) found += QLThread::threadWithId(*id) ? 1 : 0;
        state.PauseTiming();
        if (found != processIds.size() + threadIds.size()) state.SkipWithError("a registered task was not found");
        Flush();
        state.ResumeTiming();
    }
    state.counters["records"] = processes * (threadsEach + 1);
}

void BM_RegisterThousandProcesses(benchmark::State& state) { Register(state, 1000, 0); }
BENCHMARK(BM_RegisterThousandProcesses)->Unit(benchmark::kMillisecond);

// The same, then each process and thread looked up once: what registration
// leaves for the first look-ups is paid here too.
void BM_RegisterThousandProcessesThenFindEach(benchmark::State& state) { Register(state, 1000, 0, true); }
BENCHMARK(BM_RegisterThousandProcessesThenFindEach)->Unit(benchmark::kMillisecond);

void BM_OpenThreeModules(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& module : Modules()) benchmark::DoNotOptimize(openModule(module));
        state.PauseTiming();
        Flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenThreeModules)->Unit(benchmark::kMillisecond);

// What registration would cost if each of 1,000 processes got a section map
// of its own, here copied from one laid out as the benchmark's records lay the
// three modules out; processes of one layout share one map instead.
void BM_CopyThousandSectionMaps(benchmark::State& state) {
    QLProcess::SectionMap layout;
    uint64_t start = 0x7f0000000000;
    for (const std::string& path : Modules()) {
        const boost::shared_ptr<QLModule> module = openModule(path);
        const unsigned long bias = static_cast<unsigned long>(start) - module->baseAddress();
        for (const boost::shared_ptr<QLSection>& section : module->sections()) {
            const QLRange<unsigned long>& range = section->addressRange();
            if ((section->attributes() & 1) && range.length() != 0)
                layout.setValueForRange(section, QLRange<unsigned long>(range.location() + bias, range.length()));
        }
        start += 0x1000000;
    }
    for (auto _ : state) {
        std::vector<QLProcess::SectionMap> maps(1000);
        for (QLProcess::SectionMap& map : maps) map = layout;
        state.PauseTiming();
        maps.clear();
        state.ResumeTiming();
    }
    state.counters["sections"] = static_cast<double>(layout.size());
    Flush();
}
BENCHMARK(BM_CopyThousandSectionMaps)->Unit(benchmark::kMillisecond);

// 10,000 process records and 30,000 thread records.
void BM_RegisterTenThousandProcesses(benchmark::State& state) { Register(state, 10000, 3); }
BENCHMARK(BM_RegisterTenThousandProcesses)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
