// Values read from /proc/cpuinfo for comparing the hardware description with
// the running machine, and whether its "cpu MHz" figures hold still.
#ifndef QLTESTS_CPUINFO_H
#define QLTESTS_CPUINFO_H

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Files.h"
#include "Text.h"

namespace qltest {

// Values of one key of /proc/cpuinfo, in block order.
inline std::vector<std::string> cpuInfoValues(const std::string& key) {
    std::vector<std::string> values;
    for (const std::string& line : lines(readFile("/proc/cpuinfo"))) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string k = line.substr(0, colon);
        k.erase(k.find_last_not_of(" \t") + 1);
        if (k != key) continue;
        const auto v = line.find_first_not_of(" \t", colon + 1);
        values.push_back(v == std::string::npos ? "" : line.substr(v));
    }
    return values;
}

// Why the "cpu MHz" figures cannot be compared with a description read
// earlier, or "". Where the kernel samples the current frequency for each
// read (hardware frequency counters), the figures change from one reading to
// the next; elsewhere they are the fixed nominal frequency.
inline std::string missingSteadyCpuMegahertz() {
    const std::vector<std::string> first = cpuInfoValues("cpu MHz");
    if (first.empty()) return "/proc/cpuinfo has no cpu MHz figures";
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (cpuInfoValues("cpu MHz") != first)
            return "the cpu MHz figures of /proc/cpuinfo change from one reading to the next on this machine";
    }
    return std::string();
}

}  // namespace qltest

#endif
