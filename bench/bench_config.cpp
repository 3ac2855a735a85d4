// Reading the large documents of the recording configuration: a driver's
// capability record of 10,000 event ids and a native event list of 10,000
// events, each beside a plain element read of the same document (every
// element read as text, no typed decoding, no hashed set) and beside
// xmllint's streaming reader on the same file, timed by the wall clock in
// the same run with the ratio printed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLPerfMonEventListLinux.h"
#include "QLProfile/QLProfileDriver.h"

// Times reads of two XML documents that are built in memory by the library's own archiver and kept
// for the life of the process. Readers and document sources are plain functions passed as template
// arguments, so each registration at the end pairs one reader with one document. BM_Read parses
// the in-memory text, while BM_BesideXmllint writes it to a temporary file and times xmllint and
// the typed reader in turn on that file. The element names in the plain readers have to match what
// the archived objects write.
extern char** environ;

namespace {

using namespace Quellora;

const int EventCount = 10000;

// Serves both ends of the record benchmark: filled it is the object to archive, and freshly
// constructed it is the empty target that ReadRecord decodes into.
class BenchDriver : public QLProfileDriver {
public:
    BenchDriver() : QLProfileDriver(QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE) {}
    // Names and descriptions are distinct while groups repeat after 16: event 17 is
    // vendor.event_17 in Group 1.
    void fill() {
        for (int i = 0; i < EventCount; ++i)
            addEvent(QLPerfMonEventId("vendor.event_" + std::to_string(i), "Event number " + std::to_string(i),
                                      "Group " + std::to_string(i % 16)));
    }
};

// The key becomes the element under Root that the readers must enter. The text is taken from the
// stream only after finishEncoding.
std::string Archive(const QLArchivable& object, const std::string& key) {
    std::ostringstream out;
    auto archiver = QLArchiver::createArchiver(out);
    archiver->setPrettyPrint(true);
    archiver->beginElementWithName("Root");
    archiver->encodeObjectForKey(&object, key);
    archiver->endElementWithName("Root");
    archiver->finishEncoding();
    return out.str();
}

const std::string& RecordDocument() {
    // Built on the first call and then reused, since the benchmark library may call a benchmark
    // function several times while it settles the iteration count.
    static const std::string document = [] {
        BenchDriver driver;
        driver.fill();
        return Archive(driver, "Driver");
    }();
    return document;
}

const std::string& ListDocument() {
    static const std::string document = [] {
        QLPerfMonEventListLinux list(QLProcessor_CORE2, 4);
        // The index is split over two fields so that each event gets its own pair: 9999 gives 15
        // in the low eight bits and 39 above them (39 * 256 + 15).
        for (int i = 0; i < EventCount; ++i)
            list.addEvent(boost::shared_ptr<QLPerfMonEventLinux>(new QLPerfMonEventLinux(
                QLPerfMonEventId("vendor.event_" + std::to_string(i), "Event number " + std::to_string(i), "Group"),
                0xf, static_cast<uint32_t>(i & 0xff), 0, static_cast<uint32_t>(i >> 8), 1000, 10000)));
        return Archive(list, "EventList");
    }();
    return document;
}

// The typed reads the library does.
std::size_t ReadRecord(const std::string& document) {
    // The stream copies the document, a cost that the typed and the plain readers both carry.
    std::istringstream in(document);
    auto u = QLUnarchiver::createUnarchiver(in);
    BenchDriver driver;
    u->enterElementWithName("Root");
    // The cast selects the form that fills an existing object; ReadList instead hands over an
    // empty shared pointer to receive one.
    u->decodeObjectForKey("Driver", static_cast<QLUnarchivable*>(&driver));
    u->exitElementWithName("Root");
    u->finishDecoding();
    // Returning the count gives the caller a result that depends on the decoding, to pass to
    // DoNotOptimize.
    return driver.events().size();
}

std::size_t ReadList(const std::string& document) {
    std::istringstream in(document);
    auto u = QLUnarchiver::createUnarchiver(in);
    boost::shared_ptr<QLPerfMonEventListLinux> list;
    u->enterElementWithName("Root");
    u->decodeObjectForKey("EventList", list);
    u->exitElementWithName("Root");
    u->finishDecoding();
    return list->events().size();
}

// The plain element read: the same elements, each taken as text.
std::size_t WalkPlain(QLUnarchiver& u, const char* const* scalars, std::size_t count, std::string& text) {
    // The summed lengths make the result depend on each text read; the caller's one string is
    // reused for all of them.
    std::size_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        u.decodeStringForKey(scalars[i], text);
        sum += text.size();
    }
    return sum;
}

std::size_t ReadIdPlain(QLUnarchiver& u, const std::string& key, std::string& text) {
    static const char* const Id[] = {"Identifier", "Name", "Group"};
    u.enterElementWithName(key);
    const std::size_t sum = WalkPlain(u, Id, 3, text);
    u.exitElementWithName(key);
    return sum;
}

std::size_t ReadRecordPlain(const std::string& document) {
    static const char* const Head[] = {"Identifier",
                                       "Name",
                                       "Jiffy",
                                       "VirtualMachine",
                                       "Arch",
                                       "Processor",
                                       "ProcessorCount",
                                       "ProcessorFrequency",
                                       "CycleCounterFrequency",
                                       "PmcCount",
                                       "PmcWidth"};
    std::istringstream in(document);
    auto u = QLUnarchiver::createUnarchiver(in);
    std::string text;
    u->enterElementWithName("Root");
    u->enterElementWithName("Driver");
    // The count is computed from the array, 11 here, whereas the other calls pass 2, 3 or 7 by
    // hand and must change with their arrays.
    std::size_t sum = WalkPlain(*u, Head, sizeof Head / sizeof *Head, text);
    // Each ReadIdPlain call enters and leaves one EventId, which moves the reader on and lets the
    // loop below end.
    u->enterElementWithName("EventIds");
    while (u->hasValueForKey("EventId")) sum += ReadIdPlain(*u, "EventId", text);
    u->exitElementWithName("EventIds");
    u->exitElementWithName("Driver");
    u->exitElementWithName("Root");
    u->finishDecoding();
    return sum;
}

std::size_t ReadListPlain(const std::string& document) {
    static const char* const Head[] = {"Processor", "NumberOfCounters"};
    static const char* const Numbers[] = {"CounterSelect", "EventSelect",       "MuxSelect", "UnitMaskSelect",
                                          "MinCount",      "MinCountCallStack", "MaxCount"};
    std::istringstream in(document);
    auto u = QLUnarchiver::createUnarchiver(in);
    std::string text;
    u->enterElementWithName("Root");
    u->enterElementWithName("EventList");
    std::size_t sum = WalkPlain(*u, Head, 2, text);
    u->enterElementWithName("Events");
    while (u->hasValueForKey("Event")) {
        u->enterElementWithName("Event");
        // An event costs 3 texts here and 7 below, so 10,000 events and the 2 head fields make
        // 100,002 text reads.
        sum += ReadIdPlain(*u, "Identifier", text);
        sum += WalkPlain(*u, Numbers, 7, text);
        u->exitElementWithName("Event");
    }
    u->exitElementWithName("Events");
    u->exitElementWithName("EventList");
    u->exitElementWithName("Root");
    u->finishDecoding();
    return sum;
}

template <std::size_t (*Read)(const std::string&), const std::string& (*Document)()>
void BM_Read(benchmark::State& state) {
    // Fetched before the loop so that building the document on first use is not timed.
    const std::string& document = Document();
    for (auto _ : state) benchmark::DoNotOptimize(Read(document));
    state.SetBytesProcessed(static_cast<int64_t>(document.size()) * state.iterations());
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// xmllint --stream --noout on the document in a file, and the typed read of
// the same file, each timed by the wall clock; the ratio is ours over
// xmllint's (below 1: faster than the peer).
template <std::size_t (*Read)(const std::string&), const std::string& (*Document)()>
void BM_BesideXmllint(benchmark::State& state) {
    // The process id keeps benchmark processes running at the same time from sharing a file.
    const std::string path = "/tmp/ql_bench_config_" + std::to_string(getpid()) + ".xml";
    {
        // The enclosing block closes the stream, and so flushes it, before xmllint opens the file.
        std::ofstream out(path, std::ios::binary);
        out << Document();
    }
    double ours = 0, peer = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        char* argv[] = {const_cast<char*>("xmllint"), const_cast<char*>("--stream"), const_cast<char*>("--noout"),
                        const_cast<char*>(path.c_str()), nullptr};
        pid_t pid;
        int status = -1;
        // The order matters: waitpid runs only if the spawn succeeded, and status is examined only
        // once waitpid has filled it. Death by a signal counts as failure too. The time taken
        // covers process start through exit.
        if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("xmllint --stream is not available or failed");
            break;
        }
        peer += Seconds(start);
        // The clock restarts before the file is opened, so our figure includes loading the file,
        // as xmllint's does.
        start = std::chrono::steady_clock::now();
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        benchmark::DoNotOptimize(Read(text.str()));
        ours += Seconds(start);
        // Only our time becomes the reported iteration time; xmllint's appears just in the
        // counters.
        state.SetIterationTime(Seconds(start));
    }
    // Reached after a failed xmllint run as well, because the break leaves only the loop.
    std::remove(path.c_str());
    // Stays zero if the first xmllint run fails, which would make the ratio a division by zero.
    // With 0.6 s for xmllint and 0.3 s for ours over 3 iterations, the counters read 200 ms, 100
    // ms and 0.5.
    if (peer > 0) {
        state.counters["xmllint_ms"] = 1000 * peer / state.iterations();
        state.counters["ours_ms"] = 1000 * ours / state.iterations();
        state.counters["ours_over_xmllint"] = ours / peer;
    }
    state.SetBytesProcessed(static_cast<int64_t>(Document().size()) * state.iterations());
}

BENCHMARK_TEMPLATE(BM_Read, ReadRecord, RecordDocument)->Name("CapabilityRecord/typed")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Read, ReadRecordPlain, RecordDocument)
    ->Name("CapabilityRecord/plain")
    ->Unit(benchmark::kMillisecond);
// Manual time is needed here: the loop body also runs xmllint, which the library's own timer would
// count as ours.
BENCHMARK_TEMPLATE(BM_BesideXmllint, ReadRecord, RecordDocument)
    ->Name("CapabilityRecord/xmllint")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Read, ReadList, ListDocument)->Name("EventList/typed")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Read, ReadListPlain, ListDocument)->Name("EventList/plain")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BesideXmllint, ReadList, ListDocument)
    ->Name("EventList/xmllint")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
