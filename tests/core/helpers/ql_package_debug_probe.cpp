// Test helper: the package managers' debug switch, which libQLCore reads from
// QL_DEBUG_PACKAGE_MANAGER_LINUX when it loads. Asks the Debian manager (its
// tools found on PATH) whether package "bash" is installed, then prints
// "debug <0|1>", "installed <0|1>" and the log entries of the query as "log:"
// lines; what the query printed itself comes before them.
#include <cstdio>
#include <sstream>
#include <string>

#include "QLCore/QLLogging.h"
#include "QLCore/QLPackageManagerDebianLinux.h"

int main() {
    using namespace Quellora;
    _QLLogDebug = true;
    QLPackageManagerDebianLinux manager;
    StartCaptureLog();
    const bool installed = manager.isPackageInstalled(QLPackageLinux("bash"));
    std::string captured;
    StopCaptureLog(captured);
    std::fflush(stdout);
    std::printf("debug %d\ninstalled %d\n", QLPackageManagerLinux::debug_ ? 1 : 0, installed ? 1 : 0);
    std::istringstream lines(captured);
    for (std::string line; std::getline(lines, line);) std::printf("log:%s\n", line.c_str());
    return 0;
}
