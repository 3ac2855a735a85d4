// Built by the install tests against an installed copy of the headers and
// libraries only, as a program of a user of the libraries would be: it prints
// the start time of the process whose pid it is given, then forks a child,
// unwinds the child's stack through the libraries and prints the module of
// each frame.
//   usage: installed_client PID
// Output lines:
//   start NANOSECONDS ISO-TIME     start of PID since 1970
//   frame MODULE-NAME|?            one per frame of the child's stack
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

// The libraries' headers come before Boost's: they choose Boost.DateTime's
// layout, which a Boost header included first would have fixed already.
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "QLProfile/QLDebugger.h"
#include "QLProfile/QLProcess.h"
#include "QLSymbol/QLModule.h"

#include <boost/date_time/posix_time/posix_time.hpp>

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PID\n", argv[0]);
        return 2;
    }
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(std::atoi(argv[1]), true);
    if (!process) return 3;
    const boost::posix_time::ptime start = process->startTime();
    std::cout << "start " << (start - boost::posix_time::from_time_t(0)).total_nanoseconds() << " "
              << boost::posix_time::to_iso_extended_string(start) << std::endl;

    int ready[2];
    if (::pipe(ready) != 0) return 4;
    const pid_t child = ::fork();
    if (child < 0) return 4;
    if (child == 0) {
        ::close(ready[0]);
        ::close(ready[1]);  // the parent sees end of file: the child runs
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    while (::read(ready[0], &byte, 1) > 0) {
    }
    ::close(ready[0]);

    int status = 5;
    const boost::shared_ptr<QLProcess> target = QLProcess::processWithNativeIdentifier(child, true);
    boost::shared_ptr<QLAbstractCallStack> stack;
    if (target && target->debugger() &&
        target->debugger()->getThreadCallStack(QLThreadIdFromNativeIdentifier(target->processId(), child), stack, 64)) {
        for (int i = 0; i < stack->size(); ++i) {
            const boost::shared_ptr<QLModule> module = stack->frameAtIndex(i)->module();
            std::cout << "frame " << (module ? module->name() : std::string("?")) << "\n";
        }
        status = 0;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return status;
}
