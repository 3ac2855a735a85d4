// Runs programs as children of a test: an argument vector spawned (fork and
// exec where the child must run code of the test's first; no shell),
// standard input from /dev/null, standard output and error captured. A shell
// runs only where a pipeline or script is the point.
#ifndef QLTESTS_COMMANDS_H
#define QLTESTS_COMMANDS_H

#include <sys/resource.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CommandResult.h"

namespace qltest {

// Environment changes: a value sets the variable, std::nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The program's path through PATH (a name holding "/" is taken as it is);
// empty when it is not installed.
std::string findOnPath(const std::string& name);

// Runs argv[0] (looked up on PATH when it holds no "/") with the arguments
// and the environment changes. `inChild` runs in the child just before the
// exec (to enter a namespace, or to give it another standard input); when it
// answers false the child exits with status 126.
CommandResult runCommand(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         const std::function<bool()>& inChild = {});

// The processor time, user and system, that `usage` counts, in seconds.
double cpuSeconds(const struct rusage& usage);

// Runs a fixed script of the test's own with /bin/sh -c: for pipelines and
// set-up sequences, never for outside input.
CommandResult runShellPipeline(const std::string& script, const EnvChanges& env = {});

// Runs a fixed script of the test's own with /bin/sh in a private mount
// namespace (unshare -m, private propagation), so that the mounts it makes to
// put fixtures at their real paths stay there; `unshareFlags` asks for more
// namespaces ("-n" for a network namespace). Needs root.
CommandResult runInMountNamespace(const std::string& script, const EnvChanges& env = {},
                                  const std::vector<std::string>& unshareFlags = {});

}  // namespace qltest

#endif
