// The thread sampler: the choice of signal and delivery, and samples of a
// thread compared with what gdb and addr2line see of the same thread.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "Commands.h"
#include "Capabilities.h"
#include "Files.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include "QLCore/QLThreadId.h"
#include "QLCore/QLThreadProperties.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "QLVeskProcess/QLVeskProcessThreadSampler.h"

using Quellora::QLVeskProcessThreadSampler;

namespace {

const char* kRealTime = "Real-time signal";

}  // namespace

// Each case brings its own number-to-text function, so the rule is tested apart from the C library
// in use. Fewer than two matching texts must lead to SIGUSR2, and a null text counts as no match.
TEST(ThreadSampler, SignalRuleGoesByTheDescriptionTexts) {
    struct Case {
        const char* what;
        std::function<const char*(int)> describe;
        int signal;
    };
    // The expected signal is the middle of the lowest and highest match, rounded down, with
    // numbers above 62 left out: 34 + (62 - 34) / 2 = 48, 33 + 29 / 2 = 47, and 40 + 5 / 2 = 42,
    // although 42 itself has no real-time text in that case.
    const std::vector<Case> cases = {
        {"glibc texts for 34 to 64", [](int n) -> const char* { return n >= 34 ? "Real-time signal 0" : "x"; }, 48},
        {"33 to 62 all real-time", [](int) -> const char* { return kRealTime; }, 47},
        {"none", [](int) -> const char* { return "Unknown signal"; }, SIGUSR2},
        {"only one", [](int n) -> const char* { return n == 40 ? kRealTime : nullptr; }, SIGUSR2},
        {"two", [](int n) -> const char* { return n == 40 || n == 45 ? kRealTime : nullptr; }, 42},
        {"other language", [](int) -> const char* { return "Echtzeitsignal 3"; }, SIGUSR2},
        {"no texts", [](int) -> const char* { return nullptr; }, SIGUSR2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QLVeskProcessThreadSampler::samplingSignalFor(c.describe), c.signal) << c.what;

    // This machine's C library: the middle of its real-time range within 33..62.
    const int low = std::max(33, static_cast<int>(SIGRTMIN));
    // With glibc, SIGRTMIN is 34 and SIGRTMAX 64, so high is cut to 62 and the expected signal is
    // 48.
    const int high = std::min(62, static_cast<int>(SIGRTMAX));
    EXPECT_EQ(QLVeskProcessThreadSampler::samplingSignal(), low + (high - low) / 2);
}

TEST(ThreadSampler, QueuedDeliveryFromKernel2631) {
    // 2.6.31 itself qualifies, a suffix such as -5-amd64 does no harm, and a text without a
    // version counts as too old.
    const std::map<std::string, bool> cases = {
        {"2.6.31", true}, {"2.6.30", false}, {"2.6.32-5-amd64", true}, {"6.18.0", true}, {"", false}, {"junk", false},
    };
    for (const auto& c : cases) EXPECT_EQ(QLVeskProcessThreadSampler::queuedDeliveryFor(c.first), c.second) << c.first;
}

TEST(ThreadSampler, ExcludedThreadHasNoFileAndSendsNothing) {
    std::atomic<const Quellora::QLThreadId*> id{nullptr};
    std::atomic<bool> done{false};
    std::thread service([&] {
        Quellora::CurrentThreadProperties().setBooleanForKey(true, Quellora::KeyThreadExcludeFromProfile);
        Quellora::CurrentThreadProperties().setStringForKey("TestService", Quellora::KeyThreadOwnerClass);
        // Published last: once the main thread sees a non-null pointer, the exclusion and the
        // owner class are already set.
        id = &Quellora::QLThreadId::currentThreadId();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(qltest::waitUntil([&] { return id.load() != nullptr; }, std::chrono::seconds(10)));
    {
        // The thread is still looping here, so the refused signal below is down to the exclusion,
        // not to a thread that has ended.
        QLVeskProcessThreadSampler sampler(*id.load());
        EXPECT_TRUE(sampler.isExcluded());
        EXPECT_TRUE(sampler.path().empty());
        EXPECT_FALSE(sampler.signal(1));
        EXPECT_EQ(sampler.signalsSent(), 0u);
        boost::shared_ptr<Quellora::QLUniqueCallStackTenureArchiver> store(
            new Quellora::QLUniqueCallStackTenureArchiver());
        EXPECT_TRUE(sampler.collect(store, 0));
        EXPECT_EQ(store->size(), 0u);
    }
    done = true;
    service.join();
}

TEST(ThreadSampler, EndedThreadIsNotSignalledAndItsFileGoesWithTheSampler) {
    std::atomic<const Quellora::QLThreadId*> id{nullptr};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        id = &Quellora::QLThreadId::currentThreadId();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(qltest::waitUntil([&] { return id.load() != nullptr; }, std::chrono::seconds(10)));
    std::string path;
    {
        QLVeskProcessThreadSampler sampler(*id.load());
        path = sampler.path();
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(Quellora::FileExists(path));
        // The join makes the end of the thread certain before signal is called, which must then
        // return false and leave the count at 0.
        done = true;
        worker.join();
        EXPECT_FALSE(sampler.signal(1));
        EXPECT_EQ(sampler.signalsSent(), 0u);
        // reset removes the file but leaves the sampler usable: path() names an existing file
        // afterwards. The variable takes that name so that the check after the block covers the
        // file the destructor has to remove.
        sampler.reset();
        EXPECT_FALSE(Quellora::FileExists(path));
        path = sampler.path();
        EXPECT_TRUE(Quellora::FileExists(path));
    }
    EXPECT_FALSE(Quellora::FileExists(path));
}

namespace {

struct Mapping {
    uint64_t begin;
    uint64_t end;
    uint64_t offset;
    std::string path;
};

std::vector<Mapping> mappings(int pid) {
    std::vector<Mapping> result;
    std::istringstream in(qltest::readFile("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    while (std::getline(in, line)) {
        Mapping m;
        char path[4096] = "";
        unsigned long long begin = 0, end = 0, offset = 0;
        // The starred fields (permissions, device, inode) are skipped and not counted, so a named
        // mapping gives 4 and an anonymous one 3, with path left empty. The width 4095 leaves room
        // for the terminating zero.
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %llx %*s %*s %4095s", &begin, &end, &offset, path) < 3) continue;
        m.begin = begin;
        m.end = end;
        m.offset = offset;
        m.path = path;
        result.push_back(m);
    }
    return result;
}

// Ranges are half-open: an address equal to end is outside. The result points into maps, which
// must outlive it; null means that no mapping holds the address.
const Mapping* mappingOf(const std::vector<Mapping>& maps, uint64_t address) {
    for (const Mapping& m : maps) {
        if (address >= m.begin && address < m.end) return &m;
    }
    return nullptr;
}

// The library's load base: the start of its mapping at file offset 0.
uint64_t loadBase(const std::vector<Mapping>& maps, const std::string& path) {
    // Offsets for addr2line count from this start: an address of base + 0x1150 becomes 0x1150. The
    // result 0 means that no such mapping was found.
    for (const Mapping& m : maps) {
        if (m.path == path && m.offset == 0) return m.begin;
    }
    return 0;
}

// One run of the helper, filled in by runSampled. It owns the child, which must stay alive while
// the test reads its maps or attaches gdb. With a non-empty error the other fields may be
// incomplete.
struct SampledThread {
    // The helper links the library: killed, it leaves its queue behind.
    ~SampledThread() {
        // The process goes first, since it could still be using the queue removed next. pid is
        // still -1 when the build failed before a child was started.
        child.reset();
        if (pid > 0) std::remove(("/dev/shm/vesk-process-client-" + std::to_string(pid)).c_str());
    }
    std::string error;
    int pid = -1;
    long tid = -1;
    std::vector<std::vector<uint64_t>> samples;
    std::string library;
    std::unique_ptr<qltest::ChildProcess> child;
};

// Builds the call chain with `options`, runs the helper on it and reads its
// samples.
void runSampled(SampledThread& run, const qltest::TempDir& dir, const std::vector<std::string>& options,
                const std::vector<std::string>& mode) {
    run.library = dir.path() + "/libcall_chain.so";
    std::vector<std::string> gcc = {"gcc", "-shared", "-fPIC", "-g"};
    gcc.insert(gcc.end(), options.begin(), options.end());
    gcc.insert(gcc.end(), {"-o", run.library, QL_CALL_CHAIN_SOURCE});
    const qltest::CommandResult built = qltest::runCommand(gcc);
    if (built.status != 0) {
        run.error = "gcc failed: " + built.err;
        return;
    }
    const std::string report = dir.path() + "/report";
    // The library goes between the mode and its arguments: {"deep", "600"} becomes helper, deep,
    // library, 600, report. mode must hold at least one word.
    std::vector<std::string> argv = {QL_VESK_SAMPLED_PATH, mode[0], run.library};
    argv.insert(argv.end(), mode.begin() + 1, mode.end());
    argv.push_back(report);
    run.child.reset(new qltest::ChildProcess(QL_VESK_SAMPLED_PATH, argv));
    run.pid = run.child->pid();
    if (!qltest::waitUntil([&] { return qltest::readFile(report).find("ready") != std::string::npos; },
                           std::chrono::seconds(60))) {
        run.error = "the helper reported no samples";
        return;
    }
    std::istringstream in(qltest::readFile(report));
    std::string word;
    // Other words, such as ready, are passed over. A sample takes the rest of its line, so its
    // frames cannot run into those of the next one.
    while (in >> word) {
        if (word == "tid") {
            in >> run.tid;
        } else if (word == "sample") {
            std::string line;
            std::getline(in, line);
            std::istringstream frames(line);
            std::vector<uint64_t> sample;
            uint64_t frame = 0;
            while (frames >> std::hex >> frame) sample.push_back(frame);
            run.samples.push_back(sample);
        }
    }
}

// Return addresses gdb prints for one thread's callers (frame 1 on, frame 0
// being the current pc). Inlined frames, which gdb prints without an
// address, share their caller's physical frame and are left out.
std::vector<uint64_t> gdbCallers(int pid, long tid, std::string& raw) {
    // gdb attaches to the live process, so the comparison needs the thread to stand in the same
    // calls as when it was sampled. Width 0 turns off wrapping, which could split a frame's line.
    const qltest::CommandResult bt = qltest::runCommand(
        {"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex", "set width 0", "-ex", "thread apply all bt"});
    raw = bt.out + bt.err;
    std::vector<uint64_t> frames;
    std::istringstream in(bt.out);
    std::string line;
    bool inThread = false;
    const std::string lwp = "(LWP " + std::to_string(tid) + ")";
    while (std::getline(in, line)) {
        if (line.rfind("Thread ", 0) == 0) {
            // The closing bracket is part of the search text, so thread 12 is not taken for 123.
            // Each header switches collecting on or off for the frames after it.
            inThread = line.find(lwp) != std::string::npos;
            continue;
        }
        unsigned index = 0;
        unsigned long long address = 0;
        // A line such as "#12 0x7f10 in f28 ()" fills both fields and gives 2. An inlined frame
        // fails at the missing 0x and gives 1.
        if (inThread && std::sscanf(line.c_str(), "#%u 0x%llx in", &index, &address) == 2 && index > 0) {
            frames.push_back(address);
        }
    }
    return frames;
}

// Function names of offsets into the library, one addr2line run for all.
std::vector<std::string> addr2lineFunctions(const std::string& library, const std::vector<uint64_t>& offsets) {
    // With -f, each address yields two lines, the function and then the source position, in
    // argument order. Reading them in pairs keeps each name matched to its offset.
    std::vector<std::string> argv = {"addr2line", "-f", "-e", library};
    for (uint64_t offset : offsets) {
        char text[32];
        std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(offset));
        argv.push_back(text);
    }
    const qltest::CommandResult r = qltest::runCommand(argv);
    std::vector<std::string> names;
    std::istringstream in(r.out);
    std::string name;
    std::string place;
    while (std::getline(in, name) && std::getline(in, place)) names.push_back(name);
    return names;
}

}  // namespace

class SampledChain : public ::testing::TestWithParam<const char*> {};

TEST_P(SampledChain, SampleEqualsTheReturnAddressesGdbPrints) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer runs signal handlers later from its own frames: no signal frame to compare";
#endif
    for (const char* tool : {"gdb", "addr2line", "gcc"}) {
        if (qltest::findOnPath(tool).empty()) GTEST_SKIP() << qltest::missingTool(tool, tool);
    }
    // Declared before run and so destroyed after it: the helper ends before the directory that
    // holds its loaded library goes.
    qltest::TempDir dir;
    SampledThread run;
    std::vector<std::string> options;
    std::istringstream words(GetParam());
    for (std::string w; words >> w;) options.push_back(w);
    runSampled(run, dir, options, {"chain"});
    ASSERT_TRUE(run.error.empty()) << run.error;
    // Four records give three samples, each spanning from the one before.
    ASSERT_EQ(run.samples.size(), 3u);

    const std::vector<Mapping> maps = mappings(run.pid);
    const uint64_t base = loadBase(maps, run.library);
    ASSERT_NE(base, 0u);
    std::string raw;
    const std::vector<uint64_t> expected = gdbCallers(run.pid, run.tid, raw);
    // f39 down to f1 make 39 callers, and the frames that started the thread lie beyond them. A
    // shorter list means that gdb did not walk the whole stack; raw shows what it printed.
    ASSERT_GT(expected.size(), 40u) << raw;

    for (const std::vector<uint64_t>& sample : run.samples) {
        ASSERT_GE(sample.size(), 2u);
        // The sample starts at the interrupted instruction in f40: no frame
        // of the handler or of its return trampoline in the C library.
        const Mapping* interrupted = mappingOf(maps, sample[0]);
        ASSERT_NE(interrupted, nullptr);
        EXPECT_EQ(interrupted->path, run.library);
        // The interrupted instruction is a pc; the callers are return
        // addresses, named by the call instruction just before them.
        std::vector<uint64_t> offsets = {sample[0] - base};
        // Then exactly the return addresses gdb walks to the thread's root.
        const std::vector<uint64_t> callers(sample.begin() + 1, sample.end());
        EXPECT_EQ(callers, expected) << raw;
        // f40, then f39 down to f1 by name.
        for (std::size_t depth = 0; depth < 39 && depth < callers.size(); ++depth) {
            // A return address may already belong to the next line or function. One less, 0x114f
            // for 0x1150, lies inside the call instruction.
            offsets.push_back(callers[depth] - 1 - base);
        }
        std::vector<std::string> expectedNames;
        // Forty names for forty offsets: the interrupted pc and 39 callers. A sample with fewer
        // callers gives a shorter list and fails below.
        for (int n = 40; n >= 1; --n) expectedNames.push_back("f" + std::to_string(n));
        EXPECT_EQ(addr2lineFunctions(run.library, offsets), expectedNames);
    }
}

// At -O2 gcc may turn a call in tail position into a jump, which leaves no return address, and
// functions would vanish from the chain; the second build switches that off.
INSTANTIATE_TEST_SUITE_P(Builds, SampledChain,
                         ::testing::Values("-O0 -fno-omit-frame-pointer", "-O2 -fno-optimize-sibling-calls"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "O0FramePointers" : "O2NoSiblingCalls");
                         });

TEST(ThreadSampler, StackDeeperThan512KeepsTheInnermost512Frames) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer runs signal handlers later from its own frames: no signal frame to compare";
#endif
    for (const char* tool : {"addr2line", "gcc"}) {
        if (qltest::findOnPath(tool).empty()) GTEST_SKIP() << qltest::missingTool(tool, tool);
    }
    qltest::TempDir dir;
    SampledThread run;
    runSampled(run, dir, {"-O1", "-fno-optimize-sibling-calls"}, {"deep", "600"});
    ASSERT_TRUE(run.error.empty()) << run.error;
    ASSERT_EQ(run.samples.size(), 3u);
    const uint64_t base = loadBase(mappings(run.pid), run.library);
    for (const std::vector<uint64_t>& sample : run.samples) {
        ASSERT_EQ(sample.size(), 512u);
        // The interrupted instruction, then 511 returns into deep.
        std::vector<uint64_t> offsets;
        // The first entry is a pc and stays as it is; the others move back by 1 into their call
        // instruction.
        for (std::size_t i = 0; i < sample.size(); ++i) offsets.push_back(sample[i] - (i == 0 ? 0 : 1) - base);
        // Had the outermost frames been kept instead, the functions that started the recursion
        // would show up at the end of the list.
        EXPECT_EQ(addr2lineFunctions(run.library, offsets), std::vector<std::string>(512, "deep"));
    }
}
