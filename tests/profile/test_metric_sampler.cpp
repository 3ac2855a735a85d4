// The periodic metric sampler's engine, through a subclass whose catalogue
// and objects are made up and whose hooks fail on demand.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "Files.h"
#include "LogCapture.h"
#include "MetricTestValues.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLMetricSampler.h"
#include "Text.h"
#include "WaitUntil.h"

using namespace Quellora;

namespace {

// A monotonic clock, so that changes to the system time cannot disturb the measured waits.
typedef std::chrono::steady_clock Clock;
typedef std::vector<boost::shared_ptr<QLMetricData>> DataList;

const char* const kSystemMetric = "system.fake.pass";
const char* const kProcessMetric = "process.fake.value";

// The constructor fills the catalogue with one system and one process metric, so a config that
// asks for anything else is refused. The hooks count passes and fail on request, which lets the
// tests tell from the data which pass produced it.
class FakeSampler : public QLMetricSampler {
public:
    FakeSampler() {
        systemMetricInfos_.emplace(kSystemMetric, makeInfo(QLMetricInfo::METRIC_TYPE_SYSTEM, kSystemMetric));
        processMetricInfos_.emplace(kProcessMetric, makeInfo(QLMetricInfo::METRIC_TYPE_PROCESS, kProcessMetric));
    }
    // Stopping has to happen here and not be left to the base class: a timer pass calls the
    // overridden hooks, and once this destructor has finished, the counters they use and the
    // overrides themselves are gone.
    ~FakeSampler() override { stop(); }

    // One pass on the calling thread, as the timer would take it.
    void pass() { _sample(); }

    // Takes no lock itself, so it is to be called while no pass can be running; the test that uses
    // it lists its processes before start().
    void listProcess(const QLProcessId& id) { processIdsToSample_.insert(id); }
    size_t processesListed() const { return processIdsToSample_.size(); }

    // The hooks may run on the timer's thread while a test reads or sets these, hence the atomics.
    std::atomic<int> passes{0};
    std::atomic<bool> systemFails{false};
    std::atomic<int> failingPid{-1};

protected:
    bool _sampleSystem(QLMetricSampleSystem& sample) override {
        // The number is raised before it is stored, so the first pass carries 1. It is stored even
        // when the hook then reports failure.
        sample.values().setIntegerForKey(++passes, kSystemMetric);
        return !systemFails;
    }
    bool _sampleProcess(QLMetricSampleProcess& sample) override {
        sample.values().setStringForKey("1", kProcessMetric);
        // Fails for one chosen process only; the default of -1 is meant to match none.
        return sample.processId().nativeIdentifier() != failingPid;
    }
    bool _sampleThread(QLMetricSampleThread&) override { return true; }
    bool _sampleProcessor(QLMetricSampleProcessor&) override { return true; }
    bool _sampleDisk(QLMetricSampleDisk&) override { return true; }
    bool _sampleNetwork(QLMetricSampleNetwork&) override { return true; }

private:
    static std::unique_ptr<QLMetricInfo> makeInfo(QLMetricInfo::QLMetricType type, const std::string& id) {
        return std::unique_ptr<QLMetricInfo>(
            new QLMetricInfo(type, id, QLMetricInfo::METRIC_GROUP_CPU, id, id, QLMetricInfo::METRIC_UNITS_COUNT));
    }
};

boost::shared_ptr<QLMetricSamplerConfig> Config(double interval, double window, bool system = true) {
    auto config = boost::make_shared<QLMetricSamplerConfig>(interval, window);
    // With this metric in place each system sample carries its pass number, which PassOf() relies
    // on.
    if (system) config->setSystemMetricIds({kSystemMetric});
    return config;
}

// The data must come from a config that samples the system metric, as the number is parsed from
// its text.
int PassOf(const boost::shared_ptr<QLMetricData>& data) {
    const QLMetricSampleSystem& sample = data->sampleForSystem(QLSystemId::currentSystemId());
    // Base 0 makes stoi follow the prefix of the text, so the value map's hexadecimal form "0xa"
    // reads as 10.
    return std::stoi(sample.values().stringForKey(kSystemMetric), nullptr, 0);
}

TEST(MetricSampler, WindowAndSlotsFollowTheInterval) {
    struct Case {
        double interval, window;
        bool accepted;
        double appliedWindow;
        uint64_t slots;
    };
    // A window is raised to at least 5 s and at least two intervals: 0.5 s with 1 s gives 5 s and
    // 10 slots, 10 s with 5 s gives 20 s and 2 slots. An uneven division is rounded, 60 / 0.7 =
    // 85.7 becoming 86. Refused rows show the defaults of 60 s and 60 slots.
    const Case cases[] = {
        {1.0, 60.0, true, 60.0, 60},
        {0.5, 1.0, true, 5.0, 10},
        {10.0, 5.0, true, 20.0, 2},
        {0.7, 60.0, true, 60.0, 86},
        {0.1, 60.0, true, 60.0, 600},
        {0.0999, 60.0, false, 60.0, 60},
        {std::nan(""), 60.0, false, 60.0, 60},
        {std::numeric_limits<double>::infinity(), 60.0, false, 60.0, 60},
        {1.0, std::nan(""), false, 60.0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " s / " + std::to_string(c.window) + " s");
        FakeSampler sampler;
        EXPECT_EQ(60u, sampler.slotCount());
        auto config = Config(c.interval, c.window);
        EXPECT_EQ(c.accepted, sampler.setConfig(config));
        // Stored either way; applied only when accepted.
        EXPECT_EQ(config, sampler.config());
        EXPECT_EQ(c.accepted ? c.interval : 1.0, sampler.interval());
        EXPECT_EQ(c.appliedWindow, sampler.window());
        EXPECT_EQ(c.slots, sampler.slotCount());
    }
}

TEST(MetricSampler, UnknownMetricIsRefusedByStartAndSetConfig) {
    FakeSampler sampler;
    auto config = Config(1.0, 60.0);
    config->setProcessMetricIds({"process.no_such_metric"});
    qltest::LogCapture capture;
    EXPECT_FALSE(sampler.setConfig(config));
    EXPECT_FALSE(sampler.start());
    EXPECT_FALSE(sampler.isActive());
    const std::string log = capture.stop();
    // One message comes from setConfig() and one from start(), which checks the stored config
    // again although it was refused before.
    EXPECT_EQ(2u, qltest::countOccurrences(log, "failed to find available process metric 'process.no_such_metric'"))
        << log;
}

TEST(MetricSampler, StartTakesOneSampleAtOnce) {
    FakeSampler sampler;
    // With 100 s between passes, the timer cannot add a second one while the test runs.
    ASSERT_TRUE(sampler.setConfig(Config(100.0, 200.0)));
    const uint64_t before = TimeNanos();
    ASSERT_TRUE(sampler.start());
    EXPECT_FALSE(sampler.start());
    DataList data;
    ASSERT_TRUE(sampler.waitForData(data, false, 1));
    ASSERT_EQ(1u, data.size());
    EXPECT_GE(data[0]->timeRange().location(), before);
    // The range is in nanoseconds, so a single pass must span less than one second.
    EXPECT_LT(data[0]->timeRange().length(), 1000000000UL);
    EXPECT_EQ(1, PassOf(data[0]));
    EXPECT_TRUE(sampler.stop());
    EXPECT_TRUE(sampler.stop());
}

TEST(MetricSampler, NewSamplerTakesEmptyDataAndTheSameConfigEmptiesTheRing) {
    FakeSampler sampler;
    EXPECT_EQ(1.0, sampler.config()->interval());
    EXPECT_EQ(60.0, sampler.config()->window());
    ASSERT_TRUE(sampler.start());
    // Together with the pass taken by start(), the ring now holds two data blocks.
    sampler.pass();
    const boost::shared_ptr<QLMetricSamplerConfig> config = sampler.config();
    qltest::LogCapture capture;
    // With debug messages on, the absence of a config message checked below covers that level too.
    _QLLogDebug = true;
    EXPECT_TRUE(sampler.setConfig(config));
    const std::string log = capture.stop();
    EXPECT_EQ(0u, qltest::countOccurrences(log, "metric sampling config - ")) << log;
    // The default config names no metrics, so the system hook was not called although two passes
    // ran.
    EXPECT_EQ(0, sampler.passes);
    // The ring was emptied: one pass more gives one data block, with no
    // sample in it.
    sampler.pass();
    DataList data;
    ASSERT_TRUE(sampler.waitForData(data, false, 1));
    ASSERT_EQ(1u, data.size());
    EXPECT_TRUE(data[0]->systemSamples().empty());
    EXPECT_TRUE(data[0]->processSamples().empty());
}

TEST(MetricSampler, ExtraPassesLeaveTheNewestOldestFirst) {
    FakeSampler sampler;
    // 100 s and 200 s: two slots, and no timer pass during the test.
    ASSERT_TRUE(sampler.setConfig(Config(100.0, 200.0)));
    ASSERT_EQ(2u, sampler.slotCount());
    ASSERT_TRUE(sampler.start());
    // start() takes pass 1 and the loop passes 2 to 5. With two slots only 4 and 5 remain.
    for (int i = 0; i < 4; ++i) sampler.pass();
    // The flag true appends to the vector, so this entry stays at index 0 and the passes follow at
    // 1 and 2.
    DataList data{boost::make_shared<QLMetricData>()};
    ASSERT_TRUE(sampler.waitForData(data, true, 1));
    ASSERT_EQ(3u, data.size());
    EXPECT_EQ(4, PassOf(data[1]));
    EXPECT_EQ(5, PassOf(data[2]));
    // Handed out once: the ring is empty now.
    const auto start = Clock::now();
    // The flag false clears the vector even when the wait ends without data.
    EXPECT_FALSE(sampler.waitForData(data, false, 1));
    EXPECT_TRUE(data.empty());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
}

TEST(MetricSampler, TimerPassesHaveRangesThatDoNotOverlap) {
    FakeSampler sampler;
    ASSERT_TRUE(sampler.setConfig(Config(0.1, 5.0)));
    ASSERT_TRUE(sampler.start());
    DataList data;
    ASSERT_TRUE(qltest::waitUntil(
        [&] {
            // The result is ignored because a wait without data is harmless here; appending
            // gathers the blocks over several calls until there are five.
            sampler.waitForData(data, true, 1);
            return data.size() >= 5;
        },
        std::chrono::seconds(30)));
    sampler.stop();
    for (size_t i = 1; i < data.size(); ++i) {
        const QLRange<unsigned long>& a = data[i - 1]->timeRange();
        const QLRange<unsigned long>& b = data[i]->timeRange();
        // The end of one range may touch the start of the next but not pass it.
        EXPECT_LE(a.location() + a.length(), b.location()) << i;
        // Consecutive numbers show that no pass was lost or handed out twice between the waits.
        EXPECT_EQ(PassOf(data[i - 1]) + 1, PassOf(data[i]));
    }
}

TEST(MetricSampler, WaitTimesOutAfterTwiceTheInterval) {
    FakeSampler sampler;
    DataList data{boost::make_shared<QLMetricData>()};
    const auto start = Clock::now();
    // A timeout of 0 stands for twice the interval, here 2 × 1 s. The sampler was never started,
    // so no data can end the wait early; the lower bound below leaves 100 ms of tolerance.
    EXPECT_FALSE(sampler.waitForData(data, true, 0));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(1u, data.size());
}

TEST(MetricSampler, StopWakesAWaiter) {
    FakeSampler sampler;
    ASSERT_TRUE(sampler.setConfig(Config(100.0, 200.0)));
    ASSERT_TRUE(sampler.start());
    DataList data;
    // Takes the sample made by start(), so that the waiter finds the ring empty and has to sleep;
    // the next pass is 100 s away.
    ASSERT_TRUE(sampler.waitForData(data, false, 1));
    std::atomic<long> waiterTid{0};
    // Starts as true so that the false expected at the end can only come from the wait.
    std::atomic<bool> answered{true};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        // The kernel's thread number is needed, since that is what names the directories under
        // /proc/self/task.
        waiterTid = ::syscall(SYS_gettid);
        DataList mine;
        answered = sampler.waitForData(mine, false, 60);
        done = true;
    });
    // The only place the waiter can sleep is the wait for data.
    ASSERT_TRUE(qltest::waitUntil(
        [&] {
            if (waiterTid == 0) return false;
            const std::string stat = qltest::readFile("/proc/self/task/" + std::to_string(waiterTid.load()) + "/stat");
            // The thread name stands in parentheses and may itself contain some, so the last one
            // is sought. The state letter follows after a blank: in "12 (x) S" the parenthesis is
            // at 5 and the "S" at 7, which means sleeping.
            const size_t paren = stat.rfind(')');
            return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
        },
        std::chrono::seconds(10)));
    const auto start = Clock::now();
    sampler.stop();
    EXPECT_TRUE(qltest::waitUntil([&] { return done.load(); }, std::chrono::seconds(10)));
    // Far below the waiter's own 60 s timeout, so it was stop() that woke it.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    waiter.join();
    EXPECT_FALSE(answered);
}

TEST(MetricSampler, FailingObjectsLeaveAndTheSystemStays) {
    FakeSampler sampler;
    qltest::MetricIds ids;
    const QLProcessId other(ids.system, 4244, 1700000200UL);
    sampler.listProcess(ids.process);
    sampler.listProcess(other);
    auto config = Config(100.0, 200.0);
    config->setProcessMetricIds({kProcessMetric});
    ASSERT_TRUE(sampler.setConfig(config));
    // Both failures are set before start(), because start() already takes the first pass.
    sampler.systemFails = true;
    sampler.failingPid = 4244;
    qltest::LogCapture capture;
    _QLLogDebug = true;
    ASSERT_TRUE(sampler.start());
    sampler.pass();
    DataList data;
    ASSERT_TRUE(sampler.waitForData(data, false, 1));
    const std::string log = capture.stop();
    ASSERT_EQ(2u, data.size());
    for (const auto& d : data) {
        // The system sample is kept although its hook reported failure, whereas the failed process
        // is missing even from the first block.
        EXPECT_EQ(1u, d->systemSamples().size());
        EXPECT_EQ(1u, d->processSamples().size());
        EXPECT_EQ(1u, d->processSamples().count(ids.process));
    }
    // The first pass removed process 4244 from the list, so the second no longer tried it. That is
    // why its failure is logged once and the system's twice.
    EXPECT_EQ(1u, sampler.processesListed());
    EXPECT_EQ(2u, qltest::countOccurrences(log, "failed to sample system metrics")) << log;
    EXPECT_EQ(1u, qltest::countOccurrences(log, "failed to sample process metrics for ")) << log;
    EXPECT_EQ(1u, qltest::countOccurrences(log, " - assuming that it has exited")) << log;
}

TEST(MetricSampler, RefusedConfigKeepsSamplingAtTheOldInterval) {
    FakeSampler sampler;
    ASSERT_TRUE(sampler.setConfig(Config(0.1, 5.0)));
    ASSERT_TRUE(sampler.start());
    auto unknown = Config(0.5, 5.0);
    unknown->setDiskMetricIds({"disk.no_such_metric"});
    // Each entry breaks one rule: an interval below 0.1 s, one that is not a number, an infinite
    // interval, an infinite window, and a disk metric the catalogue does not have.
    const boost::shared_ptr<QLMetricSamplerConfig> refused[] = {
        Config(0.0999, 5.0), Config(std::nan(""), 5.0), Config(std::numeric_limits<double>::infinity(), 5.0),
        Config(0.5, std::numeric_limits<double>::infinity()), unknown};
    {
        qltest::LogCapture capture;
        for (const auto& config : refused) EXPECT_FALSE(sampler.setConfig(config));
    }
    EXPECT_EQ(0.1, sampler.interval());
    EXPECT_EQ(50u, sampler.slotCount());
    EXPECT_TRUE(sampler.isActive());
    // Still sampling: passes keep arriving from the timer.
    DataList data;
    // The wait may end without data, in which case counting starts from 0.
    sampler.waitForData(data, false, 1);
    const int seen = data.empty() ? 0 : PassOf(data.back());
    ASSERT_TRUE(qltest::waitUntil(
        [&] {
            sampler.waitForData(data, false, 1);
            // Each wait replaces the vector, so its last entry is the newest pass. The test for
            // empty must come first, as back() on an empty vector is undefined.
            return !data.empty() && PassOf(data.back()) >= seen + 3;
        },
        std::chrono::seconds(30)));
}

TEST(MetricSampler, AcceptedConfigOnAnActiveSamplerTakesTheNewInterval) {
    FakeSampler sampler;
    ASSERT_TRUE(sampler.setConfig(Config(0.1, 5.0)));
    ASSERT_TRUE(sampler.start());
    ASSERT_TRUE(sampler.setConfig(Config(100.0, 200.0)));
    // The ring was emptied and the next timer pass is 100 s away.
    const int passes = sampler.passes;
    DataList data;
    EXPECT_FALSE(sampler.waitForData(data, false, 1));
    EXPECT_EQ(passes, sampler.passes);
}

// Start, stop, reconfigure and destroy while the timer runs every 0.1 s: a
// wait in a circle between a control operation and a pass would hang here
// (run under the thread and address sanitizers too).
TEST(MetricSampler, ThousandControlCyclesFinish) {
    std::unique_ptr<FakeSampler> sampler(new FakeSampler);
    // The results of the calls are not checked; the test passes by reaching its end.
    for (int i = 0; i < 1000; ++i) {
        switch (i % 5) {
            case 0: sampler->start(); break;
            // Alternates between the intervals: i = 1 gives 0.1 s and i = 6 gives 0.2 s.
            case 1: sampler->setConfig(Config(i % 10 == 1 ? 0.1 : 0.2, 5.0)); break;
            case 2: sampler->stop(); break;
            case 3:
                sampler->start();
                sampler->setConfig(Config(0.1, 5.0));
                break;
            case 4:
                // Destroyed while active.
                sampler.reset(new FakeSampler);
                break;
        }
        // As 7 and 5 share no factor, the wait falls on each kind of step in turn. After a stop or
        // a replacement the sampler is inactive, and skipping the wait there avoids a full second
        // without data.
        if (i % 7 == 0 && sampler->isActive()) {
            DataList data;
            sampler->waitForData(data, false, 1);
        }
    }
    sampler.reset();
}

}  // namespace
