// The recorder life cycle through a recorder whose hooks count their calls:
// stop reasons, observers, the stop log, collect, the setters while active,
// the time limit and its races with a client's stop or abort, and the texts
// of the recorder and sampler ids.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <mutex>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "LogSwitches.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSampler.h"
#include "QLProfile/QLSamplerProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLSessionRecorder.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "WaitUntil.h"

using namespace Quellora;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

typedef boost::shared_ptr<QLSessionConfig> ConfigPtr;

// A limit of 0 switches the time limit off, so such a recording ends only when the test ends it.
ConfigPtr Config(double timeLimit = 0.0) {
    ConfigPtr config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timeLimitEnable = timeLimit > 0.0;
    config->timeLimit = timeLimit;
    return config;
}

// A recorder whose hooks count their calls, log a line each, and answer what
// the test sets; _stop may raise an error id and may run a test's callable.
class CountingRecorder : public QLSampler {
public:
    explicit CountingRecorder(const ConfigPtr& config, const std::string& name = "rec")
        : QLSampler(config), name_(name) {
        // A null pointer is refused by setConfig, so a recorder built without a configuration
        // keeps the default one its base set up.
        setConfig(config);
        // An end is told from a start by the recorder being inactive when the observer runs: one
        // start and one stop give notified 2 and notifiedInactive 1.
        observers().addObserver([this](const QLSessionRecorder& recorder) {
            ++notified;
            if (!recorder.isActive()) ++notifiedInactive;
        });
    }
    // The recording has to end here, because once this destructor has finished, virtual calls no
    // longer reach the hooks of this class. The lock comes first so that a time limit expiring on
    // another thread cannot end the recording between the check and the stop; being recursive, it
    // can be entered again by this thread.
    ~CountingRecorder() override {
        std::lock_guard<std::recursive_timed_mutex> guard(lock_);
        if (active_) stop();
    }

    // Atomic because a time limit runs the hooks on another thread than the one that reads the
    // counts.
    std::atomic<int> starts{0}, stops{0}, aborts{0}, collects{0}, notified{0}, notifiedInactive{0};
    bool startResult = true;
    bool stopResult = true;
    bool collectResult = true;
    std::string errorOnStop;
    // Runs inside _stop on the stopping thread, so a test can block there, log there or throw from
    // there.
    std::function<void()> duringStop;

    void setLost(uint64_t count) { lostSampleCount_ = count; }
    // Writes the stamps directly, without a recording, so the conversions can be checked against
    // round numbers.
    void setSpan(const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end, uint64_t beginTick,
                 uint64_t endTick) {
        startTime_ = begin;
        endTime_ = end;
        startTick_ = beginTick;
        endTick_ = endTick;
    }
    // Opens the protected sample limit hook to the tests, which can then reach the limit without
    // taking samples.
    void reachSampleLimit() { _sampleLimitInternal(); }
    const boost::shared_ptr<QLUniqueCallStackTenureArchiver>& store() const { return store_; }

protected:
    // The base does its own start work, but its result is dropped: startResult alone decides
    // whether the start succeeds.
    bool _start() override {
        ++starts;
        QLSampler::_start();
        QL_LOG_WARNING("hook start " << name_);
        return startResult;
    }
    // The order counts: the line is logged before the callable runs, and a callable that throws
    // leaves before the error id is set. The base class hook is not called.
    bool _stop() override {
        ++stops;
        QL_LOG_WARNING("hook stop " << name_);
        if (duringStop) duringStop();
        if (!errorOnStop.empty()) sessionErrors_.setErrorId(errorOnStop);
        return stopResult;
    }
    // The one hook that hands on the base's own answer. Going through the base is also what lets a
    // test look at the store after an abort.
    bool _abort() override {
        ++aborts;
        QL_LOG_WARNING("hook abort " << name_);
        return QLSampler::_abort();
    }
    // The base does the collecting, including the warning about lost samples, and only its result
    // is replaced by collectResult.
    bool _collect() override {
        ++collects;
        QLSampler::_collect();
        return collectResult;
    }

private:
    std::string name_;
};

// The provider returns false for an id it does not know, so an unknown id fails the test here and
// not merely as a difference in text.
std::string WarningText(const QLErrorMessageProvider& provider, const std::string& id) {
    std::ostringstream text;
    EXPECT_TRUE(provider.getWarningMessage(text, id)) << id;
    return text.str();
}

std::string ErrorText(const QLErrorMessageProvider& provider, const std::string& id) {
    std::ostringstream text;
    EXPECT_TRUE(provider.getErrorMessage(text, id)) << id;
    return text.str();
}

}  // namespace

TEST(SessionRecorder, StopEndsOnceAndTellsObserversOnce) {
    qltest::LogCapture capture;
    CountingRecorder recorder(Config());
    EXPECT_EQ(recorder.stopReason(), QLSessionRecorder::STOP_REASON_NONE);
    ASSERT_TRUE(recorder.start());
    EXPECT_TRUE(recorder.isActive());
    EXPECT_EQ(recorder.notified, 1);
    // A start while active is refused before the hook runs, so starts stays at 1 and the observers
    // hear nothing.
    EXPECT_FALSE(recorder.start());
    EXPECT_EQ(recorder.starts, 1);

    EXPECT_TRUE(recorder.stop());
    EXPECT_FALSE(recorder.isActive());
    EXPECT_EQ(recorder.stopReason(), QLSessionRecorder::STOP_REASON_STOPPED);
    EXPECT_EQ(recorder.stops, 1);
    EXPECT_EQ(recorder.notified, 2);
    EXPECT_EQ(recorder.notifiedInactive, 1);
    EXPECT_THAT(recorder.stopErrorLog(), HasSubstr("WARNING: hook stop rec"));
    // Equality is allowed, as a start and a stop this close together may fall on the same tick.
    EXPECT_LE(recorder.startTick(), recorder.endTick());
    EXPECT_GE(recorder.durationTime(), 0.0);

    // Inactive: no hook, no observer, and the stop log is captured anew.
    EXPECT_TRUE(recorder.stop());
    recorder.abort();
    EXPECT_EQ(recorder.stops, 1);
    EXPECT_EQ(recorder.aborts, 0);
    EXPECT_EQ(recorder.notified, 2);
    EXPECT_EQ(recorder.stopErrorLog(), "");
    // Neither the extra stop nor the late abort may overwrite the reason the recording ended with.
    EXPECT_EQ(recorder.stopReason(), QLSessionRecorder::STOP_REASON_STOPPED);
}

TEST(SessionRecorder, ErrorsRaisedWhileStoppingEndWithErrors) {
    qltest::LogCapture capture;
    CountingRecorder recorder(Config());
    recorder.errorOnStop = QLSamplerErrorInsufficientSamples;
    recorder.stopResult = false;
    ASSERT_TRUE(recorder.start());
    EXPECT_FALSE(recorder.stop());
    // An error id raised during the stop takes precedence over STOPPED as the reason, although a
    // client asked for the stop.
    EXPECT_EQ(recorder.stopReason(), QLSessionRecorder::STOP_REASON_ERRORS);
    EXPECT_THAT(recorder.stopErrorLog(), HasSubstr("ERROR: failed to stop recording"));
    // A stop of the ended recording still reports its errors.
    EXPECT_FALSE(recorder.stop());

    QLErrorManager errors;
    errors.setWarningId(QLSamplerWarningBufferCorrupt);
    // With true the recorder's ids are added to those already in the manager, so the warning set
    // beforehand survives. With false, as below, the manager is emptied first.
    recorder.getSessionErrors(errors, true);
    EXPECT_TRUE(errors.testErrorId(QLSamplerErrorInsufficientSamples));
    EXPECT_TRUE(errors.testWarningId(QLSamplerWarningBufferCorrupt));
    recorder.getSessionErrors(errors, false);
    EXPECT_FALSE(errors.testWarningId(QLSamplerWarningBufferCorrupt));

    // The next start clears the errors of the last recording.
    recorder.errorOnStop.clear();
    ASSERT_TRUE(recorder.start());
    recorder.getSessionErrors(errors, false);
    // The manager still held the insufficient samples error from before, so a count of 0 shows
    // both that it was emptied and that the recorder had nothing to add.
    EXPECT_EQ(errors.errorCount(), 0u);
    EXPECT_TRUE(recorder.stop());
}

TEST(SessionRecorder, AbortAndFailedStart) {
    qltest::LogCapture capture;
    // Thirty seconds is far beyond the length of this test: the abort happens with a time limit
    // pending that cannot itself be the reason for the end.
    CountingRecorder recorder(Config(30.0));
    ASSERT_TRUE(recorder.start());
    recorder.abort();
    EXPECT_EQ(recorder.stopReason(), QLSessionRecorder::STOP_REASON_ABORTED);
    EXPECT_EQ(recorder.aborts, 1);
    EXPECT_EQ(recorder.notified, 2);
    EXPECT_THAT(recorder.stopErrorLog(), HasSubstr("hook abort rec"));
    // An abort throws away what was recorded, so no store remains to collect from.
    EXPECT_FALSE(recorder.store());

    recorder.startResult = false;
    EXPECT_FALSE(recorder.start());
    EXPECT_FALSE(recorder.isActive());
    EXPECT_EQ(recorder.stopReason(), QLSessionRecorder::STOP_REASON_ABORTED);
    // A start whose hook fails is rolled back through the abort hook, which brings the count from
    // 1 to 2.
    EXPECT_EQ(recorder.aborts, 2);
    // Observers hear only the abort of a failed start.
    EXPECT_EQ(recorder.notified, 3);
    // The three calls are the first start, its abort and the abort of the failed start; the last
    // two found the recorder inactive.
    EXPECT_EQ(recorder.notifiedInactive, 2);
    EXPECT_THAT(capture.stop(), HasSubstr("ERROR: failed to start recording"));
}

TEST(SessionRecorder, CollectRunsOncePerRecording) {
    qltest::LogCapture capture;
    CountingRecorder recorder(Config());
    ASSERT_TRUE(recorder.start());
    // While active there is no finished recording, so collect returns null without running the
    // hook.
    EXPECT_FALSE(recorder.collect());
    EXPECT_EQ(recorder.collects, 0);
    ASSERT_TRUE(recorder.stop());
    const boost::shared_ptr<QLSessionProfile> profile = recorder.collect();
    ASSERT_TRUE(profile);
    // The second call returns the same object, and the hook count of 1 confirms that nothing was
    // collected again.
    EXPECT_EQ(recorder.collect(), profile);
    EXPECT_EQ(recorder.collects, 1);
    EXPECT_EQ(profile->config(), recorder.config());
    EXPECT_EQ(profile->beginTime(), recorder.startTime());
    EXPECT_EQ(profile->endTime(), recorder.endTime());

    // A failed collect keeps its profile.
    recorder.collectResult = false;
    ASSERT_TRUE(recorder.start());
    EXPECT_FALSE(recorder.collect());
    ASSERT_TRUE(recorder.stop());
    EXPECT_TRUE(recorder.collect());
    // A new recording must yield a new profile. The old one is still held by this test, so its
    // address cannot have been reused and the comparison is meaningful.
    EXPECT_NE(recorder.collect(), profile);
    EXPECT_THAT(capture.stop(), HasSubstr("ERROR: failed to collect records"));
}

TEST(SessionRecorder, SettersWhileActiveChangeNothing) {
    qltest::LogCapture capture;
    CountingRecorder recorder(Config());
    const ConfigPtr other = Config(5.0);
    EXPECT_FALSE(recorder.setConfig(ConfigPtr()));
    ASSERT_TRUE(recorder.start());
    EXPECT_FALSE(recorder.setConfig(other));
    EXPECT_NE(recorder.config(), other);
    // Call stacks are already being collected, so asking for the value in force succeeds even
    // while active. Only a change is refused, as the next line shows.
    EXPECT_TRUE(recorder.setCollectCallStacks(true));
    EXPECT_FALSE(recorder.setCollectCallStacks(false));
    EXPECT_TRUE(recorder.collectCallStacks());
    EXPECT_FALSE(recorder.setGatherKernelSymbols(false));
    EXPECT_TRUE(recorder.gatherKernelSymbols());
    ASSERT_TRUE(recorder.stop());
    const std::string text = capture.stop();
    EXPECT_THAT(text, HasSubstr("WARNING: unable to set callstack collection while actively sampling"));
    EXPECT_THAT(text, HasSubstr("WARNING: unable to set gather kernel symbols while actively sampling"));

    // The same configuration that was refused during the recording is accepted once it has ended.
    EXPECT_TRUE(recorder.setConfig(other));
    EXPECT_EQ(recorder.config(), other);
    EXPECT_TRUE(recorder.setCollectCallStacks(false));
    EXPECT_FALSE(recorder.collectCallStacks());
}

TEST(SessionRecorder, ConstructedWithoutConfigurationUsesDefault) {
    // The extra parentheses are needed: without them C++ would read this line as the declaration
    // of a function.
    CountingRecorder recorder((ConfigPtr()));
    ASSERT_TRUE(recorder.config());
    EXPECT_EQ(*recorder.config(), QLSessionConfig());
}

TEST(SessionRecorder, ConversionsAnswerZeroWithoutDuration) {
    CountingRecorder recorder(Config());
    EXPECT_EQ(recorder.durationTime(), 0.0);  // never stamped
    EXPECT_EQ(recorder.timeForTick(5), 0.0);
    EXPECT_EQ(recorder.tickForTime(1.0), 0u);
    const boost::posix_time::ptime begin(boost::gregorian::date(2026, 1, 2), boost::posix_time::seconds(36000));
    // 1000 ticks in 2 s make 500 ticks a second, so tick offset 250 is 0.5 s and 0.5 s is 250
    // ticks.
    recorder.setSpan(begin, begin + boost::posix_time::seconds(2), 1000, 2000);
    EXPECT_DOUBLE_EQ(recorder.durationTime(), 2.0);
    EXPECT_DOUBLE_EQ(recorder.timeForTick(250), 0.5);
    EXPECT_EQ(recorder.tickForTime(0.5), 250u);
    EXPECT_EQ(recorder.tickForTime(std::nan("")), 0u);
    // A negative time has no unsigned tick, so it gives 0 instead of wrapping to a huge number.
    EXPECT_EQ(recorder.tickForTime(-1.0), 0u);
    // Now the times are equal while the ticks still differ. The second span turns this round, with
    // 2 s but no ticks, so each conversion meets an empty duration of its own.
    recorder.setSpan(begin, begin, 1000, 2000);
    EXPECT_EQ(recorder.timeForTick(250), 0.0);
    recorder.setSpan(begin, begin + boost::posix_time::seconds(2), 1000, 1000);
    EXPECT_EQ(recorder.tickForTime(0.5), 0u);
}

TEST(SessionRecorder, TimeLimitEndsTheRecording) {
    qltest::LogCapture capture;
    CountingRecorder recorder(Config(2.5));
    // Read before the start, so the measured span includes the whole recording and cannot come out
    // shorter than the limit.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.start());
    // The 20 s only keep a limit that never fires from hanging the test. The real bound is checked
    // below.
    ASSERT_TRUE(qltest::waitUntil([&] { return !recorder.isActive(); }, std::chrono::seconds(20)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    recorder.collect();  // takes the recorder lock: the stop has finished
    EXPECT_EQ(recorder.stopReason(), QLSessionRecorder::STOP_REASON_TIME_LIMIT);
    EXPECT_GE(seconds, 2.5);
    // Half a second above the limit leaves room for waking the timer, the stop and the polling.
    EXPECT_LE(seconds, 3.0);
    EXPECT_EQ(recorder.notified, 2);
    EXPECT_EQ(recorder.stops, 1);
}

TEST(SessionRecorder, SampleLimitHookEndsOnlyAnActiveRecording) {
    qltest::LogCapture capture;
    CountingRecorder recorder(Config());
    // Nothing is being recorded yet, so the call must neither run a stop nor set a reason.
    recorder.reachSampleLimit();
    EXPECT_EQ(recorder.stopReason(), QLSessionRecorder::STOP_REASON_NONE);
    ASSERT_TRUE(recorder.start());
    recorder.reachSampleLimit();
    EXPECT_FALSE(recorder.isActive());
    EXPECT_EQ(recorder.stopReason(), QLSessionRecorder::STOP_REASON_SAMPLE_LIMIT);

    // A stop that throws becomes an abort.
    recorder.duringStop = [] { throw std::runtime_error("stop broke"); };
    ASSERT_TRUE(recorder.start());
    // The exception must not leave this call. It is logged, and the recorder still ends up
    // inactive, ready for its destructor.
    recorder.reachSampleLimit();
    EXPECT_FALSE(recorder.isActive());
    EXPECT_THAT(capture.stop(), HasSubstr("ERROR: Caught exception in _sampleLimitInternal(): stop broke"));
}

// Two recorders stopping at the same time on two threads: each stop log holds
// what was written while its own stop ran, the other's entries included, and
// neither stop cuts the other's capture short.
TEST(SessionRecorder, ConcurrentStopsKeepTheirOwnLogs) {
    qltest::LogSwitches switches;
    // The hooks write warnings, so these have to be logged for the stop logs to contain them;
    // printing them is not needed.
    _QLLogWarning = true;
    _QLPrintWarning = false;
    CountingRecorder first(Config(), "first"), second(Config(), "second");
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());

    std::mutex mutex;
    std::condition_variable changed;
    bool firstInside = false, secondDone = false;
    // Holds the first stop open inside its hook until the second stop is over, which makes the
    // overlap certain instead of a matter of timing.
    first.duringStop = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        firstInside = true;
        changed.notify_all();
        // Waiting releases the mutex, so the main thread can take it to set secondDone. The
        // predicate covers a notification that comes early, and the time bound keeps a failure
        // from hanging.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return secondDone; });
        QL_LOG_WARNING("first goes on");
    };
    std::thread stopper([&] { first.stop(); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The second stop may begin only once the first is inside its hook and has already logged
        // its line.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return firstInside; }));
    }
    // Joined at once, so the second stop begins and ends entirely within the first.
    std::thread([&] { second.stop(); }).join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        secondDone = true;
    }
    changed.notify_all();
    stopper.join();

    EXPECT_THAT(first.stopErrorLog(), HasSubstr("hook stop first"));
    // The first capture was open throughout, so it also holds the entries of the other recorder.
    EXPECT_THAT(first.stopErrorLog(), HasSubstr("hook stop second"));
    EXPECT_THAT(first.stopErrorLog(), HasSubstr("first goes on"));
    EXPECT_THAT(second.stopErrorLog(), HasSubstr("hook stop second"));
    // The second capture opened after the first hook's line and closed before "first goes on", so
    // neither may appear in it.
    EXPECT_THAT(second.stopErrorLog(), Not(HasSubstr("hook stop first")));
    EXPECT_THAT(second.stopErrorLog(), Not(HasSubstr("first goes on")));
    // Capturing is switched off again once the last of the overlapping stops has ended.
    EXPECT_FALSE(_QLCaptureLog);
}

// A time limit that expires while a client stops or aborts: every round ends
// (no thread waits on another) with one of the three reasons.
TEST(SessionRecorder, TimeLimitRacesClientStopAndAbort) {
    qltest::LogSwitches switches;
    _QLPrintWarning = _QLLogWarning = false;
    // The rounds run on a thread of their own so that this one can notice a deadlock by waiting
    // with a limit.
    auto rounds = std::async(std::launch::async, [] {
        int ended = 0;
        for (int round = 0; round < 1000; ++round) {
            // The limits cycle through 0.5, 1.0 and 1.5 ms, short enough for some to expire around
            // the client's call.
            CountingRecorder recorder(Config(0.0005 + 0.0005 * (round % 3)));
            if (!recorder.start()) continue;
            // Every seventh round goes on without yielding, which varies the moment at which the
            // client's call meets the timer.
            if (round % 7) std::this_thread::yield();
            if (round % 2)
                recorder.stop();
            else
                recorder.abort();
            const QLSessionRecorder::StopReason reason = recorder.stopReason();
            // Whichever side wins, the recorder must be inactive with a reason that fits. A round
            // with any other outcome, or a failed start, is not counted and leaves the total below
            // 1000.
            if (!recorder.isActive() &&
                (reason == QLSessionRecorder::STOP_REASON_TIME_LIMIT ||
                 reason == QLSessionRecorder::STOP_REASON_STOPPED || reason == QLSessionRecorder::STOP_REASON_ABORTED))
                ++ended;
        }
        return ended;
    });
    // The process has to be ended here: the destructor of a future from std::async waits for its
    // thread, so returning from the test would hang on the same deadlock.
    if (rounds.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "a time limit and a client's stop or abort waited on each other\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_EQ(rounds.get(), 1000);
}

TEST(SessionRecorder, BaseTextsKnowNoId) {
    CountingRecorder recorder(Config());
    std::ostringstream text;
    const std::string quiet = qltest::LogCapture::during([&] {
        // The qualified name bypasses the override, so this asks the base version, which returns
        // false for an unknown id without logging.
        EXPECT_FALSE(recorder.QLSessionRecorder::getErrorMessage(text, "QLSomethingErrorUnknown"));
        EXPECT_FALSE(recorder.QLSessionRecorder::getWarningMessage(text, "QLSomethingWarningUnknown"));
    });
    EXPECT_EQ(quiet, "");
    const std::string logged = qltest::LogCapture::during([&] {
        EXPECT_FALSE(recorder.getErrorMessage(text, "bogus"));
        // A valid error id is still unknown as a warning, since the two kinds are looked up
        // separately.
        EXPECT_FALSE(recorder.getWarningMessage(text, "QLSamplerErrorInsufficientSamples"));
    });
    EXPECT_THAT(logged, HasSubstr("ERROR: invalid error id: bogus"));
    EXPECT_THAT(logged, HasSubstr("ERROR: invalid warning id: QLSamplerErrorInsufficientSamples"));
    // A failed lookup leaves the stream untouched, so callers can go on using it.
    EXPECT_EQ(text.str(), "");
}

TEST(SessionRecorder, SamplerTexts) {
    CountingRecorder recorder(Config());
    struct Case {
        uint64_t lost;
        const char* firstLine;
    };
    // The three counts pick the three wordings: 1 the singular, 7 the plural with its number, and
    // 0 the sentence without a number.
    for (const Case& c : {Case{1, "Profile driver buffer overflow detected: 1 sample has been lost."},
                          Case{7, "Profile driver buffer overflow detected: 7 samples have been lost."},
                          Case{0, "Profile driver buffer overflow detected: samples have been lost."}}) {
        recorder.setLost(c.lost);
        EXPECT_EQ(WarningText(recorder, QLSamplerWarningBufferOverflow),
                  std::string(c.firstLine) +
                      "\nPlease increase the time between samples or increase the size of the\n"
                      "profile driver event buffer.");
    }
    EXPECT_EQ(WarningText(recorder, QLSamplerWarningBufferCorrupt),
              std::string("Profile driver buffer corruption detected - samples have been lost.\n"
                          "Please submit a bug report or email ") +
                  SupportContactAddress() + ".");
    EXPECT_EQ(WarningText(recorder, QLSamplerWarningSampleLimitReached),
              "The sample limit has been reached - older samples have been discarded on a FIFO basis. \n"
              "Please increase the time between samples.");
    EXPECT_EQ(WarningText(recorder, QLSamplerWarningSamplingIntervalChanged),
              "The sampling interval was changed for optimal performance.");
    EXPECT_EQ(ErrorText(recorder, QLSamplerErrorInsufficientSamples),
              "Insufficient samples have been collected. Please ensure that the CPUs \nare not idle.");

    QLSamplerProcess sampler(Config());
    // This id belongs to the process sampler itself, while the interval warning below is one it
    // shares with the plain sampler, so both its own and the inherited texts must be found.
    EXPECT_EQ(ErrorText(sampler, QLSamplerProcessErrorUnableToSampleTargetProcess),
              "Unable to sample the target process. \nPlease select another process for profiling.");
    EXPECT_EQ(WarningText(sampler, QLSamplerProcessWarningTargetProcessExited), "The target process exited.");
    EXPECT_EQ(WarningText(sampler, QLSamplerWarningSamplingIntervalChanged),
              "The sampling interval was changed for optimal performance.");
}

TEST(SessionRecorder, LostSamplesRaiseTheOverflowWarningAtCollect) {
    qltest::LogCapture capture;
    CountingRecorder recorder(Config());
    ASSERT_TRUE(recorder.start());
    ASSERT_TRUE(recorder.stop());
    // Set after the stop and before collect, because it is collect that turns a count of lost
    // samples into the overflow warning.
    recorder.setLost(3);
    ASSERT_TRUE(recorder.collect());
    QLErrorManager errors;
    recorder.getSessionErrors(errors, false);
    EXPECT_TRUE(errors.testWarningId(QLSamplerWarningBufferOverflow));
}
