// Task-exit records read back and registered: real processes snapshotted
// while alive and then ended, compared with /proc, readelf and nm; threads of
// a live and of an unknown process; every kind of bad stream with the
// records before it kept; processes whose pid comes back, 4-byte streams,
// known names and files under a rewritten name; module lists that repeat the
// one before them, and cookies that name other files in a later registration.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "ChildProcess.h"
#include "Commands.h"
#include "FixturePrograms.h"
#include "Linux/QLTaskExitRecordsLinux.h"
#include "LinuxTargets.h"
#include "LogCapture.h"
#include "ProcessMaps.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLException.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLThread.h"
#include "QLTruncationSweep.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "QLTaskIdentityLinux.h"
#include "TaskExitStream.h"
#include "TempDir.h"

using namespace Quellora;
using namespace ProfileTest;
using standin::BootTime;
using standin::Mapping;
using standin::TaskExitStream;

namespace {

boost::posix_time::ptime Absolute(BootTime t) {
    return LocalMachineBootTime() + boost::posix_time::seconds(static_cast<long>(t.seconds)) +
           boost::posix_time::nanoseconds(static_cast<int64_t>(t.nanoseconds));
}

// A task's start as /proc/<task>/stat gives it (clock ticks since boot).
BootTime TaskStart(const std::string& statPath) {
    const std::string stat = ReadFile(statPath);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    const uint64_t ticks = std::stoull(field);
    const uint64_t hz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    return {ticks / hz, (ticks % hz) * (1000000000 / hz)};
}

std::string Readlink(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A thread of this process that waits, doing nothing, until the object goes.
class ParkedThread {
public:
    ParkedThread() : thread_([this] { run(); }) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return tid_ != 0; });
    }
    ~ParkedThread() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    pid_t tid() const { return tid_; }

private:
    void run() {
        std::unique_lock<std::mutex> guard(lock_);
        tid_ = static_cast<pid_t>(::gettid());
        changed_.notify_all();
        changed_.wait(guard, [this] { return done_; });
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    pid_t tid_ = 0;
    std::thread thread_;
};

class TaskExitRecordsTest : public ProfileRegistryTest {
protected:
    // Parses the stream as the notifier's processing would, its cookies
    // resolved from the table; answers what was logged.
    std::string process(const TaskExitStream& stream, QLErrorManager& errors) {
        const std::string path = dir.file("records-" + std::to_string(++files));
        EXPECT_TRUE(stream.writeTo(path));
        QLDriverFilesystem filesystem(dir.path());
        cookies.install(filesystem);
        return qltest::LogCapture::during(
            [&] { QLTaskExitRecordsLinux::process(path, stream.words(), stream.wordSize(), filesystem, errors); });
    }
    std::string process(const TaskExitStream& stream) {
        QLErrorManager errors;
        return process(stream, errors);
    }

    static boost::shared_ptr<QLProcess> registered(int pid, BootTime start) {
        return QLProcess::processWithId(
            QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), pid, Absolute(start)), false, false);
    }

    // An executable mapping of /usr/bin/sleep that names the program.
    Mapping sleepMapping(uint64_t start = 0x400000) {
        return {start, start + 0x10000, 0x1004, cookies.cookie("/usr/bin/sleep")};
    }

    qltest::TempDir dir;
    standin::CookieTable cookies;
    int files = 0;
};

// Whether a module of the process was placed at the start.
bool Placed(const boost::shared_ptr<QLProcess>& process, uint64_t start) {
    const auto* linux = dynamic_cast<const QLProcessLinux*>(process.get());
    if (!linux) return false;
    for (const auto& entry : linux->moduleAddrMap())
        if (entry.second == start) return true;
    return false;
}

// Module files and the starts they were placed at.
typedef std::vector<std::pair<std::string, uint64_t>> Placements;

// The process's module address map holds exactly these placements.
void ExpectPlacements(const QLProcess& process, const Placements& placements) {
    const auto* linux = dynamic_cast<const QLProcessLinux*>(&process);
    ASSERT_TRUE(linux);
    EXPECT_EQ(linux->moduleAddrMap().size(), placements.size());
    for (const auto& placed : placements) {
        const auto found = linux->moduleAddrMap().find(
            QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(placed.first), QLArchitectureX86_64));
        ASSERT_NE(found, linux->moduleAddrMap().end()) << placed.first;
        EXPECT_EQ(found->second, placed.second) << placed.first;
    }
}

struct Snapshot {
    int pid;
    std::string exe;
    BootTime start;
    std::vector<MapLine> maps;
};

Snapshot Take(int pid) {
    return {pid, Readlink("/proc/" + std::to_string(pid) + "/exe"), TaskStart("/proc/" + std::to_string(pid) + "/stat"),
            ReadMaps(pid)};
}

// Every allocated section of the file with a size sits at its address plus
// the load bias the maps show, and is that section.
void ExpectSectionsPlaced(const QLProcess& process, const Snapshot& snapshot, const std::string& file, uint64_t& bias) {
    const MapLine* first = nullptr;
    for (const MapLine& line : snapshot.maps)
        if (line.path == file && line.permissions.find('x') != std::string::npos && !first) first = &line;
    ASSERT_TRUE(first) << file;
    uint64_t mapped = 0;
    ASSERT_TRUE(AddressOfOffset(file, first->offset, mapped)) << file;
    bias = first->start - mapped;
    size_t checked = 0;
    for (const ElfSection& section : ReadelfSections(file)) {
        if (section.flags.find('A') == std::string::npos || section.size == 0) continue;
        // Thread-local zero-fill takes no room of its own.
        if (section.type == "NOBITS" && section.flags.find('T') != std::string::npos) continue;
        QLRange<unsigned long> range(0, 0);
        const boost::shared_ptr<QLSection>& found =
            process.sectionMap().valueAndRangeForLocation(section.address + bias, range, true);
        ASSERT_TRUE(found) << file << " " << section.name;
        EXPECT_EQ(found->name(), section.name) << file;
        EXPECT_EQ(range.location(), section.address + bias) << file << " " << section.name;
        EXPECT_EQ(range.length(), section.size) << file << " " << section.name;
        ++checked;
    }
    EXPECT_GT(checked, 5u) << file;
}

}  // namespace

TEST_F(TaskExitRecordsTest, EndedProcessesRegisterWhereTheyWereMapped) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    QLTEST_SKIP_IF(qltest::missingTool("nm", "binutils"));
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    const std::string source = dir.file("marked.c"), program = dir.file("marked");
    {
        std::ofstream out(source);
        out << "#include <stdio.h>\n#include <unistd.h>\n"
               "__attribute__((noinline)) void ql_task_exit_marker(void) { __asm__ volatile(\"\"); }\n"
               "int main(int argc, char** argv) {\n  ql_task_exit_marker();\n"
               "  FILE* f = fopen(argv[1], \"w\"); fputs(\"ready\\n\", f); fclose(f);\n  for (;;) pause();\n}\n";
    }
    ASSERT_EQ(Compile({"-O0", "-fPIE", "-pie", "-o", program, source}), "");
    if (ReadFile("/proc/self/maps").find("[vdso]") == std::string::npos)
        GTEST_SKIP() << "this process has no vDSO to make the shared module from (a valgrind run)";
    // The vDSO module is made by the first debugger.
    const boost::shared_ptr<QLProcess> self = QLProcess::processWithNativeIdentifier(::getpid(), true);
    ASSERT_TRUE(self && self->debugger());
    const boost::shared_ptr<QLModule> vdso = QLDebuggerLinux::vdsoModule();
    ASSERT_TRUE(vdso);

    std::vector<Snapshot> snapshots;
    {
        const std::string report = dir.file("report");
        qltest::ChildProcess marked(program, {program, report});
        ASSERT_TRUE(waitUntil([&] { return ReadFile(report) == "ready\n"; }, std::chrono::seconds(10)));
        qltest::ChildProcess sleeper("/usr/bin/sleep", {"sleep", "1000"});
        // Asleep in clock_nanosleep (230): long past the dynamic loader.
        ASSERT_TRUE(waitUntil(
            [&] { return ReadFile("/proc/" + std::to_string(sleeper.pid()) + "/syscall").rfind("230 ", 0) == 0; },
            std::chrono::seconds(10)));
        snapshots.push_back(Take(marked.pid()));
        snapshots.push_back(Take(sleeper.pid()));
        marked.end();
        sleeper.end();
    }
    TaskExitStream stream;
    for (const Snapshot& s : snapshots) {
        ASSERT_FALSE(s.exe.empty());
        std::vector<Mapping> mappings;
        uint64_t vdsoStart = 0;
        for (const MapLine& line : s.maps) {
            if (line.path.empty()) continue;
            const uint64_t flags =
                (line.permissions.find('x') != std::string::npos ? 0x4 : 0) | (line.path == s.exe ? 0x1000 : 0);
            mappings.push_back({line.start, line.end, flags, cookies.cookie(line.path)});
            if (line.path == "[vdso]") vdsoStart = line.start;
        }
        ASSERT_NE(vdsoStart, 0u);
        // A second entry of the vDSO in the same list places nothing.
        mappings.push_back({vdsoStart + 0x100000, vdsoStart + 0x102000, 0x4, cookies.cookie("[vdso]")});
        stream.task(s.pid, s.pid, s.start, {s.start.seconds + 1, 0}, mappings);
    }
    QLErrorManager errors;
    process(stream, errors);
    EXPECT_EQ(errors.warningCount(), 0u);

    for (const Snapshot& s : snapshots) {
        SCOPED_TRACE(s.exe);
        const boost::shared_ptr<QLProcess> process = registered(s.pid, s.start);
        ASSERT_TRUE(process);
        EXPECT_EQ(process->name(), Basename(s.exe));
        EXPECT_EQ(process->executablePath(), s.exe);
        EXPECT_EQ(process->startTime(), Absolute(s.start));
        EXPECT_EQ(process->exitTime(), Absolute({s.start.seconds + 1, 0}));
        uint64_t bias = 0;
        ExpectSectionsPlaced(*process, s, s.exe, bias);
        std::string libc;
        for (const MapLine& line : s.maps)
            if (line.path.find("/libc.so") != std::string::npos) libc = line.path;
        ASSERT_FALSE(libc.empty());
        uint64_t libcBias = 0;
        ExpectSectionsPlaced(*process, s, libc, libcBias);
        if (s.exe == program) {
            const std::string symbols = qltest::runCommand({"nm", program}).out;
            const size_t at = symbols.find(" T ql_task_exit_marker");
            ASSERT_NE(at, std::string::npos);
            const uint64_t marker = std::stoull(symbols.substr(symbols.rfind('\n', at) + 1, at), nullptr, 16);
            const boost::shared_ptr<QLSection> text = process->sectionMap().valueForLocation(marker + bias);
            ASSERT_TRUE(text);
            EXPECT_EQ(text->name(), ".text");
        }
        const auto* linux = dynamic_cast<const QLProcessLinux*>(process.get());
        ASSERT_TRUE(linux);
        uint64_t vdsoStart = 0;
        for (const MapLine& line : s.maps)
            if (line.path == "[vdso]") vdsoStart = line.start;
        const auto placed = linux->moduleAddrMap().find(vdso->moduleId());
        ASSERT_NE(placed, linux->moduleAddrMap().end());
        EXPECT_EQ(placed->second, vdsoStart);
        EXPECT_FALSE(process->sectionMap().valueForLocation(vdsoStart + 0x100000 + 0x800));
        // The main thread registered with the process.
        EXPECT_TRUE(QLThread::threadWithId(QLThreadId::uniqueThreadId(process->processId(), s.pid, Absolute(s.start)),
                                           false, false));
    }
}

TEST_F(TaskExitRecordsTest, ThreadsOfALiveAndOfAnUnknownProcess) {
    const boost::shared_ptr<QLProcess> self = QLProcess::processWithNativeIdentifier(::getpid(), true);
    ASSERT_TRUE(self);
    pid_t tid = 0;
    BootTime start{};
    {
        const ParkedThread worker;
        tid = worker.tid();
        start = TaskStart("/proc/self/task/" + std::to_string(tid) + "/stat");
    }

    const int ended = standin::EndedPid();
    TaskExitStream stream;
    stream.task(::getpid(), tid, start, {start.seconds + 5, 0}, {sleepMapping()});
    stream.task(ended, ended + 1, {100, 0}, {101, 0}, {sleepMapping()});
    const std::string log = process(stream);
    EXPECT_TRUE(
        QLThread::threadWithId(QLThreadId::uniqueThreadId(self->processId(), tid, Absolute(start)), false, false));
    EXPECT_NE(log.find("WARNING: unable to associate exited thread " + std::to_string(ended + 1) + " with a process"),
              std::string::npos)
        << log;
}

// Every bad stream ends the parse with its warning; the record before it is
// registered all the same.
TEST_F(TaskExitRecordsTest, BadStreamsKeepTheRecordsBeforeThem) {
    const int pid = standin::EndedPid();
    struct Case {
        const char* what;
        std::function<void(TaskExitStream&)> tail;
        std::string warning;  // empty: none
        bool corrupt;
    };
    uint64_t n = 0;
    const std::vector<Case> cases = {
        {"unexpected value", [](TaskExitStream& s) { s.raw(0x1234); },
         "[" + dir.path() + "] buffer corrupted - unexpected value during buffer parse: 0x1234", true},
        {"escape last", [](TaskExitStream& s) { s.raw(~uint64_t(0)); },
         "buffer corrupted - incomplete escape code sequence", true},
        {"tag out of order", [](TaskExitStream& s) { s.mark(1).mark(1); },
         "buffer corrupted (RECORD_BEGIN) - record:1 info:0 moduleList:0", true},
        {"unknown tag", [](TaskExitStream& s) { s.mark(9); },
         "buffer corrupted (UNKNOWN (0x9)) - record:0 info:0 moduleList:0", true},
        {"end in thread info",
         [](TaskExitStream& s) {
             s.mark(1).escape(2, {1, 1, 0});
         },
         "unable to process event buffer - incomplete thread info", true},
        {"end in module entry",
         [](TaskExitStream& s) {
             s.mark(1).escape(4, {2, 0x1000, 0x2000, 4});
         },
         "unable to process event buffer - incomplete module info (0 of 2)", true},
        {"end between marks", [](TaskExitStream& s) { s.mark(1).mark(4); }, "", false},
        {"end inside a record",
         [pid](TaskExitStream& s) {
             s.mark(1).threadInfo(pid, pid, {7, 0}, {8, 0});
         },
         "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BootTime start = {1000 + ++n, 0};
        TaskExitStream stream;
        stream.task(pid, pid, start, {2000, 0}, {sleepMapping()});
        c.tail(stream);
        QLErrorManager errors;
        const std::string log = process(stream, errors);
        EXPECT_TRUE(registered(pid, start));
        EXPECT_EQ(errors.testWarningId(QLNotifyWarningBufferCorrupt), c.corrupt);
        if (c.warning.empty()) {
            EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("WARNING: " + c.warning), std::string::npos) << log;
        }
    }
    EXPECT_FALSE(registered(pid, {7, 0}));  // the unfinished record is dropped
}

// Entries that place nothing, with their warnings; the record keeps the rest.
TEST_F(TaskExitRecordsTest, EntriesThatPlaceNothing) {
    const int pid = standin::EndedPid();
    const BootTime start = {3000, 0};
    TaskExitStream stream;
    stream.task(pid, pid, start, {3001, 0},
                {sleepMapping(),
                 {0x800000, 0x810000, 0x4, 0xdead},  // the look-up fails
                 {0x900000, 0x910000, 0x4, cookies.cookie("noslash")},
                 {0xa00000, 0xa10000, 0x4, cookies.cookie("/no/such/module")},
                 {0xb00000, 0xb10000, 0x4, cookies.cookie("/no/such/module")},
                 {0xc00000, 0xc10000, 0x4, cookies.cookie("anon_inode:[perf_event]")},
                 {0xd00000, 0xd10000, 0x4, cookies.cookie("/dev/zero")},
                 {0xe00000, 0xd10000, 0x4, cookies.cookie("/usr/bin/true")},    // start after end
                 {0xf00000, 0xf10000, 0x2, cookies.cookie("/usr/bin/true")}});  // not executable
    const std::string log = process(stream);
    EXPECT_NE(log.find("lookup dcookie 0xdead failed"), std::string::npos) << log;
    EXPECT_NE(log.find("WARNING: skipping module without valid path:  in sleep"), std::string::npos) << log;
    EXPECT_NE(log.find("WARNING: skipping module without valid path: noslash in sleep"), std::string::npos) << log;
    // A file without an ELF header has no architecture: passed over silently.
    EXPECT_EQ(log.find("/no/such/module"), std::string::npos) << log;
    EXPECT_EQ(log.find("/usr/bin/true"), std::string::npos) << log;  // DEBUG only
    EXPECT_EQ(log.find("anon_inode"), std::string::npos) << log;
    const boost::shared_ptr<QLProcess> process = registered(pid, start);
    ASSERT_TRUE(process);
    const auto* linux = dynamic_cast<const QLProcessLinux*>(process.get());
    ASSERT_TRUE(linux);
    EXPECT_EQ(linux->moduleAddrMap().size(), 1u);  // only sleep
    EXPECT_FALSE(QLModule::moduleWithId(
        QLModuleId::uniqueModuleId(QLFileId::uniqueFileId("/usr/bin/true"), QLArchitectureX86_64)));
}

TEST_F(TaskExitRecordsTest, PidsThatComeBackAndKnownNames) {
    const int pid = standin::EndedPid();
    // One pid, two processes one after the other, each with a thread.
    TaskExitStream stream;
    stream.task(pid, pid, {10, 0}, {20, 0}, {sleepMapping()});
    stream.task(pid, pid + 1, {11, 0}, {19, 0}, {sleepMapping()});
    stream.task(pid, pid, {30, 0}, {40, 0}, {sleepMapping(0x500000)});
    stream.task(pid, pid + 2, {31, 0}, {35, 0}, {sleepMapping(0x500000)});
    // The same key again: the later record wins.
    stream.task(pid, pid, {30, 0}, {41, 0}, {sleepMapping(0x600000)});
    const std::string log = process(stream);
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    const boost::shared_ptr<QLProcess> first = registered(pid, {10, 0});
    const boost::shared_ptr<QLProcess> second = registered(pid, {30, 0});
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->exitTime(), Absolute({41, 0}));
    EXPECT_TRUE(Placed(second, 0x600000));
    EXPECT_FALSE(Placed(second, 0x500000));
    auto thread = [](const boost::shared_ptr<QLProcess>& p, int tid, BootTime start) {
        return QLThread::threadWithId(QLThreadId::uniqueThreadId(p->processId(), tid, Absolute(start)), false, false);
    };
    EXPECT_TRUE(thread(first, pid + 1, {11, 0}));
    EXPECT_TRUE(thread(second, pid + 2, {31, 0}));
    EXPECT_FALSE(thread(first, pid + 2, {31, 0}));

    // A later record of the known process without the program's mapping
    // keeps its name and path; one with it replaces them.
    TaskExitStream again;
    again.task(pid, pid, {10, 0}, {21, 0}, {{0x400000, 0x410000, 0x4, cookies.cookie("/usr/bin/sleep")}});
    process(again);
    EXPECT_EQ(first->name(), "sleep");
    EXPECT_EQ(first->executablePath(), "/usr/bin/sleep");
    EXPECT_EQ(first->exitTime(), Absolute({21, 0}));
    TaskExitStream renamed;
    renamed.task(pid, pid, {10, 0}, {22, 0}, {{0x400000, 0x410000, 0x1004, cookies.cookie("/usr/bin/true")}});
    process(renamed);
    EXPECT_EQ(first->name(), "true");
    EXPECT_EQ(first->executablePath(), "/usr/bin/true");
}

// Times since boot as the records give them: the low 32 bits of the seconds
// as a signed count, the nanoseconds as a signed 64-bit count, added to the
// boot time as the date-time types add them, infinities included.
TEST_F(TaskExitRecordsTest, TimesOfEveryRange) {
    const uint64_t kMaxNs = 999999999999999999;  // about 31.7 years
    const BootTime times[] = {{0, 0},
                              {12, 999999999},
                              {7, 5000000000},
                              {0xffffffff, 0},
                              {0x1ffffff00, 1},
                              {0x80000000, 0},
                              {0x7fffffff, 999999999},
                              {3, ~uint64_t(0)},
                              {0, uint64_t(-int64_t(kMaxNs))},
                              {0, kMaxNs},
                              {0, kMaxNs + 1},
                              {0, uint64_t(-int64_t(kMaxNs)) - 1},
                              {0, 0x7fffffffffffffff},
                              {0, 0x8000000000000000}};
    std::vector<int> pids;
    TaskExitStream stream;
    for (const BootTime& time : times) {
        pids.push_back(standin::EndedPid());
        stream.task(pids.back(), pids.back(), time, time, {sleepMapping()});
    }
    process(stream);
    for (size_t i = 0; i < pids.size(); ++i) {
        const boost::posix_time::ptime expected =
            LocalMachineBootTime() +
            boost::posix_time::seconds(static_cast<int32_t>(static_cast<uint32_t>(times[i].seconds))) +
            boost::posix_time::nanoseconds(static_cast<int64_t>(times[i].nanoseconds));
        const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(
            QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), pids[i], expected), false, false);
        ASSERT_TRUE(process) << i;
        EXPECT_EQ(process->startTime(), expected) << i;
        EXPECT_EQ(process->exitTime(), expected) << i;
    }
}

// Records of one pid whose starts fall within one second name one process
// and, with one tid, one thread: each later record updates what the earlier
// one registered.
TEST_F(TaskExitRecordsTest, RecordsOfOneIdWithinOneSecond) {
    const int pid = standin::EndedPid();
    // Nanoseconds that bring the boot time to a whole second.
    const uint64_t whole =
        (1000000000 - static_cast<uint64_t>(LocalMachineBootTime().time_of_day().fractional_seconds())) % 1000000000;
    TaskExitStream stream;
    stream.task(pid, pid, {50, whole + 100}, {60, 0}, {{0x400000, 0x410000, 0x4, cookies.cookie("/usr/bin/sleep")}});
    stream.task(pid, pid + 1, {51, whole + 100}, {59, 0}, {sleepMapping()});
    stream.task(pid, pid, {50, whole + 200}, {61, 0}, {sleepMapping(0x500000)});
    stream.task(pid, pid + 1, {51, whole + 200}, {58, 0}, {sleepMapping()});
    const std::string log = process(stream);
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    const boost::shared_ptr<QLProcess> first = registered(pid, {50, whole + 100});
    ASSERT_TRUE(first);
    EXPECT_EQ(first, registered(pid, {50, whole + 200}));
    EXPECT_EQ(first->name(), "sleep");
    EXPECT_EQ(first->startTime(), Absolute({50, whole + 200}));
    EXPECT_EQ(first->exitTime(), Absolute({61, 0}));
    EXPECT_TRUE(Placed(first, 0x500000));
    EXPECT_FALSE(Placed(first, 0x400000));
    const boost::shared_ptr<QLThread> thread = QLThread::threadWithId(
        QLThreadId::uniqueThreadId(first->processId(), pid + 1, Absolute({51, whole})), false, false);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->startTime(), Absolute({51, whole + 200}));
    EXPECT_EQ(thread->exitTime(), Absolute({58, 0}));
}

// An ended process's properties answer as a live one's, however they are
// first asked for (from several threads at once as well), and keep the
// changes made to them.
TEST_F(TaskExitRecordsTest, PropertiesOfEndedProcesses) {
    const int a = standin::EndedPid(), b = standin::EndedPid();
    TaskExitStream stream;
    stream.task(a, a, {70, 0}, {80, 0}, {sleepMapping()});
    stream.task(b, b, {71, 0}, {80, 0}, {sleepMapping()});
    process(stream);
    const boost::shared_ptr<QLProcess> first = registered(a, {70, 0}), second = registered(b, {71, 0});
    ASSERT_TRUE(first && second);
    const QLProcessLinux live(QLProcessId::currentProcessId(), "", "");
    ASSERT_EQ(live.properties().stringForKey(QLProcess::PROPERTY_PROCESS_TYPE), QLProcess::VAL_PROCESS_USER);

    std::vector<std::thread> askers;
    std::vector<char> same(4, 0);
    for (size_t i = 0; i < same.size(); ++i)
        askers.emplace_back([&, i] { same[i] = first->properties() == live.properties(); });
    for (std::thread& asker : askers) asker.join();
    for (size_t i = 0; i < same.size(); ++i) EXPECT_TRUE(same[i]) << i;

    // Changed before it was ever read: the change is kept beside the kind.
    second->mutableProperties().setStringForKey("value", "key");
    std::vector<std::string> keys;
    second->properties().getKeys(keys);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"key", QLProcess::PROPERTY_PROCESS_TYPE}));
    EXPECT_EQ(second->properties().stringForKey(QLProcess::PROPERTY_PROCESS_TYPE), QLProcess::VAL_PROCESS_USER);
    // An erased kind stays erased.
    EXPECT_TRUE(first->mutableProperties().eraseKey(QLProcess::PROPERTY_PROCESS_TYPE));
    EXPECT_TRUE(first->properties().isEmpty());
}

// A module list that repeats the one before it word for word places what
// that one placed; a list that differs from it in one word is read for
// itself, and so is the list after that one.
TEST_F(TaskExitRecordsTest, ModuleListsThatRepeatTheOneBefore) {
    const uint64_t sleep = cookies.cookie("/usr/bin/sleep"), other = cookies.cookie("/usr/bin/true");
    const Mapping program = sleepMapping(), library = {0x800000, 0x810000, 0x4, other};
    const Placements both = {{"/usr/bin/sleep", 0x400000}, {"/usr/bin/true", 0x800000}};
    const struct {
        const char* what;
        std::vector<Mapping> mappings;
        std::string name;
        Placements placed;
    } cases[] = {
        {"the list", {program, library}, "sleep", both},
        {"the list again", {program, library}, "sleep", both},
        {"another start", {program, {0x900000, 0x910000, 0x4, other}}, "sleep", {both[0], {"/usr/bin/true", 0x900000}}},
        {"the list after another start", {program, library}, "sleep", both},
        {"an end before the start", {program, {0x800000, 0x7f0000, 0x4, other}}, "sleep", {both[0]}},
        {"the list after a bad range", {program, library}, "sleep", both},
        {"not executable", {program, {0x800000, 0x810000, 0x2, other}}, "sleep", {both[0]}},
        {"not executable again", {program, {0x800000, 0x810000, 0x2, other}}, "sleep", {both[0]}},
        {"the program not named", {{0x400000, 0x410000, 0x4, sleep}, library}, "", both},
        {"the list after an unnamed one", {program, library}, "sleep", both},
        {"another file",
         {program, {0x800000, 0x810000, 0x4, cookies.cookie("/usr/bin/env")}},
         "sleep",
         {both[0], {"/usr/bin/env", 0x800000}}},
        {"one file twice", {program, {0x800000, 0x810000, 0x4, sleep}}, "sleep", {both[0]}},
        {"the list last", {program, library}, "sleep", both},
    };
    TaskExitStream stream;
    std::vector<int> pids;
    for (const auto& c : cases) {
        pids.push_back(standin::EndedPid());
        stream.task(pids.back(), pids.back(), {600, 0}, {610, 0}, c.mappings);
    }
    const std::string log = process(stream);
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const boost::shared_ptr<QLProcess> process = registered(pids[i], {600, 0});
        ASSERT_TRUE(process);
        EXPECT_EQ(process->name(), cases[i].name);
        ExpectPlacements(*process, cases[i].placed);
    }
}

// Records whose list repeats the one before take that layout's maps as they
// are; a list that differs in one word, a second list in a record and a
// record between them each get the maps of their own layout.
TEST_F(TaskExitRecordsTest, LayoutsOfListsThatRepeat) {
    const Mapping library = {0x800000, 0x810000, 0x4, cookies.cookie("/usr/bin/true")};
    const Mapping moved = {0x900000, 0x910000, 0x4, cookies.cookie("/usr/bin/true")};
    const Mapping extra = {0xa00000, 0xa10000, 0x4, cookies.cookie("/usr/bin/env")};
    const std::vector<Mapping> list = {sleepMapping(), library}, oneWord = {sleepMapping(), moved};
    std::vector<int> pids;
    for (int i = 0; i < 7; ++i) pids.push_back(standin::EndedPid());
    TaskExitStream stream;
    stream.task(pids[0], pids[0], {700, 0}, {710, 0}, list);
    stream.task(pids[1], pids[1], {701, 0}, {710, 0}, list);
    stream.task(pids[1], pids[1] + 1, {702, 0}, {709, 0}, list);
    stream.task(pids[2], pids[2], {703, 0}, {710, 0}, oneWord);
    stream.task(pids[3], pids[3], {704, 0}, {710, 0}, list);
    stream.mark(1).threadInfo(pids[4], pids[4], {705, 0}, {710, 0}).moduleList(list).moduleList({extra}).mark(6);
    stream.task(pids[5], pids[5], {706, 0}, {710, 0}, list);
    stream.task(pids[6], pids[6], {707, 0}, {710, 0}, {extra});
    const std::string log = process(stream);
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;

    const Placements both = {{"/usr/bin/sleep", 0x400000}, {"/usr/bin/true", 0x800000}};
    const struct {
        Placements placed;
        std::string name;
    } expected[] = {
        {both, "sleep"},
        {both, "sleep"},
        {{both[0], {"/usr/bin/true", 0x900000}}, "sleep"},
        {both, "sleep"},
        {{both[0], both[1], {"/usr/bin/env", 0xa00000}}, "sleep"},
        {both, "sleep"},
        {{{"/usr/bin/env", 0xa00000}}, ""},
    };
    std::vector<boost::shared_ptr<QLProcess>> processes;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        SCOPED_TRACE(i);
        // The thread's record takes the second after the second process.
        processes.push_back(registered(pids[i], {i < 2 ? 700 + i : 701 + i, 0}));
        ASSERT_TRUE(processes.back());
        EXPECT_EQ(processes.back()->name(), expected[i].name);
        ExpectPlacements(*processes.back(), expected[i].placed);
        EXPECT_GT(processes.back()->sectionMap().size(), 0) << i;
    }
    EXPECT_TRUE(QLThread::threadWithId(
        QLThreadId::uniqueThreadId(processes[1]->processId(), pids[1] + 1, Absolute({702, 0})), false, false));
    // One map for the processes of one layout, another for each other one.
    for (const std::size_t same : {1, 3, 5}) EXPECT_EQ(&processes[same]->sectionMap(), &processes[0]->sectionMap());
    for (const std::size_t other : {2, 4, 6}) EXPECT_NE(&processes[other]->sectionMap(), &processes[0]->sectionMap());
    EXPECT_GT(processes[4]->sectionMap().size(), processes[0]->sectionMap().size());
    const QLProcess::SectionMap& map = processes[0]->sectionMap();
    const QLProcess::SectionMap& shifted = processes[2]->sectionMap();
    ASSERT_EQ(map.size(), shifted.size());
    EXPECT_FALSE(map == shifted);
}

// A cookie's file is worked out once in a registration and not taken into
// the next, where the same cookie may name another file.
TEST_F(TaskExitRecordsTest, CookiesOfEachRegistration) {
    const int first = standin::EndedPid(), second = standin::EndedPid();
    const std::vector<Mapping> mappings = {sleepMapping()};
    TaskExitStream before;
    before.task(first, first, {620, 0}, {621, 0}, mappings);
    process(before);
    cookies = standin::CookieTable();
    ASSERT_EQ(cookies.cookie("/usr/bin/true"), mappings[0].cookie);
    TaskExitStream after;
    after.task(second, second, {622, 0}, {623, 0}, mappings);
    process(after);
    const struct {
        int pid;
        BootTime start;
        const char* file;
    } expected[] = {{first, {620, 0}, "/usr/bin/sleep"}, {second, {622, 0}, "/usr/bin/true"}};
    for (const auto& e : expected) {
        const boost::shared_ptr<QLProcess> process = registered(e.pid, e.start);
        ASSERT_TRUE(process) << e.file;
        EXPECT_EQ(process->executablePath(), e.file);
        EXPECT_EQ(process->name(), Basename(e.file));
        const auto* linux = dynamic_cast<const QLProcessLinux*>(process.get());
        ASSERT_TRUE(linux);
        ASSERT_EQ(linux->moduleAddrMap().size(), 1u) << e.file;
        EXPECT_EQ(linux->moduleAddrMap().begin()->first,
                  QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(e.file), QLArchitectureX86_64));
    }
}

// A process whose pid has no /proc entry keeps what its record tells and
// knows nothing more; one whose pid belongs to a running task takes that
// task's name, path, user and parent from /proc.
TEST_F(TaskExitRecordsTest, ProcessesOfEndedAndOfRunningPids) {
    qltest::ChildProcess sleeper("/usr/bin/sleep", {"sleep", "1000"});
    const std::string proc = "/proc/" + std::to_string(sleeper.pid());
    ASSERT_TRUE(waitUntil([&] { return Readlink(proc + "/exe") == "/usr/bin/sleep"; }, std::chrono::seconds(10)));
    const int ended = standin::EndedPid();
    TaskExitStream stream;
    stream.task(ended, ended, {200, 0}, {210, 0}, {sleepMapping()});
    stream.task(ended, ended + 1, {201, 0}, {209, 0}, {sleepMapping()});
    const Mapping other = {0x400000, 0x410000, 0x1004, cookies.cookie("/usr/bin/true")};
    stream.task(sleeper.pid(), sleeper.pid(), {202, 0}, {203, 0}, {other});
    process(stream);

    const boost::shared_ptr<QLProcess> gone = registered(ended, {200, 0});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->name(), "sleep");
    EXPECT_EQ(gone->executablePath(), "/usr/bin/sleep");
    EXPECT_FALSE(gone->parentProcessId().isValid());
    EXPECT_EQ(gone->userIdentifier(), 0xffffffffu);
    EXPECT_EQ(gone->architecture(), LocalMachineArchitecture());
    EXPECT_EQ(gone->startTime(), Absolute({200, 0}));
    const boost::shared_ptr<QLThread> thread = QLThread::threadWithId(
        QLThreadId::uniqueThreadId(gone->processId(), ended + 1, Absolute({201, 0})), false, false);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->architecture(), LocalMachineArchitecture());

    const boost::shared_ptr<QLProcess> running = registered(sleeper.pid(), {202, 0});
    ASSERT_TRUE(running);
    EXPECT_EQ(running->name(), "sleep");
    EXPECT_EQ(running->executablePath(), "/usr/bin/sleep");
    EXPECT_EQ(running->userIdentifier(), ::getuid());
    ASSERT_TRUE(running->parentProcessId().isValid());
    EXPECT_EQ(running->parentProcessId().nativeIdentifier(), ::getpid());
}

// Records that place the same modules at the same addresses give their
// processes one section map, whatever came between them, which a change to
// one of them does not reach in the other; a thread's record that places no
// section is dropped as a process's is.
TEST_F(TaskExitRecordsTest, SectionMapsOfRecordsWithOneLayout) {
    const int first = standin::EndedPid(), second = standin::EndedPid(), third = standin::EndedPid();
    const int unknown = standin::EndedPid();
    TaskExitStream stream;
    stream.task(first, first, {300, 0}, {310, 0}, {sleepMapping()});
    stream.task(first, first + 1, {301, 0}, {309, 0}, {sleepMapping()});
    stream.task(second, second, {302, 0}, {310, 0}, {sleepMapping(0x500000)});
    stream.task(third, third, {303, 0}, {310, 0}, {sleepMapping()});
    stream.task(unknown, unknown + 1, {304, 0}, {310, 0},
                {{0x400000, 0x410000, 0x2, cookies.cookie("/usr/bin/sleep")}});
    stream.task(unknown, unknown + 2, {305, 0}, {310, 0}, {sleepMapping()});
    // At the top of the address space some sections would run past its end:
    // a thread's record is kept exactly when a process's would be.
    const int top = standin::EndedPid();
    const Mapping highest = {0xffffffffffffe000, 0xfffffffffffff000, 0x1004, cookies.cookie("/usr/bin/sleep")};
    stream.task(top, top, {306, 0}, {310, 0}, {highest});
    stream.task(unknown, unknown + 3, {307, 0}, {310, 0}, {highest});
    const std::string log = process(stream);
    EXPECT_EQ(log.find("unable to associate exited thread " + std::to_string(unknown + 1) + " "), std::string::npos)
        << log;
    EXPECT_NE(log.find("unable to associate exited thread " + std::to_string(unknown + 2) + " "), std::string::npos)
        << log;
    EXPECT_EQ(registered(top, {306, 0}) != nullptr,
              log.find("unable to associate exited thread " + std::to_string(unknown + 3) + " ") != std::string::npos)
        << log;

    const boost::shared_ptr<QLProcess> a = registered(first, {300, 0}), b = registered(second, {302, 0}),
                                       c = registered(third, {303, 0});
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(QLThread::threadWithId(QLThreadId::uniqueThreadId(a->processId(), first + 1, Absolute({301, 0})), false,
                                       false));
    const QLProcess::SectionMap& mapA = a->sectionMap();
    const QLProcess::SectionMap& mapB = b->sectionMap();
    ASSERT_GT(mapA.size(), 5);
    // One map for both: a change made to one process stays with it.
    EXPECT_EQ(&mapA, &c->sectionMap());
    ASSERT_EQ(mapB.size(), mapA.size());
    for (auto x = mapA.begin(), y = mapB.begin(); x != mapA.end(); ++x, ++y) {
        EXPECT_EQ(x.value(), y.value());
        EXPECT_EQ(x.range().location() + 0x100000, y.range().location());
        EXPECT_EQ(x.range().length(), y.range().length());
    }
    const QLProcess::SectionMap before(mapA);
    const QLRange<unsigned long> firstRange = mapA.begin().range();
    const boost::shared_ptr<QLSection> otherSection = (++mapA.begin()).value();
    c->setSectionAtAddressRange(otherSection, firstRange);
    EXPECT_EQ(c->sectionMap().valueForLocation(firstRange.location()), otherSection);
    EXPECT_TRUE(a->sectionMap() == before);
    EXPECT_NE(a->sectionMap().valueForLocation(firstRange.location()), otherSection);

    // The module address maps alike: one for both, a change to one process's
    // kept with it.
    auto* linuxA = dynamic_cast<QLProcessLinux*>(a.get());
    auto* linuxC = dynamic_cast<QLProcessLinux*>(c.get());
    ASSERT_TRUE(linuxA && linuxC);
    EXPECT_EQ(&linuxA->moduleAddrMap(), &linuxC->moduleAddrMap());
    ASSERT_EQ(linuxA->moduleAddrMap().size(), 1u);
    const QLModuleId& sleep = linuxA->moduleAddrMap().begin()->first;
    linuxC->setModuleStartAddress(sleep, 0x700000);
    EXPECT_EQ(linuxC->moduleStartAddress(sleep), 0x700000u);
    EXPECT_EQ(linuxA->moduleStartAddress(sleep), 0x400000u);
    linuxA->shareModuleAddrMap(QLProcessLinux::SharedModuleAddrMap());
    EXPECT_TRUE(linuxA->moduleAddrMap().empty());
    EXPECT_EQ(linuxC->moduleAddrMap().size(), 1u);
}

// Tasks looked up together answer as each does alone, as they were when the
// batch was made: a task that ends afterwards still has its entry there
// until the batch goes. A task outside the batch is looked up on the spot.
TEST_F(TaskExitRecordsTest, TasksLookedUpTogether) {
    qltest::ChildProcess sleeper("/usr/bin/sleep", {"sleep", "1000"});
    const int ended = standin::EndedPid(), outside = standin::EndedPid();
    const ParkedThread thread;
    const int tid = thread.tid();
    const struct {
        int task;
        bool noTask;
    } tasks[] = {{::getpid(), false}, {tid, false}, {sleeper.pid(), false}, {ended, true}, {0, true}, {-1, true}};
    {
        const QLTaskIdentityLinux::LookupBatch batch({::getpid(), tid, sleeper.pid(), ended, 0, -1});
        sleeper.end();
        for (const auto& task : tasks) EXPECT_EQ(QLTaskIdentityLinux::hasNoTask(task.task), task.noTask) << task.task;
        EXPECT_TRUE(QLTaskIdentityLinux::hasNoTask(outside));
    }
    EXPECT_TRUE(QLTaskIdentityLinux::hasNoTask(sleeper.pid()));
    EXPECT_FALSE(QLTaskIdentityLinux::hasNoTask(tid));
}

// A thread's id read through its process's task directory is the one its
// own files give; a task of another process, one that has ended, and ids at
// or below zero are no thread of the process.
TEST_F(TaskExitRecordsTest, ThreadsOfAGroup) {
    qltest::ChildProcess sleeper("/usr/bin/sleep", {"sleep", "1000"});
    const ParkedThread thread;
    const QLProcessId& self = QLProcessIdFromNativeIdentifier(::getpid());
    const QLProcessId& other = QLProcessIdFromNativeIdentifier(sleeper.pid());
    const struct {
        const QLProcessId* process;
        int task;
        bool member;
    } cases[] = {{&self, thread.tid(), true},
                 {&self, ::getpid(), true},
                 {&other, sleeper.pid(), true},
                 {&self, sleeper.pid(), false},
                 {&other, thread.tid(), false},
                 {&self, standin::EndedPid(), false},
                 {&self, 0, false},
                 {&self, -1, false}};
    for (const auto& c : cases) {
        const QLThreadId& found = QLTaskIdentityLinux::groupThread(*c.process, c.task);
        EXPECT_EQ(found.isValid(), c.member) << c.task;
        if (c.member) {
            EXPECT_EQ(found, QLThreadIdFromNativeIdentifier(*c.process, c.task)) << c.task;
        }
    }
}

TEST_F(TaskExitRecordsTest, FourByteStreams) {
    const int pid = standin::EndedPid();
    TaskExitStream stream(4);
    stream.task(pid, pid, {50, 500000000}, {60, 0}, {sleepMapping(0x10000000)});
    QLErrorManager errors;
    const std::string log = process(stream, errors);
    EXPECT_EQ(errors.warningCount(), 0u) << log;
    const boost::shared_ptr<QLProcess> process = registered(pid, {50, 500000000});
    ASSERT_TRUE(process);
    EXPECT_EQ(process->startTime(), LocalMachineBootTime() + boost::posix_time::milliseconds(50500));
    EXPECT_TRUE(Placed(process, 0x10000000));
}

TEST_F(TaskExitRecordsTest, FilesUnderARewrittenName) {
    const int pid = standin::EndedPid();
    const std::string copy = dir.file("copied"), link = dir.file("linked");
    ASSERT_EQ(qltest::runCommand({"cp", "/usr/bin/sleep", copy}).status, 0);
    ASSERT_EQ(::symlink("/usr/bin/sleep", link.c_str()), 0);
    TaskExitStream stream;
    stream.task(pid, pid, {70, 0}, {71, 0},
                {sleepMapping(),
                 {0x800000, 0x810000, 0x4, cookies.cookie(copy + " (deleted)")},
                 {0x900000, 0x910000, 0x4, cookies.cookie(link + " (deleted)")}});
    // Another record maps the link under prelink's temporary name: the same
    // file, not reported again in the run.
    stream.task(pid, pid, {72, 0}, {73, 0},
                {sleepMapping(), {0xa00000, 0xa10000, 0x4, cookies.cookie(link + ".#prelink#.a1B2c3")}});
    const std::string log = process(stream);
    const boost::shared_ptr<QLProcess> process = registered(pid, {70, 0});
    ASSERT_TRUE(process);
    EXPECT_TRUE(Placed(process, 0x800000));
    EXPECT_TRUE(QLModule::moduleWithId(QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(copy), QLArchitectureX86_64)));
    // The link is not followed: no module of it, reported once.
    EXPECT_FALSE(
        QLModule::moduleWithId(QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(link), QLArchitectureX86_64)));
    EXPECT_FALSE(Placed(process, 0x900000));
    const size_t missing = log.find("WARNING: unable to find module: " + link);
    EXPECT_NE(missing, std::string::npos) << log;
    EXPECT_EQ(log.find("unable to find module", missing + 20), std::string::npos) << log;
    EXPECT_TRUE(registered(pid, {72, 0}));
}

TEST_F(TaskExitRecordsTest, TagNamesAndFilesThatCannotBeMapped) {
    EXPECT_STREQ(QLTaskExitRecordsLinux::tagName(6), "RECORD_END");
    EXPECT_STREQ(QLTaskExitRecordsLinux::tagName(2), "THREAD_INFO_BEGIN");
    EXPECT_STREQ(QLTaskExitRecordsLinux::tagName(7), "UNKNOWN (0x7)");
    EXPECT_STREQ(QLTaskExitRecordsLinux::tagName(0), "UNKNOWN (0x0)");
    QLDriverFilesystem filesystem(dir.path());
    QLErrorManager errors;
    EXPECT_THROW(QLTaskExitRecordsLinux::process(dir.file("missing"), 3, 8, filesystem, errors), QLException);
    // Nothing to read: nothing is mapped.
    QLTaskExitRecordsLinux::process(dir.file("missing"), 0, 8, filesystem, errors);
}

// Every prefix of a valid stream parses without reading outside it.
TEST_F(TaskExitRecordsTest, EveryPrefixOfAValidStream) {
    const int pid = standin::EndedPid();
    TaskExitStream stream;
    for (uint64_t i = 0; i < 5; ++i)
        stream.task(pid, pid + (i % 2), {200 + i, 0}, {300, 0}, {sleepMapping(0x400000 + i * 0x100000)});
    const std::string path = dir.file("prefix");
    QLDriverFilesystem filesystem(dir.path());
    cookies.install(filesystem);
    qltest::truncationSweep(stream.bytes(), [&](std::string_view prefix) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
        }
        QLErrorManager errors;
        qltest::LogCapture::during(
            [&] { QLTaskExitRecordsLinux::process(path, prefix.size() / 8, 8, filesystem, errors); });
    });
    EXPECT_TRUE(registered(pid, {204, 0}));
}
