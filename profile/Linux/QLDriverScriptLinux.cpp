/*
 * Checks a driver's script before it is run as root, and runs driver programs as root. The two
 * steps are separate: QLRunDriverProgram does not repeat the check, so a script has to pass
 * QLDriverScriptTrusted first.
 */
#include "QLDriverScriptLinux.h"

#include <sys/stat.h>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessManager.h"
#include "Linux/QLTrustedPath.h"

namespace Quellora {

bool QLDriverScriptTrusted(const std::string& driverName, const std::string& script, bool followLinks) {
    QLEffectiveUser root(0, 0);
    struct stat own, target;
    // lstat sees the path itself and stat what it leads to, so a dangling link fails at stat even
    // with followLinks. A missing script gets the same message.
    if (::lstat(script.c_str(), &own) != 0 || (!followLinks && S_ISLNK(own.st_mode)) ||
        ::stat(script.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
        QL_LOG_ERROR("[" << driverName << "] refusing to run " << script << ": not a regular file");
        return false;
    }
    if (!IsTrustedRootProgram(script)) {
        QL_LOG_ERROR("[" << driverName << "] refusing to run " << script
                         << ": not owned by root or writable by group or others");
        return false;
    }
    return true;
}

int QLRunDriverProgram(const std::string& program, const std::vector<std::string>& arguments) {
    QLEffectiveUser root(0, 0);
    // A missing program fails like one that ran and failed, without the
    // process manager's "command not found" on every probe.
    if (!FileCanExecute(program)) return -1;
    return QLProcessManager::defaultManager().runWithFixedEnvironment(program, arguments, "/");
}

}  // namespace Quellora
