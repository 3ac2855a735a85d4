// The Linux metric sampler and its 33 metric readers: the catalogue by table,
// the text forms of the values, and passes over the live machine checked
// against vmstat, free, ps, lsblk and the kernel's own counters.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ChildProcess.h"
#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "LogCapture.h"
#include "LogSwitches.h"
#include "MetricTestValues.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLSystemId.h"
#include "QLMetricInfoDiskLinux.h"
#include "QLMetricInfoNetworkLinux.h"
#include "QLMetricInfoProcessLinux.h"
#include "QLMetricInfoSystemLinux.h"
#include "QLMetricSamplerLinux.h"
#include "Text.h"
#include "WaitUntil.h"

using namespace Quellora;

namespace {

// Tests the Linux sampler in two ways: its readers are fed figures set by hand to pin their exact
// text, and whole passes over the running machine are compared with outside tools and kernel
// files. Sampling picks the metrics by kind, starts the sampler and hands back the newest data;
// Hex and Float turn the texts into numbers again. As live counters keep moving, several tests
// read a source before and after the pass and want the sample in between. Cases with changing
// interfaces or broken /proc files run a probe program in a namespace and parse its output with
// ProbePasses.
typedef QLMetricInfo MI;

// Uses what the sampler leaves open to a derived class, _sample(), systemInfo_ and
// lastProcessCount_, so that a test can run a pass at a moment of its own choosing instead of
// waiting for the interval.
class PassingSampler : public QLMetricSamplerLinux {
public:
    // One pass on the calling thread.
    void pass() { _sample(); }
    // A pass that finds the kernel's count of created tasks as it is now:
    // one without a new listing of processes unless a task is created in the
    // moment before the pass reads the count again. On a busy machine tasks
    // come all the time; the narrow window keeps the case testable.
    // Answers whether the pass listed the processes all the same.
    bool passAsIfNoTaskWasCreated() {
        const uint64_t created = systemInfo_.procStatValues(true).processCount;
        // With the current count planted here, the pass compares equal numbers and goes on with
        // the processes it already knows.
        lastProcessCount_ = created;
        _sample();
        // A count that has moved away from the planted one means that the pass saw new tasks and
        // listed the processes anew.
        return lastProcessCount_ != created;
    }
};

// A sampler at a 100 s interval (no timer pass during a test) with the given
// metrics of each kind; started, so that its first data is there.
struct Sampling {
    // The sampler member is built before this body runs, so its catalogue can be asked here for
    // the identifiers of the chosen kinds. A kind passed as false keeps its empty list and is not
    // sampled.
    explicit Sampling(bool system, bool process, bool disk, bool network) {
        auto config = boost::make_shared<QLMetricSamplerConfig>(100.0, 200.0);
        QLMetricSamplerConfig::MetricIds ids;
        if (system) config->setSystemMetricIds(idsOf(sampler.systemMetricInfos()));
        if (process) config->setProcessMetricIds(idsOf(sampler.processMetricInfos()));
        if (disk) config->setDiskMetricIds(idsOf(sampler.diskMetricInfos()));
        if (network) config->setNetworkMetricIds(idsOf(sampler.networkMetricInfos()));
        // The identifiers come from the sampler's own catalogue, so it has to accept them; an
        // identifier that it does not know makes setConfig answer false.
        EXPECT_TRUE(sampler.setConfig(config));
    }
    static QLMetricSamplerConfig::MetricIds idsOf(const QLMetricSampler::MetricInfos& infos) {
        QLMetricSamplerConfig::MetricIds ids;
        for (const auto& entry : infos) ids.insert(entry.first);
        return ids;
    }
    // The data of every pass since the last call.
    std::vector<boost::shared_ptr<QLMetricData>> collect() {
        std::vector<boost::shared_ptr<QLMetricData>> data;
        sampler.waitForData(data, false, 1);
        return data;
    }
    // Relies on the start itself to bring the first data, since no timer pass falls due within the
    // 100 s interval. If several sets are waiting the newest is returned; if there is none the
    // pointer is empty, which callers catch with ASSERT_TRUE.
    boost::shared_ptr<QLMetricData> startAndCollect() {
        EXPECT_TRUE(sampler.start());
        auto data = collect();
        return data.empty() ? boost::shared_ptr<QLMetricData>() : data.back();
    }
    // The pass has ended before collect() is called, so the last set is the one it made. Older
    // sets still waiting are taken out with it and dropped.
    boost::shared_ptr<QLMetricData> passAndCollect() {
        sampler.pass();
        auto data = collect();
        return data.empty() ? boost::shared_ptr<QLMetricData>() : data.back();
    }
    PassingSampler sampler;
};

// Base 16 also takes the 0x prefix, so "0x1000" gives 4096. Not for process.thread_count, whose
// text is decimal: "12" would be read as 18. An empty text makes stoull throw, so it cannot pass
// for a zero.
uint64_t Hex(const QLMetricSample& sample, const std::string& id) {
    return std::stoull(sample.values().stringForKey(id), nullptr, 16);
}

double Float(const QLMetricSample& sample, const std::string& id) {
    return std::stod(sample.values().stringForKey(id));
}

// "  12345 some words" lines of `vmstat -s`, by their words.
std::map<std::string, uint64_t> VmstatFigures() {
    const qltest::CommandResult result = qltest::runCommand({"vmstat", "-s"});
    std::map<std::string, uint64_t> figures;
    for (const std::string& line : qltest::lines(result.out)) {
        std::istringstream in(line);
        uint64_t value;
        // A line that does not begin with a number holds no figure and is passed over.
        if (!(in >> value)) continue;
        std::string rest;
        std::getline(in, rest);
        // The words are trimmed because getline leaves the blank after the number in front of
        // them, and the tests look the labels up without it.
        figures[qltest::trimmed(rest)] = value;
    }
    return figures;
}

// The file must hold a single decimal number. stoull throws on text without one, so an empty
// reading does not pass for 0.
uint64_t FileNumber(const std::string& path) { return std::stoull(qltest::trimmed(qltest::readFile(path))); }

// The samples are keyed by identifier objects, so a bare pid has to be searched for. The pointer
// leads into `data` and must not outlive it; nullptr means that the process was not sampled.
const QLMetricSampleProcess* ProcessSample(const QLMetricData& data, int pid) {
    for (const auto& entry : data.processSamples())
        if (entry.first.nativeIdentifier() == pid) return &entry.second;
    return nullptr;
}

// What the catalogue should hold for one reader. For the load averages the description is just the
// ending, and the test puts kLoad in front of it.
struct ReaderRow {
    MI::QLMetricType type;
    const char* id;
    const char* group;
    const char* name;
    const char* description;
    MI::QLMetricUnits units;
    std::vector<MI::QLMetricView> views;
};

// Short names for the table below. The order of views in a row counts, as whole vectors are
// compared: {D, V} does not match {V, D}.
const MI::QLMetricView P = MI::METRIC_VIEW_DELTA_PERCENT_TIME, D = MI::METRIC_VIEW_DELTA_VALUE,
                       V = MI::METRIC_VIEW_VALUE;
const MI::QLMetricType SYS = MI::METRIC_TYPE_SYSTEM, PRO = MI::METRIC_TYPE_PROCESS, DSK = MI::METRIC_TYPE_DISK,
                       NET = MI::METRIC_TYPE_NETWORK;
const MI::QLMetricUnits TIME = MI::METRIC_UNITS_TIME, NONE = MI::METRIC_UNITS_NONE, BYTES = MI::METRIC_UNITS_BYTES,
                        COUNT = MI::METRIC_UNITS_COUNT;
const char* const kLoad = "Number of jobs in the run queue (state R) or waiting for disk I/O (state D) averaged over ";

// The first view goes with the nature of the figure: times lead with their share of time, growing
// counters with their change, and levels such as memory in use with the value itself. A load
// average has the value alone. Thread and processor metrics have no rows because the sampler
// offers none.
const std::vector<ReaderRow>& Rows() {
    static const std::vector<ReaderRow> rows = {
        {SYS, "system.time.user", "CPU", "User Time", "Time spent in user mode.", TIME, {P, D, V}},
        {SYS,
         "system.time.nice_user",
         "CPU",
         "Nice Time",
         "Time spent in user mode with low priority (nice).",
         TIME,
         {P, D, V}},
        {SYS, "system.time.system", "CPU", "System Time", "Time spent in system mode (kernel).", TIME, {P, D, V}},
        {SYS, "system.time.idle", "CPU", "Idle Time", "Time spent in the idle task.", TIME, {P, D, V}},
        {SYS, "system.loadavg.1min", "CPU", "Load Average (1 minute)", "1 minute.", NONE, {V}},
        {SYS, "system.loadavg.5min", "CPU", "Load Average (5 minute)", "5 minutes.", NONE, {V}},
        {SYS, "system.loadavg.15min", "CPU", "Load Average (15 minute)", "15 minutes.", NONE, {V}},
        {SYS,
         "system.memory.used_size",
         "Memory",
         "Memory Used",
         "Total amount of physical memory in use.",
         BYTES,
         {V, D}},
        {SYS,
         "system.memory.free_size",
         "Memory",
         "Memory Free",
         "Total amount of free physical memory.",
         BYTES,
         {V, D}},
        {SYS, "system.swap.used_size", "Memory", "Swap Used", "Total amount of swap space in use.", BYTES, {V, D}},
        {SYS, "system.swap.free_size", "Memory", "Swap Free", "Total amount free swap space.", BYTES, {V, D}},
        {SYS,
         "system.vm.page_in_count",
         "Memory",
         "Page Ins",
         "The number of pages that the system has paged in.",
         COUNT,
         {D, V}},
        {SYS,
         "system.vm.page_out_count",
         "Memory",
         "Page Outs",
         "The number of pages that the system has paged out.",
         COUNT,
         {D, V}},
        {SYS,
         "system.sched.switch_count",
         "CPU",
         "Context Switches",
         "The number of context switches that have occurred.",
         COUNT,
         {D, V}},
        {SYS,
         "system.interrupt_count",
         "CPU",
         "Interrupts",
         "The number of interrupts that have been serviced.",
         COUNT,
         {D, V}},
        {PRO, "process.time.user", "CPU", "User Time", "Time spent in user mode.", TIME, {P, D, V}},
        {PRO, "process.time.system", "CPU", "System Time", "Time spent in system mode (kernel).", TIME, {P, D, V}},
        {PRO, "process.thread_count", "CPU", "Threads", "Number of threads in this process.", COUNT, {V, D}},
        {PRO, "process.memory.virtual_size", "Memory", "Virtual Size", "Virtual memory size.", BYTES, {V, D}},
        {PRO,
         "process.memory.resident_size",
         "Memory",
         "Resident Size",
         "Resident set size. This amount of real (physical) memory being used.",
         BYTES,
         {V, D}},
        {PRO,
         "process.vm.major_count",
         "Memory",
         "Major Faults",
         "The number of major faults that the process has made which have required loading a memory page from disk.",
         COUNT,
         {D, V}},
        {PRO,
         "process.vm.minor_count",
         "Memory",
         "Minor Faults",
         "The number of minor faults that the process has made which have not required loading a memory page from "
         "disk.",
         COUNT,
         {D, V}},
        {PRO,
         "process.sched.switch_count",
         "CPU",
         "Context Switches",
         "Number of voluntary and nonvoluntary context switches.",
         COUNT,
         {D, V}},
        {DSK, "disk.read_count", "Disk", "Disk Reads", "The number of disk read operations.", COUNT, {D, V}},
        {DSK, "disk.read_bytes", "Disk", "Disk Read Size", "The amount of data read from disk.", BYTES, {D, V}},
        {DSK, "disk.read_time", "Disk", "Disk Read Time", "Time spent reading data from disk.", TIME, {P, D, V}},
        {DSK, "disk.write_count", "Disk", "Disk Writes", "The number of disk write operations.", COUNT, {D, V}},
        {DSK, "disk.write_bytes", "Disk", "Disk Write Size", "The amount of data written to disk.", BYTES, {D, V}},
        {DSK, "disk.write_time", "Disk", "Disk Write Time", "Time spent writing data to disk.", TIME, {P, D, V}},
        {NET,
         "net.receive_count",
         "Network",
         "Packets Received",
         "The number of network packets received (does not include loopback device).",
         COUNT,
         {D, V}},
        {NET,
         "net.receive_bytes",
         "Network",
         "Bytes Received",
         "The amount of network data received (does not include loopback device).",
         BYTES,
         {D, V}},
        {NET,
         "net.send_count",
         "Network",
         "Packets Sent",
         "The number of network packets sent (does not include loopback device).",
         COUNT,
         {D, V}},
        {NET,
         "net.send_bytes",
         "Network",
         "Bytes Sent",
         "The amount of network data sent (does not include loopback device).",
         BYTES,
         {D, V}},
    };
    return rows;
}

TEST(MetricSamplerLinux, CatalogueHoldsTheThirtyThreeReaders) {
    PassingSampler sampler;
    // The sizes close the gap that the lookups leave. Finding each row shows that nothing is
    // missing, and 15 + 8 + 6 + 4 = 33, the number of rows, shows that nothing is there beyond
    // them.
    EXPECT_EQ(15u, sampler.systemMetricInfos().size());
    EXPECT_EQ(8u, sampler.processMetricInfos().size());
    EXPECT_TRUE(sampler.threadMetricInfos().empty());
    EXPECT_TRUE(sampler.processorMetricInfos().empty());
    EXPECT_EQ(6u, sampler.diskMetricInfos().size());
    EXPECT_EQ(4u, sampler.networkMetricInfos().size());
    for (const ReaderRow& row : Rows()) {
        SCOPED_TRACE(row.id);
        // A row that is not of the system, process or disk type falls through to the network
        // catalogue, so rows of a further type would need a branch of their own here.
        const QLMetricSampler::MetricInfos& infos = row.type == SYS   ? sampler.systemMetricInfos()
                                                    : row.type == PRO ? sampler.processMetricInfos()
                                                    : row.type == DSK ? sampler.diskMetricInfos()
                                                                      : sampler.networkMetricInfos();
        const auto found = infos.find(row.id);
        ASSERT_NE(infos.end(), found);
        const QLMetricInfo& info = *found->second;
        EXPECT_EQ(row.type, info.type());
        EXPECT_EQ(row.id, info.identifier());
        EXPECT_EQ(row.group, info.group());
        EXPECT_EQ(row.name, info.name());
        const std::string description = info.description();
        // The load averages are the rows without units, and they share the kLoad beginning. The
        // branch goes by the units that the reader reports, so a reader reporting the wrong ones
        // can fail here as well as at the units check.
        if (info.units() == NONE)
            EXPECT_EQ(std::string(kLoad) + row.description, description);
        else
            EXPECT_EQ(row.description, description);
        EXPECT_EQ(row.units, info.units());
        EXPECT_EQ(row.views, info.views());
        EXPECT_EQ(MI::METRIC_SORT_DESCENDING, info.sort());
    }
    // A configuration naming a thread metric is refused.
    auto config = boost::make_shared<QLMetricSamplerConfig>(1.0, 60.0);
    // The configuration takes the identifier without complaint. It is the sampler that refuses it,
    // having an empty thread catalogue, and its log names the metric it could not find.
    config->setThreadMetricIds({MI::METRIC_ID_THREAD_USER_TIME});
    qltest::LogCapture capture;
    EXPECT_FALSE(sampler.setConfig(config));
    EXPECT_NE(std::string::npos, capture.stop().find("failed to find available thread metric 'thread.time.user'"));
}

// Runs the readers of one kind over the same info and sample, then collects their texts by
// identifier. Base must be the class from which the catalogue's entries really derive, because
// static_cast down from the general metric info makes no check at run time.
template <typename Base, typename Info, typename Sample>
std::map<std::string, std::string> SampleAll(const QLMetricSampler::MetricInfos& infos, Info& info, Sample& sample) {
    for (const auto& entry : infos) static_cast<Base*>(entry.second.get())->sample(info, sample);
    std::map<std::string, std::string> values;
    for (const auto& entry : infos) values[entry.first] = sample.values().stringForKey(entry.first);
    return values;
}

TEST(MetricSamplerLinux, ReadersWriteTheirFiguresInTheirTextForms) {
    PassingSampler sampler;
    qltest::MetricIds ids;

    QLSystemInfoLinux system;
    // The reference leads into the info object, so the figures set through it are those that the
    // readers write out, and the expected texts do not depend on the machine.
    QLSystemInfoLinux::QLProcStatValues& stat = system.procStatValues(false);
    stat.userTime = 12.34;
    stat.niceTime = 0.5;
    // system.time.system is a sum: system, iowait, irq, softirq, steal and guest time give 2 + 3 +
    // 1 + 4 + 5 + 6 = 21. The guest nice time of 100 belongs to none of the texts, and its size
    // would make it stand out if it were added.
    stat.systemTime = 2.0;
    stat.iowaitTime = 3.0;
    stat.irqTime = 1.0;
    stat.softirqTime = 4.0;
    stat.stealTime = 5.0;
    stat.guestTime = 6.0;
    stat.guestNiceTime = 100.0;
    stat.idleTime = 7.25;
    stat.contextSwitchCount = 255;
    stat.interruptCount = 0;
    // A third never ends in decimal, so it shows the rounding to ten places.
    system.procLoadAvgValues(false).loadAvg1Min = 1.0 / 3.0;
    system.procLoadAvgValues(false).loadAvg5Min = 2.5;
    system.procLoadAvgValues(false).loadAvg15Min = 0.0;
    // Used memory is derived as total less free: 8192 - 4096 = 4096, or 0x1000, which here equals
    // the free size. The swap figures are left unset and must come out as 0x0.
    system.procMemInfoValues(false).memTotal = 8192;
    system.procMemInfoValues(false).memFree = 4096;
    system.procVmStatValues(false).pgpgin = 16;
    system.procVmStatValues(false).pgpgout = 1;
    QLMetricSampleSystem systemSample(ids.system);
    // A value already present keeps its first text.
    systemSample.values().setStringForKey("kept", "system.time.idle");
    const std::map<std::string, std::string> systemValues = {
        {"system.time.user", "12.3400000000"},    {"system.time.nice_user", "0.5000000000"},
        {"system.time.system", "21.0000000000"},  {"system.time.idle", "kept"},
        {"system.loadavg.1min", "0.3333333333"},  {"system.loadavg.5min", "2.5000000000"},
        {"system.loadavg.15min", "0.0000000000"}, {"system.memory.used_size", "0x1000"},
        {"system.memory.free_size", "0x1000"},    {"system.swap.used_size", "0x0"},
        {"system.swap.free_size", "0x0"},         {"system.vm.page_in_count", "0x10"},
        {"system.vm.page_out_count", "0x1"},      {"system.sched.switch_count", "0xff"},
        {"system.interrupt_count", "0x0"},
    };
    EXPECT_EQ(systemValues, (SampleAll<QLMetricInfoSystemLinux>(sampler.systemMetricInfos(), system, systemSample)));

    // The pid serves to build the object; the figures compared are the ones set by hand below.
    QLTaskInfoLinux task(::getpid());
    QLTaskInfoLinux::QLProcStatValues& taskStat = *task.procStatValues(false);
    QLTaskInfoLinux::QLProcStatusValues& status = *task.procStatusValues(false);
    taskStat.userTime = 1.25;
    taskStat.systemTime = 0.125;
    taskStat.minorFaults = 4096;
    taskStat.majorFaults = 3;
    // Written in decimal as "12", unlike the other process counts and sizes, which are
    // hexadecimal: 1 << 20 becomes 0x100000.
    status.threads = 12;
    status.vmSize = 1 << 20;
    status.vmRSS = 4096;
    // The two kinds of switches go out as one figure: 10 + 6 = 16, or 0x10.
    status.voluntaryContextSwitches = 10;
    status.nonvoluntaryContextSwitches = 6;
    QLMetricSampleProcess processSample(ids.process);
    const std::map<std::string, std::string> processValues = {
        {"process.time.user", "1.2500000000"},
        {"process.time.system", "0.1250000000"},
        {"process.thread_count", "12"},
        {"process.memory.virtual_size", "0x100000"},
        {"process.memory.resident_size", "0x1000"},
        {"process.vm.major_count", "0x3"},
        {"process.vm.minor_count", "0x1000"},
        {"process.sched.switch_count", "0x10"},
    };
    EXPECT_EQ(processValues, (SampleAll<QLMetricInfoProcessLinux>(sampler.processMetricInfos(), task, processSample)));

    QLDiskInfoLinux disk(ids.disk);
    QLDiskInfoLinux::QLDiskStatValues& diskStats = disk.diskStats(false);
    diskStats.readCount = 7;
    // Merged reads must not enter the count, which stays 0x7; with the 1000 added it would be
    // 0x3ef.
    diskStats.readMergedCount = 1000;
    diskStats.readBytes = 4096;
    diskStats.readTime = 0.001;
    diskStats.writeCount = 0;
    diskStats.writeBytes = 512;
    diskStats.writeTime = 12.34;
    QLMetricSampleDisk diskSample(ids.disk);
    const std::map<std::string, std::string> diskValues = {
        {"disk.read_count", "0x7"},  {"disk.read_bytes", "0x1000"}, {"disk.read_time", "0.0010000000"},
        {"disk.write_count", "0x0"}, {"disk.write_bytes", "0x200"}, {"disk.write_time", "12.3400000000"},
    };
    EXPECT_EQ(diskValues, (SampleAll<QLMetricInfoDiskLinux>(sampler.diskMetricInfos(), disk, diskSample)));

    QLNetworkInfoLinux network(ids.network);
    QLNetworkInfoLinux::QLNetDevValues& net = network.networkStats(false);
    net.receiveCount = 1;
    net.receiveBytes = 4096;
    // The largest signed 64-bit value, to show that the text keeps its digits at the top of the
    // range.
    net.sendCount = 0x7fffffffffffffffLL;
    net.sendBytes = 0;
    QLMetricSampleNetwork networkSample(ids.network);
    const std::map<std::string, std::string> networkValues = {
        {"net.receive_count", "0x1"},
        {"net.receive_bytes", "0x1000"},
        {"net.send_count", "0x7fffffffffffffff"},
        {"net.send_bytes", "0x0"},
    };
    EXPECT_EQ(networkValues,
              (SampleAll<QLMetricInfoNetworkLinux>(sampler.networkMetricInfos(), network, networkSample)));
}

TEST(MetricSamplerLinux, SystemPassLiesBetweenTwoVmstatReadings) {
    if (qltest::findOnPath("vmstat").empty()) GTEST_SKIP() << "vmstat (procps) is not installed";
    Sampling sampling(true, false, false, false);
    // The order of the next three steps carries the test. These counters grow as long as the
    // machine runs, so a sample taken after the first reading and before the second must lie
    // between them, both ends included.
    const auto before = VmstatFigures();
    const auto data = sampling.startAndCollect();
    const auto after = VmstatFigures();
    ASSERT_TRUE(data);
    ASSERT_EQ(1u, data->systemSamples().size());
    const QLMetricSampleSystem& sample = data->systemSamples().begin()->second;
    // One line of text for each of the fifteen system metrics.
    EXPECT_EQ(15u, qltest::lines(qltest::Text(sample)).size());
    struct Counter {
        const char* vmstat;
        const char* id;
    };
    // The labels must match the words of vmstat exactly. A label that is not found fails the count
    // check below, before at() could throw. The paging figures are compared with the K lines as
    // they stand, without scaling.
    const Counter counters[] = {
        {"CPU context switches", "system.sched.switch_count"},
        {"interrupts", "system.interrupt_count"},
        {"K paged in", "system.vm.page_in_count"},
        {"K paged out", "system.vm.page_out_count"},
    };
    for (const Counter& c : counters) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(1u, before.count(c.vmstat));
        EXPECT_LE(before.at(c.vmstat), Hex(sample, c.id));
        EXPECT_GE(after.at(c.vmstat), Hex(sample, c.id));
    }
    // vmstat counts in ticks and the sampler in seconds: with 100 ticks a second, 1234 ticks are
    // 12.34 s. The margin of 1e-6 takes up the rounding of the division and of the ten written
    // decimals.
    const double userHz = static_cast<double>(QLSystemInfoLinux::userHz());
    const double user = Float(sample, "system.time.user");
    EXPECT_LE(before.at("non-nice user cpu ticks") / userHz - 1e-6, user);
    EXPECT_GE(after.at("non-nice user cpu ticks") / userHz + 1e-6, user);
}

TEST(MetricSamplerLinux, MemoryAddsUpToTheTotalOfFree) {
    if (qltest::findOnPath("free").empty()) GTEST_SKIP() << "free (procps) is not installed";
    Sampling sampling(true, false, false, false);
    const auto data = sampling.startAndCollect();
    ASSERT_TRUE(data);
    ASSERT_EQ(1u, data->systemSamples().size());
    const QLMetricSampleSystem& sample = data->systemSamples().begin()->second;
    const qltest::CommandResult free = qltest::runCommand({"free", "-b"});
    uint64_t memTotal = 0, swapTotal = 0;
    for (const std::string& line : qltest::lines(free.out)) {
        std::istringstream in(line);
        std::string label;
        in >> label;
        // Just the first number after the label is read, which is the total. A machine without
        // swap gives 0 and still passes, while a memory total of 0 means that the output was not
        // understood and ends the test.
        if (label == "Mem:") in >> memTotal;
        if (label == "Swap:") in >> swapTotal;
    }
    ASSERT_NE(0u, memTotal) << free.out;
    // Used is total less free, so the sum gives the total again, however much memory changes hands
    // between the sample and the call of free. That is why an exact comparison works here without
    // a reading before and after.
    EXPECT_EQ(memTotal, Hex(sample, "system.memory.used_size") + Hex(sample, "system.memory.free_size"));
    EXPECT_EQ(swapTotal, Hex(sample, "system.swap.used_size") + Hex(sample, "system.swap.free_size"));
}

TEST(MetricSamplerLinux, StoppedChildMatchesPsAndItsStatusFile) {
    if (qltest::findOnPath("ps").empty()) GTEST_SKIP() << "ps (procps) is not installed";
    qltest::ChildProcess child("/bin/sleep", {"sleep", "1000"});
    // A stopped process runs no code of its own, so its faults, switches and sizes stand still,
    // and the sampler, ps and the status file can be compared for equality.
    ASSERT_EQ(0, ::kill(child.pid(), SIGSTOP));
    const std::string statPath = "/proc/" + std::to_string(child.pid()) + "/stat";
    // kill() can return before the child has come to a stop, so its state is polled; sampling
    // earlier could catch figures that still move.
    ASSERT_TRUE(qltest::waitUntil(
        [&] {
            const std::string stat = qltest::readFile(statPath);
            // The command name stands in parentheses and may itself contain blanks or parentheses,
            // so the state is counted from the last ')'. In "42 (sleep) T" the letter is two
            // places further on.
            const size_t paren = stat.rfind(')');
            return paren != std::string::npos && stat.compare(paren + 2, 1, "T") == 0;
        },
        std::chrono::seconds(10)));
    Sampling sampling(false, true, false, false);
    const auto data = sampling.startAndCollect();
    ASSERT_TRUE(data);
    const QLMetricSampleProcess* sample = ProcessSample(*data, child.pid());
    ASSERT_NE(nullptr, sample);
    // The = after each column suppresses its heading, which leaves one line of numbers. They are
    // extracted below in the order in which the columns are asked for.
    const qltest::CommandResult ps =
        qltest::runCommand({"ps", "-o", "vsz=,rss=,nlwp=,min_flt=,maj_flt=", "-p", std::to_string(child.pid())});
    std::istringstream in(ps.out);
    uint64_t vsz = 0, rss = 0, minflt = 0, majflt = 0;
    int nlwp = 0;
    ASSERT_TRUE(in >> vsz >> rss >> nlwp >> minflt >> majflt) << ps.out;
    // ps gives both sizes in units of 1024 bytes, the sampler in bytes.
    EXPECT_EQ(vsz * 1024, Hex(*sample, "process.memory.virtual_size"));
    EXPECT_EQ(rss * 1024, Hex(*sample, "process.memory.resident_size"));
    EXPECT_EQ(std::to_string(nlwp), sample->values().stringForKey("process.thread_count"));
    EXPECT_EQ(minflt, Hex(*sample, "process.vm.minor_count"));
    EXPECT_EQ(majflt, Hex(*sample, "process.vm.major_count"));
    uint64_t switches = 0;
    // The status file has a voluntary and a nonvoluntary line. Both contain "ctxt_switches:", so
    // both are added up, as the reader does for its one figure.
    for (const std::string& line : qltest::lines(qltest::readFile("/proc/" + std::to_string(child.pid()) + "/status")))
        if (line.find("ctxt_switches:") != std::string::npos) switches += std::stoull(line.substr(line.find(':') + 1));
    EXPECT_EQ(switches, Hex(*sample, "process.sched.switch_count"));
    EXPECT_GE(Float(*sample, "process.time.user"), 0.0);
}

TEST(MetricSamplerLinux, DisksAreLsblkDisksWithCountersBetweenReadings) {
    if (qltest::findOnPath("lsblk").empty()) GTEST_SKIP() << "lsblk (util-linux) is not installed";
    std::set<std::string> expected;
    // -d leaves out partitions, -n the heading, and -a takes in empty devices, which the sampler
    // is expected to report too.
    for (const std::string& line : qltest::lines(qltest::runCommand({"lsblk", "-dna", "-o", "NAME"}).out)) {
        const std::string name = qltest::trimmed(line);
        // Loop and device mapper devices are not sampled. Leaving them out here makes the
        // comparison of names at the end fail if the sampler ever reports one.
        if (!name.empty() && name.compare(0, 4, "loop") != 0 && name.compare(0, 3, "dm-") != 0) expected.insert(name);
    }
    Sampling sampling(false, false, true, false);
    std::map<std::string, std::vector<uint64_t>> before;
    for (const std::string& disk : expected) {
        std::istringstream in(qltest::readFile("/sys/block/" + disk + "/stat"));
        // The file begins with reads, merged reads, sectors read and milliseconds spent reading,
        // followed by the same four for writes. The merged counts at 1 and 5 are not compared.
        std::vector<uint64_t> fields(8);
        for (uint64_t& f : fields) in >> f;
        before[disk] = fields;
    }
    const auto data = sampling.startAndCollect();
    ASSERT_TRUE(data);
    std::set<std::string> sampled;
    for (const auto& entry : data->diskSamples()) {
        const std::string name = entry.first.name();
        sampled.insert(name);
        // A disk without a first reading has no lower bound. It is passed over here, and the
        // comparison of names at the end reports it.
        if (!before.count(name)) continue;
        std::istringstream in(qltest::readFile("/sys/block/" + name + "/stat"));
        std::vector<uint64_t> after(8);
        for (uint64_t& f : after) in >> f;
        SCOPED_TRACE(name);
        const QLMetricSampleDisk& s = entry.second;
        EXPECT_LE(before[name][0], Hex(s, "disk.read_count"));
        EXPECT_GE(after[0], Hex(s, "disk.read_count"));
        // The kernel counts these sectors in units of 512 bytes whatever the device uses: 8
        // sectors are 4096 bytes.
        EXPECT_LE(before[name][2] * 512, Hex(s, "disk.read_bytes"));
        EXPECT_GE(after[2] * 512, Hex(s, "disk.read_bytes"));
        EXPECT_LE(before[name][4], Hex(s, "disk.write_count"));
        EXPECT_GE(after[4], Hex(s, "disk.write_count"));
        EXPECT_LE(before[name][6] * 512, Hex(s, "disk.write_bytes"));
        EXPECT_GE(after[6] * 512, Hex(s, "disk.write_bytes"));
        // The kernel's milliseconds become seconds by 0.001, and 1e-9 takes up floating point
        // rounding. Read time is held against the first reading, write time against the second.
        EXPECT_LE(before[name][3] * 0.001 - 1e-9, Float(s, "disk.read_time"));
        EXPECT_GE(after[7] * 0.001 + 1e-9, Float(s, "disk.write_time"));
    }
    EXPECT_EQ(expected, sampled);
}

TEST(MetricSamplerLinux, InterfaceCountersLieBetweenSysfsReadings) {
    struct Stats {
        uint64_t rxPackets, rxBytes, txPackets, txBytes;
    };
    // The four files are read one after the other and not at a single moment. That is enough,
    // because each counter is compared only with later or earlier readings of itself.
    auto read = [](const std::string& name) {
        const std::string dir = "/sys/class/net/" + name + "/statistics/";
        return Stats{FileNumber(dir + "rx_packets"), FileNumber(dir + "rx_bytes"), FileNumber(dir + "tx_packets"),
                     FileNumber(dir + "tx_bytes")};
    };
    Sampling sampling(false, false, false, true);
    std::map<std::string, Stats> before;
    for (const std::string& line : qltest::lines(qltest::runCommand({"ls", "/sys/class/net"}).out))
        if (!line.empty()) before[line] = read(line);
    const auto data = sampling.startAndCollect();
    ASSERT_TRUE(data);
    std::set<std::string> sampled;
    for (const auto& entry : data->networkSamples()) {
        const std::string name = entry.first.name();
        sampled.insert(name);
        // An interface that appeared after the first reading ends the test here. Further on,
        // before[name] would insert zeros for it and so add its name to the expected set.
        ASSERT_EQ(1u, before.count(name)) << name;
        const Stats after = read(name);
        SCOPED_TRACE(name);
        const QLMetricSampleNetwork& s = entry.second;
        EXPECT_LE(before[name].rxPackets, Hex(s, "net.receive_count"));
        EXPECT_GE(after.rxPackets, Hex(s, "net.receive_count"));
        EXPECT_LE(before[name].rxBytes, Hex(s, "net.receive_bytes"));
        EXPECT_GE(after.rxBytes, Hex(s, "net.receive_bytes"));
        EXPECT_LE(before[name].txPackets, Hex(s, "net.send_count"));
        EXPECT_GE(after.txPackets, Hex(s, "net.send_count"));
        EXPECT_LE(before[name].txBytes, Hex(s, "net.send_bytes"));
        EXPECT_GE(after.txBytes, Hex(s, "net.send_bytes"));
    }
    // The loopback device was read along with the rest but is not sampled, so the expected names
    // are those of the remaining interfaces.
    before.erase("lo");
    std::set<std::string> expected;
    for (const auto& entry : before) expected.insert(entry.first);
    EXPECT_EQ(expected, sampled);
}

TEST(MetricSamplerLinux, ChildrenComeAndGoBetweenPasses) {
    Sampling sampling(false, true, false, false);
    // This first pass lists the processes before the child exists, so a later pass has to discover
    // the child by itself.
    ASSERT_TRUE(sampling.startAndCollect());
    // Another program may create a task just before the pass; the processes are then listed anew
    // and the dropping of the dead child cannot be observed. Such an attempt is repeated with a
    // new child. When attempts 0 to 20 have gone that way, 21 in all, the test is skipped.
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<qltest::ChildProcess> child(new qltest::ChildProcess("/bin/sleep", {"sleep", "1000"}));
        const int pid = child->pid();
        auto data = sampling.passAndCollect();
        ASSERT_TRUE(data);
        const QLMetricSampleProcess* sample = ProcessSample(*data, pid);
        ASSERT_NE(nullptr, sample);
        const std::string line = "failed to sample process metrics for " + qltest::Text(sample->processId()) +
                                 " - assuming that it has exited";
        // Killed and reaped: a pass that does not list the processes again
        // drops it with one DEBUG line.
        child->end();
        qltest::LogCapture capture;
        // The line looked for is a DEBUG line, so the switch has to be on before the pass runs.
        _QLLogDebug = true;
        const bool listedAgain = sampling.sampler.passAsIfNoTaskWasCreated();
        const std::string log = capture.stop();
        // Collected before the decision to repeat, so that nothing is left over for the next
        // attempt. Exactly one set shows that one pass ran and that no timer pass came in between.
        const auto all = sampling.collect();
        ASSERT_EQ(1u, all.size());
        // Holds either way, whether the pass listed the processes again or dropped the child from
        // those it knew.
        EXPECT_EQ(nullptr, ProcessSample(*all[0], pid));
        if (listedAgain) {
            if (attempt < 20) continue;
            GTEST_SKIP() << "the machine kept creating tasks between passes";
        }
        EXPECT_EQ(1u, qltest::countOccurrences(log, line)) << log;
        break;
    }
}

// One pass of the probe program: the system's values, the disks and the
// interfaces it sampled.
struct ProbePass {
    int systemSamples = 0;
    std::map<std::string, std::string> values;
    std::set<std::string> disks;
    std::set<std::string> networks;
};

// The first word of a line tells what it holds. "pass" opens a new entry, and the lines after it
// belong to that entry until the next "pass". Lines with other words are ignored.
std::vector<ProbePass> ProbePasses(const std::string& output) {
    std::vector<ProbePass> passes;
    for (const std::string& line : qltest::lines(output)) {
        std::istringstream in(line);
        std::string word, name, value;
        in >> word;
        if (word == "pass") passes.emplace_back();
        // Before the first "pass" there is no entry to fill, and back() on an empty vector is
        // undefined.
        if (passes.empty()) continue;
        // Counted, not just noted, so that a test can tell one system sample in a pass from two.
        if (word == "system") ++passes.back().systemSamples;
        if (word == "value" && in >> name >> value) passes.back().values[name] = value;
        if (word == "disk" && in >> name) passes.back().disks.insert(name);
        if (word == "network" && in >> name) passes.back().networks.insert(name);
    }
    return passes;
}

// Standard error without the lines that hold `known`: a warning of the
// machine's own identity, not of the sampler.
std::string ErrorsBut(const std::string& err, const std::string& known) {
    // Drops a line as a whole if it contains `known` anywhere. Empty lines go as well, so an empty
    // result means that no unexpected message was written.
    std::string rest;
    for (const std::string& line : qltest::lines(err))
        if (!line.empty() && line.find(known) == std::string::npos) rest += line + "\n";
    return rest;
}

// Takes the names from /sys/block outside the namespace, where the directory is not covered by an
// empty one. The prefixes left out are the same as in the lsblk test.
std::set<std::string> MachineDisks() {
    std::set<std::string> disks;
    for (const std::string& line : qltest::lines(qltest::runCommand({"ls", "/sys/block"}).out))
        if (!line.empty() && line.compare(0, 4, "loop") != 0 && line.compare(0, 3, "dm-") != 0) disks.insert(line);
    return disks;
}

TEST(MetricSamplerLinux, InterfacesComeAndGoInANetworkNamespace) {
    const std::string missing = qltest::missingMountNamespaces();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (qltest::findOnPath("ip").empty()) GTEST_SKIP() << "ip (iproute2) is not installed";
    // A new network namespace has just the loopback device, so the first pass must report nothing.
    // The probe works through its arguments in order, passes and shell commands in turn, so the
    // interfaces change between passes of one process.
    const qltest::CommandResult result =
        qltest::runInMountNamespace(std::string("ip link set lo up && exec ") + QL_METRIC_PROBE_PATH +
                                        " network pass 'run:ip link add qlm0 type veth peer name qlm1' pass"
                                        " 'run:ip link add qlbr0 type bridge && ip link del qlm0' pass",
                                    {}, {"-n"});
    ASSERT_EQ(0, result.status) << result.out << result.err;
    // Without an ethernet interface the system identifier finds no hardware
    // address and says so.
    EXPECT_EQ("", ErrorsBut(result.err, "unable to determine ethernet hardware address"));
    const std::vector<ProbePass> passes = ProbePasses(result.out);
    ASSERT_EQ(3u, passes.size()) << result.out;
    EXPECT_EQ(std::set<std::string>{}, passes[0].networks);
    EXPECT_EQ((std::set<std::string>{"qlm0", "qlm1"}), passes[1].networks);
    // The two ends of a veth pair exist together: deleting qlm0 takes qlm1 with it, and the bridge
    // alone is left.
    EXPECT_EQ(std::set<std::string>{"qlbr0"}, passes[2].networks);
}

// /proc files replaced by an empty file, a truncated copy or one 64 KiB line
// of non-numbers, and a /sys/block without disks: the pass takes what it can
// read, logs nothing and crashes not; the next pass over the real files is
// complete again.
TEST(MetricSamplerLinux, BadSourcesAreSkippedAndRecovered) {
    const std::string missing = qltest::missingMountNamespaces();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::set<std::string> disks = MachineDisks();
    const char* const files[] = {"/proc/loadavg", "/proc/stat", "/proc/meminfo"};
    const char* const forms[] = {": > \"$f\"", "head -c 40 \"$src\" > \"$f\"",
                                 "head -c 65536 /dev/zero | tr '\\0' 'x' > \"$f\""};
    // Three files in three forms make nine runs. Each starts a new probe, so no run begins with
    // figures that an earlier one has read.
    for (const char* file : files) {
        for (const char* form : forms) {
            SCOPED_TRACE(std::string(file) + " <- " + form);
            // set -e ends the script at the first step that fails, so a mount that did not work
            // shows as a status other than 0. The bind mount lays the bad file over the real one,
            // and the tmpfs hides the disks. The probe's own run: command takes both away between
            // its passes, so the same process meets first the bad and then the real sources.
            const std::string script = std::string("set -e; d=$(mktemp -d); src=") + file +
                                       "; f=$d/bad; cat \"$src\" > \"$d/copy\"; src=\"$d/copy\"; " + form +
                                       "; mount --bind \"$f\" " + file + "; mount -t tmpfs none /sys/block; " +
                                       QL_METRIC_PROBE_PATH + " system,disk pass 'run:umount " + file +
                                       " /sys/block' pass; rm -rf \"$d\"";
            const qltest::CommandResult result = qltest::runInMountNamespace(script);
            ASSERT_EQ(0, result.status) << result.out << result.err;
            // Without the boot time of /proc/stat the timer thread's own
            // identifier cannot be made, and the thread registry says so.
            EXPECT_EQ("", std::string(file) == "/proc/stat"
                              ? ErrorsBut(result.err, "unable to create identifier for current thread")
                              : result.err);
            const std::vector<ProbePass> passes = ProbePasses(result.out);
            ASSERT_EQ(2u, passes.size()) << result.out;
            // The files can still be opened: the system is sampled, with the
            // figures that were there (none on a fresh reader).
            EXPECT_EQ(1, passes[0].systemSamples);
            // A bad source does not shorten the list: a reader without figures still writes its
            // value, as a zero.
            EXPECT_EQ(15u, passes[0].values.size());
            EXPECT_TRUE(passes[0].disks.empty());
            EXPECT_EQ(1, passes[1].systemSamples);
            EXPECT_EQ(15u, passes[1].values.size());
            EXPECT_EQ(disks, passes[1].disks);
            // A reader that had obtained nothing would write 0x0 here, so any other text shows
            // that real figures came in after the unmount.
            EXPECT_NE("0x0", passes[1].values.at("system.sched.switch_count"));
            EXPECT_NE("0x0", passes[1].values.at("system.memory.free_size"));
            // form points into forms, so comparing pointers tells the truncated copy apart. It is
            // left out because it holds the start of the real file, while the other two forms
            // offer no number at all and must give zero.
            if (std::string(file) == "/proc/meminfo" && form != forms[1]) {
                EXPECT_EQ("0x0", passes[0].values.at("system.memory.free_size"));
            }
            if (std::string(file) == "/proc/loadavg") {
                // One bad file must not cost the figures of another: the switch count comes from
                // /proc/stat, which is intact in these runs.
                EXPECT_NE("0x0", passes[0].values.at("system.sched.switch_count"));
            }
        }
    }
}

}  // namespace
