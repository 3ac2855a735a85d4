// The perf recorder's collect: perf.data files read (header, attributes,
// records, truncation), their samples turned into call-stack, thread and
// system-call tenures, and the session's ticks. Small files written here
// show each rule; recordings of the installed perf are compared with what
// `perf script` and `perf report` make of the same files. Each collect runs
// a fresh probe process.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "PerfDataWriter.h"
#include "PerfScriptTenures.h"
#include "TempDir.h"
#include "Text.h"

using namespace qltest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The probe's lines that start with `prefix` and a blank, without it.
std::vector<std::string> linesOf(const std::string& out, const std::string& prefix) {
    std::vector<std::string> result;
    for (const std::string& line : lines(out))
        if (line.rfind(prefix + " ", 0) == 0) result.push_back(line.substr(prefix.size() + 1));
    return result;
}

std::string lineOf(const std::string& out, const std::string& prefix) {
    const std::vector<std::string> found = linesOf(out, prefix);
    return found.empty() ? std::string() : found.front();
}

const int32_t Pid = 3999001;  // tasks no registry holds
const int32_t Tid = 3999002;

// A sample of the task above; without an IP given, the IP is the chain's
// first address.
PerfSample callStackSample(uint64_t time, uint32_t cpu, std::vector<uint64_t> chain, uint64_t ip = 0) {
    PerfSample s;
    s.time = time, s.cpu = cpu, s.pid = Pid, s.tid = Tid, s.chain = std::move(chain);
    s.ip = ip != 0 || s.chain.size() < 2 ? ip : s.chain[1];
    return s;
}

class PerfDataFiles : public ::testing::Test {
protected:
    // Collects the files (kind "sched", "syscall" or "sample" to contents)
    // with the fixture tracepoint formats and the perf driver left alone.
    CommandResult collect(const std::map<std::string, std::string>& files) {
        std::vector<std::string> argv = {QL_PERF_DATA_PROBE_PATH, "--no-kernel", "--formats",
                                         QL_PROFILE_FIXTURES_DIR "/perf_formats"};
        for (const auto& file : files) {
            const std::string path = dir_.file(file.first + ".data");
            EXPECT_TRUE(writeFile(path, file.second));
            argv.push_back("--" + file.first);
            argv.push_back(path);
        }
        CommandResult r = runCommand(argv, {{"QL_DISABLE_PERF_DRIVER", "1"},
                                            {"QL_PRINT_WARNING", "1"},
                                            {"QL_PRINT_ERROR", "1"},
                                            {"QL_PRINT_DEBUG", "0"}});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "\ndone\n")) << r.out << r.err;
        return r;
    }
    CommandResult collectSamples(const std::string& file) { return collect({{"sample", file}}); }

    TempDir dir_;
};

std::string twoSamples(bool version1) {
    PerfFile f;
    f.version1 = version1;
    f.records = perfSampleRecord(PerfCallStackType, callStackSample(1000, 0, {PerfUserMarker, 0x1000, 0x2000})) +
                perfSampleRecord(PerfCallStackType, callStackSample(3000, 0, {PerfUserMarker, 0x1100, 0x2100}));
    return f.bytes();
}

TEST_F(PerfDataFiles, VersionOneAndTwoReadAlike) {
    const CommandResult v2 = collectSamples(twoSamples(false));
    EXPECT_EQ(lineOf(v2.out, "result"), "1");
    EXPECT_EQ(lineOf(v2.out, "ticks"), "1000 3000");
    // The first sample lasts until the second; the last one until the end.
    EXPECT_EQ(linesOf(v2.out, "cs"), (std::vector<std::string>{"0 3999001 3999002 1 0 2000 1000,2000",
                                                               "0 3999001 3999002 1 2000 2000 1100,2100"}))
        << v2.out << v2.err;
    EXPECT_EQ(lineOf(v2.out, "block"), "callstack 0 2000 2");
    const CommandResult v1 = collectSamples(twoSamples(true));
    EXPECT_EQ(v1.out, v2.out);
}

// Files the reader refuses, and the log entry that says why.
TEST_F(PerfDataFiles, UnusableFilesAreRefusedWithTheirReason) {
    const std::string good = twoSamples(false);
    std::string badMagic = good;
    badMagic[3] = 'X';
    std::string attrsOut = good;
    const uint64_t huge = 1ull << 40;
    putAt(attrsOut, 32, &huge, 8);
    std::string dataBeyond = good;
    putAt(dataBeyond, 40, &huge, 8);
    PerfFile smallAttr;
    smallAttr.attrs[0].size = 56;
    PerfFile idsOut;
    idsOut.attrs[0].ids = {1, 2};
    std::string idsOutBytes = idsOut.bytes();
    putAt(idsOutBytes, 104 + 128 + 8, &huge, 8);
    PerfFile nonZeroThenZero;
    nonZeroThenZero.attrs.push_back(PerfAttr());
    nonZeroThenZero.attrs[1].sampleType = 0;
    PerfFile mixedWithoutIdentifier;
    mixedWithoutIdentifier.attrs.push_back(PerfAttr());
    mixedWithoutIdentifier.attrs[1].sampleType = PerfTid | PerfTime | PerfRaw;
    // Files whose samples this reader cannot decode: read values of event
    // groups in front of each sample, compressed records, samples without
    // raw data, and the header of a file written to a pipe.
    PerfFile readValues;
    readValues.attrs[0].sampleType = PerfCallStackType | 0x10;
    PerfFile compressed;
    compressed.records = perfRecord(81, std::string(16, '\0'));
    PerfFile rawless;
    rawless.attrs[0].sampleType = PerfCallStackType & ~PerfRaw;
    rawless.records = perfSampleRecord(PerfCallStackType, callStackSample(100, 0, {PerfUserMarker, 0x1})) +
                      perfSampleRecord(rawless.attrs[0].sampleType, callStackSample(200, 0, {PerfUserMarker, 0x2}));
    std::string pipe = "PERFILE2" + std::string(8, '\0') + perfRecord(64, std::string(136, '\0'));
    pipe[8] = 16;
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"empty", "", "failed to open file"},
        {"71 bytes", good.substr(0, 71), "is too short to contain file header"},
        {"bad magic", badMagic, "bad magic for"},
        {"attributes beyond the file", attrsOut, "perf event attributes section out of range"},
        {"data offset beyond the file", dataBeyond, "perf event data section out of range"},
        {"attribute under 64 bytes", smallAttr.bytes(), "perf event attribute 0 attr structure out of range"},
        {"ids beyond the file", idsOutBytes, "perf event attribute 0 id section out of range"},
        {"non-zero then zero sample type", nonZeroThenZero.bytes(), "perf event attribute inconsistent sample types"},
        {"mixed types without identifier", mixedWithoutIdentifier.bytes(),
         "perf event attribute inconsistent sample types"},
        {"read values", readValues.bytes(), "perf event attribute 0 samples read values (event groups)"},
        {"compressed", compressed.bytes(), "holds compressed records (recorded with -z), which are not read"},
        {"samples without raw data", rawless.bytes(),
         "holds 2 samples without raw data (recorded without -R), which are not read"},
        {"pipe format", pipe, "is in pipe format (written to a pipe), which is not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = collectSamples(c.bytes);
        EXPECT_EQ(lineOf(r.out, "result"), "0");
        EXPECT_EQ(lineOf(r.out, "ticks"), "0 0");
        EXPECT_TRUE(linesOf(r.out, "cs").empty()) << r.out;
        EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    }
}

TEST_F(PerfDataFiles, EmptySectionsAndShortDataReadNothing) {
    std::string header = PerfFile().bytes().substr(0, 72);
    const uint64_t zero = 0;
    for (size_t at = 24; at < 72; at += 8) putAt(header, at, &zero, 8);
    std::string shortData = twoSamples(false);
    const uint64_t four = 4;
    putAt(shortData, PerfFile::DataSectionAt + 8, &four, 8);
    PerfFile withoutIds;
    withoutIds.attrs.insert(withoutIds.attrs.begin(), PerfAttr());
    withoutIds.attrs[0].ids.clear();
    withoutIds.attrs[0].sampleType = 0;  // a first zero type gives way to the next
    withoutIds.records = perfSampleRecord(PerfCallStackType, callStackSample(500, 0, {PerfUserMarker, 0x1000}));
    for (const std::string& bytes : {header, shortData}) {
        const CommandResult r = collectSamples(bytes);
        EXPECT_EQ(lineOf(r.out, "result"), "1") << r.err;
        EXPECT_EQ(lineOf(r.out, "ticks"), "0 0");
        EXPECT_EQ(lineOf(r.out, "block"), "");
        EXPECT_FALSE(contains(r.err, "aborting parse")) << r.err;
        EXPECT_FALSE(contains(r.err, "PERF_RECORD_UNKNOWN")) << r.err;
    }
    const CommandResult r = collectSamples(withoutIds.bytes());
    EXPECT_EQ(lineOf(r.out, "result"), "1") << r.err;
    EXPECT_EQ(linesOf(r.out, "cs"), std::vector<std::string>{"0 3999001 3999002 1 0 0 1000"});
}

// A walk cut short keeps the samples before the cut, warns and marks the
// session's data as corrupt; so does a data section running past the end of
// the file.
TEST_F(PerfDataFiles, TruncatedDataKeepsTheSamplesBeforeIt) {
    const std::string full = twoSamples(false);
    const size_t second =
        full.size() -
        perfSampleRecord(PerfCallStackType, callStackSample(3000, 0, {PerfUserMarker, 0x1100, 0x2100})).size();
    const std::string oneRecord = full.substr(0, second);
    std::string cutInside = full;
    cutInside.resize(full.size() - 8);
    std::string tooSmall = full;
    const uint16_t four = 4;
    putAt(tooSmall, second + 6, &four, 2);
    for (const std::string& bytes : {oneRecord, cutInside, tooSmall}) {
        const CommandResult r = collectSamples(bytes);
        EXPECT_EQ(lineOf(r.out, "result"), "1");
        EXPECT_EQ(lineOf(r.out, "ticks"), "1000 1000");
        EXPECT_EQ(linesOf(r.out, "cs"), std::vector<std::string>{"0 3999001 3999002 1 0 0 1000,2000"});
        EXPECT_TRUE(contains(r.err, "aborting parse of perf file data - truncated event data detected")) << r.err;
        EXPECT_TRUE(contains(r.out, "warning QLSamplerWarningBufferCorrupt")) << r.out;
    }
}

TEST_F(PerfDataFiles, RecordsAndSampleTimes) {
    PerfFile f;
    // Types the kernel and perf write of their own (MMAP2, ID_INDEX,
    // THREAD_MAP, CPU_MAP, EVENT_UPDATE, FINISHED_INIT) pass without a word.
    for (uint32_t known : {10u, 69u, 73u, 74u, 78u, 82u}) f.records += perfRecord(known, std::string(8, '\0'));
    f.records += perfCommRecord(Pid, Tid, "worker") + perfRecord(99, std::string(8, '\0')) +
                 perfSampleRecord(PerfCallStackType, callStackSample(2000, 1, {PerfUserMarker, 0xa})) +
                 perfRecord(99, "") + perfLostRecord(5) + perfLostSamplesRecord(3) +
                 // Equal times keep the file's order; the earlier time sorts first.
                 perfSampleRecord(PerfCallStackType, callStackSample(2000, 1, {PerfUserMarker, 0xb})) +
                 perfSampleRecord(PerfCallStackType, callStackSample(1500, 1, {PerfUserMarker, 0xc}));
    const CommandResult r = collectSamples(f.bytes());
    // An unknown type is reported once, with its count.
    EXPECT_EQ(countOccurrences(r.err, "PERF_RECORD_UNKNOWN"), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "PERF_RECORD_UNKNOWN - type 0x63 in 2 records")) << r.err;
    EXPECT_EQ(lineOf(r.out, "lost"), "3");
    EXPECT_TRUE(contains(r.out, "warning QLSamplerWarningBufferOverflow")) << r.out;
    EXPECT_EQ(linesOf(r.out, "cs"),
              (std::vector<std::string>{"1 3999001 3999002 1 0 500 c", "1 3999001 3999002 1 500 500 a",
                                        "1 3999001 3999002 1 500 500 b"}))
        << r.out;

    // Without times, samples keep the file's order and the ticks stay 0.
    PerfFile untimed;
    untimed.attrs[0].sampleType = PerfCallStackType & ~PerfTime;
    for (uint64_t ip : {0x30, 0x10, 0x20})
        untimed.records +=
            perfSampleRecord(untimed.attrs[0].sampleType, callStackSample(0, 0, {PerfUserMarker, ip}, ip));
    const CommandResult u = collectSamples(untimed.bytes());
    EXPECT_EQ(lineOf(u.out, "ticks"), "0 0");
    EXPECT_EQ(linesOf(u.out, "cs"),
              (std::vector<std::string>{"0 3999001 3999002 1 0 0 30", "0 3999001 3999002 1 0 0 10",
                                        "0 3999001 3999002 1 0 0 20"}));
}

// A lost record is counted once: the LOST records of the ring buffers and
// the LOST_SAMPLES records of the events' own counters tell of the same
// records, so the latter, complete, count where a file has them.
TEST_F(PerfDataFiles, LostRecordsAreCountedOnce) {
    const struct {
        const char* name;
        std::string records;
        const char* lost;
    } cases[] = {
        {"none", "", "0"},
        {"ring buffers only", perfLostRecord(5) + perfLostRecord(4), "9"},
        {"both", perfLostRecord(5) + perfLostSamplesRecord(6) + perfLostRecord(1) + perfLostSamplesRecord(2), "8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PerfFile f;
        f.records = perfSampleRecord(PerfCallStackType, callStackSample(100, 0, {PerfUserMarker, 0x1})) + c.records;
        const CommandResult r = collectSamples(f.bytes());
        EXPECT_EQ(lineOf(r.out, "lost"), c.lost);
        EXPECT_EQ(contains(r.out, "warning QLSamplerWarningBufferOverflow"), std::string(c.lost) != "0") << r.out;
    }
}

// Attributes of different sample types: each sample is laid out by the
// attribute its identifier names; one naming none is dropped.
TEST_F(PerfDataFiles, MixedSampleTypesFollowTheirIdentifiers) {
    PerfFile f;
    f.attrs[0].sampleType = PerfCallStackType | PerfIdentifier;
    f.attrs[0].ids = {11};
    PerfAttr other;
    other.sampleType = PerfIdentifier | PerfTid | PerfTime | PerfCpu | PerfPeriod | PerfCallchain | PerfRaw;
    other.ids = {12, 13};
    f.attrs.push_back(other);
    PerfSample a = callStackSample(100, 0, {PerfUserMarker, 0x1000, 0x5});
    a.identifier = 11;
    PerfSample b = callStackSample(200, 0, {PerfUserMarker, 0x6});
    b.identifier = 13;
    PerfSample c = callStackSample(300, 0, {PerfUserMarker, 0x7});
    c.identifier = 99;
    f.records = perfSampleRecord(f.attrs[0].sampleType, a) + perfSampleRecord(other.sampleType, b) +
                perfSampleRecord(other.sampleType, c);
    const CommandResult r = collectSamples(f.bytes());
    EXPECT_EQ(lineOf(r.out, "result"), "1") << r.err;
    EXPECT_EQ(lineOf(r.out, "ticks"), "100 200");
    // No IP in the second layout: the chain stands as it is.
    EXPECT_EQ(linesOf(r.out, "cs"),
              (std::vector<std::string>{"0 3999001 3999002 1 0 100 1000,5", "0 3999001 3999002 1 100 100 6"}))
        << r.out;
}

// The chain's first part (kernel or user) with the IP in front, unless the
// part already starts with it.
TEST_F(PerfDataFiles, CallChainsKeepTheirFirstPart) {
    const uint64_t hugeCount = 1ull << 60;
    std::string overrun = perfSampleRecord(PerfCallStackType, callStackSample(450, 0, {PerfUserMarker, 0x9}));
    putAt(overrun, 8 + 5 * 8, &hugeCount, 8);
    PerfFile f;
    f.records = perfSampleRecord(PerfCallStackType,
                                 callStackSample(100, 0, {PerfKernelMarker, 0x11, 0x12, PerfUserMarker, 0x13}, 0x10)) +
                perfSampleRecord(PerfCallStackType, callStackSample(200, 0, {PerfUserMarker, 0x20, 0x21}, 0x20)) +
                perfSampleRecord(PerfCallStackType, callStackSample(250, 1, {PerfUserMarker, 0x25}, 0x24)) +
                // Without a marker, or a marker of another kind: no sample kept; the
                // first ends its predecessor, the second leaves it open.
                perfSampleRecord(PerfCallStackType, callStackSample(300, 0, {0x30, 0x31})) +
                perfSampleRecord(PerfCallStackType, callStackSample(350, 1, {0xFFFFFFFFFFFFFD00ull, 0x35})) + overrun +
                perfSampleRecord(PerfCallStackType, callStackSample(400, 99, {PerfUserMarker, 0x40}));
    const CommandResult r = collectSamples(f.bytes());
    // The sample whose chain overruns its record is dropped unread.
    EXPECT_EQ(lineOf(r.out, "ticks"), "100 400");
    EXPECT_EQ(linesOf(r.out, "cs"),
              (std::vector<std::string>{"0 3999001 3999002 2 0 100 10,11,12", "0 3999001 3999002 1 100 200 20,21",
                                        "1 3999001 3999002 1 150 300 24,25"}))
        << r.out;
    EXPECT_TRUE(contains(r.err, "unsupported callchain context: 0xfffffffffffffd00 in pid:3999001 tid:3999002"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "sample cpu:99 is outside the")) << r.err;
}

PerfFile schedFile(const std::vector<std::pair<uint64_t, std::string>>& switches, uint32_t cpu = 0) {
    PerfFile f;
    f.attrs[0].type = 2;
    f.attrs[0].config = SchedSwitchId;
    f.attrs[0].sampleType = PerfIp | PerfTid | PerfTime | PerfCpu | PerfPeriod | PerfRaw;
    for (const auto& sw : switches) {
        PerfSample s;
        s.time = sw.first, s.cpu = cpu, s.pid = 0, s.tid = 0, s.raw = sw.second;
        f.records += perfSampleRecord(f.attrs[0].sampleType, s);
    }
    return f;
}

TEST_F(PerfDataFiles, SchedulerSwitchesTileEachProcessor) {
    // The states as the format's print format names them: S, R, R+, D, Z,
    // I (an idle sleep), a state it does not name (twice), S again, t (traced).
    PerfFile f = schedFile({
        {1000, schedSwitchRaw("a", Tid, 120, 1, "b", Tid + 1, 110)},
        {1100, schedSwitchRaw("b", Tid + 1, 110, 0, "a", Tid, 120)},
        {1200, schedSwitchRaw("a", Tid, 120, 0x100, "b", Tid + 1, 110)},
        {1300, schedSwitchRaw("b", Tid + 1, 110, 0x2, "a", Tid, 120)},
        {1400, schedSwitchRaw("a", Tid, 120, 0x20, "b", Tid + 1, 110)},
        {1420, schedSwitchRaw("b", Tid + 1, 110, 0x80, "a", Tid, 120)},
        {1440, schedSwitchRaw("a", Tid, 120, 0x1000, "b", Tid + 1, 110)},
        {1460, schedSwitchRaw("b", Tid + 1, 110, 0x1000, "a", Tid, 120)},
        {1480, schedSwitchRaw("a", Tid, 120, 0x1, "b", Tid + 1, 110)},
        {1500, schedSwitchRaw("b", Tid + 1, 110, 0x8, "a", Tid, 121)},
        // Switches missing from the trace: c leaves where a came in.
        {1600, schedSwitchRaw("c", Tid + 2, 100, 1, "b", Tid + 1, 110)},
    });
    // The names and process of the threads come from their COMM records.
    f.records = perfCommRecord(Pid, Tid, "a") + perfCommRecord(Pid, Tid + 1, "b") + perfCommRecord(Pid, Tid + 2, "c") +
                f.records;
    const CommandResult r = collect({{"sched", f.bytes()}});
    EXPECT_EQ(lineOf(r.out, "ticks"), "1000 1600");
    // The first run starts with the file; the last one ends with the session.
    // The run cut short by the gap ends for an unknown reason with its own
    // priority, not c's.
    EXPECT_EQ(
        linesOf(r.out, "tt"),
        (std::vector<std::string>{"0 3999002 0 0 3 120", "0 3999003 0 100 1 110", "0 3999002 100 200 1 120",
                                  "0 3999003 200 300 3 110", "0 3999002 300 400 4 120", "0 3999003 400 420 3 110",
                                  "0 3999002 420 440 0 120", "0 3999003 440 460 0 110", "0 3999002 460 480 3 120",
                                  "0 3999003 480 500 3 110", "0 3999002 500 600 0 121", "0 3999003 600 600 0 110"}))
        << r.out << r.err;
    // A state the format does not name is reported once, with its count.
    EXPECT_EQ(countOccurrences(r.err, "unrecognized task state"), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "unrecognized task state 0x1000 in 2 switches")) << r.err;
    EXPECT_TRUE(contains(r.err, "cpu:0 tid:3999004 does not match expected tid:3999002")) << r.err;
    EXPECT_EQ(lineOf(r.out, "block"), "thread 0 600 12");
}

// A processor whose first incoming task cannot be resolved (no record names
// its process) has seen its switch all the same: the next switch does not
// start a run at the file's first tick for the task it names as leaving.
TEST_F(PerfDataFiles, AnUnresolvedTaskGetsNoRunFromTheFirstTick) {
    PerfFile f = schedFile({
        {1000, schedSwitchRaw("a", Tid, 120, 1, "", Tid + 5, 110)},
        {1200, schedSwitchRaw("swapper/0", 0, 120, 0, "a", Tid, 120)},
    });
    f.records = perfCommRecord(Pid, Tid, "a") + f.records;
    const CommandResult r = collect({{"sched", f.bytes()}});
    EXPECT_EQ(linesOf(r.out, "tt"), (std::vector<std::string>{"0 3999002 0 0 3 120", "0 3999002 200 200 0 120"}))
        << r.out << r.err;
}

TEST_F(PerfDataFiles, SystemCallsPairEntriesWithExits) {
    PerfFile f;
    f.attrs[0].type = 2;
    f.attrs[0].sampleType = PerfIp | PerfTid | PerfTime | PerfCpu | PerfCallchain | PerfRaw;
    const auto call = [&](uint64_t time, const std::string& raw, std::vector<uint64_t> chain = {}) {
        PerfSample s;
        s.time = time, s.cpu = 1, s.pid = Pid, s.tid = Tid, s.ip = 0x77, s.raw = raw, s.chain = std::move(chain);
        f.records += perfSampleRecord(f.attrs[0].sampleType, s);
    };
    call(100, sysExitRaw(Tid, 3, 0));  // no entry before it: ignored
    call(200, sysEnterRaw(Tid, 1));
    call(250, sysEnterRaw(Tid, 2), {PerfKernelMarker, 0x5, PerfUserMarker, 0x6});  // drops the first
    call(300, sysExitRaw(Tid, 2, 0));
    call(400, sysEnterRaw(Tid, 39), {PerfUserMarker, 0x66, 0x67});
    call(450, sysExitRaw(Tid, 39, 7));
    call(500, sysEnterRaw(Tid, 60));  // never left
    const CommandResult r = collect({{"syscall", f.bytes()}});
    EXPECT_EQ(lineOf(r.out, "ticks"), "100 500");
    EXPECT_EQ(linesOf(r.out, "sc"),
              (std::vector<std::string>{"1 3999002 150 200 2 -", "1 3999002 300 350 39 77,66,67"}))
        << r.out << r.err;
    EXPECT_EQ(lineOf(r.out, "block"), "syscall 0 400 2");
}

// Ticks of several files: the session spans them all, and each tenure is
// placed from the session's start.
TEST_F(PerfDataFiles, TheSessionSpansEveryFile) {
    PerfFile sched = schedFile({{5000, schedSwitchRaw("a", Tid, 120, 0, "b", Tid + 1, 110)}});
    sched.records = perfCommRecord(Pid, Tid, "a") + perfCommRecord(Pid, Tid + 1, "b") + sched.records;
    PerfFile samples;
    samples.records = perfSampleRecord(PerfCallStackType, callStackSample(4000, 0, {PerfUserMarker, 0x1})) +
                      perfSampleRecord(PerfCallStackType, callStackSample(6000, 0, {PerfUserMarker, 0x2}));
    const CommandResult r = collect({{"sched", sched.bytes()}, {"sample", samples.bytes()}});
    EXPECT_EQ(lineOf(r.out, "result"), "1");
    EXPECT_EQ(lineOf(r.out, "ticks"), "4000 6000");
    EXPECT_EQ(linesOf(r.out, "tt"),
              (std::vector<std::string>{"0 3999002 1000 1000 1 120", "0 3999003 1000 2000 0 110"}));
    EXPECT_EQ(linesOf(r.out, "cs"),
              (std::vector<std::string>{"0 3999001 3999002 1 0 2000 1", "0 3999001 3999002 1 2000 2000 2"}));
    EXPECT_EQ(linesOf(r.out, "block"), (std::vector<std::string>{"thread 0 2000 2", "callstack 0 2000 2"}));

    // No file at all: no ticks, no block.
    const CommandResult none = collect({});
    EXPECT_EQ(lineOf(none.out, "result"), "1");
    EXPECT_EQ(lineOf(none.out, "ticks"), "0 0");
    EXPECT_TRUE(linesOf(none.out, "block").empty());
}

// --- recordings of the installed perf ------------------------------------------

// A program that forks: three children that work and end without an exec, one
// that renames itself first, one that executes the program named by its
// argument (with the argument "spin": it works and ends), and one whose
// second thread works beside it. Each works for some milliseconds of its
// own processor time, so that it is sampled however loaded the machine is.
const char* const kForkingProgram = R"(#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile uint64_t sink;

static void work(long ms) {
    struct timespec start, now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    do {
        for (int i = 0; i < 10000; i++) sink += i;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < ms);
}

static void* worker(void* arg) {
    (void)arg;
    work(30);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (strcmp(argv[1], "spin") == 0) {
        work(30);
        return 0;
    }
    work(20);
    for (int kind = 0; kind < 6; kind++) {
        if (fork() != 0) continue;
        if (kind == 3) prctl(PR_SET_NAME, "ql-renamed", 0, 0, 0);
        if (kind == 4) {
            execl(argv[1], argv[1], "spin", (char*)NULL);
            _exit(127);
        }
        if (kind == 5) {
            pthread_t thread;
            pthread_create(&thread, NULL, worker, NULL);
            work(20);
            pthread_join(thread, NULL);
            _exit(0);
        }
        work(30);
        _exit(0);
    }
    while (wait(NULL) > 0) {}
    return 0;
}
)";

// One recording by the perf recorder (samples on the OS timer, scheduler and
// system-call traces) over a small workload, made once for the suite in a
// private mount namespace, with what perf itself reads from its files; then
// the files collected by the probe. Beside it, the forking program above
// recorded by perf alone, read by perf and by the probe.
class PerfDataRecording : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!missingMountNamespaces().empty() || ::access("/usr/bin/perf", X_OK) != 0) return;
        dir_ = new TempDir();
        const std::string d = dir_->path();
        const std::string workload =
            "i=0; while [ $i -lt 30000 ]; do i=$((i+1)); done; ls -lR /usr/lib/x86_64-linux-gnu >/dev/null; "
            "cat /proc/cpuinfo >/dev/null; i=0; while [ $i -lt 30000 ]; do i=$((i+1)); done";
        ASSERT_TRUE(writeFile(d + "/workload.sh", workload));
        ASSERT_TRUE(writeFile(d + "/forks.c", kForkingProgram));
        const std::string gcc = findOnPath("gcc");
        const std::string script =
            "set -e\nD='" + d +
            "'\n" QL_PERF_RECORDER_PROBE_PATH
            " --interval 0.0005 --sched --syscall --no-collect --during \"sh $D/workload.sh\""
            " > $D/record.out\n"
            "set -- $(sed -n 's/^files //p' $D/record.out | head -n 1)\n"
            "mv \"$1\" $D/s.data; mv \"$2\" $D/c.data; mv \"$3\" $D/y.data\n"
            "for f in s c y; do\n"
            "  /usr/bin/perf report --header-only -i $D/$f.data > $D/$f.header 2>>$D/perf.err\n"
            "  /usr/bin/perf report --stats -i $D/$f.data > $D/$f.stats 2>/dev/null\n"
            "  " +
            perfDumpCommand("/usr/bin/perf", "$D/$f.data", "$D/$f.dump") +
            "\n"
            "done\n"
            "/usr/bin/perf script -F cpu,time,trace --ns -i $D/c.data > $D/c.script 2>/dev/null\n"
            "/usr/bin/perf script -F tid,time,event,trace --ns -i $D/y.data > $D/y.script "
            "2>/dev/null\n"
            "QL_DEBUG_KEEP_PERF_TRACE_DATA=1 " QL_PERF_DATA_PROBE_PATH
            " --sched $D/c.data --syscall $D/y.data --sample $D/s.data > $D/collect.out 2> $D/collect.err\n"
            // Files of perf's other forms, which the reader cannot decode:
            // compressed, with read values of an event group, without raw
            // data, written to a pipe. A form this perf cannot write is noted.
            "W='i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done'\n"
            "/usr/bin/perf record -q -z -e cpu-clock -g -R -o $D/z.data -- sh -c \"$W\" 2>$D/z.perf || true\n"
            "/usr/bin/perf record -q -e '{cpu-clock,task-clock}:S' -R -o $D/g.data -- sh -c \"$W\" 2>$D/g.perf || "
            "true\n"
            "/usr/bin/perf record -q -e cpu-clock -g -o $D/n.data -- sh -c \"$W\" 2>$D/n.perf || true\n"
            "/usr/bin/perf record -q -e cpu-clock -g -R -o - -- sh -c \"$W\" > $D/p.data 2>$D/p.perf || true\n"
            "for f in z g n p; do\n"
            "  QL_DEBUG_KEEP_PERF_TRACE_DATA=1 " QL_PERF_DATA_PROBE_PATH
            " --sample $D/$f.data > $D/$f.out 2> $D/$f.err\n"
            "done\n"
            // The forking program, recorded by perf alone.
            "if [ -n '" +
            gcc + "' ] && '" + gcc +
            "' -O1 -pthread -o $D/qlforks $D/forks.c 2>$D/forks.cc && cp $D/qlforks $D/qlexeced; then\n"
            "  /usr/bin/perf record -q -g -R -e cpu-clock -c 1000000 -o $D/f.data -- $D/qlforks $D/qlexeced "
            "2>$D/f.perf && /usr/bin/perf script -F comm,pid,tid -i $D/f.data > $D/f.script 2>>$D/f.perf && "
            "QL_DEBUG_KEEP_PERF_TRACE_DATA=1 " QL_PERF_DATA_PROBE_PATH
            " --no-kernel --sample $D/f.data > $D/f.out 2> $D/f.err || true\n"
            "fi\n";
        const CommandResult r = runInMountNamespace(script, {{"QL_PRINT_WARNING", "1"}, {"QL_PRINT_ERROR", "1"}});
        // A failed step shows what the recorder, the header reads and the
        // collect said.
        setupLog_ = new std::string(r.out + r.err + "\nstatus " + std::to_string(r.status) + "\nrecord.out:\n" +
                                    readFile(d + "/record.out") + "\ncollect.err:\n" + readFile(d + "/collect.err") +
                                    "\nperf.err:\n" + readFile(d + "/perf.err"));
        if (r.status == 0) collect_ = new std::string(readFile(d + "/collect.out"));
    }
    static void TearDownTestSuite() {
        delete dir_, delete collect_, delete setupLog_;
        dir_ = nullptr, collect_ = nullptr, setupLog_ = nullptr;
    }
    void SetUp() override {
        const std::string missing = missingMountNamespaces();
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (::access("/usr/bin/perf", X_OK) != 0) GTEST_SKIP() << missingTool("/usr/bin/perf", "linux-perf");
        ASSERT_TRUE(collect_) << "the recording failed: " << (setupLog_ ? *setupLog_ : "");
        ASSERT_TRUE(contains(*collect_, "\ndone\n")) << *collect_;
    }
    static std::string file(const std::string& name) { return readFile(dir_->file(name)); }
    static uint64_t sessionStart() { return std::stoull(lineOf(*collect_, "ticks")); }
    static uint64_t sessionEnd() {
        const std::string ticks = lineOf(*collect_, "ticks");
        return std::stoull(ticks.substr(ticks.find(' ') + 1));
    }

    static TempDir* dir_;
    static std::string* collect_;
    static std::string* setupLog_;
};

TempDir* PerfDataRecording::dir_ = nullptr;
std::string* PerfDataRecording::collect_ = nullptr;
std::string* PerfDataRecording::setupLog_ = nullptr;

std::string perfSeconds(uint64_t ns) {
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64, ns / 1000000000, ns % 1000000000 / 1000);
    return text;
}

// The first and last sample time that perf noted in the file's header.
std::pair<std::string, std::string> headerTimes(const std::string& header) {
    std::pair<std::string, std::string> times;
    for (const std::string& line : lines(header)) {
        if (line.rfind("# time of first sample : ", 0) == 0) times.first = line.substr(25);
        if (line.rfind("# time of last sample : ", 0) == 0) times.second = line.substr(24);
    }
    return times;
}

// The records perf writes of its own and the states of this kernel's
// switches are all known: the collect warns of none.
TEST_F(PerfDataRecording, PerfsOwnRecordsAndStatesPassQuietly) {
    const std::string errors = file("collect.err");
    EXPECT_FALSE(contains(errors, "PERF_RECORD_UNKNOWN")) << errors;
    EXPECT_FALSE(contains(errors, "unrecognized task state")) << errors;
}

// Files in perf's other forms are refused, each with its reason.
TEST_F(PerfDataRecording, FilesItCannotDecodeAreRefusedWithTheirReason) {
    const struct {
        const char* file;
        const char* form;
        const char* error;
    } cases[] = {
        {"z", "compressed (-z)", "holds compressed records (recorded with -z), which are not read"},
        {"g", "an event group's read values", "samples read values (event groups), which are not read"},
        {"n", "without raw data", "samples without raw data (recorded without -R), which are not read"},
        {"p", "written to a pipe", "is in pipe format (written to a pipe), which is not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string data = file(std::string(c.file) + ".data");
        if (data.size() < 16) {
            std::printf("perf wrote no file %s here: %s\n", c.form, file(std::string(c.file) + ".perf").c_str());
            continue;
        }
        const std::string out = file(std::string(c.file) + ".out"), err = file(std::string(c.file) + ".err");
        EXPECT_EQ(lineOf(out, "result"), "0") << out << err;
        EXPECT_TRUE(linesOf(out, "cs").empty()) << out;
        EXPECT_TRUE(contains(err, c.error)) << err;
    }
}

TEST_F(PerfDataRecording, FileTicksAreThoseOfPerfsHeader) {
    const std::vector<std::string> files = linesOf(*collect_, "files");
    ASSERT_EQ(files.size(), 3u);
    const char* const names[] = {"c.header", "y.header", "s.header"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const std::pair<std::string, std::string> times = headerTimes(file(names[i]));
        ASSERT_FALSE(times.first.empty()) << file(names[i]);
        const uint64_t first = std::stoull(files[i]), last = std::stoull(files[i].substr(files[i].find(' ') + 1));
        EXPECT_EQ(perfSeconds(first), times.first);
        EXPECT_EQ(perfSeconds(last), times.second);
    }
    EXPECT_EQ(lineOf(*collect_, "result"), "1");
}

// Every sample with a context and frames is stored with the first part of
// its chain, the IP in front, from its time on its processor; and every
// tenure of every store lies inside the session. A sample taken while its
// thread was being torn down carries tid -1 (the kernel has already released
// the thread's id): no thread can be named for it, so it is left out with the
// lookup error.
TEST_F(PerfDataRecording, CallStacksAreThoseOfPerfsDump) {
    uint64_t lost = 0;
    std::vector<std::string> threadless;
    const uint64_t start = sessionStart();
    const std::multiset<std::string> expected = perfDumpCallStacks(file("s.dump"), start, threadless, lost);
    ASSERT_FALSE(expected.empty());
    const std::string errors = file("collect.err");
    for (const std::string& task : threadless)
        EXPECT_TRUE(contains(errors, "failed to lookup task info for " + task)) << errors;
    const std::multiset<std::string> stored = storedCallStacks(*collect_);
    EXPECT_TRUE(stored == expected) << tenureDifference(stored, expected);
    EXPECT_EQ(
        std::to_string(stored.size()), lineOf(*collect_, "block").empty() ? "" : [&] {
            for (const std::string& b : linesOf(*collect_, "block"))
                if (b.rfind("callstack ", 0) == 0) return b.substr(b.rfind(' ') + 1);
            return std::string();
        }());
    const uint64_t span = sessionEnd() - start;
    for (const char* kind : {"cs", "tt", "sc"}) {
        for (const std::string& line : linesOf(*collect_, kind)) {
            std::istringstream in(line);
            std::vector<std::string> w((std::istream_iterator<std::string>(in)), std::istream_iterator<std::string>());
            const size_t at = std::string(kind) == "cs" ? 4 : 2;
            ASSERT_GT(w.size(), at + 1) << line;
            EXPECT_LE(std::stoull(w[at]), std::stoull(w[at + 1])) << kind << " " << line;
            EXPECT_LE(std::stoull(w[at + 1]), span) << kind << " " << line;
        }
    }
}

// The lost records of the three files, as perf counts them: each event's
// lost samples in `perf report --stats`, or, where perf noted none there,
// the LOST records of its dump.
TEST_F(PerfDataRecording, LostCountIsPerfs) {
    uint64_t lostAll = 0;
    for (const char* name : {"s", "y", "c"}) {
        uint64_t fromStats = 0, fromDump = 0;
        bool perEvent = false;
        static const std::regex lostSamples(R"(^\s*LOST_SAMPLES events:\s+(\d+))");
        std::smatch m;
        for (const std::string& line : lines(file(std::string(name) + ".stats"))) {
            if (line.size() > 7 && line.compare(line.size() - 7, 7, " stats:") == 0)
                perEvent = line.find("Aggregated") == std::string::npos;
            else if (perEvent && std::regex_search(line, m, lostSamples))
                fromStats += std::stoull(m[1]);
        }
        std::vector<std::string> threadless;
        perfDumpCallStacks(file(std::string(name) + ".dump"), 0, threadless, fromDump);
        lostAll += fromStats != 0 ? fromStats : fromDump;
    }
    EXPECT_EQ(lineOf(*collect_, "lost"), std::to_string(lostAll));
    EXPECT_EQ(contains(*collect_, "warning QLSamplerWarningBufferOverflow"), lostAll != 0);
}

// Each processor's runs tile the trace: from the file's first switch (the
// task leaving it ran since the trace began) from switch to switch, the last
// to the session's end; each ends for the reason its prev_state gives. A
// busy trace lacks switches (records the kernel dropped, and on some
// machines every switch away from a few tasks): where the task leaving is
// not the one that came in, the run of the latter ends there for an unknown
// reason.
TEST_F(PerfDataRecording, ThreadTenuresFollowTheSchedulerTrace) {
    const uint64_t schedFirst = std::stoull(linesOf(*collect_, "files").at(0));
    size_t switches = 0, idleSleeps = 0;
    std::map<unsigned, std::vector<std::string>> expected =
        perfScriptThreadRuns(file("c.script"), sessionStart(), sessionEnd(), schedFirst, switches, idleSleeps);
    ASSERT_GT(switches, 0u);
    // Idle kernel threads (workers waiting for work) leave in perf's `I`
    // state on every machine: their sleeps are among those compared.
    EXPECT_GT(idleSleeps, 0u);
    std::map<unsigned, std::vector<std::string>> stored = storedThreadRuns(*collect_);
    // Runs of the tasks the bookkeeping could not place are left out on
    // both sides.
    const std::set<std::string> unplaced = unplacedTasks(file("collect.err"));
    dropRunsOf(expected, unplaced);
    dropRunsOf(stored, unplaced);
    for (const auto& cpu : expected) {
        const std::vector<std::string> none;
        const std::vector<std::string>& mine = stored.count(cpu.first) ? stored.at(cpu.first) : none;
        std::multiset<std::string> a(mine.begin(), mine.end()), b(cpu.second.begin(), cpu.second.end());
        EXPECT_TRUE(a == b) << "cpu " << cpu.first << "\n" << tenureDifference(a, b);
    }
    EXPECT_EQ(stored.size(), expected.size());
}

// System calls pair each thread's entry with its next exit (a second entry
// drops the first); none of perf's own or of the recording process.
TEST_F(PerfDataRecording, SystemCallTenuresFollowTheSystemCallTrace) {
    size_t events = 0;
    const std::multiset<std::string> expected = perfScriptSystemCalls(file("y.script"), sessionStart(), events);
    ASSERT_GT(events, 0u);
    const std::multiset<std::string> stored = storedSystemCalls(*collect_);
    EXPECT_TRUE(stored == expected) << tenureDifference(stored, expected);
    std::set<std::string> tids;
    for (const std::string& call : stored) tids.insert(call.substr(0, call.find(' ')));
    const std::string record = file("record.out");
    std::istringstream pids(lineOf(record, "pids"));
    std::string samplePid, schedPid, syscallPid;
    pids >> samplePid >> schedPid >> syscallPid;
    EXPECT_EQ(tids.count(syscallPid), 0u);
    EXPECT_EQ(tids.count(lineOf(record, "probe")), 0u);
}

// A process is named as the recording names its main thread last: a child
// forked without an exec keeps its parent's name (no COMM record names it),
// a rename or an exec names the process from then on, and a thread's samples
// carry their process's name. perf names each sample by its task's name at
// the sample's time; a session names a process once, so the samples a
// process took before its rename or exec carry the later name too: every
// sample is compared with the name perf gives its process's last sample.
TEST_F(PerfDataRecording, ProcessesAreNamedAsPerfNamesThemLast) {
    const std::string script = file("f.script");
    if (script.empty())
        GTEST_SKIP() << "the forking program was not built or recorded: " << file("forks.cc") << file("f.perf");
    std::vector<std::pair<std::string, std::string>> samples;  // pid/tid, name
    std::map<std::string, std::string> lastNames;              // pid -> name
    static const std::regex sampleLine(R"(^\s*(.*\S)\s+(-?\d+)/(-?\d+)\s*$)");
    std::smatch m;
    for (const std::string& line : lines(script)) {
        ASSERT_TRUE(std::regex_match(line, m, sampleLine)) << line;
        // A task being torn down has lost its ids: the reader keeps no such
        // sample (the call-stack test above shows its error).
        if (m[2] == "-1" || m[3] == "-1") continue;
        samples.emplace_back(m[2].str() + "/" + m[3].str(), m[1]);
        lastNames[m[2]] = m[1];
    }
    std::multiset<std::string> expected, stored;
    std::set<std::string> namedLater;
    for (const auto& sample : samples) {
        const std::string& last = lastNames.at(sample.first.substr(0, sample.first.find('/')));
        expected.insert(sample.first + " " + last);
        if (sample.second != last) namedLater.insert(last);
    }
    for (const std::string& line : linesOf(file("f.out"), "cn")) {
        std::istringstream in(line);
        std::string pid, tid, name;
        in >> pid >> tid;
        std::getline(in >> std::ws, name);
        stored.insert(pid + "/" + tid + " " + name);
    }
    EXPECT_TRUE(stored == expected) << tenureDifference(stored, expected) << file("f.err");
    // Only the renamed and the executing child changed names; each kind of
    // child was sampled.
    for (const std::string& name : namedLater) EXPECT_TRUE(name == "ql-renamed" || name == "qlexeced") << name;
    std::map<std::string, size_t> processes;
    for (const auto& named : lastNames) ++processes[named.second];
    EXPECT_EQ(processes["ql-renamed"], 1u);
    EXPECT_EQ(processes["qlexeced"], 1u);
    EXPECT_EQ(processes["qlforks"], 5u);
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const std::pair<std::string, std::string>& s) {
        return s.first.substr(0, s.first.find('/')) != s.first.substr(s.first.find('/') + 1);
    }));
}

// Copies of the scheduler file cut at every record boundary and inside
// records, and with bits flipped: nothing crashes or hangs (the sanitizer
// builds run this too), a cut keeps exactly the complete samples before it.
// The copies are made of the file's first few thousand records: a busy
// machine writes a long trace, and each copy is read whole.
TEST_F(PerfDataRecording, CutAndFlippedCopiesAreReadSafely) {
    // Keeps the header, the attributes and the first records of a file, the
    // data size set to what is kept.
    const std::string trimmer = R"PY(import struct, sys
b = open(sys.argv[1], 'rb').read()
offset, size = struct.unpack_from('<QQ', b, 40)
p, kept = offset, 0
while p + 8 <= offset + size and kept < int(sys.argv[3]):
    kind, misc, length = struct.unpack_from('<IHH', b, p)
    if length < 8:
        break
    p += length
    kept += 1
copy = bytearray(b[:p])
struct.pack_into('<Q', copy, 48, p - offset)
open(sys.argv[2], 'wb').write(copy)
)PY";
    // Counts the complete sample records before each record boundary,
    // independently of the reader.
    const std::string walker = R"PY(import struct, sys
b = open(sys.argv[1], 'rb').read()
offset, size = struct.unpack_from('<QQ', b, 40)
p, samples = offset, 0
print('data', offset, offset + size)
while p + 8 <= offset + size:
    kind, misc, length = struct.unpack_from('<IHH', b, p)
    if length < 8:
        break
    print('record', p, length, samples)
    samples += kind == 9
    p += length
print('end', p, samples)
)PY";
    ASSERT_TRUE(writeFile(dir_->file("trim.py"), trimmer));
    ASSERT_TRUE(writeFile(dir_->file("walk.py"), walker));
    const std::string copy = dir_->file("c.first.data");
    const CommandResult trim =
        runCommand({"/usr/bin/python3", dir_->file("trim.py"), dir_->file("c.data"), copy, "4000"});
    ASSERT_EQ(trim.status, 0) << trim.err;
    const CommandResult walk = runCommand({"/usr/bin/python3", dir_->file("walk.py"), copy});
    ASSERT_EQ(walk.status, 0) << walk.err;
    std::istringstream data(lineOf(walk.out, "data"));
    uint64_t dataStart, dataEnd;
    data >> dataStart >> dataEnd;
    std::map<uint64_t, std::string> expected;  // cut -> outcome
    std::vector<std::string> argv = {QL_PERF_DATA_PROBE_PATH, "--no-kernel", "--cuts", copy};
    const auto cutAt = [&](uint64_t at, const std::string& outcome) {
        if (expected.emplace(at, outcome).second) argv.push_back(std::to_string(at));
    };
    for (uint64_t at : {uint64_t(0), uint64_t(71), uint64_t(72), uint64_t(150), dataStart - 1})
        cutAt(at, "result 0 found - truncated 0 corrupt 0");
    // Every record boundary of a small file; spread over a larger one.
    const std::vector<std::string> records = linesOf(walk.out, "record");
    const size_t step = records.size() / 300 + 1;
    for (size_t i = 0; i < records.size(); i += step) {
        std::istringstream in(records[i]);
        uint64_t at, length, before;
        in >> at >> length >> before;
        cutAt(at, "result 1 found " + std::to_string(before) + " truncated 1 corrupt 1");
        cutAt(at + length / 2, "result 1 found " + std::to_string(before) + " truncated 1 corrupt 1");
    }
    std::istringstream last(lineOf(walk.out, "end"));
    uint64_t endAt, all;
    last >> endAt >> all;
    ASSERT_EQ(endAt, dataEnd);
    cutAt(endAt, "result 1 found " + std::to_string(all) + " truncated 0 corrupt 0");
    ASSERT_GT(all, 0u);
    std::vector<std::string> timed = {"timeout", "900"};
    timed.insert(timed.end(), argv.begin(), argv.end());
    const CommandResult r = runCommand(timed, {{"QL_DISABLE_PERF_DRIVER", "1"}});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    std::map<uint64_t, std::string> outcomes;
    for (const std::string& line : linesOf(r.out, "cut")) {
        const size_t blank = line.find(' ');
        outcomes[std::stoull(line.substr(0, blank))] = line.substr(blank + 1);
    }
    EXPECT_EQ(outcomes, expected);

    const CommandResult flips =
        runCommand({"timeout", "900", QL_PERF_DATA_PROBE_PATH, "--no-kernel", "--flips", copy, "49", "200"},
                   {{"QL_DISABLE_PERF_DRIVER", "1"}});
    ASSERT_EQ(flips.status, 0) << flips.err.substr(0, 2000);
    EXPECT_EQ(linesOf(flips.out, "flip").size(), 200u);
}

}  // namespace
