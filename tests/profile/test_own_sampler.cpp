// The own-driver sampler over the stand-in driver at /dev/qlprofile in a
// private mount namespace: the start handshake and the real-time read
// thread, stop within a second, the frames eu-stack printed for a live
// workload decoded and resolved to the functions it names, the sample limit,
// too few samples, overflow with corruption, a changed interval, an abort on
// the read thread, a driver that cannot be disabled, and setConfig while
// recording.
#include <sched.h>
#include <unistd.h>
#include <x86intrin.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Commands.h"
#include "EuStackNames.h"
#include "LogCapture.h"
#include "OwnDriverStandIn.h"
#include "OwnSampleDecoder.h"
#include "ProcTasks.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "StoreTestSupport.h"
#include "UnwindTargets.h"
#include "WaitUntil.h"
#include "QLSymbol/QLModule.h"
#include "WorkloadTargets.h"

using namespace Quellora;
using standin::OwnDriver;
using standin::OwnSampleDecoder;
using standin::RunWithOwnDriver;
using standin::WordStream;

namespace {

const std::chrono::seconds kBound(10);

// Returns a new object on each call, with a 0.01 interval and adaptation off. Tests rely on both:
// they compare configurations by pointer to tell a kept one from a replaced one, and those that
// want adaptation switch it on themselves.
boost::shared_ptr<QLSessionConfig> TimerConfig() {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    config->timerConfig->interval = 0.01;
    config->adaptiveEnable = false;
    return config;
}

// Collects the session's error ids, or its warning ids when `errors` is false, into a set, so
// order and repeats do not matter. Comparing the result with a one-element set therefore also
// proves that no other id of that kind was raised.
std::set<std::string> Ids(const QLSessionRecorder& recorder, bool errors) {
    QLErrorManager manager;
    recorder.getSessionErrors(manager, false);
    const auto& ids = errors ? manager.errorIds() : manager.warningIds();
    return std::set<std::string>(ids.begin(), ids.end());
}

// `count` samples of the calling thread on its processor.
WordStream OwnSamples(int count, unsigned wordSize = 8) {
    WordStream s(wordSize);
    // The processor and the context go first, because the samples after them belong to both.
    // context() takes the thread id before the process id; both are plain integers, so a swap
    // would still compile.
    s.cpu(static_cast<uint64_t>(::sched_getcpu())).context(static_cast<uint64_t>(::gettid()), ::getpid());
    // The addresses differ from sample to sample: a count of 12 gives 0x1000 to 0x100b.
    for (int i = 0; i < count; ++i) s.sample(0x1000 + i);
    return s;
}

#define QL_WITH_OWN_DRIVER(...)                                       \
    do {                                                              \
        const std::string why = RunWithOwnDriver([&]() __VA_ARGS__);  \
        if (!why.empty()) GTEST_SKIP() << "no private /dev: " << why; \
    } while (0)

}  // namespace

// Without the driver the start fails and the session says why: no driver.
TEST(OwnSampler, WithoutADriverTheStartFailsWithItsErrorId) {
    // This test runs outside the private namespace and so sees the machine's own /dev, where a
    // loaded driver would let the start succeed.
    if (::access("/dev/qlprofile/cpu_type", F_OK) == 0) GTEST_SKIP() << "this machine has the driver loaded";
    OwnSampleDecoder sampler(TimerConfig());
    EXPECT_FALSE(sampler.start());
    EXPECT_FALSE(sampler.isActive());
    EXPECT_EQ(Ids(sampler, true), std::set<std::string>{QLProfileDriverErrorNoDriver});
    std::ostringstream text;
    EXPECT_TRUE(sampler.getErrorMessage(text, QLProfileDriverErrorNoDriver));
    // rfind with position 0 can match at the very beginning alone, so this checks a prefix and
    // leaves the rest of the message free.
    EXPECT_EQ(text.str().rfind("There is no profiling driver installed.", 0), 0u) << text.str();
}

// The texts are asked of a sampler that was never started, so they must not depend on a recording
// or on an error having been raised.
TEST(OwnSampler, ErrorTexts) {
    OwnSampleDecoder sampler(TimerConfig());
    std::ostringstream stop, few;
    EXPECT_TRUE(sampler.getErrorMessage(stop, QLSamplerLinuxErrorFailedToStop));
    EXPECT_EQ(stop.str(), "Failed to stop profile driver.");
    EXPECT_TRUE(sampler.getErrorMessage(few, QLSamplerErrorInsufficientSamples));
    EXPECT_NE(few.str().find("Insufficient samples"), std::string::npos);
}

TEST(OwnSampler, EnablesAfterTheHandshakeAndStopsWithinASecond) {
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        OwnSampleDecoder sampler(TimerConfig());
        std::atomic<int> runningAtEnable{-1};
        driver.onEnable = [&](const std::string& value) {
            // Looks at the "1" alone, so that the "0" written by stop() cannot overwrite the
            // answer. If no "1" arrives the value stays -1, which differs from 0, a thread not yet
            // running.
            if (value == "1") runningAtEnable = sampler.readThreadIsRunning() ? 1 : 0;
        };
        ASSERT_TRUE(sampler.start());
        ASSERT_TRUE(qltest::waitUntil([&] { return driver.enableValues().size() == 1; }, kBound));
        EXPECT_EQ(runningAtEnable, 1);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(sampler.stop());
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        EXPECT_FALSE(sampler.hasReadThread());
        ASSERT_TRUE(qltest::waitUntil([&] { return driver.enableValues().size() == 2; }, kBound));
        EXPECT_EQ(driver.enableValues(), (std::vector<std::string>{"1", "0"}));
        EXPECT_GE(driver.dumps(), 1);
        EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_STOPPED);
    });
}

// Finds the read thread by scanning the process's tasks for the round-robin policy. Exactly one
// must have it, which also shows that no other thread was raised with it; chrt then confirms
// policy and priority from outside.
TEST(OwnSampler, TheReadThreadRunsAtTheHighestRoundRobinPriority) {
    // Tries the same policy and priority on a trivial command first, so that a machine which
    // forbids it skips the test instead of failing it.
    if (qltest::runCommand({"chrt", "-r", "99", "true"}).status != 0)
        GTEST_SKIP() << "chrt -r 99 is refused here: no real-time scheduling";
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        OwnSampleDecoder sampler(TimerConfig());
        ASSERT_TRUE(sampler.start());
        std::vector<long> realTime;
        for (long task : qltest::taskIds(::getpid()))
            if (::sched_getscheduler(static_cast<pid_t>(task)) == SCHED_RR) realTime.push_back(task);
        ASSERT_EQ(realTime.size(), 1u);
        const qltest::CommandResult chrt = qltest::runCommand({"chrt", "-p", std::to_string(realTime[0])});
        EXPECT_NE(chrt.out.find("current scheduling policy: SCHED_RR"), std::string::npos) << chrt.out;
        EXPECT_NE(chrt.out.find("current scheduling priority: 99"), std::string::npos) << chrt.out;
        EXPECT_TRUE(sampler.stop());
    });
}

// Reads the stacks of a three-thread workload once with eu-stack, then replays them through the
// driver in four rounds, 12 traces in all. What comes back must match in thread, addresses,
// function names and ticks, and in number after decimation.
TEST(OwnSampler, DecodesTheFramesEuStackPrintedForALiveWorkload) {
    if (qltest::findOnPath("eu-stack").empty()) GTEST_SKIP() << "eu-stack is not installed";
    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 3);
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    std::string output;
    // Taken before the driver body starts; the lambda captures the stacks and the output by
    // reference and uses them for both the replay and the comparison.
    const std::map<long, std::vector<qltest::EuStackFrame>> stacks = qltest::EuStackNamedFrames(target.pid(), &output);
    ASSERT_EQ(stacks.size(), 3u) << output;
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        boost::shared_ptr<QLSessionConfig> config = TimerConfig();
        // Small enough that the buffer asks the driver to adapt.
        config->adaptiveEnable = true;
        config->adaptiveThreshold = 4;
        OwnSampleDecoder sampler(config);
        ASSERT_TRUE(sampler.start());
        ASSERT_TRUE(qltest::waitUntil([&] { return driver.enableStamp() != 0; }, kBound));
        std::set<uint64_t> begins, ends;
        const uint64_t cpu = static_cast<uint64_t>(::sched_getcpu());
        for (int round = 0; round < 4; ++round) {
            WordStream s(8);
            for (const auto& stack : stacks) {
                // Both stamps are read while the recording runs, so they lie after its start tick.
                const uint64_t begin = __rdtsc(), end = __rdtsc();
                // Kept relative to the start tick, because the profile's samples give their ticks
                // from the start of the recording, not as raw counter values.
                begins.insert(begin - sampler.startTick());
                ends.insert(end - sampler.startTick());
                s.cpu(cpu).context(static_cast<uint64_t>(stack.first), static_cast<uint64_t>(target.pid()));
                // The stamps and the frames of one stack form a single trace, which comes back as
                // one sample with all its frames. Without the trace marks, each address would
                // stand as a sample of its own.
                s.timeStamp(102, begin).timeStamp(103, end).traceBegin();
                for (const qltest::EuStackFrame& frame : stack.second) s.sample(frame.address);
                s.traceEnd();
            }
            // Waiting until a round is read before writing the next lets an adapt record land
            // between samples, not just after the last of them.
            driver.write(s);
            ASSERT_TRUE(qltest::waitUntil([&] { return driver.pending() == 0; }, kBound));
        }
        ASSERT_TRUE(sampler.stop());
        const boost::shared_ptr<QLSessionProfile>& profile = sampler.collect();
        ASSERT_TRUE(profile && profile->callStackData());

        // The samples the decimation keeps of what the driver wrote: one in
        // F (the last factor announced) before an adapt record, one in F / w
        // after one announcing w.
        // An adapt record the driver wrote after the last read is not part
        // of the recording.
        const WordStream written = driver.written();
        const size_t read = written.words() - static_cast<size_t>(driver.pending()) / 8;
        std::vector<uint64_t> words(written.words());
        std::memcpy(words.data(), written.bytes().data(), written.bytes().size());
        std::vector<WordStream::Record> records;
        for (const WordStream::Record& r : written.records())
            if (r.end <= read) records.push_back(r);
        int64_t factor = 1;
        for (const WordStream::Record& r : records)
            if (r.escape && words[r.begin + 1] == 104) factor = static_cast<int32_t>(words[r.begin + 2]);
        int64_t decimation = factor, count = 0;
        size_t kept = 0;
        for (const WordStream::Record& r : records) {
            // Recomputes the expected number of samples from the raw words, independently of the
            // decoder. An adapt record holds its factor in the second word after the record's
            // start.
            if (r.escape && words[r.begin + 1] == 104) {
                // With a last factor of 4 and records announcing 2 and then 4, the samples before
                // the first record are kept one in 4, those after it one in 4 / 2 = 2, and those
                // after the second one in 1. The lower bound matters when a record announces more
                // than the last factor: 2 / 4 gives 0, which the count, already 1 at its first
                // comparison, would never equal.
                decimation = std::max<int64_t>(factor / static_cast<int32_t>(words[r.begin + 2]), 1);
                // A group left incomplete at an adapt record is dropped; its samples do not count
                // towards the next group.
                count = 0;
            } else if (r.sample && ++count == decimation) {
                // The last sample of a group is the one kept: with a decimation of 4, the 4th, 8th
                // and 12th.
                ++kept;
                count = 0;
            }
        }
        EXPECT_GT(driver.adapts(), 0);
        EXPECT_GT(kept, 0u);
        EXPECT_EQ(profile->callStackData()->size(), kept);

        for (const auto& sample : profile->callStackData()->samples()) {
            // The stacks are keyed by native thread id. The check comes before at(), which would
            // throw for an unknown thread.
            const long tid = sample->context().threadId().nativeIdentifier();
            ASSERT_EQ(stacks.count(tid), 1u) << tid;
            const std::vector<qltest::EuStackFrame>& theirs = stacks.at(tid);
            std::vector<uint64_t> addresses;
            sample->getFrames(addresses);
            const std::vector<std::string> names = ProfileTest::SymbolNames(*sample);
            // Must hold before the loop, which indexes the addresses by the positions of
            // eu-stack's frames.
            ASSERT_EQ(addresses.size(), theirs.size());
            for (size_t i = 0; i < theirs.size(); ++i) {
                EXPECT_EQ(addresses[i], theirs[i].address);
                const boost::shared_ptr<QLModule> module = sample->frameAtIndex(static_cast<int>(i))->module();
                // A frame may have no module, which gives an empty file name; a module without a
                // path is known by its name instead.
                const std::string file = !module ? "" : module->path().empty() ? module->name() : module->path();
                EXPECT_TRUE(ProfileTest::SameFunction(names[i], theirs[i].name, file))
                    << names[i] << " / " << theirs[i].name << "\n"
                    << output;
            }
            // The sets hold the ticks of all rounds and threads. This proves that a stamp came
            // through unchanged, not which round the sample belongs to.
            EXPECT_EQ(begins.count(sample->beginTick()), 1u);
            EXPECT_EQ(ends.count(sample->endTick()), 1u);
        }
        EXPECT_EQ(profile->callStackData()->durationTicks(), sampler.endTick() - sampler.startTick());
    });
}

// Writes 10 samples against a limit of 5 and never calls stop(): the sampler has to end the
// recording itself, disable the driver and keep exactly the first limit's worth, 5.
TEST(OwnSampler, TheSampleLimitEndsTheRecording) {
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        boost::shared_ptr<QLSessionConfig> config = TimerConfig();
        config->sampleLimitEnable = true;
        config->sampleLimit = 5;
        config->sampleLimitAction = QLSessionConfig::SAMPLE_LIMIT_ACTION_STOP;
        OwnSampleDecoder sampler(config);
        ASSERT_TRUE(sampler.start());
        driver.write(OwnSamples(10));
        ASSERT_TRUE(qltest::waitUntil([&] { return !sampler.isActive(); }, kBound));
        EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_SAMPLE_LIMIT);
        ASSERT_TRUE(qltest::waitUntil([&] { return driver.enableValues().size() == 2; }, kBound));
        EXPECT_EQ(driver.enableValues().back(), "0");
        const boost::shared_ptr<QLSessionProfile>& profile = sampler.collect();
        ASSERT_TRUE(profile && profile->callStackData());
        EXPECT_EQ(profile->callStackData()->size(), 5u);
    });
}

// Nothing is written between start and stop. The first collect() runs inside the log capture to
// obtain its message; the second must still hand out a profile, whose call-stack block exists but
// is empty. Callers can thus tell an empty recording by the error id, not by a null block.
TEST(OwnSampler, FewWordsGiveInsufficientSamplesAndAnEmptyBlock) {
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        OwnSampleDecoder sampler(TimerConfig());
        ASSERT_TRUE(sampler.start());
        ASSERT_TRUE(sampler.stop());
        std::string log;
        log = qltest::LogCapture::during([&] { sampler.collect(); });
        const boost::shared_ptr<QLSessionProfile>& profile = sampler.collect();
        ASSERT_TRUE(profile && profile->callStackData()) << log;
        EXPECT_EQ(profile->callStackData()->size(), 0u);
        EXPECT_EQ(Ids(sampler, true), std::set<std::string>{QLSamplerErrorInsufficientSamples});
        EXPECT_NE(log.find("failed to collect records"), std::string::npos) << log;
    });
}

// Both faults are present: the driver's overflow count reads 3 before the start, and the stream
// holds an unknown escape code. The set must hold the overflow warning alone; the same escape code
// without lost events gives the corruption warning instead, as the next test shows.
TEST(OwnSampler, OverflowWithCorruptionGivesOnlyTheOverflowWarning) {
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        ASSERT_TRUE(standin::writeText(std::string(standin::OwnDriverRoot) + "/stats/event_lost_overflow", "3\n"));
        OwnSampleDecoder sampler(TimerConfig());
        ASSERT_TRUE(sampler.start());
        WordStream corrupt(8);
        corrupt.escape(77);
        qltest::LogCapture capture;
        driver.write(corrupt);
        ASSERT_TRUE(qltest::waitUntil([&] { return driver.pending() == 0; }, kBound));
        ASSERT_TRUE(sampler.stop());
        // The corrupt window stays on disk, as it is meant to: the test
        // removes it once the recording is read.
        std::vector<std::string> kept;
        for (const QLFileBufferId& file : sampler.windows().getFileBuffers())
            if (file.corrupted) kept.push_back(file.path);
        sampler.collect();
        EXPECT_EQ(Ids(sampler, false), std::set<std::string>{QLSamplerWarningBufferOverflow});
        for (const std::string& path : kept) std::remove(path.c_str());
    });
}

// Twelve good samples come before the unknown code 77, which the log names as 0x4d. The sample at
// 0x2000 behind it must be lost, so at most 12 come back. The log capture opens before the write
// and ends after collect(), so it covers both the reading and the decoding.
TEST(OwnSampler, ACorruptWindowStaysOnDiskAndItsSamplesBeforeTheFaultAreKept) {
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        OwnSampleDecoder sampler(TimerConfig());
        ASSERT_TRUE(sampler.start());
        WordStream s = OwnSamples(12);
        s.escape(77).sample(0x2000);
        qltest::LogCapture capture;
        driver.write(s);
        ASSERT_TRUE(qltest::waitUntil([&] { return driver.pending() == 0; }, kBound));
        ASSERT_TRUE(sampler.stop());
        std::vector<std::string> corrupt;
        for (const QLFileBufferId& file : sampler.windows().getFileBuffers())
            if (file.corrupted) corrupt.push_back(file.path);
        ASSERT_EQ(corrupt.size(), 1u);
        const boost::shared_ptr<QLSessionProfile>& profile = sampler.collect();
        ASSERT_TRUE(profile && profile->callStackData());
        // The sample read last before the fault is stored only when a later
        // window follows (the flush's record may share the corrupt one).
        EXPECT_GE(profile->callStackData()->size(), 11u);
        EXPECT_LE(profile->callStackData()->size(), 12u);
        EXPECT_EQ(Ids(sampler, false), std::set<std::string>{QLSamplerWarningBufferCorrupt});
        const std::string log = capture.stop();
        EXPECT_NE(log.find("unknown escape code 0x4d"), std::string::npos) << log;
        EXPECT_TRUE(FileExists(corrupt[0]));
        ::unlink(corrupt[0].c_str());
    });
}

// Here the test itself writes the adapt record, after 12 samples, so the numbers are fixed: 12 / 3
// = 4 samples are kept and the interval becomes 0.01 * 3 = 0.03. The sampler must then hold
// another object than the caller's, whose interval stays at 0.01.
TEST(OwnSampler, AnAdaptFactorOfThreeScalesACopyOfTheConfiguration) {
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        boost::shared_ptr<QLSessionConfig> config = TimerConfig();
        config->adaptiveEnable = true;
        OwnSampleDecoder sampler(config);
        ASSERT_TRUE(sampler.start());
        WordStream s = OwnSamples(12);
        s.adapt(3);
        driver.write(s);
        ASSERT_TRUE(qltest::waitUntil([&] { return driver.pending() == 0; }, kBound));
        ASSERT_TRUE(sampler.stop());
        const boost::shared_ptr<QLSessionProfile>& profile = sampler.collect();
        ASSERT_TRUE(profile && profile->callStackData());
        // One in three of the samples before the record.
        EXPECT_EQ(profile->callStackData()->size(), 4u);
        EXPECT_EQ(Ids(sampler, false), std::set<std::string>{QLSamplerWarningSamplingIntervalChanged});
        EXPECT_NE(sampler.config(), config);
        EXPECT_DOUBLE_EQ(sampler.config()->timerConfig->interval, 0.03);
        EXPECT_DOUBLE_EQ(config->timerConfig->interval, 0.01);
    });
}

// The read thread ends the recording from within and cannot join itself, so it logs that and
// leaves the join to a later start. The answer of the first start() is not checked, because the
// abort runs beside it; the test waits for the stop reason instead.
TEST(OwnSampler, AnAbortOnTheReadThreadDoesNotDeadlock) {
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        // The buffer refuses to read with a limit of 0: the read thread's
        // first read throws and it aborts the recording itself.
        boost::shared_ptr<QLSessionConfig> config = TimerConfig();
        config->sampleLimitEnable = true;
        config->sampleLimit = 0;
        OwnSampleDecoder sampler(config);
        qltest::LogCapture capture;
        sampler.start();
        ASSERT_TRUE(
            qltest::waitUntil([&] { return sampler.stopReason() == QLSessionRecorder::STOP_REASON_ABORTED; }, kBound));
        EXPECT_FALSE(sampler.isActive());
        const std::string log = capture.stop();
        EXPECT_NE(log.find("Caught QLException in void Quellora::QLSamplerLinux::_readBufferThreadBody(): "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("unable to join read buffer thread (current thread)"), std::string::npos) << log;
        // The next recording joins the thread left behind.
        ASSERT_TRUE(sampler.setConfig(TimerConfig()));
        ASSERT_TRUE(sampler.start());
        EXPECT_TRUE(sampler.stop());
    });
}

// Puts a directory where the enable file was. Opening a directory for writing fails even for root,
// whereas removed permissions would not stop root and a merely missing file could be created
// again. stop() must report the failure by throwing, yet still dump, end the read thread and leave
// the session inactive.
TEST(OwnSampler, ADriverThatCannotBeDisabledStillEndsTheReadThread) {
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        OwnSampleDecoder sampler(TimerConfig());
        ASSERT_TRUE(sampler.start());
        const std::string enable = std::string(standin::OwnDriverRoot) + "/enable";
        ASSERT_EQ(::unlink(enable.c_str()), 0);
        ASSERT_EQ(::mkdir(enable.c_str(), 0755), 0);
        qltest::LogCapture capture;
        try {
            // A missing exception is recorded without leaving the body, so the checks on the state
            // after stop() run either way.
            sampler.stop();
            ADD_FAILURE() << "stop did not throw";
        } catch (const QLException& e) {
            EXPECT_EQ(e.message, "failed to disable sampling");
        }
        EXPECT_FALSE(sampler.isActive());
        EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_ERRORS);
        // The stop's own capture of the log has ended with it.
        capture.stop();
        EXPECT_FALSE(_QLCaptureLog);
        EXPECT_FALSE(sampler.hasReadThread());
        EXPECT_GE(driver.dumps(), 1);
        EXPECT_EQ(Ids(sampler, true), std::set<std::string>{QLSamplerLinuxErrorFailedToStop});
    });
}

// The comparisons are between pointers, and the refused configuration has the same values as the
// current one, so they show that neither the sampler nor the default driver took the new object.
// Once stopped, the sampler accepts another one and passes that same object on to the driver.
TEST(OwnSampler, SetConfigWhileRecordingAnswersFalse) {
    QL_WITH_OWN_DRIVER({
        OwnDriver driver;
        boost::shared_ptr<QLSessionConfig> config = TimerConfig();
        OwnSampleDecoder sampler(config);
        ASSERT_TRUE(sampler.start());
        EXPECT_FALSE(sampler.setConfig(TimerConfig()));
        EXPECT_EQ(sampler.config(), config);
        EXPECT_EQ(QLProfileDriverLinuxQLProfile::defaultDriver()->config(), config);
        EXPECT_TRUE(sampler.stop());
        const boost::shared_ptr<QLSessionConfig> other = TimerConfig();
        EXPECT_TRUE(sampler.setConfig(other));
        EXPECT_EQ(QLProfileDriverLinuxQLProfile::defaultDriver()->config(), other);
    });
}
