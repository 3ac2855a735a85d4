// Test helper: runs one libQLCore operation in a fresh process, so that the
// tests see what happens at load time and under real identities.
//   ql_core_probe log-error TEXT          one ERROR entry from this program
//   ql_core_probe set-env-bool NAME 0|1   SetEnvBool, then print GetEnvBool
//   ql_core_probe temp-dir [DIR]         GetTempDirectory; with DIR, mount a
//                                         tmpfs there and ask again
//   ql_core_probe support-info           PrintSupportInfo in a fresh process
//   ql_core_probe identity LOGFILE        ids inside and after identity switches,
//                                         and a log file created as the real user
#include <sys/mount.h>

#include <fstream>
#include <iostream>
#include <string>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"

using namespace Quellora;

namespace {

// The Uid and Gid lines of /proc/self/status, on one line.
std::string ids() {
    std::ifstream status("/proc/self/status");
    std::string line, out;
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0) out += line + " ";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "log-error" && argc == 3) {
        QL_LOG_ERROR(argv[2]);
        return 0;
    }
    if (command == "set-env-bool" && argc == 4) {
        SetEnvBool(argv[2], std::string(argv[3]) == "1");
        std::cout << "value=" << GetEnvBool(argv[2]) << std::endl;
        return 0;
    }
    if (command == "temp-dir") {
        std::cout << "[" << GetTempDirectory() << "]";
        if (argc == 3) {  // make the given directory usable, then ask again
            mount("tmpfs", argv[2], "tmpfs", 0, nullptr);
            std::cout << "[" << GetTempDirectory() << "]";
        }
        std::cout << std::endl;
        return 0;
    }
    if (command == "support-info") {
        PrintSupportInfo();
        return 0;
    }
    if (command == "identity" && argc == 3) {
        std::cout << "start " << ids() << std::endl;
        {
            QLEffectiveUser root(0, 0);
            std::cout << "root " << ids() << std::endl;
            {
                QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
                std::cout << "user " << ids() << std::endl;
            }
            std::cout << "root-again " << ids() << std::endl;
        }
        std::cout << "after " << ids() << std::endl;
        InitLogFile(argv[2], false);
        QL_LOG_ERROR("entry in the log file");
        DeinitLogFile();
        std::cout << "end " << ids() << std::endl;
        return 0;
    }
    std::cerr << "usage: ql_core_probe log-error TEXT | set-env-bool NAME 0|1 | identity LOGFILE\n";
    return 2;
}
