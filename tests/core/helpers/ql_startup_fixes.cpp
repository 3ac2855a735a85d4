// Test helper: runs the start-up fixes named on the command line in order
// ("stack", "nofile", "locale"), printing each answer, LANG after "locale",
// and the captured log entries as "log:" lines. With --wait as the first
// argument it then prints "ready" and waits for standard input to close, so
// the caller can inspect /proc/<pid>/limits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "QLCore/QLInit.h"
#include "QLCore/QLLogging.h"

int main(int argc, char** argv) {
    using namespace Quellora;
    int first = 1;
    const bool wait = argc > 1 && std::strcmp(argv[1], "--wait") == 0;
    if (wait) ++first;

    _QLLogDebug = true;
    StartCaptureLog();
    for (int i = first; i < argc; ++i) {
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

    if (wait) {
        std::printf("ready\n");
        std::fflush(stdout);
        char buffer[64];
        while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
        }
    }
    return 0;
}
