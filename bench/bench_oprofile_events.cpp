// Loading oprofile event description files of 5,000 generated events with
// unit masks, spread over a main file and two included ones, into the
// oprofile driver's native event list, beside `grep -cP` of the same event
// and unit-mask patterns over the same files, run as children in the same
// run; the median wall-clock ratio is printed (goal: at most 3x grep).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Median.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLProfileDriverLinuxOprofile.h"

using namespace Quellora;

namespace {

// Two alternatives, without and with a filter field, each with six groups: code, counters, unit
// mask, minimum, name and description. They are groups 1 to 6 in the first and 7 to 12 in the
// second. A line with "minimum:500 filter:1 name:" matches only the second.
const char* const EventPattern =
    "^[\\s]*event:((?:0x|0X)[0-9a-fA-F]+)[\\s]+counters:([^\\s]+)[\\s]+um:([^\\s]+)[\\s]+minimum:([0-9]+)[\\s]+"
    "name:([^\\s]+)[\\s]+:[\\s]*(.*)$|^[\\s]*event:((?:0x|0X)[0-9a-fA-F]+)[\\s]+counters:([^\\s]+)[\\s]+um:([^\\s]+)"
    "[\\s]+minimum:([0-9]+)[\\s]+filter:[0-9]+[\\s]+name:([^\\s]+)[\\s]+:[\\s]*(.*)$";
// The first alternative takes the line that names a mask, the second an indented value line such
// as "0x1 value 0 of mask" after a tab. Include lines match neither.
const char* const UnitMaskPattern =
    "^name:([^\\s]+)[\\s]+type:([^\\s]+)[\\s]+default:(.*)$|^[\\s]+((?:0x|0X)[0-9a-fA-F]+)[\\s]+(.*)";

// Four counters cover the highest counter number in the generated lists, the 3 in "0,1,3".
class Driver : public QLProfileDriverLinuxOprofile {
public:
    Driver() : QLProfileDriverLinuxOprofile(QL_PROFILE_DRIVER_ID_LINUX_OPROFILE, "/nonexistent") { setPmcCount(4); }
};

// Set by main before anything else runs; writeType, files and loadOnce build their paths from it.
std::string root;

// Events 0.. of one file, each naming a unit mask of the same file.
void writeType(const std::string& type, int firstEvent, int events, const std::vector<std::string>& includes) {
    // The shared bench directory is made on each call; from the second call on, mkdir just finds
    // it there. Both directories must exist before the streams open their files.
    const std::string dir = root + "/bench/" + type;
    ::mkdir((root + "/bench").c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    std::ofstream ev(dir + "/events"), um(dir + "/unit_masks");
    ev << "# generated events of " << type << "\n";
    // Include paths are relative to root, in the same form as the "bench/main" that loadOnce
    // passes. Both files of a type carry them, so that an included type brings its events and its
    // masks.
    for (const std::string& include : includes) ev << "include:bench/" << include << "\n";
    for (const std::string& include : includes) um << "include:bench/" << include << "\n";
    // One mask for ten events, so 3000 events share 300. The event count must be at least 10, or i
    // % masks below would divide by zero.
    const int masks = events / 10;
    for (int m = 0; m < masks; ++m) {
        // The default stays within 1 to 255. std::hex sticks to a stream, so each hexadecimal
        // number is followed by std::dec.
        um << "name:" << type << "_mask" << m << " type:bitmask default:0x" << std::hex << (m % 255 + 1) << std::dec
           << "\n";
        for (int v = 0; v < 4; ++v) um << "\t0x" << std::hex << (1 << v) << std::dec << " value " << v << " of mask\n";
    }
    for (int i = 0; i < events; ++i) {
        const int n = firstEvent + i;
        // The moduli mix the line forms: every seventh line is indented, every third names cpuid,
        // every fifth has a filter. Codes repeat after 255 events, so events 0 and 255 both get
        // 0x0, while the EVENT_ names stay distinct.
        ev << (i % 7 == 0 ? "  " : "") << "event:0x" << std::hex << (n % 0xff) << std::dec
           << " counters:" << (i % 3 == 0 ? "cpuid" : "0,1,3") << " um:" << type << "_mask" << (i % masks)
           << " minimum:" << 500 + i << (i % 5 == 0 ? " filter:1" : "") << " name:EVENT_" << n
           << " : Generated event number " << n << " with a description of ordinary length\n";
    }
}

// All three files are listed because grep does not follow include lines.
std::vector<std::string> files(const char* kind) {
    std::vector<std::string> out;
    for (const char* type : {"main", "incA", "incB"}) out.push_back(root + "/bench/" + type + "/" + kind);
    return out;
}

// Each load gets a new driver, so no events carry over from the last one. The clock covers only
// _loadEvents, not building the driver or counting its events.
double loadOnce(std::size_t* count = nullptr) {
    Driver driver;
    const auto start = std::chrono::steady_clock::now();
    driver._loadEvents(root, "bench/main");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (count) *count = driver.nativeEventList()->events().size();
    return seconds;
}

// posix_spawn rather than fork: a fork would leave our own pages
// copy-on-write and charge the faults to the next load.
void runChild(const std::vector<std::string>& argv) {
    // The array borrows the strings' buffers, so argv must outlive the call, and it must end in a
    // null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp looks the program up in PATH and returns an error number instead of setting
    // errno. Waiting for the child puts its whole run inside the caller's timing.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

// The two patterns go with different files, so grep runs twice, one after the other. Process
// start-up counts in the time.
double grepOnce() {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> events = {"grep", "-cP", EventPattern};
    for (const std::string& f : files("events")) events.push_back(f);
    std::vector<std::string> masks = {"grep", "-cP", UnitMaskPattern};
    for (const std::string& f : files("unit_masks")) masks.push_back(f);
    runChild(events);
    runChild(masks);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The count kept is that of the last iteration.
void BM_LoadEvents(benchmark::State& state) {
    std::size_t count = 0;
    for (auto _ : state) state.SetIterationTime(loadOnce(&count));
    state.counters["events"] = static_cast<double>(count);
}
BENCHMARK(BM_LoadEvents)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GrepPatterns(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(grepOnce());
}
BENCHMARK(BM_GrepPatterns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!CreateTempDirectory(root, "ql_bench_oprofile")) {
        std::perror("bench_oprofile_events: temporary directory");
        return 1;
    }
    writeType("incA", 0, 1000, {});
    writeType("incB", 1000, 1000, {});
    // The three ranges 0 to 999, 1000 to 1999 and 2000 to 4999 do not overlap, which gives 5,000
    // distinct event names.
    writeType("main", 2000, 3000, {"incA", "incB"});
    // Cleared before the first load, so that logging does not enter the timings.
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // Warm both (page cache, the compiled patterns), then alternate so that
    // both see the same machine load.
    std::size_t count = 0;
    loadOnce(&count);
    grepOnce();
    std::vector<double> ours, peer;
    // An odd number of rounds has a middle one, so a single disturbed round does not shift the
    // median much.
    for (int i = 0; i < 9; ++i) {
        ours.push_back(loadOnce());
        peer.push_back(grepOnce());
    }
    // The medians are in seconds and are printed as milliseconds; 30 ms against 15 ms gives the
    // ratio 2.00.
    std::printf("oprofile events: %zu events, ours %.2f ms, grep -cP %.2f ms, ratio %.2f (goal <= 3)\n", count,
                median(ours) * 1e3, median(peer) * 1e3, median(ours) / median(peer));
    // Every load and every grep reads these files again, so they go only after the last round.
    std::filesystem::remove_all(root);
    benchmark::Shutdown();
    return 0;
}
