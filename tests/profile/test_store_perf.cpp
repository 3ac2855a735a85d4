// Real input for the unique call-stack store: the call chains that
// `perf record -g` took of a two-thread program built here, as `perf script`
// prints them, are stored, written, read back, and must give the stacks and
// their counts that perf itself gives, sample by sample and per thread.
#include <cstdint>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "Commands.h"
#include "ProfileTestSupport.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "TempDir.h"
#include "Files.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

const char* const kProgram = R"(#include <pthread.h>
#include <stdint.h>
volatile uint64_t sink;
__attribute__((noinline)) void leaf(int n) { for (int i = 0; i < n; i++) sink += i; }
__attribute__((noinline)) void left(int n) { leaf(n); leaf(n / 2); }
__attribute__((noinline)) void right(int n) { left(n); leaf(n); }
static void* worker(void* arg) { for (int k = 0; k < 800; k++) (arg ? right : left)(100000); return 0; }
int main(void) {
    pthread_t t;
    pthread_create(&t, 0, worker, (void*)1);
    worker(0);
    pthread_join(t, 0);
    return 0;
}
)";

struct PerfSample {
    int pid = 0;
    long tid = 0;
    std::vector<uint64_t> frames;  // innermost first, as perf prints them
};

// `perf script -F pid,tid,ip`: a "pid/tid" line, then one tab-indented
// address per frame, then a blank line.
std::vector<PerfSample> ParseScript(const std::string& text) {
    std::vector<PerfSample> samples;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '\t') {
            if (!samples.empty()) samples.back().frames.push_back(std::stoull(line.substr(1), nullptr, 16));
            continue;
        }
        PerfSample sample;
        char slash = 0;
        std::istringstream header(line);
        header >> sample.pid >> slash >> sample.tid;
        if (slash == '/') samples.push_back(sample);
    }
    return samples;
}

bool IsKernelAddress(uint64_t address) { return address >= 0xffff800000000000ull; }

typedef std::map<std::pair<long, std::vector<uint64_t>>, int> StackCounts;

}  // namespace

TEST_F(ProfileRegistryTest, PerfCallChainsSurviveTheStore) {
    const std::string perf = qltest::findOnPath("perf");
    if (perf.empty()) GTEST_SKIP() << "perf is not installed (package linux-perf)";
    // perf may mount the tracing file systems it looks for: it runs in a
    // mount namespace of its own so that nothing is left on the machine.
    QLTEST_SKIP_IF(qltest::missingTool("unshare", "util-linux"));
    const std::string gcc = qltest::findOnPath("gcc");
    if (gcc.empty()) GTEST_SKIP() << "no gcc to build the sampled program";
    qltest::TempDir dir;
    ASSERT_TRUE(qltest::writeFile(dir.file("prog.c"), kProgram));
    const qltest::CommandResult built = qltest::runCommand(
        {gcc, "-O1", "-fno-omit-frame-pointer", "-pthread", dir.file("prog.c"), "-o", dir.file("prog")});
    ASSERT_EQ(built.status, 0) << built.err;
    const qltest::CommandResult recorded =
        qltest::runCommand({"unshare", "-m", perf, "record", "-q", "-e", "cpu-clock", "-F", "2000", "-g", "-o",
                            dir.file("perf.data"), dir.file("prog")});
    if (recorded.status != 0)
        GTEST_SKIP() << "perf cannot record here (status " << recorded.status << "): " << recorded.err;
    const qltest::CommandResult script =
        qltest::runCommand({"unshare", "-m", perf, "script", "-i", dir.file("perf.data"), "-F", "pid,tid,ip"});
    ASSERT_EQ(script.status, 0) << script.err;
    const std::vector<PerfSample> samples = ParseScript(script.out);
    if (samples.size() < 50) GTEST_SKIP() << "perf recorded only " << samples.size() << " samples";

    // The threads are named on another system: the store then looks for no
    // kernel process of this machine (which would be made, without
    // symbols, for the rest of this test run).
    QLUniqueCallStackTenureArchiver store;
    StackCounts perfCounts;
    std::size_t frames = 0, kernelSamples = 0;
    uint64_t tick = 0;
    for (const PerfSample& sample : samples) {
        const QLThreadId& thread = ThreadId(ProcessId(sample.pid, 1, OtherSystem()), sample.tid, 1);
        const bool kernel = !sample.frames.empty() && IsKernelAddress(sample.frames.front());
        kernelSamples += kernel ? 1 : 0;
        store.archive(QLContext::uniqueContext(thread, 0, kernel ? QLContext::SUPERVISOR : QLContext::USER), tick,
                      tick + 1, sample.frames);
        ++tick;
        ++perfCounts[{sample.tid, sample.frames}];
        frames += sample.frames.size();
    }

    QLUniqueCallStackTenureArchiver back;
    const std::string document = qltest::WriteDocument(
        [&](QLArchiver& archiver) {
            archiver.beginElementWithName("UniqueCallStacksV2");
            store.encodeWithArchiver(&archiver);
            archiver.endElementWithName("UniqueCallStacksV2");
        },
        true, false);
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.enterElementWithName("UniqueCallStacksV2");
        back.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("UniqueCallStacksV2");
    });

    ASSERT_EQ(back.size(), samples.size());
    StackCounts storeCounts;
    std::size_t mismatches = 0, uniqueFrames = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::vector<uint64_t> addresses;
        back.samples()[i]->getFrames(addresses);
        if (addresses != samples[i].frames) ++mismatches;
        ++storeCounts[{back.samples()[i]->context().threadId().nativeIdentifier(), addresses}];
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(storeCounts, perfCounts);
    std::map<const QLUniqueCallFrameArchiver*, bool> seen;
    for (const auto& sample : store.samples()) {
        const auto& trie = store.getFrameArchiver(sample->context());
        if (!seen[trie.get()]) uniqueFrames += trie->frameCount();
        seen[trie.get()] = true;
    }
    std::cout << samples.size() << " perf samples (" << kernelSamples << " in the kernel), " << perfCounts.size()
              << " distinct stacks of " << frames << " frames stored as " << uniqueFrames << " unique frames\n";
    EXPECT_LT(uniqueFrames, frames);
}
