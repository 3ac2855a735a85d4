// The oprofile sampler over the stand-in driver at /dev/oprofile in a private
// mount namespace: a recording of a live child and of one that ended before
// the stop, decoded through the children's real files; call stacks without
// a "backtrace_depth"; a failed enable; a failed disable; an abort on the
// read thread; too few words; a corrupt window kept on disk; setConfig while
// recording.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Commands.h"
#include "LogCapture.h"
#include "OprofileSampleDecoder.h"
#include "OwnDriverStandIn.h"
#include "ProcessMaps.h"
#include "QLCore/QLException.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "WaitUntil.h"

using namespace Quellora;
using standin::OprofileSampleDecoder;
using standin::OwnDriver;
using standin::RunWithOprofileDriver;
using standin::WordStream;

namespace {

const std::chrono::seconds kBound(10);
const std::string kRoot = standin::OprofileDriverRoot;

boost::shared_ptr<QLSessionConfig> TimerConfig() {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    config->timerConfig->interval = 0.01;
    config->adaptiveEnable = false;
    return config;
}

std::set<std::string> Ids(const QLSessionRecorder& recorder, bool errors) {
    QLErrorManager manager;
    recorder.getSessionErrors(manager, false);
    const auto& ids = errors ? manager.errorIds() : manager.warningIds();
    return std::set<std::string>(ids.begin(), ids.end());
}

// `count` kernel-mode samples of the calling thread.
WordStream KernelSamples(int count) {
    WordStream s(8);
    s.cpu(0).context(static_cast<uint64_t>(::gettid()), 0).tgid(static_cast<uint64_t>(::getpid())).escape(4);
    for (int i = 0; i < count; ++i) s.sample(0xffffffff81000000ull + i);
    return s;
}

std::string LibcOf(int pid) {
    for (const ProfileTest::MapLine& line : ProfileTest::ReadMaps(pid))
        if (line.path.find("/libc.so") != std::string::npos) return line.path;
    return "";
}

uint64_t ExecutableLoadOffset(const std::string& path) {
    static const std::regex load("^\\s*LOAD\\s+0x([0-9a-f]+)\\s+.* R?W?E\\s+0x");
    std::istringstream text(qltest::runCommand({"readelf", "-lW", path}).out);
    std::string line;
    std::smatch match;
    while (std::getline(text, line))
        if (std::regex_search(line, match, load)) return std::stoull(match[1], nullptr, 16);
    return ~uint64_t(0);
}

#define QL_WITH_OPROFILE_DRIVER(...)                                      \
    do {                                                                  \
        const std::string why = RunWithOprofileDriver([&]() __VA_ARGS__); \
        if (!why.empty()) GTEST_SKIP() << "no private /dev: " << why;     \
    } while (0)

}  // namespace

// Without the driver the start fails and the session says why: no driver.
TEST(OprofileSampler, WithoutADriverTheStartFailsWithItsErrorId) {
    if (::access("/dev/oprofile/cpu_type", F_OK) == 0) GTEST_SKIP() << "this machine has the driver loaded";
    // A trigger that needs no mode of the driver: the process-wide driver
    // object is not switched (which would leave its mode flags for the
    // tests after this one).
    OprofileSampleDecoder sampler(boost::make_shared<QLSessionConfig>(QLSessionConfig::TRIGGER_TIMER_USER));
    EXPECT_FALSE(sampler.start());
    EXPECT_FALSE(sampler.isActive());
    EXPECT_EQ(Ids(sampler, true), std::set<std::string>{QLProfileDriverErrorNoDriver});
    std::ostringstream text;
    EXPECT_TRUE(sampler.getErrorMessage(text, QLProfileDriverErrorNoDriver));
    EXPECT_EQ(text.str().rfind("There is no profiling driver installed.", 0), 0u) << text.str();
}

TEST(OprofileSampler, RecordsALiveChildAndOneThatEndedBeforeTheStop) {
    qltest::ChildProcess live("/usr/bin/sleep", {"sleep", "1000"});
    std::unique_ptr<qltest::ChildProcess> ended(new qltest::ChildProcess("/usr/bin/sleep", {"sleep", "1000"}));
    ASSERT_EQ(live.execError(), 0);
    ASSERT_EQ(ended->execError(), 0);
    std::string libc;
    ASSERT_TRUE(qltest::waitUntil([&] { return !(libc = LibcOf(live.pid())).empty() && !LibcOf(ended->pid()).empty(); },
                                  kBound));
    const int livePid = live.pid(), endedPid = ended->pid();
    const std::string sleep = "/usr/bin/sleep";
    uint64_t liveSleep = 0, liveLibc = 0;
    for (const ProfileTest::MapLine& line : ProfileTest::ReadMaps(livePid)) {
        if (line.offset != 0) continue;
        if (line.path == sleep) liveSleep = line.start;
        if (line.path == libc) liveLibc = line.start;
    }
    ASSERT_TRUE(liveSleep && liveLibc);

    QL_WITH_OPROFILE_DRIVER({
        OwnDriver driver(8, kRoot);
        OprofileSampleDecoder sampler(TimerConfig());
        sampler.answerCookies({{1, sleep}, {2, libc}});
        // The start's refresh registers both children.
        ASSERT_TRUE(sampler.start());
        ASSERT_TRUE(QLProcess::processWithNativeIdentifier(endedPid, false, false));
        WordStream s(8);
        s.cpu(0);
        s.context(livePid, 1).tgid(livePid).cookie(1).sample(0x1200).cookie(2).sample(0x2400);
        s.context(endedPid, 1).tgid(endedPid).cookie(1).sample(0x1300).cookie(2).sample(0x2500);
        driver.write(s);
        ASSERT_TRUE(qltest::waitUntil([&] { return driver.pending() == 0; }, kBound));
        ended.reset();  // killed and reaped before the stop's refresh
        ASSERT_TRUE(sampler.stop());
        const boost::shared_ptr<QLSessionProfile>& profile = sampler.collect();
        ASSERT_TRUE(profile && profile->callStackData());
        const auto& samples = profile->callStackData()->samples();
        ASSERT_EQ(samples.size(), 4u);
        // The live child's at their places in its maps; the ended child's
        // from the base file offset (the lowest executable load) on at the
        // modules' slots.
        const std::vector<uint64_t> expected = {liveSleep + 0x1200, liveLibc + 0x2400,
                                                0x100000000ull + 0x1300 - ExecutableLoadOffset(sleep),
                                                0x200000000ull + 0x2500 - ExecutableLoadOffset(libc)};
        for (size_t i = 0; i < samples.size(); ++i) {
            std::vector<uint64_t> frames;
            samples[i]->getFrames(frames);
            EXPECT_EQ(frames, std::vector<uint64_t>{expected[i]}) << i;
            EXPECT_EQ(samples[i]->context().threadId().asProcessId().nativeIdentifier(), i < 2 ? livePid : endedPid);
            EXPECT_LE(samples[i]->endTick(), sampler.endTick() - sampler.startTick());
        }
        EXPECT_EQ(profile->callStackData()->durationTicks(), sampler.endTick() - sampler.startTick());
        EXPECT_EQ(driver.enableValues(), (std::vector<std::string>{"1", "0"}));
    });
}

TEST(OprofileSampler, CallStacksWithoutABacktraceDepthWarnAndRecordOn) {
    QL_WITH_OPROFILE_DRIVER({
        OwnDriver driver(8, kRoot);
        // The one driver object of the process starts without call stacks.
        QLProfileDriverLinuxOprofile::defaultDriver()->setCollectCallstacks(false);
        ASSERT_EQ(::unlink((kRoot + "/backtrace_depth").c_str()), 0);
        OprofileSampleDecoder sampler(TimerConfig());
        qltest::LogCapture capture;
        ASSERT_TRUE(sampler.start());
        driver.write(KernelSamples(10));
        ASSERT_TRUE(qltest::waitUntil([&] { return driver.pending() == 0; }, kBound));
        ASSERT_TRUE(sampler.stop());
        const boost::shared_ptr<QLSessionProfile>& profile = sampler.collect();
        const std::string log = capture.stop();
        EXPECT_NE(log.find("failed to enable callstack collection."), std::string::npos) << log;
        ASSERT_TRUE(profile && profile->callStackData());
        EXPECT_EQ(profile->callStackData()->size(), 10u);
    });
}

TEST(OprofileSampler, AFailedEnableEndsTheStartedReadThread) {
    QL_WITH_OPROFILE_DRIVER({
        OwnDriver driver(8, kRoot);
        OprofileSampleDecoder sampler(TimerConfig());
        // "enable" that cannot be written: a directory in its place.
        ASSERT_EQ(::unlink((kRoot + "/enable").c_str()), 0);
        ASSERT_EQ(::mkdir((kRoot + "/enable").c_str(), 0755), 0);
        qltest::LogCapture capture;
        EXPECT_FALSE(sampler.start());
        const std::string log = capture.stop();
        EXPECT_NE(log.find("failed to enable sampling"), std::string::npos) << log;
        EXPECT_FALSE(sampler.isActive());
        EXPECT_FALSE(sampler.hasReadThread());
    });
}

// Sampling that cannot be switched off fails the stop with an exception,
// as a failed start fails with false; the stop still flushes the driver and
// ends the read thread before it throws.
TEST(OprofileSampler, ADriverThatCannotBeDisabledFailsTheStopWithAnException) {
    QL_WITH_OPROFILE_DRIVER({
        OwnDriver driver(8, kRoot);
        OprofileSampleDecoder sampler(TimerConfig());
        ASSERT_TRUE(sampler.start());
        ASSERT_EQ(::unlink((kRoot + "/enable").c_str()), 0);
        ASSERT_EQ(::mkdir((kRoot + "/enable").c_str(), 0755), 0);
        const int dumpsBefore = driver.dumps();
        EXPECT_THROW(
            {
                try {
                    sampler.stop();
                } catch (const QLException& e) {
                    EXPECT_EQ(e.message, "failed to disable sampling");
                    throw;
                }
            },
            QLException);
        EXPECT_FALSE(sampler.isActive());
        EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_ERRORS);
        EXPECT_FALSE(sampler.hasReadThread());
        EXPECT_GT(driver.dumps(), dumpsBefore);
        EXPECT_EQ(Ids(sampler, true), std::set<std::string>{QLSamplerLinuxErrorFailedToStop});
    });
}

TEST(OprofileSampler, AnAbortOnTheReadThreadDoesNotDeadlock) {
    QL_WITH_OPROFILE_DRIVER({
        OwnDriver driver(8, kRoot);
        // The buffer refuses to read with a limit of 0: the read thread's
        // first read throws and it aborts the recording itself.
        boost::shared_ptr<QLSessionConfig> config = TimerConfig();
        config->sampleLimitEnable = true;
        config->sampleLimit = 0;
        OprofileSampleDecoder sampler(config);
        qltest::LogCapture capture;
        sampler.start();
        ASSERT_TRUE(
            qltest::waitUntil([&] { return sampler.stopReason() == QLSessionRecorder::STOP_REASON_ABORTED; }, kBound));
        EXPECT_FALSE(sampler.isActive());
        const std::string log = capture.stop();
        EXPECT_NE(log.find("unable to join read buffer thread (current thread)"), std::string::npos) << log;
        ASSERT_TRUE(sampler.setConfig(TimerConfig()));
        ASSERT_TRUE(sampler.start());
        EXPECT_TRUE(sampler.stop());
    });
}

// The stop's flush adds at most two words (a module-loaded record) to what
// the test writes: 7 words stay at most 9, 10 are always more.
TEST(OprofileSampler, NineWordsOrFewerGiveInsufficientSamplesAndAnEmptyBlock) {
    struct Case {
        size_t words;
        bool insufficient;
    };
    for (const Case& c : {Case{0, true}, Case{7, true}, Case{10, false}}) {
        SCOPED_TRACE(c.words);
        QL_WITH_OPROFILE_DRIVER({
            OwnDriver driver(8, kRoot);
            OprofileSampleDecoder sampler(TimerConfig());
            ASSERT_TRUE(sampler.start());
            WordStream s(8);
            if (c.words == 7) s.escape(4).sample(0xffffffff81000000ull).sample(0xffffffff81000010ull).loneAddress(1);
            if (c.words == 10) s.escape(4).sample(1).sample(2).sample(3).sample(4);
            ASSERT_EQ(s.words(), c.words);
            if (c.words) driver.write(s);
            ASSERT_TRUE(qltest::waitUntil([&] { return driver.pending() == 0; }, kBound));
            ASSERT_TRUE(sampler.stop());
            qltest::LogCapture capture;
            const boost::shared_ptr<QLSessionProfile> profile = sampler.collect();
            ASSERT_TRUE(profile && profile->callStackData());
            if (c.insufficient) {
                EXPECT_EQ(Ids(sampler, true), std::set<std::string>{QLSamplerErrorInsufficientSamples});
                EXPECT_EQ(profile->callStackData()->size(), 0u);
            } else {
                EXPECT_TRUE(Ids(sampler, true).empty());
                EXPECT_EQ(profile->callStackData()->size(), 4u);
            }
        });
    }
}

TEST(OprofileSampler, ACorruptWindowStaysOnDisk) {
    QL_WITH_OPROFILE_DRIVER({
        OwnDriver driver(8, kRoot);
        OprofileSampleDecoder sampler(TimerConfig());
        ASSERT_TRUE(sampler.start());
        WordStream s = KernelSamples(12);
        s.escape(12).sample(0x2000);
        qltest::LogCapture capture;
        driver.write(s);
        ASSERT_TRUE(qltest::waitUntil([&] { return driver.pending() == 0; }, kBound));
        ASSERT_TRUE(sampler.stop());
        std::vector<std::string> corrupt, clean;
        for (const QLFileBufferId& file : sampler.windows().getFileBuffers())
            (file.corrupted ? corrupt : clean).push_back(file.path);
        ASSERT_EQ(corrupt.size(), 1u);
        const boost::shared_ptr<QLSessionProfile>& profile = sampler.collect();
        ASSERT_TRUE(profile && profile->callStackData());
        EXPECT_GE(profile->callStackData()->size(), 11u);
        struct stat st;
        EXPECT_EQ(::stat(corrupt[0].c_str(), &st), 0) << corrupt[0];
        for (const std::string& path : clean) EXPECT_NE(::stat(path.c_str(), &st), 0) << path;
        ::unlink(corrupt[0].c_str());
    });
}

TEST(OprofileSampler, SetConfigWhileRecordingAnswersFalse) {
    QL_WITH_OPROFILE_DRIVER({
        OwnDriver driver(8, kRoot);
        OprofileSampleDecoder sampler(TimerConfig());
        ASSERT_TRUE(sampler.start());
        EXPECT_FALSE(sampler.setConfig(TimerConfig()));
        EXPECT_TRUE(sampler.stop());
        EXPECT_TRUE(sampler.setConfig(TimerConfig()));
    });
}
