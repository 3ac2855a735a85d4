// Running a kernel driver's programs as root: the module probe and the
// driver's init script. Both run without a shell, with a fixed environment
// and "/" as working directory, so nothing of the caller's reaches a program
// that runs as root; an init script runs only when no one but root can
// change it. Shared by the kernel sampling drivers and the notify driver.
#ifndef QLPROFILE_QLDRIVERSCRIPTLINUX_H
#define QLPROFILE_QLDRIVERSCRIPTLINUX_H

#include <string>
#include <vector>

namespace Quellora {

// True when the script may run as root: it is a regular file, and it and
// every directory above it are owned by root and not writable by group or
// others (a root-owned sticky directory excepted). With `followLinks` the
// file a symbolic link leads to is judged; without, a link is refused. A
// refusal is logged at ERROR, naming the driver and the script.
bool QLDriverScriptTrusted(const std::string& driverName, const std::string& script, bool followLinks);

// Starts the program with the arguments as root and waits for it: the raw
// wait status, or -1 when it is not an executable file (nothing is started
// or logged then) or could not be started or waited for.
int QLRunDriverProgram(const std::string& program, const std::vector<std::string>& arguments);

// A normal exit with status 0; -1 is a failure.
inline bool QLDriverProgramSucceeded(int status) {
    return status != -1 && (status & 0x7f) == 0 && ((status >> 8) & 0xff) == 0;
}

// The exit status of a wait status, -1 for -1.
inline int QLDriverProgramExitStatus(int status) { return status == -1 ? -1 : (status >> 8) & 0xff; }

}  // namespace Quellora

#endif
