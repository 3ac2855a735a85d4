// Fuzz target: a kernel sampling driver's description as its initialisation
// reads it. The input's lines become the control files cpu_type, cpu_khz,
// pointer_size, timer_freq, num_counters, backtrace_depth, buffer_size,
// buffer_watershed and cpu_buffer_size of a stand-in control directory in
// tmpfs (a file missing when the input runs out of lines); the driver then
// initialises, takes new buffer sizes and switches call stacks. Whatever the
// files hold, the record must stay consistent: sizes in whole words and
// entries, a finite positive tick, call stacks on only with a depth.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "StandInDriver.h"
#include "FuzzCheck.h"

namespace {

constexpr char kCheckSubject[] = "driver description";

const char* const Files[] = {"cpu_type",        "cpu_khz",     "pointer_size",     "timer_freq",     "num_counters",
                             "backtrace_depth", "buffer_size", "buffer_watershed", "cpu_buffer_size"};
std::string gRoot;

bool put(const std::string& name, const std::string& text) { return standin::writeText(gRoot + "/" + name, text); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = _QLLogDebug = _QLPrintDebug = false;
    char pattern[] = "/dev/shm/ql-fuzz-driver.XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    // The stand-in directory goes when the run ends.
    static const std::string made = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    });
    gRoot = std::string(pattern) + "/driver";
    if (!standin::makeControlDirectory(gRoot, standin::Layout::Own)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (const char* name : Files) {
        const std::string path = gRoot + "/" + name;
        if (at > input.size()) {
            ::unlink(path.c_str());
            continue;
        }
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        if (!put(name, input.substr(at, end - at) + "\n")) std::abort();
        at = end + 1;
    }
    using Quellora::QLProfileDriver;
    standin::Driver driver(QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE, gRoot);
    try {
        if (!driver.init()) return 0;
    } catch (const Quellora::QLException&) {
        // More counters than directories: the first missing one refuses its reset.
        CHECK(driver.pmcCount() > 2, "a counter failed that has its directory");
        return 0;
    }
    CHECK(std::isfinite(driver.jiffy()) && driver.jiffy() > 0, "tick length");
    CHECK(driver.pmcCounters().size() == driver.pmcCount(), "one counter object a counter");
    uint64_t sizes[3];
    for (int round = 0; round < 2; ++round) {
        driver.getBufferConfig(sizes[0], sizes[1], sizes[2]);
        const uint64_t word = driver.bufferWordSize();
        if (word == 0) {
            CHECK(sizes[0] == 0 && sizes[1] == 0, "sizes without a word size");
        } else {
            CHECK(sizes[0] % word == 0 && sizes[1] % word == 0, "sizes in whole words");
        }
        CHECK(sizes[2] % 24 == 0, "per-processor size in whole entries");
        driver.setBufferConfig(1001 + size, 333, 1000);
    }
    driver.setCollectCallstacks(true);
    std::string depth;
    const bool haveDepth = driver.filesystem()->readString("backtrace_depth", depth);
    if (driver.collectCallstacks()) CHECK(haveDepth && depth != "0", "call stacks without a depth");
    return 0;
}
