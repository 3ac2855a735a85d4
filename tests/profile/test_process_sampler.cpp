// The process sampler on a busy workload of the tests (its threads spend
// known shares of their time in two functions): the threads it samples, the
// passes it makes, its sample limit, its refusals, a target that dies, exits
// or executes a program, a client ended by a signal, a caller whose real
// user is not root, the rate it achieved; the session document it gives,
// checked with xmllint and read back here and in a fresh process; and its
// shares of the hot functions beside perf's on the same workload.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "RestartWindowTarget.h"
#include "LinuxTargets.h"
#include "LogCapture.h"
#include "ProcTasks.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSamplerProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSymbol.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "WorkloadTargets.h"

using namespace Quellora;
using ::testing::HasSubstr;

namespace {

typedef boost::shared_ptr<QLSessionConfig> ConfigPtr;

ConfigPtr SamplingConfig(double interval, double timeLimit, uint64_t sampleLimit = 0) {
    ConfigPtr config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = interval;
    config->timeLimitEnable = timeLimit > 0.0;
    config->timeLimit = timeLimit;
    config->sampleLimitEnable = sampleLimit != 0;
    config->sampleLimit = sampleLimit;
    return config;
}

boost::shared_ptr<QLProcess> ProcessOf(int pid) { return QLProcess::processWithNativeIdentifier(pid, true); }

// Records the target until the recording ends by itself.
boost::shared_ptr<QLSessionProfile> RecordUntilEnded(QLSamplerProcess& sampler) {
    EXPECT_TRUE(sampler.start());
    EXPECT_TRUE(qltest::waitUntil([&] { return !sampler.isActive(); }, std::chrono::seconds(60)));
    return sampler.collect();
}

// The mangled names of a sample's frames, innermost first ("?" for none).
std::vector<std::string> StackSymbols(const QLAbstractCallStackTenure& sample) {
    std::vector<const QLAbstractCallFrame*> frames;
    sample.getFrames(frames);
    std::vector<std::string> names;
    for (const QLAbstractCallFrame* frame : frames) {
        QLRange<unsigned long> range;
        const boost::shared_ptr<QLSymbol>& symbol = frame->symbol(range);
        names.push_back(symbol ? symbol->mangledName() : std::string("?"));
    }
    return names;
}

// Each frame of a sample as its symbol, address and module, to tell where
// an unnamed one lies.
std::string StackDescription(const QLAbstractCallStackTenure& sample) {
    std::vector<const QLAbstractCallFrame*> frames;
    sample.getFrames(frames);
    std::ostringstream text;
    for (const QLAbstractCallFrame* frame : frames) {
        QLRange<unsigned long> range;
        const boost::shared_ptr<QLSymbol>& symbol = frame->symbol(range);
        const boost::shared_ptr<QLModule> module = frame->module();
        text << " " << (symbol ? symbol->mangledName() : std::string("?")) << "@0x" << std::hex << frame->address()
             << std::dec << "(" << (module ? module->name() : std::string("no module")) << ")";
    }
    return text.str();
}

std::vector<std::string> StackLines(const QLSessionProfile& profile) {
    std::vector<std::string> lines;
    for (const auto& sample : profile.callStackData()->samples()) {
        std::string line = "stack";
        for (const std::string& name : StackSymbols(*sample)) line += " " + name;
        lines.push_back(line);
    }
    return lines;
}

std::string Write(const QLSessionProfile& profile) {
    std::ostringstream out;
    boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
    archiver->setObjectUniquingEnabled(true);
    archiver->encodeObjectForKey(&profile, "Session");
    archiver->finishEncoding();
    return out.str();
}

boost::shared_ptr<QLSessionProfile> Read(const std::string& document) {
    std::istringstream in(document);
    boost::shared_ptr<QLUnarchiver> unarchiver = QLUnarchiver::createUnarchiver(in);
    boost::shared_ptr<QLSessionProfile> profile(new QLSessionProfile());
    unarchiver->decodeObjectForKey("Session", static_cast<QLUnarchivable*>(profile.get()));
    return profile;
}

// Shares, in percent, of the leaf symbols of the stacks.
std::map<std::string, double> LeafShares(const std::vector<std::string>& stacks) {
    std::map<std::string, double> shares;
    for (const std::string& line : stacks) {
        std::istringstream words(line);
        std::string word, leaf = "?";
        words >> word >> leaf;
        shares[leaf] += 100.0 / double(stacks.size());
    }
    return shares;
}

// The recording's passes: the distinct spans of its samples.
std::set<std::pair<uint64_t, uint64_t>> PassesOf(const QLSessionProfile& profile) {
    std::set<std::pair<uint64_t, uint64_t>> passes;
    for (const auto& sample : profile.callStackData()->samples())
        passes.insert(std::make_pair(sample->beginTick(), sample->endTick()));
    return passes;
}

// Checks that a recording ended because its target did: stopped by itself
// with the exited warning and no error, every pass it counted in its
// session. The session, for further checks (null when it has no stacks).
boost::shared_ptr<QLSessionProfile> ExpectEndedWithItsTarget(QLSamplerProcess& sampler) {
    EXPECT_TRUE(sampler.stop());
    EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_STOPPED);
    QLErrorManager errors;
    sampler.getSessionErrors(errors, false);
    EXPECT_TRUE(errors.testWarningId(QLSamplerProcessWarningTargetProcessExited));
    EXPECT_EQ(errors.errorCount(), 0u);
    const boost::shared_ptr<QLSessionProfile> profile = sampler.collect();
    if (!profile || !profile->callStackData()) {
        ADD_FAILURE() << "the recording has no call stacks";
        return nullptr;
    }
    EXPECT_EQ(PassesOf(*profile).size(), sampler.samplingPasses());
    return profile;
}

// A launcher that runs a program on the first processor this one may run
// on, every thread of it sharing that processor.
std::vector<std::string> OnOneProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int first = 0;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &allowed)) ++first;
    return {"/usr/bin/taskset", "-c", std::to_string(first)};
}

// One recording of the four-thread workload, made once for the tests that
// look at it: 0.01 s for 2 s.
struct Recording {
    std::unique_ptr<qltest::WorkloadTarget> target;
    QLSessionRecorder::StopReason stopReason{};
    double durationTime = 0;
    boost::shared_ptr<QLSessionProfile> profile;
    std::string document;
    std::vector<std::string> stacks;
    size_t freshSamples = 0;
    std::string skip;
};

// The samples that show their thread somewhere new. A thread that has not
// run since the pass before keeps the stack it had, so under load many
// samples repeat the one before them and tell nothing more of where the
// threads spend their time.
size_t FreshSamples(const QLSessionProfile& profile) {
    std::map<long, std::vector<std::pair<uint64_t, uint64_t>>> leaves;
    std::vector<const QLAbstractCallFrame*> frames;
    for (const auto& sample : profile.callStackData()->samples()) {
        sample->getFrames(frames);
        leaves[sample->context().threadId().nativeIdentifier()].emplace_back(
            sample->beginTick(), frames.empty() ? 0 : frames.front()->address());
    }
    size_t fresh = 0;
    for (auto& thread : leaves) {
        std::stable_sort(thread.second.begin(), thread.second.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < thread.second.size(); ++i)
            if (i == 0 || thread.second[i].second != thread.second[i - 1].second) ++fresh;
    }
    return fresh;
}

Recording& TheRecording() {
    static Recording* recording = [] {
        Recording* r = new Recording;
        r->target.reset(new qltest::WorkloadTarget(QL_WORKLOAD_TARGET_SOURCE, 4));
        // The recording outlives every test and is never destroyed, so its
        // workload is ended at exit, with its directory: left running it
        // would keep spinning and hold the test runner's output pipe open.
        static Recording* const kept = r;
        std::atexit([] { kept->target.reset(); });
        if (!r->target->error().empty()) {
            r->skip = r->target->error();
            return r;
        }
        // The sampler goes once the recording is taken, so that its timer
        // thread is joined before the test binary exits.
        QLSamplerProcess sampler(SamplingConfig(0.01, 2.0));
        if (!sampler.setTargetProcess(ProcessOf(r->target->pid()))) {
            r->skip = "the workload cannot be targeted";
            return r;
        }
        r->profile = RecordUntilEnded(sampler);
        r->stopReason = sampler.stopReason();
        r->durationTime = sampler.durationTime();
        // Taken now: other tests empty the registries between tests.
        if (r->profile && r->profile->callStackData()) {
            r->document = Write(*r->profile);
            r->stacks = StackLines(*r->profile);
            r->freshSamples = FreshSamples(*r->profile);
        }
        return r;
    }();
    return *recording;
}

#define QL_NEED_RECORDING(r)                     \
    Recording& r = TheRecording();               \
    if (!r.skip.empty()) GTEST_SKIP() << r.skip; \
    ASSERT_TRUE(r.profile&& r.profile->callStackData());

}  // namespace

TEST(ProcessSampler, SamplesEveryThreadOnEveryPass) {
    QL_NEED_RECORDING(r);
    EXPECT_EQ(r.stopReason, QLSessionRecorder::STOP_REASON_TIME_LIMIT);
    std::set<long> sampled;
    std::set<std::pair<uint64_t, uint64_t>> passes;
    for (const auto& sample : r.profile->callStackData()->samples()) {
        sampled.insert(sample->context().threadId().nativeIdentifier());
        passes.insert(std::make_pair(sample->beginTick(), sample->endTick()));
    }
    const std::vector<long> tasks = qltest::taskIds(r.target->pid());
    EXPECT_EQ(sampled, std::set<long>(tasks.begin(), tasks.end()));

    const double samples = double(r.profile->callStackData()->size());
    const double expected = double(passes.size()) * double(tasks.size());
    EXPECT_NEAR(samples, expected, expected * 0.2);
    // Every pass takes every thread: none is missing from any pass.
    std::map<std::pair<uint64_t, uint64_t>, size_t> perPass;
    for (const auto& sample : r.profile->callStackData()->samples())
        ++perPass[std::make_pair(sample->beginTick(), sample->endTick())];
    for (const auto& pass : perPass)
        EXPECT_EQ(pass.second, tasks.size()) << "pass " << pass.first.first << "-" << pass.first.second;
    // A pass that outlasted the interval is not followed by a burst of the
    // expiries it missed: passes stay at least a fraction of the interval
    // (0.01 s) apart.
    uint64_t previous = 0;
    for (const auto& pass : passes) {
        if (pass.second != passes.begin()->second) {
            EXPECT_GE(pass.second - previous, 1000000u) << "pass ending at " << pass.second;
        }
        previous = pass.second;
    }
    // Ticks are nanoseconds from the start, spans follow each other.
    const uint64_t duration = r.profile->callStackData()->durationTicks();
    EXPECT_NEAR(double(duration) / 1e9, r.durationTime, 0.05);
    EXPECT_EQ(passes.begin()->first, 0u);
}

TEST(ProcessSampler, DocumentIsValidXmlWithItsLists) {
    QL_NEED_RECORDING(r);
    qltest::TempDir dir;
    const std::string file = dir.file("session.xml");
    qltest::writeFile(file, r.document);
    const qltest::CommandResult lint = qltest::runCommand({"xmllint", "--noout", file});
    EXPECT_EQ(lint.status, 0) << lint.err;
    for (const char* element :
         {"<SystemIds>",        "<ProcessIds>",    "<ThreadIds>",   "<Contexts>",    "<ModuleIds>",
          "<SymbolIds>",        "<SourceFileIds>", "<SourceFiles>", "<Symbols>",     "<Modules>",
          "<Systems>",          "<Processes>",     "<Threads>",     "<SessionInfo>", "<Config",
          "<StartTime>",        "<EndTime>",       "<Notes",        "<SessionData>", "<CallStackData",
          "<UniqueCallStacksV2"})
        EXPECT_THAT(r.document, HasSubstr(element));
    EXPECT_THAT(r.document, HasSubstr("xmlns=\"urn:quellora:session\""));
    EXPECT_THAT(r.document, HasSubstr("xsi:schemaLocation=\"VeskFileFormat.xsd\""));
    EXPECT_EQ(r.profile->threadIds().size(), 4u);
    EXPECT_EQ(r.profile->processIds().count(ProcessOf(r.target->pid())->processId()), 1u);
    EXPECT_FALSE(r.profile->symbolIds().empty());
}

TEST(ProcessSampler, DocumentReadsBackHereAndInAFreshProcess) {
    QL_NEED_RECORDING(r);
    const std::vector<std::string>& stacks = r.stacks;
    ASSERT_FALSE(stacks.empty());
    EXPECT_GT(std::count_if(stacks.begin(), stacks.end(),
                            [](const std::string& s) { return s.find("ql_work_round") != std::string::npos; }),
              0);

    // Twice in this process: the objects registered already are taken.
    for (int read = 0; read < 2; ++read) {
        const boost::shared_ptr<QLSessionProfile> back = Read(r.document);
        ASSERT_TRUE(back->callStackData());
        EXPECT_EQ(back->callStackData()->size(), r.profile->callStackData()->size());
        EXPECT_EQ(back->contexts().size(), r.profile->contexts().size());
        EXPECT_EQ(back->threadIds(), r.profile->threadIds());
        ASSERT_TRUE(back->config());
        EXPECT_EQ(*back->config(), *r.profile->config());
        EXPECT_EQ(back->beginTime(), r.profile->beginTime());
        EXPECT_EQ(StackLines(*back), stacks);
    }

    qltest::TempDir dir;
    qltest::writeFile(dir.file("session.xml"), r.document);
    const qltest::CommandResult fresh = qltest::runCommand({QL_SESSION_READER_PATH, dir.file("session.xml")});
    ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;
    std::ostringstream expected;
    expected << "samples=" << r.profile->callStackData()->size() << "\n"
             << "threads=" << r.profile->threadIds().size() << "\n"
             << "contexts=" << r.profile->contexts().size() << "\n"
             << "config=" << r.profile->config() << "\n";
    for (const std::string& line : stacks) expected << line << "\n";
    EXPECT_EQ(fresh.out, expected.str());
}

TEST(ProcessSampler, HotFunctionSharesMatchPerf) {
    QL_NEED_RECORDING(r);
    const std::string perf = qltest::findOnPath("perf");
    if (perf.empty()) GTEST_SKIP() << "perf is not installed";
    qltest::TempDir dir;
    // perf mounts tracefs when it runs: keep that inside a namespace.
    const qltest::CommandResult recorded =
        qltest::runCommand({"unshare", "-m", perf, "record", "-q", "-e", "cpu-clock", "-g", "-F", "1000", "-p",
                            std::to_string(r.target->pid()), "-o", dir.file("perf.data"), "--", "sleep", "2"});
    if (recorded.status != 0) GTEST_SKIP() << "perf cannot record here: " << recorded.err;
    const qltest::CommandResult report = qltest::runCommand(
        {perf, "report", "-i", dir.file("perf.data"), "--stdio", "--no-children", "--sort", "sym", "-n"});
    ASSERT_EQ(report.status, 0) << report.err;
    std::map<std::string, double> perfShares;
    double perfSamples = 0;
    const std::regex entry(R"(^\s+([0-9.]+)%\s+([0-9]+)\s+\[(.)\]\s+(\S+)\s*$)");
    std::istringstream lines(report.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, entry)) continue;
        perfSamples += std::stod(m[2]);
        if (m[3] == ".") perfShares[m[4]] += std::stod(m[1]);
    }
    std::map<std::string, double> ours = LeafShares(r.stacks);
    const double fresh = double(std::max<size_t>(r.freshSamples, 1));
    for (const char* hot : {"ql_hot_alpha", "ql_hot_beta"}) {
        ASSERT_GT(perfShares.count(hot), 0u) << report.out;
        // Both are shares of a sample: on a loaded machine the target's
        // threads run little, so perf takes few samples of their processor
        // time and ours repeat where the threads have not run. The two may
        // then differ by four deviations of the binomial spread of those
        // counts, where that is wider than 10 points.
        const double p = perfShares[hot] / 100.0;
        const double spread = 400.0 * std::sqrt(p * (1.0 - p) * (1.0 / fresh + 1.0 / std::max(perfSamples, 1.0)));
        EXPECT_NEAR(ours[hot], perfShares[hot], std::max(10.0, spread))
            << hot << ": " << r.freshSamples << " samples of ours where a thread had moved, " << perfSamples
            << " of perf";
    }
    EXPECT_GT(ours["ql_hot_alpha"], ours["ql_hot_beta"]);
}

TEST(ProcessSampler, SampleLimitStopsInThePassThatReachesIt) {
    qltest::LogCapture capture;
    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 8);
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    QLSamplerProcess sampler(SamplingConfig(0.01, 0.0, 100));
    ASSERT_TRUE(sampler.setTargetProcess(ProcessOf(target.pid())));
    const boost::shared_ptr<QLSessionProfile> profile = RecordUntilEnded(sampler);
    ASSERT_TRUE(profile && profile->callStackData());
    EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_SAMPLE_LIMIT);
    EXPECT_EQ(profile->callStackData()->size(), 100u);
    std::map<std::pair<uint64_t, uint64_t>, int> passes;
    for (const auto& sample : profile->callStackData()->samples())
        ++passes[std::make_pair(sample->beginTick(), sample->endTick())];
    ASSERT_EQ(passes.size(), 13u);
    EXPECT_EQ(passes.rbegin()->second, 4);
}

TEST(ProcessSampler, WithoutCallStacksEverySampleIsOneAddress) {
    qltest::LogCapture capture;
    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 2);
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    QLSamplerProcess sampler(SamplingConfig(0.01, 0.0, 20));
    ASSERT_TRUE(sampler.setCollectCallStacks(false));
    ASSERT_TRUE(sampler.setTargetProcess(ProcessOf(target.pid())));
    const boost::shared_ptr<QLSessionProfile> profile = RecordUntilEnded(sampler);
    ASSERT_TRUE(profile && profile->callStackData());
    ASSERT_EQ(profile->callStackData()->size(), 20u);
    std::vector<uint64_t> frames;
    for (const auto& sample : profile->callStackData()->samples()) {
        sample->getFrames(frames);
        EXPECT_EQ(frames.size(), 1u);
    }
}

TEST(ProcessSampler, RefusesTargetsItCannotSample) {
    qltest::LogCapture capture;
    QLSamplerProcess sampler(SamplingConfig(0.01, 0.0));

    struct Case {
        int pid;
        const char* text;
    };
    for (const Case& c : {Case{int(::getpid()), "ERROR: unable to set target process to self"},
                          Case{1, "ERROR: unable to set target process to init process"},
                          Case{2, "ERROR: unable to set target process to kernel thread or system service"}}) {
        const boost::shared_ptr<QLProcess> process = ProcessOf(c.pid);
        ASSERT_TRUE(process) << c.pid;
        // An init whose executable cannot be read is refused as a service.
        const char* text = c.pid == 1 && process->executablePath().empty()
                               ? "ERROR: unable to set target process to kernel thread or system service"
                               : c.text;
        const std::string log = qltest::LogCapture::during([&] { EXPECT_FALSE(sampler.setTargetProcess(process)); });
        EXPECT_THAT(log, HasSubstr(text)) << c.pid;
        EXPECT_FALSE(sampler.targetProcess());
    }

    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 1);
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    const boost::shared_ptr<QLProcess> process = ProcessOf(target.pid());
    ASSERT_TRUE(sampler.setTargetProcess(process));
    EXPECT_EQ(sampler.targetProcess(), process);
    EXPECT_TRUE(sampler.setTargetProcess(boost::shared_ptr<QLProcess>()));
    EXPECT_FALSE(sampler.targetProcess());
    target.child().end();
    const std::string log = qltest::LogCapture::during([&] { EXPECT_FALSE(sampler.setTargetProcess(process)); });
    std::ostringstream exited;
    exited << "ERROR: unable to set target process to " << process->name() << " [" << target.pid()
           << "] - process has exited";
    EXPECT_THAT(log, HasSubstr(exited.str()));
    EXPECT_FALSE(sampler.targetProcess());
}

TEST(ProcessSampler, StartFailures) {
    QLSamplerProcess sampler(SamplingConfig(0.01, 0.0));
    std::string log = qltest::LogCapture::during([&] { EXPECT_FALSE(sampler.start()); });
    EXPECT_THAT(log, HasSubstr("ERROR: failed to start profiling - no target process set"));
    EXPECT_THAT(log, HasSubstr("ERROR: failed to start recording"));
    EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_ABORTED);

    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 1);
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    QLSamplerProcess idle(SamplingConfig(0.0, 0.0));
    ASSERT_TRUE(idle.setTargetProcess(ProcessOf(target.pid())));
    log = qltest::LogCapture::during([&] { EXPECT_FALSE(idle.start()); });
    EXPECT_THAT(log, HasSubstr("ERROR: unable to start profiling - failed to start interval timer"));
    EXPECT_EQ(idle.stopReason(), QLSessionRecorder::STOP_REASON_ABORTED);
    // An aborted recording collects no block.
    ASSERT_TRUE(idle.collect());
    EXPECT_FALSE(idle.collect()->callStackData());
}

TEST(ProcessSampler, KilledTargetEndsTheRecordingWithAWarning) {
    qltest::LogCapture capture;
    // Two threads free to run anywhere, and sixteen busy ones sharing one
    // processor, many of them still asked to stop for earlier passes when
    // they die.
    const struct {
        int threads;
        std::vector<std::string> launcher;
    } cases[] = {{2, {}}, {16, OnOneProcessor()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads");
        qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, c.threads, c.launcher);
        if (!target.error().empty()) GTEST_SKIP() << target.error();
        QLSamplerProcess sampler(SamplingConfig(0.01, 0.0));
        ASSERT_TRUE(sampler.setTargetProcess(ProcessOf(target.pid())));
        ASSERT_TRUE(sampler.start());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Killed and left unreaped: a zombie has ended, however long its
        // parent takes to reap it.
        target.child().makeZombie();
        ASSERT_TRUE(qltest::waitUntil([&] { return !sampler.isActive(); }, std::chrono::seconds(20)));
        const boost::shared_ptr<QLSessionProfile> profile = ExpectEndedWithItsTarget(sampler);
        ASSERT_TRUE(profile);
        EXPECT_GT(profile->callStackData()->size(), 0u);
    }
}

namespace {

const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// The sampler probe, started through `caller` (a command that runs the rest
// of its arguments as user nobody, with the ids it prints as `ids`), naming
// a live process of root is refused for want of permission, not as if the
// process had gone; naming a process of nobody's it records it.
void ExpectOnlyTheCallersProcessesSampled(const std::vector<std::string>& caller, const std::string& ids) {
    const auto probe = [&](int pid) {
        std::vector<std::string> argv = caller;
        argv.insert(argv.end(), {QL_SAMPLER_PROBE_PATH, std::to_string(pid), "0.2"});
        return qltest::runCommand(argv);
    };
    qltest::WorkloadTarget rootOwned(QL_WORKLOAD_TARGET_SOURCE, 1);
    if (!rootOwned.error().empty()) GTEST_SKIP() << rootOwned.error();
    qltest::CommandResult r = probe(rootOwned.pid());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(ids));
    EXPECT_THAT(r.out, HasSubstr("target=refused"));
    EXPECT_THAT(r.out, HasSubstr("ERROR: unable to set target process to workload_target [" +
                                 std::to_string(rootOwned.pid()) + "] - permission denied"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("process has exited")));

    qltest::WorkloadTarget nobodys(QL_WORKLOAD_TARGET_SOURCE, 1, kAsNobody);
    if (!nobodys.error().empty()) GTEST_SKIP() << nobodys.error();
    r = probe(nobodys.pid());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("target=ok"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("samples=([0-9]+)"))) << r.out;
    EXPECT_GT(std::stoi(m[1]), 0);
}

}  // namespace

// A caller whose real user is nobody (effective root) may sample only the
// processes of its real user.
TEST(ProcessSampler, CallerOfAnotherRealUserSamplesOnlyItsOwnProcesses) {
    ExpectOnlyTheCallersProcessesSampled({QL_EXEC_AS_NOBODY_PATH}, "uid=65534 euid=0");
}

namespace {

// The fixture that executes a program while it is sampled, compiled with
// frame pointers and its library calls bound at load (no lazy binding runs
// the dynamic linker after its work); error() tells why there is none.
class ExecTarget {
public:
    ExecTarget() : program_(dir_.path() + "/exec_target") {
        const qltest::CommandResult built =
            qltest::runCommand({"gcc", "-O1", "-g", "-fno-omit-frame-pointer", "-fno-inline", "-fno-plt", "-o",
                                program_, std::string(QL_PROFILE_FIXTURES_DIR) + "/exec_target.c"});
        if (built.status != 0) error_ = "gcc failed: " + built.err;
    }
    const std::string& error() const { return error_; }
    const std::string& program() const { return program_; }
    std::string file(const std::string& name) const { return dir_.path() + "/" + name; }

private:
    qltest::TempDir dir_;
    std::string program_;
    std::string error_;
};

std::string WaitStatusText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// Records a program that executes another one once the file "go" exists
// (argv, the file's path in place of "GO", whose last act is to run
// "exec_target after ..."), twenty times: each run ends by itself with the
// program's own exit status, and once a sample names the executed program's
// function, every later one names it or the _exit call that follows it.
// With a neighbour, the program shares the neighbour's processors with its
// busy threads, and is often still to stop for a pass when it executes.
void ExpectExecutingTargetsRunOn(const ExecTarget& exec, std::vector<std::string> argv,
                                 const qltest::WorkloadTarget* neighbour = nullptr) {
    qltest::LogCapture capture;
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (neighbour) {
        ASSERT_EQ(::sched_getaffinity(neighbour->pid(), sizeof processors, &processors), 0);
    }
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string go = exec.file("go-" + std::to_string(run));
        std::vector<std::string> args = argv;
        std::replace(args.begin(), args.end(), std::string("GO"), go);
        qltest::ChildProcess child(args.front(), args);
        if (neighbour) {
            ASSERT_EQ(::sched_setaffinity(child.pid(), sizeof processors, &processors), 0);
        }
        QLSamplerProcess sampler(SamplingConfig(0.001, 0.0));
        ASSERT_TRUE(sampler.setTargetProcess(ProcessOf(child.pid())));
        ASSERT_TRUE(sampler.start());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        qltest::writeFile(go, "");
        ASSERT_TRUE(qltest::waitUntil([&] { return !sampler.isActive(); }, std::chrono::seconds(20)));
        const boost::shared_ptr<QLSessionProfile> profile = sampler.collect();
        const int status = child.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << WaitStatusText(status);
        EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_STOPPED);
        ASSERT_TRUE(profile && profile->callStackData());

        std::vector<std::pair<uint64_t, std::vector<std::string>>> samples;
        std::vector<std::string> described;
        uint64_t firstAfter = UINT64_MAX;
        for (const auto& sample : profile->callStackData()->samples()) {
            samples.emplace_back(sample->beginTick(), StackSymbols(*sample));
            described.push_back(StackDescription(*sample));
            const std::vector<std::string>& names = samples.back().second;
            if (std::find(names.begin(), names.end(), "ql_after_exec") != names.end())
                firstAfter = std::min(firstAfter, sample->beginTick());
        }
        ASSERT_NE(firstAfter, UINT64_MAX) << "no sample names the executed program's function";
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i].first <= firstAfter) continue;
            const std::vector<std::string>& names = samples[i].second;
            const bool named = std::any_of(names.begin(), names.end(), [](const std::string& name) {
                return name == "ql_after_exec" || name == "_exit" || name == "_Exit";
            });
            EXPECT_TRUE(named) << "a sample after the exec, " << (samples[i].first - firstAfter)
                               << " ns after the first in the executed program:" << described[i];
        }
    }
}

}  // namespace

// The sampler neither kills nor stops a program that executes itself while
// its stacks are taken every millisecond.
TEST(ProcessSampler, TargetThatExecutesItselfRunsOn) {
    ExecTarget exec;
    if (!exec.error().empty()) GTEST_SKIP() << exec.error();
    ExpectExecutingTargetsRunOn(exec, {exec.program(), "self", "GO", "300"});
}

// The same for a program that waits its turn on a processor busy with other
// threads.
TEST(ProcessSampler, TargetThatExecutesItselfBesideBusyThreadsRunsOn) {
    ExecTarget exec;
    if (!exec.error().empty()) GTEST_SKIP() << exec.error();
    qltest::WorkloadTarget neighbour(QL_WORKLOAD_TARGET_SOURCE, 4, OnOneProcessor());
    if (!neighbour.error().empty()) GTEST_SKIP() << neighbour.error();
    ExpectExecutingTargetsRunOn(exec, {exec.program(), "self", "GO", "300"}, &neighbour);
}

// The same for a shell that executes a program.
TEST(ProcessSampler, ShellThatExecutesAProgramRunsOn) {
    ExecTarget exec;
    if (!exec.error().empty()) GTEST_SKIP() << exec.error();
    ExpectExecutingTargetsRunOn(
        exec,
        {"/bin/sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; exec \"$0\" after 300", exec.program(), "GO"});
}

// A thread that cannot stop for longer than a pass may wait for it (a vfork
// parent until its child has gone; one kept from every processor as long
// would do the same) has not failed the passes that pass it over: the
// recording runs on, and once the thread can stop it is sampled again.
TEST(ProcessSampler, ThreadThatCannotStopForLongDoesNotEndTheRecording) {
    qltest::LogCapture capture;
    qltest::TempDir dir;
    const std::string report = dir.path() + "/report";
    const int childSleep = QLDebuggerLinux::ATTACH_STOP_TIMEOUT_MS + 1500;
    qltest::ChildProcess child(QL_PROFILE_TARGET_PATH,
                               {QL_PROFILE_TARGET_PATH, "vfork", report, std::to_string(childSleep)});
    ASSERT_TRUE(qltest::waitUntil([&] { return qltest::readFile(report).find("child ") != std::string::npos; },
                                  std::chrono::seconds(20)));
    QLSamplerProcess sampler(SamplingConfig(0.01, 0.0));
    ASSERT_TRUE(sampler.setTargetProcess(ProcessOf(child.pid())));
    ASSERT_TRUE(sampler.start());
    ASSERT_TRUE(qltest::waitUntil([&] { return qltest::readFile(report).find("resumed") != std::string::npos; },
                                  std::chrono::milliseconds(childSleep + 20000)));
    EXPECT_TRUE(sampler.isActive());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(sampler.stop());
    EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_STOPPED);
    QLErrorManager errors;
    sampler.getSessionErrors(errors, false);
    EXPECT_EQ(errors.errorCount(), 0u);
    // The thread gave no stack before its child went.
    const boost::shared_ptr<QLSessionProfile> profile = sampler.collect();
    ASSERT_TRUE(profile && profile->callStackData());
    EXPECT_FALSE(profile->callStackData()->samples().empty()) << "no sample once the thread could stop again";
}

// A thread that a pass stopped inside a blocking read and let go goes back
// into the read, which the kernel has set to start again before the thread
// leaves for user space. A signal that comes on the way must end the read
// as the handler asks, as it would have had it come during the stop or the
// read; meanwhile every later pass stops the thread on its way.
class ProcessSamplerRestartTest : public ::testing::TestWithParam<ProfileTest::RestartWindowCase> {};

TEST_P(ProcessSamplerRestartTest, ASignalOnTheWayBackIntoACallAPassBrokeOffIsHandledAsDuringIt) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    qltest::LogCapture capture;
    const ProfileTest::RestartWindowTarget target(GetParam());
    ASSERT_EQ(target.error(), "");
    if (!target.skipReason().empty()) GTEST_SKIP() << target.skipReason();

    QLSamplerProcess sampler(SamplingConfig(0.01, 0.0));
    ASSERT_TRUE(sampler.setTargetProcess(ProcessOf(target.pid())));
    ASSERT_TRUE(sampler.start());
    target.expectTheSignalHandledAsAsked(std::chrono::milliseconds(50));
    EXPECT_TRUE(sampler.stop());
}

INSTANTIATE_TEST_SUITE_P(Handlers, ProcessSamplerRestartTest, ::testing::ValuesIn(ProfileTest::kRestartWindowCases),
                         ProfileTest::RestartWindowCaseName);

// A library mapped as a loader maps one, readable over its whole extent
// before the recording and its code executable in place over it during the
// recording, which leaves the size of the target's mappings as it was: the
// samples taken while its function runs name that function.
TEST(ProcessSampler, CodeMappedInPlaceDuringTheRecordingIsNamed) {
    qltest::TempDir dir;
    const std::string library = dir.path() + "/libql_mapped.so";
    const std::string program = dir.path() + "/mapped_code_target";
    const std::string fixtures = QL_PROFILE_FIXTURES_DIR;
    for (const std::vector<std::string>& build :
         {std::vector<std::string>{"gcc", "-O1", "-g", "-fPIC", "-shared", "-o", library,
                                   fixtures + "/mapped_code_library.c"},
          std::vector<std::string>{"gcc", "-O1", "-g", "-fno-omit-frame-pointer", "-o", program,
                                   fixtures + "/mapped_code_target.c"}}) {
        const qltest::CommandResult built = qltest::runCommand(build);
        if (built.status != 0) GTEST_SKIP() << "gcc failed: " << built.err;
    }
    const qltest::CommandResult symbols = qltest::runCommand({"nm", "-D", "--defined-only", library});
    std::smatch found;
    if (symbols.status != 0 || !std::regex_search(symbols.out, found, std::regex("([0-9a-f]+) T ql_in_library")))
        GTEST_SKIP() << "nm gave no address for the library's function: " << symbols.out << symbols.err;

    const std::string go = dir.path() + "/go";
    const std::string ready = dir.path() + "/ready";
    qltest::ChildProcess child(program, {program, library, found[1].str(), go, ready});
    ASSERT_TRUE(qltest::waitUntil([&] { return ::access(ready.c_str(), F_OK) == 0; }, std::chrono::seconds(20)));
    QLSamplerProcess sampler(SamplingConfig(0.001, 0.0));
    ASSERT_TRUE(sampler.setTargetProcess(ProcessOf(child.pid())));
    ASSERT_TRUE(sampler.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    qltest::writeFile(go, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(sampler.stop());
    const boost::shared_ptr<QLSessionProfile> profile = sampler.collect();
    ASSERT_TRUE(profile && profile->callStackData());

    std::size_t named = 0;
    std::string unnamed;
    for (const auto& sample : profile->callStackData()->samples()) {
        const std::vector<std::string> names = StackSymbols(*sample);
        if (std::find(names.begin(), names.end(), "ql_in_library") != names.end())
            ++named;
        else if (unnamed.empty() && !names.empty() && names.front() == "?")
            unnamed = StackDescription(*sample);
    }
    EXPECT_GT(named, 0u) << "a sample in code of no name:" << unnamed;
}

namespace {

// A target that ends normally while it is sampled, fifty times: the
// recording ends with the exited warning and reason 1, and keeps its
// samples. An orphan is reaped at once by its new parent; a child of the
// test stays a zombie until the test reaps it, after the recording.
void ExpectExitingTargetsEndTheRecording(bool orphan) {
    ExecTarget exec;
    if (!exec.error().empty()) GTEST_SKIP() << exec.error();
    qltest::LogCapture capture;
    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string stop = exec.file("stop-" + std::to_string(run));
        std::unique_ptr<qltest::ChildProcess> child;
        int pid = -1;
        if (orphan) {
            const qltest::CommandResult started = qltest::runCommand(
                {"/bin/sh", "-c", "\"$0\" until \"$1\" >/dev/null 2>&1 & echo $!", exec.program(), stop});
            ASSERT_EQ(started.status, 0) << started.err;
            pid = std::atoi(started.out.c_str());
        } else {
            child.reset(new qltest::ChildProcess(exec.program(), {exec.program(), "until", stop}));
            pid = child->pid();
        }
        ASSERT_GT(pid, 0);
        QLSamplerProcess sampler(SamplingConfig(0.001, 0.0));
        ASSERT_TRUE(sampler.setTargetProcess(ProcessOf(pid)));
        ASSERT_TRUE(sampler.start());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        qltest::writeFile(stop, "");
        ASSERT_TRUE(qltest::waitUntil([&] { return !sampler.isActive(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(ExpectEndedWithItsTarget(sampler));
        if (child) {
            const int status = child->wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WaitStatusText(status);
        }
    }
}

}  // namespace

TEST(ProcessSampler, ZombieChildThatExitedEndsTheRecordingWithAWarning) { ExpectExitingTargetsEndTheRecording(false); }

TEST(ProcessSampler, OrphanThatExitedEndsTheRecordingWithAWarning) { ExpectExitingTargetsEndTheRecording(true); }

// What the recording achieved is kept in its call-stack block, read back
// from its document, and told in its notes.
TEST(ProcessSampler, AchievedRateIsKeptInTheSession) {
    QL_NEED_RECORDING(r);
    const QLSessionDataCallStackTenures& block = *r.profile->callStackData();
    const size_t passes = PassesOf(*r.profile).size();
    ASSERT_GT(passes, 0u);
    const double interval = block.durationTime() / double(passes);
    for (const boost::shared_ptr<QLSessionProfile>& profile : {r.profile, Read(r.document)}) {
        const QLPropertyMap& properties = profile->callStackData()->properties();
        EXPECT_EQ(std::strtoull(properties.stringForKey(QLSamplerProcess::KeySamplingPasses).c_str(), nullptr, 0),
                  passes);
        EXPECT_NEAR(std::strtod(properties.stringForKey(QLSamplerProcess::KeyAchievedInterval).c_str(), nullptr),
                    interval, 1e-6);
        EXPECT_THAT(profile->notes, HasSubstr("Samples were taken for all threads in the target process " +
                                              std::to_string(passes) + " times in "));
        EXPECT_THAT(profile->notes, HasSubstr("(every 10.00ms was asked)"));
    }
}

// Sixty-four busy threads cannot be taken every tenth of a millisecond: the
// recording says so once, with both intervals, in its warnings and its log.
TEST(ProcessSampler, WarnsOnceWhenTheRateFallsWellShort) {
    qltest::LogCapture capture;
    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 64);
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    QLSamplerProcess sampler(SamplingConfig(0.0001, 1.0));
    ASSERT_TRUE(sampler.setTargetProcess(ProcessOf(target.pid())));
    const boost::shared_ptr<QLSessionProfile> profile = RecordUntilEnded(sampler);
    ASSERT_TRUE(profile && profile->callStackData());
    EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_TIME_LIMIT);
    QLErrorManager errors;
    sampler.getSessionErrors(errors, false);
    ASSERT_TRUE(errors.testWarningId(QLSamplerProcessWarningIntervalNotAchieved));
    std::ostringstream text;
    ASSERT_TRUE(sampler.getWarningMessage(text, QLSamplerProcessWarningIntervalNotAchieved));
    const uint64_t passes = PassesOf(*profile).size();
    EXPECT_EQ(sampler.samplingPasses(), passes);
    // A slow runtime (a sanitizer's) may make it a single pass.
    const std::string taken = "Samples were taken " + std::to_string(passes) + (passes == 1 ? " time" : " times");
    EXPECT_THAT(text.str(), HasSubstr(taken + " in "));
    EXPECT_THAT(text.str(), HasSubstr("where every 100.00us was asked."));
    const std::string& log = sampler.stopErrorLog();
    const std::string entry = "WARNING: " + taken + " in ";
    const size_t first = log.find(entry);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(entry, first + 1), std::string::npos) << log;
}

// Busy threads that share one processor stop only as it comes to each in
// turn. A pass does not wait for that: each thread's stack is taken at the
// pass it was asked at, however late it stops, so every thread is in every
// pass, once, every pass follows the one before, and the rate asked is
// achieved.
TEST(ProcessSampler, ThreadsSharingOneProcessorAreInEveryPassAtTheAskedRate) {
    qltest::LogCapture capture;
    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 16, OnOneProcessor());
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    QLSamplerProcess sampler(SamplingConfig(0.01, 2.0));
    ASSERT_TRUE(sampler.setTargetProcess(ProcessOf(target.pid())));
    const boost::shared_ptr<QLSessionProfile> profile = RecordUntilEnded(sampler);
    ASSERT_TRUE(profile && profile->callStackData());
    EXPECT_EQ(sampler.stopReason(), QLSessionRecorder::STOP_REASON_TIME_LIMIT);
    QLErrorManager errors;
    sampler.getSessionErrors(errors, false);
    EXPECT_FALSE(errors.testWarningId(QLSamplerProcessWarningIntervalNotAchieved)) << sampler.stopErrorLog();

    const std::vector<long> tasks = qltest::taskIds(target.pid());
    ASSERT_EQ(tasks.size(), 16u);
    std::map<std::pair<uint64_t, uint64_t>, std::multiset<long>> passes;
    for (const auto& sample : profile->callStackData()->samples())
        passes[std::make_pair(sample->beginTick(), sample->endTick())].insert(
            sample->context().threadId().nativeIdentifier());
    ASSERT_FALSE(passes.empty());
    EXPECT_EQ(sampler.samplingPasses(), passes.size());
    uint64_t previous = 0;
    for (const auto& pass : passes) {
        SCOPED_TRACE("pass " + std::to_string(pass.first.first) + "-" + std::to_string(pass.first.second));
        EXPECT_EQ(pass.second, std::multiset<long>(tasks.begin(), tasks.end()));
        EXPECT_EQ(pass.first.first, previous);
        previous = pass.first.second;
    }
}

// A caller whose real and effective user are nobody, naming a live process
// of root, is refused for want of permission, not as if the process had
// gone; naming its own user's process it records it.
TEST(ProcessSampler, NonRootCallerNamingAnotherUsersProcessGetsThePermissionError) {
    if (::geteuid() != 0) GTEST_SKIP() << "running another user's program needs root";
    if (qltest::runCommand({kAsNobody[0], kAsNobody[1], kAsNobody[2], kAsNobody[3], QL_SAMPLER_PROBE_PATH}).status ==
        126)
        GTEST_SKIP() << "user nobody cannot run the probe from this build directory";
    ExpectOnlyTheCallersProcessesSampled(kAsNobody, "uid=65534 euid=65534");
}

namespace {

// The sampler probe recording the process at 1 ms, as a child whose
// standard output the test reads; killed and reaped when the object goes.
class ProfilingClient {
public:
    explicit ProfilingClient(int target) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        // Made before the fork: the child of a program with threads only
        // duplicates a descriptor and executes.
        const std::string pid = std::to_string(target);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            // The signals it is ended with take it as they would a client
            // started from a terminal, whatever this program inherited (a
            // shell without job control has its background commands ignore
            // SIGINT, and the ignoring would pass through the exec).
            for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
            ::execl(QL_SAMPLER_PROBE_PATH, QL_SAMPLER_PROBE_PATH, pid.c_str(), "30", "0.001",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~ProfilingClient() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // Whether the client printed "recording" within the time.
    bool waitForRecording(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (text_.find("recording\n") == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || out_ < 0) return false;
            pollfd ready = {out_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // Sends the signal and reaps the client: its wait status.
    int endWith(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }
    const std::string& output() const { return text_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string text_;
};

}  // namespace

// A profiling client ended by SIGINT, SIGTERM or SIGHUP at a random moment
// of a 1 ms recording leaves every thread of its target running and
// untraced: fifty times, in five lanes of ten side by side, each with a
// four-thread target of its own.
TEST(ProcessSampler, ClientEndedBySignalLeavesTheTargetRunning) {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    const auto lane = [&](int number) {
        ProfileTest::Target target("threads", {"4"});
        ASSERT_TRUE(target.waitFor("ready"));
        std::mt19937 random(std::random_device{}());
        for (int run = 0; run < 10; ++run) {
            const int signal = signals[(number + run) % 3];
            SCOPED_TRACE("lane " + std::to_string(number) + ", run " + std::to_string(run) + ", signal " +
                         std::to_string(signal));
            ProfilingClient client(target.pid());
            ASSERT_TRUE(client.waitForRecording(std::chrono::seconds(30))) << client.output();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            const int status = client.endWith(signal);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << WaitStatusText(status);
            const std::vector<long> tasks = qltest::taskIds(target.pid());
            EXPECT_EQ(tasks.size(), 4u);
            for (const long task : tasks) {
                const int tid = static_cast<int>(task);
                EXPECT_EQ(ProfileTest::StatusField(tid, "TracerPid"), "0") << "task " << tid;
                const char state = ProfileTest::TaskState(tid);
                EXPECT_TRUE(state == 'R' || state == 'S') << "task " << tid << " in state " << state;
            }
        }
    };
    std::vector<std::thread> lanes;
    for (int number = 0; number < 5; ++number) lanes.emplace_back(lane, number);
    for (std::thread& running : lanes) running.join();
}

// A thread that ends and gives its id to a new one, as ids do once they wrap
// round (at 32768 by default): the new thread is sampled under an id of its
// own, whether the thread count stayed as it was or moved with another
// thread starting beside it. A probe in a pid namespace of its own chooses
// the ids.
TEST(ProcessSampler, ThreadTakingAnEndedThreadsIdIsSampledAsItself) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    QLTEST_SKIP_IF(qltest::missingTool("unshare", "util-linux"));
    for (const std::string mode : {"alone", "neighbour"}) {
        SCOPED_TRACE(mode);
        const qltest::CommandResult run =
            qltest::runCommand({"unshare", "-p", "-f", "-m", "--mount-proc", QL_THREAD_REUSE_PROBE_PATH, mode});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_THAT(run.out, HasSubstr("\ndone\n"));
        long first = 0, second = 0;
        std::map<uint64_t, int> ordersOfTheId;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "A") words >> first;
            if (kind == "B") words >> second;
            long tid = 0;
            uint64_t order = 0;
            int samples = 0;
            if (kind == "thread" && words >> tid >> order >> samples && tid == first) ordersOfTheId[order] = samples;
        }
        ASSERT_NE(first, 0) << run.out;
        if (second != first) GTEST_SKIP() << "no thread could be started with the ended thread's id: " << run.out;
        // The ended thread and the new one, each sampled as itself.
        EXPECT_EQ(ordersOfTheId.size(), 2u) << run.out;
        for (const auto& entry : ordersOfTheId) EXPECT_GT(entry.second, 0) << run.out;
    }
}
