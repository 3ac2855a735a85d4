// Encoding and decoding of one metric data block of 1,000 process samples
// with 8 values each, beside libxml2's own parse (xmlReadMemory) of the same
// document in the same run. The ratio benchmark times all three in turn on
// one document and prints decode/libxml2 and encode/decode, and the
// document's bytes per sample.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLMetricData.h"
#include "QLProfile/QLMetricInfo.h"

namespace {

using namespace Quellora;

// Pids run from 1 to this number, decode's result is checked against it, and it divides the
// document size in bytes_per_sample, so a change here moves all three together.
const int Samples = 1000;

// The block is built once, on the first call, and later calls return the same object. The
// benchmarks call this before their timed loops so that filling the samples is not measured.
const QLMetricData& block() {
    static const QLMetricData data = [] {
        const QLSystemId system("bench-machine", 1700000000UL);
        QLMetricData made(QLRange<unsigned long>(1700000000000000000UL, 1000000000UL));
        for (int pid = 1; pid <= Samples; ++pid) {
            // The reference points into the block, so the eight values below are stored in place.
            // Adding pid to the start time gives each process a different time as well as a
            // different pid.
            QLPropertyMap& values = made.addProcessSample(QLProcessId(system, pid, 1700000000UL + pid)).values();
            values.setFloatForKey(pid * 0.01, QLMetricInfo::METRIC_ID_PROCESS_USER_TIME);
            values.setFloatForKey(pid * 0.002, QLMetricInfo::METRIC_ID_PROCESS_SYSTEM_TIME);
            // The thread count cycles through 1 to 17: pid 16 gives 17 and pid 17 gives 1.
            values.setIntegerForKey(int64_t(pid % 17 + 1), QLMetricInfo::METRIC_ID_PROCESS_THREAD_COUNT);
            // The cast has to come before the shift, since 1000 << 24 is 16,777,216,000 and does
            // not fit a 32-bit int.
            values.setIntegerForKey(uint64_t(pid) << 24, QLMetricInfo::METRIC_ID_PROCESS_VIRTUAL_SIZE);
            values.setIntegerForKey(uint64_t(pid) << 16, QLMetricInfo::METRIC_ID_PROCESS_RESIDENT_SIZE);
            values.setIntegerForKey(uint64_t(pid) * 3, QLMetricInfo::METRIC_ID_PROCESS_MAJOR_FAULT_COUNT);
            values.setIntegerForKey(uint64_t(pid) * 977, QLMetricInfo::METRIC_ID_PROCESS_MINOR_FAULT_COUNT);
            values.setIntegerForKey(uint64_t(pid) * 41, QLMetricInfo::METRIC_ID_PROCESS_CONTEXT_SWITCH_COUNT);
        }
        return made;
    }();
    return data;
}

// The text is taken only after finishEncoding, so it holds whatever the archiver writes on
// finishing. The names Root and Data are the ones decode asks for.
std::string encode(const QLMetricData& data) {
    std::ostringstream out;
    boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
    archiver->beginElementWithName("Root");
    archiver->encodeObjectForKey(&data, "Data");
    archiver->endElementWithName("Root");
    archiver->finishEncoding();
    return out.str();
}

// Mirrors encode step by step, with the same element and key names in the same order. Copying the
// document into the stream is part of the time measured.
size_t decode(const std::string& document) {
    std::istringstream in(document);
    boost::shared_ptr<QLUnarchiver> unarchiver = QLUnarchiver::createUnarchiver(in);
    QLMetricData data;
    unarchiver->enterElementWithName("Root");
    unarchiver->decodeObjectForKey("Data", &data);
    unarchiver->exitElementWithName("Root");
    unarchiver->finishDecoding();
    return data.processSamples().size();
}

void libxmlParse(const std::string& document) {
    // libxml2 takes the length as an int, hence the cast. The file name only serves as the
    // document's base URL, and nothing of that name is opened.
    xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "metrics.xml", nullptr, 0);
    // A failed parse returns null. Stopping here keeps a quick failure from being timed as a quick
    // parse.
    if (!doc) std::abort();
    xmlFreeDoc(doc);
}

const std::string& document() {
    static const std::string text = encode(block());
    return text;
}

void BM_MetricDataEncode(benchmark::State& state) {
    const QLMetricData& data = block();
    for (auto _ : state) benchmark::DoNotOptimize(encode(data));
    // The first document() call encodes the block once more, but it comes after the loop, when the
    // timer has stopped.
    state.SetBytesProcessed(int64_t(document().size()) * state.iterations());
}

void BM_MetricDataDecode(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        // A decode that yields another number of samples marks the run as failed.
        if (decode(text) != Samples) state.SkipWithError("samples lost");
    }
    state.SetBytesProcessed(int64_t(text.size()) * state.iterations());
}

void BM_LibXml2ReadMemory(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) libxmlParse(text);
    state.SetBytesProcessed(int64_t(text.size()) * state.iterations());
}

// Takes any callable and returns its wall-clock seconds; the steady clock is not moved by changes
// to the system time.
template <class F>
double secondsOf(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One round of each per iteration, so that all three see the same machine
// load; the iteration time reported is the decode's.
void BM_MetricDataRatios(benchmark::State& state) {
    const QLMetricData& data = block();
    const std::string& text = document();
    double encodeTotal = 0, decodeTotal = 0, libxmlTotal = 0;
    for (auto _ : state) {
        encodeTotal += secondsOf([&] { benchmark::DoNotOptimize(encode(data)); });
        const double d = secondsOf([&] { benchmark::DoNotOptimize(decode(text)); });
        decodeTotal += d;
        libxmlTotal += secondsOf([&] { libxmlParse(text); });
        // UseManualTime makes this value the iteration's time, so the encode and libxml2 rounds do
        // not count towards it.
        state.SetIterationTime(d);
    }
    // The totals are divided, not the single rounds averaged, so long rounds weigh more. A value
    // of 2 means that decoding took twice as long as libxml2.
    state.counters["decode_per_libxml2"] = decodeTotal / libxmlTotal;
    state.counters["encode_per_decode"] = encodeTotal / decodeTotal;
    state.counters["bytes_per_sample"] = static_cast<double>(text.size()) / Samples;
    state.counters["document_KiB"] = static_cast<double>(text.size()) / 1024;
}

}  // namespace

BENCHMARK(BM_MetricDataEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetricDataDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2ReadMemory)->Unit(benchmark::kMillisecond);
// The minimum of two seconds is counted in manual time, that is in decode seconds, so the whole
// run takes longer.
BENCHMARK(BM_MetricDataRatios)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
