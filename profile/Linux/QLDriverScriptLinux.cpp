#include "QLDriverScriptLinux.h"

#include <sys/stat.h>

#include <cstdlib>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessManager.h"

namespace Quellora {

bool QLDriverScriptTrusted(const std::string& driverName, const std::string& script, bool followLinks) {
    QLEffectiveUser root(0, 0);
    struct stat own;
    if (::lstat(script.c_str(), &own) != 0 || (!followLinks && S_ISLNK(own.st_mode))) {
        QL_LOG_ERROR("[" << driverName << "] refusing to run " << script << ": not a regular file");
        return false;
    }
    // Judge the file that will run, through every link, and each directory
    // on its way: whoever may change any of them may run code as root.
    bool regular = true;
    bool trusted = false;
    if (char* real = ::realpath(script.c_str(), nullptr)) {
        std::string path(real);
        std::free(real);
        trusted = true;
        bool isScript = true;
        while (trusted) {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || st.st_uid != 0) {
                trusted = false;
                break;
            }
            if (isScript && !S_ISREG(st.st_mode)) {
                regular = false;
                trusted = false;
                break;
            }
            const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
            // A sticky directory lets nobody replace root's entries in it.
            if (shared && (isScript || !S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0)) trusted = false;
            if (path == "/") break;
            const size_t slash = path.rfind('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
            isScript = false;
        }
    }
    if (!regular)
        QL_LOG_ERROR("[" << driverName << "] refusing to run " << script << ": not a regular file");
    else if (!trusted)
        QL_LOG_ERROR("[" << driverName << "] refusing to run " << script
                         << ": not owned by root or writable by group or others");
    return trusted;
}

int QLRunDriverProgram(const std::string& program, const std::vector<std::string>& arguments) {
    QLEffectiveUser root(0, 0);
    // A missing program fails like one that ran and failed, without the
    // process manager's "command not found" on every probe.
    if (!FileCanExecute(program)) return -1;
    return QLProcessManager::defaultManager().runWithFixedEnvironment(program, arguments, "/");
}

}  // namespace Quellora
