#include "ProcTasks.h"

#include <algorithm>
#include <filesystem>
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

}  // namespace qltest
