// Decoding oprofile's window files: user-mode offsets in real files of this
// machine mapped through a live child's /proc maps and readelf, or placed at
// the synthetic addresses of a process that has ended; placeholder processes
// and threads for tasks nobody registered; ticks spread over the recording;
// and bad input (FIFOs, links, files that are not ELF, failed look-ups,
// processors out of range, streams cut at every word, unknown codes), which
// keeps every sample with its raw word and goes on with the next file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Commands.h"
#include "DriverWordStream.h"
#include "EuStackNames.h"
#include "Files.h"
#include "LogCapture.h"
#include "LogSwitches.h"
#include "OprofileSampleDecoder.h"
#include "ProcessMaps.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLThread.h"
#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "StoreTestSupport.h"
#include "TempDir.h"
#include "WaitUntil.h"

using namespace Quellora;
using namespace ProfileTest;
using standin::OprofileSampleDecoder;
using standin::WordStream;

namespace {

// Upper limit for the polls that wait until a fresh child has mapped libc. It costs nothing on a
// quick machine, because waitUntil is given a condition and need not use up the whole bound.
const std::chrono::seconds kBound(10);

// Writes word streams to files in a temporary directory and keeps the deque that the decoder
// walks. The files live as long as this object, so a decode has to happen while it exists.
class WindowFiles {
public:
    QLFileBufferId add(const WordStream& stream) { return addBytes(stream.bytes(), stream.words()); }
    // The word count is passed apart from the bytes, so a test can hand in a stream cut short
    // together with the count that fits the cut.
    QLFileBufferId addBytes(const std::string& bytes, uint64_t words) {
        QLFileBufferId file;
        // The serial number keeps rising even when a test clears the deque between rounds, so a
        // later round gets a new file name instead of writing over an earlier window.
        file.path = dir_.file("window" + std::to_string(serial_++));
        qltest::writeFile(file.path, bytes);
        file.recordCount = words;
        files_.push_back(file);
        return file;
    }
    // Returned by mutable reference on purpose: the decoder takes this very deque, tests read the
    // corrupted marks from it after a decode, and looping tests clear it before the next round.
    std::deque<QLFileBufferId>& files() { return files_; }

private:
    qltest::TempDir dir_;
    std::deque<QLFileBufferId> files_;
    int serial_ = 0;
};

// A flat copy of what the tests compare in one stored sample: its thread, process, processor,
// state, tick range and raw frame addresses.
struct Decoded {
    long tid;
    int pid;
    uint32_t processor;
    QLContext::ThreadState state;
    uint64_t begin;
    uint64_t end;
    std::vector<uint64_t> frames;
};

// The first load's file offset and address (the module's base), and the
// file offset of an address, through readelf -lW.
struct Loads {
    struct Load {
        uint64_t offset, address, fileSize;
        bool executable;
    };
    std::vector<Load> loads;
    explicit Loads(const std::string& path) {
        // The groups capture file offset, virtual address, file size and flags; the physical
        // address and the memory size are matched but dropped. A line "LOAD 0x002000
        // 0x0000000000002000 0x0000000000002000 0x003a11 0x003a11 R E 0x1000" gives offset 0x2000,
        // address 0x2000, size 0x3a11 and, through the E, an executable load.
        static const std::regex load(
            "^\\s*LOAD\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+)\\s+0x[0-9a-f]+\\s+0x([0-9a-f]+)\\s+0x[0-9a-f]+\\s+(.*) 0x");
        // The W matters: wide output keeps each program header on one line, which the line-by-line
        // match below depends on.
        std::istringstream text(qltest::runCommand({"readelf", "-lW", path}).out);
        std::string line;
        std::smatch match;
        while (std::getline(text, line))
            if (std::regex_search(line, match, load))
                loads.push_back({std::stoull(match[1], nullptr, 16), std::stoull(match[2], nullptr, 16),
                                 std::stoull(match[3], nullptr, 16),
                                 std::string(match[4]).find('E') != std::string::npos});
    }
    // The lowest executable load: the module's base address and offset.
    const Load& base() const {
        // ELF lists its loads in ascending address order, so the first executable one is also the
        // lowest. Without an executable load the first load stands in, which requires that at
        // least one load was parsed.
        for (const Load& l : loads)
            if (l.executable) return l;
        return loads.front();
    }
    // Compares against the size in the file, not in memory, since zero-filled memory past it has
    // no file offset. For a load at address 0x5000, offset 0x4000 and file size 0x800, address
    // 0x5010 gives 0x4010, while 0x5800 returns false and leaves the offset untouched.
    bool offsetOf(uint64_t address, uint64_t& offset) const {
        for (const Load& l : loads)
            if (address >= l.address && address < l.address + l.fileSize) {
                offset = address - l.address + l.offset;
                return true;
            }
        return false;
    }
};

// nm -D's defined functions of the file: address -> every name there.
std::map<uint64_t, std::set<std::string>> DynamicFunctions(const std::string& path) {
    std::map<uint64_t, std::set<std::string>> out;
    std::istringstream text(qltest::runCommand({"nm", "-D", "--defined-only", path}).out);
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Keeps global text symbols, weak symbols and indirect functions, and drops data. Lines
        // that do not hold three fields are passed over too.
        if (!(fields >> address >> type >> name) || (type != "T" && type != "W" && type != "i")) continue;
        // A versioned name is cut at its first @, so "name@@VERSION" and "name@VERSION" both
        // become "name". The set then folds such duplicates at one address into a single entry.
        const size_t at = name.find('@');
        out[std::stoull(address, nullptr, 16)].insert(at == std::string::npos ? name : name.substr(0, at));
    }
    return out;
}

// The start of the mapping of `path` at file offset 0 in the process.
uint64_t MapsStart(int pid, const std::string& path) {
    for (const MapLine& line : ReadMaps(pid))
        if (line.path == path && line.offset == 0) return line.start;
    // Zero doubles as "not mapped"; the caller asserts that it got something else before adding
    // offsets to it.
    return 0;
}

// Yields an empty string as long as the dynamic loader has not mapped libc, which lets callers
// poll it until the child is far enough along.
std::string LibcOf(int pid) {
    for (const MapLine& line : ReadMaps(pid))
        if (line.path.find("/libc.so") != std::string::npos) return line.path;
    return "";
}

// Shared frame of the tests: a test fills windows, tells the decoder how cookies are answered,
// runs decode() for the log text, and then reads the outcome through samples(). The answers must
// be set before decoding, because cookies are looked up while the stream is read.
class OprofileDecodingTest : public ProfileRegistryTest {
protected:
    void SetUp() override {
        config = boost::make_shared<QLSessionConfig>(QLSessionConfig::TRIGGER_TIMER_OS);
        config->adaptiveEnable = false;
        decoder.reset(new OprofileSampleDecoder(config));
        decoder->setGatherKernelSymbols(false);
        // The recording spans ticks 0 to 1000000, and the tick expectations below are integer
        // divisions of this range by the number of samples on a processor.
        decoder->setTicks(0, 1000000);
        // These times are more than decoration: the start is part of the identity by which
        // placeholder processes and threads are looked up again, and the end is expected as their
        // exit time.
        start = boost::posix_time::time_from_string("2026-12-15 10:00:00");
        end = boost::posix_time::time_from_string("2026-12-15 10:00:05");
        decoder->setTimes(start, end);
    }
    void TearDown() override {
        // The debug flag is static and would otherwise carry over into the next test. Clearing it
        // here also covers tests that an ASSERT ends early.
        QLSamplerLinuxOprofile::debug_ = false;
        // The decoder and the samples in its store are released before the base fixture takes down
        // its own state.
        decoder.reset();
        ProfileRegistryTest::TearDown();
    }

    // Runs the decoder over all queued windows and returns what was logged meanwhile. Debug
    // logging is switched on because several tests look for the decoder's messages, or for the
    // absence of a warning.
    std::string decode() {
        qltest::LogSwitches switches;
        _QLLogDebug = true;
        return qltest::LogCapture::during([&] { decoder->_processSamples(windows.files()); });
    }
    // Copies the store in its own order, so tests can compare by index with the order in which
    // they wrote the samples.
    std::vector<Decoded> samples() const {
        std::vector<Decoded> out;
        for (const auto& sample : decoder->store().samples()) {
            Decoded d;
            d.tid = sample->context().threadId().nativeIdentifier();
            d.pid = sample->context().threadId().asProcessId().nativeIdentifier();
            d.processor = sample->context().processorIndex();
            d.state = sample->context().threadState();
            d.begin = sample->beginTick();
            d.end = sample->endTick();
            sample->getFrames(d.frames);
            out.push_back(d);
        }
        return out;
    }
    // A task switch to (tgid, tid) with the app cookie.
    static WordStream& task(WordStream& s, uint64_t tgid, uint64_t tid, uint64_t appCookie = 0) {
        // Mind the order: the helper takes the group first, but the stream carries the thread id
        // with the app cookie first and the thread group after it.
        return s.context(tid, appCookie).tgid(tgid);
    }
    // A pid no task of this machine has.
    static int UnusedPid(int below = 4194000) {
        // Signal 0 delivers nothing and only checks that the target exists. A failure with EPERM
        // means the process is there but belongs to someone else, so only ESRCH counts as unused.
        // The search includes its starting value and goes downwards.
        for (int pid = below;; --pid)
            if (::kill(pid, 0) != 0 && errno == ESRCH) return pid;
    }

    boost::shared_ptr<QLSessionConfig> config;
    std::unique_ptr<OprofileSampleDecoder> decoder;
    WindowFiles windows;
    boost::posix_time::ptime start, end;
};

// Counts occurrences so that tests can prove a message came exactly once or twice. The search
// resumes one character after each hit, not after its end.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Builds the id from the file and the architecture in its ELF header, so the path must name an ELF
// file this process can read. It only makes an id; whether a module was registered under it is a
// separate question that moduleWithId answers.
const QLModuleId& ModuleOf(const std::string& path) {
    return QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path), QLElfHeader(path, 0).architecture());
}

}  // namespace

// Compares two independent routes to one address: the decoder's mapping of a file offset, and the
// child's maps combined with what readelf and nm report for the same file.
TEST_F(OprofileDecodingTest, OffsetsInALiveChildMapThroughItsMapsToTheSymbolsNmNames) {
    qltest::ChildProcess child("/usr/bin/sleep", {"sleep", "1000"});
    ASSERT_EQ(child.execError(), 0);
    std::string libc;
    // The exec has succeeded by now, but the loader maps libc a little later. Registering the
    // process before that could miss the library, so the order of wait and registration matters.
    ASSERT_TRUE(qltest::waitUntil([&] { return !(libc = LibcOf(child.pid())).empty(); }, kBound));
    const std::string sleep = "/usr/bin/sleep";
    ASSERT_NE(QLProcessLinux::updateProcessList(child.pid(), false), QLProcessId::invalidProcessId());
    QLThread::updateThreadList(false);

    // Offsets of nm -D's functions of both files, and their addresses in the
    // child by its maps.
    std::vector<std::pair<uint64_t, uint64_t>> expected;  // offset, address
    std::vector<std::set<std::string>> names;
    std::vector<std::string> files;
    WordStream s(8);
    task(s, child.pid(), child.pid(), 1).cpu(0);
    // Cookie 1 stands for the program and cookie 2 for libc, matching the answers given before
    // decoding. Both go into one stream of one task, so the module has to change with the cookie
    // switch.
    for (const auto& file : {std::make_pair(uint64_t(1), sleep), std::make_pair(uint64_t(2), libc)}) {
        const Loads loads(file.second);
        ASSERT_FALSE(loads.loads.empty()) << file.second;
        const uint64_t mapsStart = MapsStart(child.pid(), file.second);
        ASSERT_NE(mapsStart, 0u) << file.second;
        auto functions = DynamicFunctions(file.second);
        // An executable exports no functions: its .text start stands in,
        // named by nothing.
        if (functions.empty())
            for (const ElfSection& section : ReadelfSections(file.second))
                if (section.name == ".text") functions[section.address] = {};
        s.cookie(file.first);
        size_t taken = 0;
        // Up to 20 functions per file are enough, and they are counted only once usable, so
        // skipped symbols do not use up the quota.
        for (auto f = functions.begin(); f != functions.end() && taken < 20; ++f) {
            uint64_t offset = 0;
            // A symbol outside the file-backed part of the loads has no offset that a sample could
            // carry.
            if (!loads.offsetOf(f->first, offset)) continue;
            s.sample(offset);
            // The three vectors grow in step with the samples in the stream; the checks after
            // decoding rely on index i meaning the same function in all of them.
            expected.push_back({offset, mapsStart + offset});
            names.push_back(f->second);
            files.push_back(file.second);
            ++taken;
        }
        ASSERT_GT(taken, 0u) << file.second;
    }
    windows.add(s);
    decoder->answerCookies({{1, sleep}, {2, libc}});
    const std::string log = decode();
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;

    const std::vector<Decoded> d = samples();
    // Must hold before the loop, which indexes expected, names and files by the position of the
    // decoded sample.
    ASSERT_EQ(d.size(), expected.size());
    const auto& stored = decoder->store().samples();
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].pid, child.pid());
        EXPECT_EQ(d[i].tid, child.pid());
        EXPECT_EQ(d[i].state, QLContext::USER);
        ASSERT_EQ(d[i].frames.size(), 1u);
        EXPECT_EQ(d[i].frames[0], expected[i].second) << std::hex << expected[i].first;
        const std::vector<std::string> ours = SymbolNames(*stored[i]);
        ASSERT_EQ(ours.size(), 1u);
        // Our name may be another of the function's names (an internal
        // alias from the debug file): nm gives both one value.
        if (!names[i].empty()) {
            bool same = false;
            for (const std::string& name : names[i]) same = same || SameFunction(ours[0], name, files[i]);
            EXPECT_TRUE(same) << ours[0] << " at offset 0x" << std::hex << expected[i].first;
        }
    }
}

TEST_F(OprofileDecodingTest, AnEndedChildGetsItsModulesAtSyntheticAddresses) {
    std::string libc;
    int pid = 0;
    {
        qltest::ChildProcess child("/usr/bin/sleep", {"sleep", "1000"});
        ASSERT_EQ(child.execError(), 0);
        ASSERT_TRUE(qltest::waitUntil([&] { return !(libc = LibcOf(child.pid())).empty(); }, kBound));
        pid = child.pid();
        ASSERT_NE(QLProcessLinux::updateProcessList(pid, false), QLProcessId::invalidProcessId());
        QLThread::updateThreadList(false);
        // The child is registered while alive but ended before decoding, so its maps can no longer
        // be read from /proc and the modules need made-up addresses.
        child.end();
    }
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(pid, false, false);
    ASSERT_TRUE(process);
    // Confirms the starting point: registration alone placed no module, so the addresses checked
    // later come from decoding.
    ASSERT_TRUE(boost::dynamic_pointer_cast<QLProcessLinux>(process)->moduleAddrMap().empty());

    const std::string sleep = "/usr/bin/sleep";
    WordStream s(8);
    // Returning to cookie 1 after cookie 2 checks that a module keeps its first slot. If it were
    // placed again, the last sample would not land near 0x100000000.
    task(s, pid, pid, 1).cpu(0).cookie(1).sample(0x1234).sample(0x2000).cookie(2).sample(0x3456).cookie(1).sample(0x10);
    windows.add(s);
    decoder->answerCookies({{1, sleep}, {2, libc}});
    const std::string log = decode();
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;

    const boost::shared_ptr<QLModule> sleepModule = QLModule::moduleWithId(ModuleOf(sleep));
    const boost::shared_ptr<QLModule> libcModule = QLModule::moduleWithId(ModuleOf(libc));
    ASSERT_TRUE(sleepModule && libcModule);
    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 4u);
    // The base file offset (readelf -lW's lowest executable load) at the
    // module's slot.
    const uint64_t sleepBase = Loads(sleep).base().offset, libcBase = Loads(libc).base().offset;
    EXPECT_EQ(d[0].frames, (std::vector<uint64_t>{0x100000000ull + 0x1234 - sleepBase}));
    EXPECT_EQ(d[1].frames, (std::vector<uint64_t>{0x100000000ull + 0x2000 - sleepBase}));
    EXPECT_EQ(d[2].frames, (std::vector<uint64_t>{0x200000000ull + 0x3456 - libcBase}));
    EXPECT_EQ(d[3].frames, (std::vector<uint64_t>{0x100000000ull + 0x10 - sleepBase}));

    // Every allocated section of readelf -SW sits at its address moved by
    // the module's slot less its base address.
    QLProcessLinux& linuxProcess = dynamic_cast<QLProcessLinux&>(*process);
    EXPECT_EQ(linuxProcess.moduleStartAddress(ModuleOf(sleep)), 0x100000000ull);
    EXPECT_EQ(linuxProcess.moduleStartAddress(ModuleOf(libc)), 0x200000000ull);
    const QLProcess::SectionMap& map = process->mutableSectionMap();
    for (const auto& file :
         {std::make_pair(sleep, uint64_t(0x100000000ull)), std::make_pair(libc, uint64_t(0x200000000ull))}) {
        // Sections are placed by virtual address, so the base address is subtracted here, whereas
        // the samples above were placed by file offset and used the base offset.
        const uint64_t base = Loads(file.first).base().address;
        size_t checked = 0;
        for (const ElfSection& section : ReadelfSections(file.first)) {
            // Thread-local sections without contents take no addresses.
            if (section.flags.find('A') == std::string::npos || section.size == 0 ||
                (section.flags.find('T') != std::string::npos && section.type == "NOBITS"))
                continue;
            QLRange<unsigned long> range;
            const boost::shared_ptr<QLSection> found =
                map.valueAndRangeForLocation(section.address + file.second - base, range, true);
            ASSERT_TRUE(found) << file.first << " " << section.name;
            EXPECT_EQ(found->name(), section.name) << file.first;
            EXPECT_EQ(range.location(), section.address + file.second - base) << section.name;
            EXPECT_EQ(range.length(), section.size) << section.name;
            ++checked;
        }
        // Guards against a loop that passes because readelf's output gave few or no sections to
        // check.
        EXPECT_GT(checked, 5u) << file.first;
    }
}

TEST_F(OprofileDecodingTest, TasksNobodyRegisteredGetPlaceholdersNamedAfterTheirExecutable) {
    const int pid = UnusedPid();
    // Each search starts just below the previous result, which keeps the three pids distinct.
    const int other = UnusedPid(pid - 1);
    const int third = UnusedPid(other - 1);
    WordStream s(8);
    // The thread id differs from the group id, so a mix-up of the two would show in the samples.
    task(s, pid, pid + 10, 5).sample(0x10);
    task(s, pid, pid + 10, 5).sample(0x20);  // found again, not made twice
    task(s, other, other, 6).sample(0x30);   // a cookie the kernel cannot name
    task(s, third, third, 0).sample(0x40);   // no app cookie at all
    windows.add(s);
    // Only cookie 5 has an answer. Cookie 6 is asked for in vain and the third task has none, and
    // both must end with the name "unknown".
    decoder->answerCookies({{5, "/opt/app/bin/worker"}});
    const std::string log = decode();

    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].pid, pid);
    EXPECT_EQ(d[0].tid, pid + 10);
    EXPECT_EQ(d[1].tid, pid + 10);
    struct Expected {
        int pid;
        long tid;
        const char* name;
        const char* path;
    };
    for (const Expected& e :
         {Expected{pid, pid + 10, "worker", "/opt/app/bin/worker"}, Expected{other, other, "unknown", "unknown"},
          Expected{third, third, "unknown", "unknown"}}) {
        SCOPED_TRACE(e.pid);
        // The id joins system, pid and start time. The look-up therefore finds the placeholder
        // only if the decoder gave it the recording's start as its own.
        const QLProcessId& id = QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), e.pid, start);
        const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(id, false, false);
        ASSERT_TRUE(process);
        EXPECT_EQ(process->name(), e.name);
        EXPECT_EQ(process->executablePath(), e.path);
        EXPECT_EQ(process->startTime(), start);
        EXPECT_EQ(process->exitTime(), end);
        // Thread ids nest the process id and again carry the recording's start, so this also
        // proves that the thread hangs on the right placeholder.
        const boost::shared_ptr<QLThread> thread =
            QLThread::threadWithId(QLThreadId::uniqueThreadId(id, e.tid, start), false, false);
        ASSERT_TRUE(thread);
        EXPECT_EQ(thread->startTime(), start);
        EXPECT_EQ(thread->exitTime(), end);
    }
    // The user samples of these tasks have no module: their words stay.
    EXPECT_EQ(d[2].frames, (std::vector<uint64_t>{0x30}));
}

TEST_F(OprofileDecodingTest, AThreadOfAnotherProcessWarnsAndLeavesTheThreadUnknown) {
    RegisterProcess(ProcessId(300), "decoded", "/usr/bin/decoded");
    RegisterThread(ThreadId(ProcessId(300), 301));
    WordStream s(8);
    // Thread group -1 matches thread 301 of whatever process has it.
    task(s, 0xffffffffull, 301).sample(0x10);
    task(s, 300, 301).sample(0x20);
    windows.add(s);
    const std::string log = decode();
    // Exactly one warning: the mismatched switch complains and the matching one stays silent.
    EXPECT_EQ(Count(log, "] OP_CTX_TGID_CODE - tgid (-1) doesn't match process "), 1u) << log;
    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 2u);
    // The sample is kept although its thread is not accepted; -1 is the id seen for an unknown
    // thread.
    EXPECT_EQ(d[0].tid, -1);
    EXPECT_EQ(d[1].tid, 301);
    EXPECT_EQ(d[1].pid, 300);
}

TEST_F(OprofileDecodingTest, KernelPcsStayAndTicksSpreadOverTheRecording) {
    RegisterProcess(ProcessId(300), "decoded", "/usr/bin/decoded");
    RegisterThread(ThreadId(ProcessId(300), 301));
    // With a single processor, index 1 below would be out of range and its sample would count on
    // processor 0, which would change the expected ticks.
    if (LocalMachineProcessorCount() < 2) GTEST_SKIP() << "one processor: no second processor to spread over";
    WordStream s(8);
    task(s, 300, 301).cookie(1).escape(4).cpu(0);
    // The cookie names a real file, yet kernel pcs are addresses as they are.
    s.cookie(1).sample(0xffffffff81000010ull).sample(0xffffffff81000020ull);
    // Going to processor 1 and back shows that each processor counts its own samples: the last one
    // takes the third slot of processor 0 instead of starting again.
    s.cpu(1).sample(0xffffffff81000030ull).cpu(0).sample(0xffffffff81000040ull);
    windows.add(s);
    decoder->answerCookies({{1, "/usr/bin/sleep"}});
    decode();
    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 4u);
    const std::vector<uint64_t> pcs = {0xffffffff81000010ull, 0xffffffff81000020ull, 0xffffffff81000030ull,
                                       0xffffffff81000040ull};
    // Processor 0 has three samples, so a slot is 1000000 / 3 = 333333 ticks and the last ends at
    // 999999, the remainder being dropped. Processor 1 has one sample, which covers the whole
    // range from 0 to 1000000.
    const std::vector<std::pair<uint64_t, uint64_t>> ticks = {
        {0, 333333}, {333333, 666666}, {0, 1000000}, {666666, 999999}};
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].state, QLContext::SUPERVISOR);
        EXPECT_EQ(d[i].frames, std::vector<uint64_t>{pcs[i]});
        EXPECT_EQ(d[i].begin, ticks[i].first) << i;
        EXPECT_EQ(d[i].end, ticks[i].second) << i;
    }
}

TEST_F(OprofileDecodingTest, DeletedAndPrelinkMarksAreCutFromModulePaths) {
    const int pid = UnusedPid();
    const std::string sleep = "/usr/bin/sleep";
    // Two names carry a suffix after the path and the third has text in front of it; all must come
    // down to the same plain path.
    for (const std::string& named : {sleep + " (deleted)", sleep + ".#prelink#.Xy12Ab", "sleep: " + sleep}) {
        SCOPED_TRACE(named);
        windows.files().clear();
        decoder->resetStore();
        // Cookie 7 is used again with another name in each round, so earlier answers have to be
        // forgotten for the new name to be tested.
        decoder->forgetCookies();
        WordStream s(8);
        task(s, pid, pid).cookie(7).sample(0x1000);
        windows.add(s);
        decoder->answerCookies({{7, named}});
        const std::string log = decode();
        EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
        const boost::shared_ptr<QLModule> module = QLModule::moduleWithId(ModuleOf(sleep));
        ASSERT_TRUE(module);
        EXPECT_EQ(module->path(), sleep);
        const std::vector<Decoded> d = samples();
        ASSERT_EQ(d.size(), 1u);
        // All three names lead to one module of one pid, so the expected address is the same in
        // every round, in the first slot.
        EXPECT_EQ(d[0].frames, (std::vector<uint64_t>{0x100000000ull + 0x1000 - Loads(sleep).base().offset}));
    }
}

// Cookies whose files cannot or must not be read: no module, no hang, and
// the samples keep their raw words.
TEST_F(OprofileDecodingTest, FilesThatAreNoReadableElfKeepTheRawWords) {
    qltest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading normally blocks until a writer comes, and here none ever does.
    // The decoder has to notice the file type before such an open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string text = dir.file("text");
    qltest::writeFile(text, std::string(200, 'x'));
    // A root-only ELF file reached through a link in a directory a user owns.
    const std::string secret = dir.file("secret");
    // The content is a valid ELF file, so if the link were followed the sample would be mapped.
    // The refusal must come from the link and not from the content.
    qltest::writeFile(secret, qltest::readFile("/usr/bin/sleep"));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string userDir = dir.file("user");
    ASSERT_EQ(::mkdir(userDir.c_str(), 0755), 0);
    // Giving the directory to another owner needs the right to change owners, so this test has to
    // run with root's privileges.
    ASSERT_EQ(::chown(userDir.c_str(), 65534, 65534), 0);
    const std::string link = userDir + "/link";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);

    struct Case {
        const char* what;
        std::string path;
        const char* text;
    };
    // Each case pairs a path with the message that shows why it was turned down, so a file refused
    // for a different reason fails the test.
    const std::vector<Case> cases = {
        {"fifo", fifo, "] skipping non-regular file "},
        {"text", text, "] OP_COOKIE_SWITCH_CODE - unable to determine architecture of module: "},
        {"link", link, "] OP_COOKIE_SWITCH_CODE - unable to determine architecture of module: "},
        {"relative", "sleep", "] OP_COOKIE_SWITCH_CODE - skipping module without valid path: sleep"},
    };
    const int pid = UnusedPid();
    QLSamplerLinuxOprofile::debug_ = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        windows.files().clear();
        decoder->resetStore();
        decoder->forgetCookies();
        WordStream s(8);
        task(s, pid, pid).cookie(9).sample(0x1234);
        windows.add(s);
        decoder->answerCookies({{9, c.path}});
        const std::string log = decode();
        EXPECT_NE(log.find(c.text), std::string::npos) << log;
        EXPECT_NE(log.find("] - failed to map file offset 0x1234 to address for module: "), std::string::npos) << log;
        const std::vector<Decoded> d = samples();
        ASSERT_EQ(d.size(), 1u);
        // With no module the offset is stored as the frame, unchanged, and the sample is not
        // dropped.
        EXPECT_EQ(d[0].frames, (std::vector<uint64_t>{0x1234}));
    }
    // ModuleOf reads the file directly and so can still form its id; the check is that decoding
    // through the link registered no module under it.
    EXPECT_FALSE(QLModule::moduleWithId(ModuleOf(secret)));
}

TEST_F(OprofileDecodingTest, AFailedLookupIsAskedAgainAtTheNextSwitch) {
    const int pid = UnusedPid();
    WordStream s(8);
    // The switch to 0x43 in between makes the second 0x42 a real change of cookie. No sample
    // follows 0x43, so it adds no mapping failure.
    task(s, pid, pid).cookie(0x42).sample(0x100).cookie(0x43).cookie(0x42).sample(0x200);
    windows.add(s);
    decoder->answerCookies({});
    const std::string log = decode();
    // Two failures for one cookie show that a failed answer is not remembered. The two mapping
    // failures counted next belong to the two samples.
    EXPECT_EQ(Count(log, "failed to lookup dcookie 0x42"), 2u) << log;
    EXPECT_EQ(Count(log, "] - failed to map file offset 0x"), 2u) << log;
    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].frames, (std::vector<uint64_t>{0x100}));
    EXPECT_EQ(d[1].frames, (std::vector<uint64_t>{0x200}));
}

TEST_F(OprofileDecodingTest, TheKernelsOwnLookupWarnsAndKeepsTheRawWords) {
    // This kernel has no dcookie look-up: the system call itself answers.
    const int pid = UnusedPid();
    WordStream s(8);
    task(s, pid, pid).cookie(0x77).sample(0x100);
    windows.add(s);
    // Replaces prepared answers with the real look-up, so this test depends on the running kernel,
    // unlike its neighbours.
    decoder->useKernelLookups();
    const std::string log = decode();
    EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
    EXPECT_NE(log.find("failed to lookup dcookie 0x77"), std::string::npos) << log;
    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].frames, (std::vector<uint64_t>{0x100}));
}

TEST_F(OprofileDecodingTest, AProcessorOutOfRangeCountsOnProcessorZeroWithoutItsModule) {
    const int pid = UnusedPid();
    const uint32_t count = LocalMachineProcessorCount();
    QLSamplerLinuxOprofile::debug_ = true;
    WordStream s(8);
    // Valid indexes run from 0 to count - 1, so count itself is the first bad one, and count + 100
    // lies clearly beyond the edge.
    task(s, pid, pid).cookie(1).sample(0x1000).cpu(count).sample(0x2000).cpu(count + 100).sample(0x3000);
    windows.add(s);
    decoder->answerCookies({{1, "/usr/bin/sleep"}});
    const std::string log = decode();
    EXPECT_NE(
        log.find("] invalid cpu index in CPU_SWITCH_CODE, using cpu index 0 as default: " + std::to_string(count)),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("] - invalid cookie (0x"), std::string::npos) << log;
    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[1].processor, 0u);
    EXPECT_EQ(d[2].processor, 0u);
    // Cookie 1 was set before the bad index, and processor 0 is the substitute, yet its module
    // must not be applied: the offsets stay as they were written.
    EXPECT_EQ(d[1].frames, (std::vector<uint64_t>{0x2000}));
    EXPECT_EQ(d[2].frames, (std::vector<uint64_t>{0x3000}));
    // All three share processor 0's time.
    EXPECT_EQ(d[2].end, 999999u);
}

TEST_F(OprofileDecodingTest, UnknownCodesAbandonTheFileKeepItAndGoOn) {
    const int pid = UnusedPid();
    // Each code comes with the hexadecimal text expected in the log: 12 prints as c and 100 as 64.
    for (const auto& code : std::vector<std::pair<uint64_t, std::string>>{{0, "0"}, {12, "c"}, {100, "64"}}) {
        SCOPED_TRACE(code.first);
        windows.files().clear();
        decoder->resetStore();
        // The warning is checked in every round, so one left from the round before would hide a
        // missing report.
        decoder->errors().clearWarnings();
        WordStream bad(8);
        // The sample before the unknown code must survive and the one after it must be lost,
        // because the rest of this file is given up.
        task(bad, pid, pid).sample(0x10).escape(code.first).sample(0x20);
        windows.add(bad);
        WordStream good(8);
        good.sample(0x30);
        windows.add(good);
        const std::string log = decode();
        EXPECT_NE(log.find("unknown escape code 0x" + code.second), std::string::npos) << log;
        EXPECT_NE(log.find("was aborted with"), std::string::npos) << log;
        EXPECT_TRUE(windows.files()[0].corrupted);
        EXPECT_FALSE(windows.files()[1].corrupted);
        EXPECT_TRUE(decoder->errors().testWarningId(QLSamplerWarningBufferCorrupt));
        const std::vector<Decoded> d = samples();
        // Two samples remain, 0x10 from the first file and 0x30 from the second; 0x20 behind the
        // bad code is gone.
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[0].frames, (std::vector<uint64_t>{0x10}));
        EXPECT_EQ(d[1].frames, (std::vector<uint64_t>{0x30}));
    }
}

TEST_F(OprofileDecodingTest, AStreamCutAtEveryWordAbandonsOnlyInsideARecord) {
    const int pid = UnusedPid();
    WordStream s(8);
    task(s, pid, pid, 5).cpu(0).cookie(1).sample(0x1000);
    s.traceBegin().sample(0x1100).sample(0x1200).traceEnd().escape(4).sample(0xffffffff81000000ull).escape(5);
    s.domain(3).xenEnter().ibsFetch().ibsOp().escape(6).sample(0x1300);
    decoder->answerCookies({{1, "/usr/bin/sleep"}, {5, "/usr/bin/sleep"}});
    // Covers every proper prefix, from a single word to all but the last, so each record gets cut
    // at each of its inner words.
    for (size_t cut = 1; cut < s.words(); ++cut) {
        SCOPED_TRACE(cut);
        windows.files().clear();
        decoder->resetStore();
        decoder->errors().clearWarnings();
        windows.addBytes(s.prefix(cut), cut);
        WordStream next(8);
        // A cut can leave a trace open or a cookie in force. Ending the trace and switching to
        // cookie 0 makes 0x99 a sample of its own with its raw word, whatever state came before.
        next.traceEnd().cookie(0).sample(0x99);
        windows.add(next);
        const std::string log = decode();
        // A sample pair missing only its event word is no cut record.
        bool insideEscape = false;
        for (const WordStream::Record& r : s.records())
            if (r.escape && r.begin < cut && cut < r.end) insideEscape = true;
        EXPECT_EQ(windows.files()[0].corrupted, insideEscape) << log;
        EXPECT_EQ(log.find("was aborted with") != std::string::npos, insideEscape) << log;
        const std::vector<Decoded> d = samples();
        ASSERT_FALSE(d.empty());
        // Whatever happened to the first file, the last sample must come from the second, which
        // shows that decoding went on.
        EXPECT_EQ(d.back().frames, std::vector<uint64_t>{0x99}) << log;
    }
}

// Unlike damaged content, which marks the file and moves on to the next, a file that cannot be
// opened ends the whole call with an exception.
TEST_F(OprofileDecodingTest, AFileThatCannotBeMappedThrowsTheCursorsText) {
    QLFileBufferId missing;
    missing.path = "/nonexistent/window";
    missing.recordCount = 4;
    windows.files().push_back(missing);
    try {
        decoder->_processSamples(windows.files());
        FAIL() << "no exception";
    } catch (const QLException& e) {
        EXPECT_EQ(e.message, "failed to open file \"/nonexistent/window\"");
    }
}
