// What a program run by a test did: its exit status, the signal that ended
// it, why it could not be started, everything it wrote, and what it cost.
#ifndef QLTESTS_COMMANDRESULT_H
#define QLTESTS_COMMANDRESULT_H

#include <string>

namespace qltest {

struct CommandResult {
    int status = -1;    // exit status, or -1 when the program did not exit normally
    int signal = 0;     // the signal that ended it, or 0
    int execError = 0;  // errno of a failed start (no such program, ENOEXEC, ...), or 0
    std::string out;    // standard output
    std::string err;    // standard error
    // Its own processor time and page faults (its children's left out), or
    // -1 when it was not started.
    double cpuSeconds = -1;
    long pageFaults = -1;
    long maxRssKb = -1;  // its peak resident set in KiB, or -1
};

}  // namespace qltest

#endif
