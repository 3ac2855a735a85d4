// Test helper: runs the start-up fixes named on the command line in order
// ("stack", "nofile", "locale"), printing each answer and LANG after "locale",
// then the captured log entries as "log:" lines, and last the soft and hard
// stack and open-file limits as the kernel reports them in /proc/<pid>/limits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "QLCore/QLInit.h"
#include "QLCore/QLLogging.h"

namespace {

void printLimits() {
    std::ifstream in("/proc/" + std::to_string(::getpid()) + "/limits");
    const struct {
        const char* row;
        const char* key;
    } rows[] = {{"Max stack size", "stack-limits"}, {"Max open files", "nofile-limits"}};
    for (std::string line; std::getline(in, line);) {
        for (const auto& r : rows) {
            const std::string row = r.row;
            if (line.compare(0, row.size(), row) != 0) continue;
            std::istringstream fields(line.substr(row.size()));
            std::string soft, hard;
            fields >> soft >> hard;
            std::printf("%s=%s %s\n", r.key, soft.c_str(), hard.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace Quellora;
    _QLLogDebug = true;
    StartCaptureLog();
    for (int i = 1; i < argc; ++i) {
        const std::string action = argv[i];
        if (action == "stack") {
            std::printf("stack=%d\n", FixStackLimit() ? 1 : 0);
        } else if (action == "nofile") {
            std::printf("nofile=%d\n", FixOpenFileLimit() ? 1 : 0);
        } else if (action == "locale") {
            FixLocale();
            const char* lang = std::getenv("LANG");
            std::printf("LANG=%s\n", lang ? lang : "<unset>");
        } else {
            std::fprintf(stderr, "unknown action %s\n", action.c_str());
            return 2;
        }
    }
    std::string captured;
    StopCaptureLog(captured);
    std::istringstream lines(captured);
    for (std::string line; std::getline(lines, line);) std::printf("log:%s\n", line.c_str());
    printLimits();
    return 0;
}
