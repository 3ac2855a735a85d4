// Runs the veskscript program for a test, with the logging switches of the
// test's own environment removed and the given ones set.
#ifndef QLTESTS_VESKSCRIPT_TOOLRUN_H
#define QLTESTS_VESKSCRIPT_TOOLRUN_H

#include "Commands.h"

#include <string>
#include <vector>

namespace qltest {

// The switches a test may set or that may be inherited.
inline EnvChanges cleanLogEnvironment(const EnvChanges& changes = {}) {
    EnvChanges env;
    for (const char* kind : {"LOG", "PRINT", "CALLSTACK"})
        for (const char* level : {"ERROR", "WARNING", "DEBUG", "MESSAGE"})
            env[std::string("QL_") + kind + "_" + level] = std::nullopt;
    for (const char* name : {"QL_TIMESTAMPS_POSIX", "QL_TIMESTAMPS_NONE", "VESKSCRIPT_USE_DEFAULT_LOCALE",
                             "VESKSCRIPT_USE_DEFAULT_MAX_FILES", "VESKSCRIPT_USE_DEFAULT_STACK_LIMIT"})
        env[name] = std::nullopt;
    for (const auto& [name, value] : changes) env[name] = value;
    return env;
}

// Standard output without the lines the core library prints when it takes a
// switch from the environment.
inline std::string withoutSwitchNotes(const std::string& out) {
    std::string kept;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(start, end - start);
        if (line.rfind("NOTE: initializing ", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

inline CommandResult runTool(std::vector<std::string> args, const EnvChanges& env = {}) {
    args.insert(args.begin(), VESKSCRIPT_PATH);
    CommandResult r = runCommand(args, cleanLogEnvironment(env));
    r.out = withoutSwitchNotes(r.out);
    return r;
}

}  // namespace qltest

#endif
