// The scripting tool: start, stop or query profiling in the running profiler,
// or launch a program and profile it for its whole run.
#include "QLScriptActions.h"
#include "QLScriptExec.h"
#include "QLUserLimits.h"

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
            {
                // The program's own exit status, or 128 plus the number of
                // the signal that ended it, as a shell gives it.
                const int status = execCommand(std::vector<std::string>(argv + index, argv + argc));
                if (status != 0) std::exit(status);
                return 0;
            }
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
// The restart happens at most once, also where the raised limits do not hold
// in the new image (ThreadSanitizer lowers the stack limit again), and runs
// this very program, whatever name it was started under.
int main(int argc, char** argv) {
    const bool restarted = QLUserLimits::load();
    if (!std::getenv("VESKSCRIPT_USE_DEFAULT_LOCALE")) FixLocale();
    bool changed = false;
    if (!std::getenv("VESKSCRIPT_USE_DEFAULT_MAX_FILES")) changed = FixOpenFileLimit();
    if (!std::getenv("VESKSCRIPT_USE_DEFAULT_STACK_LIMIT")) changed = FixStackLimit() || changed;
    if (!changed) return QLMain(argc, argv);
    if (restarted) {
        QL_LOG_DEBUG("rlimit value changed again after the restart - not restarting");
        return QLMain(argc, argv);
    }
    QL_LOG_DEBUG("rlimit value changed - restarting");
    QLUserLimits::saveForRestart();
    ::execv("/proc/self/exe", argv);
    const int err = errno;
    QL_LOG_ERROR("execv() failed - " << std::strerror(err));
    std::exit(1);
}
