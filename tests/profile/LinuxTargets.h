// Target programs of the Linux process, thread and debugger tests, started
// as children of the test (ql_profile_target), and what /proc says of a task.
#ifndef QLTESTS_PROFILE_LINUXTARGETS_H
#define QLTESTS_PROFILE_LINUXTARGETS_H

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "WaitUntil.h"
#include "TempDir.h"

namespace ProfileTest {

using qltest::waitUntil;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of a "Key:" line of /proc/<task>/status; empty when absent.
inline std::string StatusField(int task, const std::string& key) {
    std::istringstream lines(ReadFile("/proc/" + std::to_string(task) + "/status"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
        const std::string value = line.substr(key.size() + 1);
        const size_t first = value.find_first_not_of(" \t");
        return first == std::string::npos ? std::string() : value.substr(first);
    }
    return std::string();
}

// The one-letter state of /proc/<task>/stat; '?' when unreadable.
inline char TaskState(int task) {
    const std::string stat = ReadFile("/proc/" + std::to_string(task) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Field n (1-based, as proc(5) counts) of /proc/<task>/stat.
inline std::string StatField(int task, int n) {
    const std::string stat = ReadFile("/proc/" + std::to_string(task) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::string();
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= n; ++i) fields >> field;
    return field;
}

// A running ql_profile_target in one of its modes; killed and reaped when
// the object goes.
class Target {
public:
    Target(const std::string& mode, const std::vector<std::string>& arguments = {}) : report_(dir_.path() + "/report") {
        std::vector<std::string> argv = {QL_PROFILE_TARGET_PATH, mode, report_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        child_.reset(new qltest::ChildProcess(QL_PROFILE_TARGET_PATH, argv));
    }

    int pid() const { return child_->pid(); }
    qltest::ChildProcess& child() { return *child_; }

    // Whether a report line equal to line (or, with prefix, starting with
    // it) appears within the time.
    bool waitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitUntil([&] { return !find(line).empty(); }, limit);
    }
    // The first report line starting with prefix; empty when none.
    std::string find(const std::string& prefix) const {
        std::istringstream lines(ReadFile(report_));
        std::string line;
        while (std::getline(lines, line))
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        return std::string();
    }
    // The number after "key " in the report, read with base detection.
    uint64_t value(const std::string& key) const {
        const std::string line = find(key + " ");
        return line.empty() ? 0 : std::strtoull(line.c_str() + key.size() + 1, nullptr, 0);
    }
    // The number after "key " in the report's nth line (from 0) starting so;
    // 0 when there are fewer.
    uint64_t nthValue(const std::string& key, int nth) const {
        std::istringstream lines(ReadFile(report_));
        std::string line;
        const std::string prefix = key + " ";
        while (std::getline(lines, line))
            if (line.compare(0, prefix.size(), prefix) == 0 && nth-- == 0)
                return std::strtoull(line.c_str() + prefix.size(), nullptr, 0);
        return 0;
    }

private:
    qltest::TempDir dir_;
    std::string report_;
    std::unique_ptr<qltest::ChildProcess> child_;
};

}  // namespace ProfileTest

#endif
