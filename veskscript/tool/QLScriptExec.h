// The exec action: launch a program held at its first instruction, make it
// the profiler's target, release it, profile it until it ends and pass its
// exit-status byte on.
#ifndef VESKSCRIPT_QLSCRIPTEXEC_H
#define VESKSCRIPT_QLSCRIPTEXEC_H

#include <string>
#include <vector>

namespace Quellora {

// Checks the program path (args[0]) and launches it; returns the child's
// exit-status byte (0 for a child ended by a signal). Ends the tool with
// status 1 on the failures it reports.
int execCommand(const std::vector<std::string>& args);

// Runs args[0], exactly that path, with the arguments; returns the child's
// exit-status byte or ends the tool with status 1.
int execAction(char* const* argv);

}  // namespace Quellora

#endif
