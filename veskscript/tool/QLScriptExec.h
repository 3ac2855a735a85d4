// The exec action: launch a program held at its first instruction, make it
// the profiler's target, start profiling, let it run until it ends and pass
// its exit status on as a shell would.
#ifndef VESKSCRIPT_QLSCRIPTEXEC_H
#define VESKSCRIPT_QLSCRIPTEXEC_H

#include <string>
#include <vector>

namespace Quellora {

// Checks the program path (args[0]) and launches it; returns the child's
// exit status, or 128 plus the number of the signal that ended it. Ends the
// tool with status 1 on the failures it reports.
int execCommand(const std::vector<std::string>& args);

// Runs args[0], exactly that path, with the arguments; returns the child's
// exit status (128 plus the signal's number for one ended by a signal) or
// ends the tool with status 1.
int execAction(char* const* argv);

}  // namespace Quellora

#endif
