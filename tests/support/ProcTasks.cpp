/*
 * Reads a process's threads and state from /proc, answering empty or 0 when its entry cannot be
 * opened.
 */
#include "ProcTasks.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace qltest {

std::vector<long> taskIds(int pid) {
    std::vector<long> tids;
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone))
        tids.push_back(std::stol(entry.path().filename()));
    std::sort(tids.begin(), tids.end());
    return tids;
}

char processState(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The command name stands in parentheses and may itself hold ')' or spaces, so the state is
    // sought after the last one.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

}  // namespace qltest
