// The scripting tool: start, stop or query profiling in the running profiler,
// or launch a program and profile it for its whole run.
#include "QLScriptActions.h"
#include "QLScriptExec.h"

#include "QLCore/QLInit.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLMain.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Quellora;

int cppMain(int argc, char* const* argv) {
    const std::string program = argv[0];
    if (argc < 2) {
        printError("Wrong number of arguments.");
        printUsage(program);
        std::exit(1);
    }
    const ScriptAction action = lookupAction(argv[1]);
    const int index = parseOptions(2, argc, argv);
    switch (action) {
        case ScriptAction::Exec:
            if (argc - index < 1) {
                printError("No executable specified.");
                printUsage(program);
                std::exit(1);
            }
            return execCommand(std::vector<std::string>(argv + index, argv + argc));
        case ScriptAction::Start: startAction(); return 0;
        case ScriptAction::Status: statusAction(); return 0;
        case ScriptAction::Stop: stopAction(false); return 0;
        case ScriptAction::Unknown: break;
    }
    printError(std::string("Unknown action: \"") + argv[1] + "\"");
    printUsage(program);
    std::exit(1);
}

// Repairs the locale and raises the open-file and stack limits before the
// body runs; a raised limit applies from the start only after the program is
// executed again. Each fix is switched off by its variable being present.
int main(int argc, char** argv) {
    if (!std::getenv("VESKSCRIPT_USE_DEFAULT_LOCALE")) FixLocale();
    bool changed = false;
    if (!std::getenv("VESKSCRIPT_USE_DEFAULT_MAX_FILES")) changed = FixOpenFileLimit();
    if (!std::getenv("VESKSCRIPT_USE_DEFAULT_STACK_LIMIT")) changed = FixStackLimit() || changed;
    if (!changed) return QLMain(argc, argv);
    QL_LOG_DEBUG("rlimit value changed - restarting");
    ::execvp(argv[0], argv);
    const int err = errno;
    QL_LOG_ERROR("execv() failed - " << std::strerror(err));
    std::exit(1);
}
