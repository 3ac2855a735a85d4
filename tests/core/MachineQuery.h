// Runs the machine-query helper (the local machine queries in a fresh child),
// alone or in a private mount namespace after set-up steps that put fixtures
// at their real paths.
#ifndef QLTESTS_MACHINEQUERY_H
#define QLTESTS_MACHINEQUERY_H

#include <string>

#include "Commands.h"

namespace qltest {

inline const std::string& machineQuery() {
    static const std::string path = QL_MACHINE_QUERY_PATH;
    return path;
}

// Runs the helper with `query` in a mount namespace of its own, after
// `setup` (shell commands run as root inside that namespace); `prefix`
// wraps the helper (an identity change, for instance).
inline CommandResult machineQueryInNamespace(const std::string& setup, const std::string& query,
                                             const std::string& prefix = "") {
    return runInMountNamespace("set -e; " + setup + "; exec " + prefix + " \"$QUERY\" " + query,
                               {{"QUERY", machineQuery()}});
}

}  // namespace qltest

#endif
