// The in-process recorder on the test's own threads: sample counts against
// the ticks, the library's own threads left out, forged signals ignored, the
// whole life cycle (also under the sanitizers) and no sample file left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "WaitUntil.h"

#include "QLCore/QLPlatform.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLContextTenure.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "QLVeskProcess/QLVeskProcessSessionRecorder.h"
#include "QLVeskProcess/QLVeskProcessThreadSampler.h"

using namespace Quellora;

namespace {

boost::shared_ptr<QLSessionConfig> timerConfig(double interval) {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = interval;
    return config;
}

// Busy threads that report their ids; stopped and joined at the end.
class Workers {
public:
    explicit Workers(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    ids_.insert(QLThreadId::currentThreadId().nativeIdentifier());
                }
                volatile uint64_t sink = 0;
                while (!done_.load(std::memory_order_relaxed)) sink = sink + 1;
            });
        }
        qltest::waitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(lock_);
                return ids_.size() == threads_.size();
            },
            std::chrono::seconds(10));
    }
    ~Workers() { stop(); }
    void stop() {
        done_ = true;
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    std::set<long> ids() {
        std::lock_guard<std::mutex> guard(lock_);
        return ids_;
    }

private:
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::set<long> ids_;
    std::atomic<bool> done_{false};
};

std::map<long, uint64_t> samplesByThread(const boost::shared_ptr<QLSessionProfile>& profile) {
    std::map<long, uint64_t> counts;
    if (!profile || !profile->callStackData()) return counts;
    for (const auto& sample : profile->callStackData()->samples()) {
        const QLContextTenure* tenure = dynamic_cast<const QLContextTenure*>(sample.get());
        if (tenure) ++counts[tenure->context().threadId().nativeIdentifier()];
    }
    return counts;
}

// Sample files of this process in the temporary directory.
std::vector<std::string> sampleFiles() {
    std::vector<std::string> files;
    const std::string prefix = std::to_string(getpid()) + "_";
    DIR* dir = opendir(GetTempDirectory().c_str());
    if (!dir) return files;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) == 0 && name.find("_callstacks.") != std::string::npos) files.push_back(name);
    }
    closedir(dir);
    return files;
}

}  // namespace

TEST(VeskProcessSessionRecorder, TenThreadsAtTenMillisecondsForTwoSeconds) {
    Workers workers(10);
    const std::set<long> ids = workers.ids();
    ASSERT_EQ(ids.size(), 10u);
    boost::shared_ptr<QLSessionProfile> profile;
    uint64_t ticks = 0;
    {
        QLVeskProcessSessionRecorder recorder(timerConfig(0.01));
        ASSERT_TRUE(recorder.start());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(recorder.stop());
        // The timer cannot fire more often than its interval.
        ticks = recorder.durationTicks() / 10000000;
        profile = recorder.collect();
        ASSERT_TRUE(profile);
        EXPECT_EQ(recorder.collect(), profile);
    }
    workers.stop();
    const std::map<long, uint64_t> counts = samplesByThread(profile);
#ifdef __SANITIZE_THREAD__
    // Signals reach a spinning thread only at the sanitizer's own safe points.
    GTEST_SKIP() << "ThreadSanitizer delays signals to busy threads: sample counts are not the machine's";
#endif
    for (long id : ids) {
        const auto found = counts.find(id);
        ASSERT_NE(found, counts.end()) << "thread " << id;
        EXPECT_GE(found->second, 150u) << "thread " << id;
        EXPECT_LE(found->second, ticks + 1) << "thread " << id;
    }
    // Only the workers and this thread were sampled: the library's own
    // timer thread never was.
    const long self = static_cast<long>(syscall(SYS_gettid));
    for (const auto& entry : counts) {
        EXPECT_TRUE(ids.count(entry.first) || entry.first == self) << "unexpected thread " << entry.first;
    }
    EXPECT_TRUE(sampleFiles().empty());
}

TEST(VeskProcessSessionRecorder, ForgedSignalsFromAnotherProcessAreIgnored) {
    Workers workers(2);
    QLVeskProcessSessionRecorder recorder(timerConfig(0.005));
    ASSERT_TRUE(recorder.start());
    ASSERT_TRUE(qltest::waitUntil(
        [] {
            boost::shared_lock<boost::upgrade_mutex> shared(QLVeskProcessSessionRecorder::threadStateLock_);
            return !QLVeskProcessSessionRecorder::threadStateMap_.empty();
        },
        std::chrono::seconds(10)));
    // A real sampler's address and plausible slot tokens, all without the
    // process's cookie.
    uint64_t samplerAddress = 0;
    {
        boost::shared_lock<boost::upgrade_mutex> shared(QLVeskProcessSessionRecorder::threadStateLock_);
        samplerAddress =
            reinterpret_cast<uintptr_t>(QLVeskProcessSessionRecorder::threadStateMap_.begin()->second.get());
    }
    const int number = QLVeskProcessThreadSampler::samplingSignal();
    const pid_t target = getpid();
    const std::vector<long> tids = {target};
    const pid_t child = fork();
    if (child == 0) {
        const uint64_t values[][2] = {{samplerAddress, 0},        {0xdeadbeef, 0},           {(1ull << 16) | 0, 0},
                                      {(1ull << 16) | 1, 0x1234}, {(2ull << 16) | 2, ~0ull}, {~0ull, ~0ull}};
        int failures = 0;
        for (int round = 0; round < 50; ++round) {
            for (const auto& value : values) {
                siginfo_t info;
                std::memset(&info, 0, sizeof(info));
                info.si_code = QLVeskProcessThreadSampler::kRequestCode;
                std::memcpy(reinterpret_cast<char*>(&info) + 16, &value[0], 8);
                std::memcpy(reinterpret_cast<char*>(&info) + 24, &value[1], 8);
                if (syscall(SYS_rt_sigqueueinfo, target, number, &info) != 0) ++failures;
            }
        }
        _exit(failures == 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the kernel refused a forged request";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(recorder.stop());
    const boost::shared_ptr<QLSessionProfile> profile = recorder.collect();
    ASSERT_TRUE(profile);
    // The recording goes on as if nothing had come: every stack is one the
    // unwinder made (nothing but code addresses of this process).
    for (const auto& sample : profile->callStackData()->samples()) {
        std::vector<uint64_t> frames;
        sample->getFrames(frames);
        for (uint64_t frame : frames) {
            EXPECT_NE(frame, 0xdeadbeefu);
            EXPECT_NE(frame, samplerAddress);
        }
    }
}

TEST(VeskProcessSessionRecorder, LifeCycleAndItsEdges) {
    Workers workers(3);
    QLVeskProcessSessionRecorder recorder(timerConfig(0.002));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(recorder.start());
        EXPECT_FALSE(recorder.setConfig(timerConfig(0.5)));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        if (round == 1) {
            // An aborted recording collects call-stack data with an empty store.
            recorder.abort();
            const boost::shared_ptr<QLSessionProfile> profile = recorder.collect();
            ASSERT_TRUE(profile);
            ASSERT_TRUE(profile->callStackData());
            EXPECT_EQ(profile->callStackData()->samples().size(), 0u);
            continue;
        }
        EXPECT_TRUE(recorder.stop());
        const boost::shared_ptr<QLSessionProfile> profile = recorder.collect();
        ASSERT_TRUE(profile);
        ASSERT_TRUE(profile->callStackData());
        EXPECT_GT(profile->callStackData()->samples().size(), 0u);
        for (const auto& sample : profile->callStackData()->samples()) {
            EXPECT_LE(sample->beginTick(), sample->endTick());
            EXPECT_LE(sample->endTick(), recorder.endTick() - recorder.startTick());
        }
    }
    // An interval of 0 cannot start. The workers are gone first: the log
    // switches the capture sets are plain flags that sampled threads read.
    workers.stop();
    {
        qltest::LogCapture log;
        ASSERT_TRUE(recorder.setConfig(timerConfig(0)));
        EXPECT_FALSE(recorder.start());
        EXPECT_NE(log.stop().find("unable to start profiling - failed to start interval timer"), std::string::npos);
        const boost::shared_ptr<QLSessionProfile> profile = recorder.collect();
        ASSERT_TRUE(profile && profile->callStackData());
        EXPECT_EQ(profile->callStackData()->samples().size(), 0u);
    }
    // A new interval while stopped is used by the next start.
    ASSERT_TRUE(recorder.setConfig(timerConfig(0.002)));
    ASSERT_TRUE(recorder.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(recorder.stop());
    EXPECT_GT(recorder.collect()->callStackData()->samples().size(), 0u);
}

TEST(VeskProcessSessionRecorder, ThreadThatEndsDuringARecordingKeepsItsSamples) {
    QLVeskProcessSessionRecorder recorder(timerConfig(0.002));
    ASSERT_TRUE(recorder.start());
    long ended = 0;
    {
        Workers short_lived(1);
        ended = *short_lived.ids().begin();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(recorder.stop());
    const std::map<long, uint64_t> counts = samplesByThread(recorder.collect());
    EXPECT_GT(counts.count(ended) ? counts.at(ended) : 0, 0u);
    // The reset at the end of collect dropped its sampler.
    boost::shared_lock<boost::upgrade_mutex> shared(QLVeskProcessSessionRecorder::threadStateLock_);
    for (const auto& entry : QLVeskProcessSessionRecorder::threadStateMap_) {
        EXPECT_NE(entry.first.nativeIdentifier(), ended);
    }
}

TEST(VeskProcessSessionRecorder, NoSampleFileOutlivesTheRecorder) {
    {
        Workers workers(2);
        QLVeskProcessSessionRecorder recorder(timerConfig(0.002));
        ASSERT_TRUE(recorder.start());
        // A sampler makes its file with its thread's first sample: on a busy
        // machine that can take a while.
        EXPECT_TRUE(qltest::waitUntil([] { return !sampleFiles().empty(); }, std::chrono::seconds(10)));
        // Ended without a collect.
    }
    EXPECT_TRUE(sampleFiles().empty());
}
