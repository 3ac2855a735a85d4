// Whether a file that a peer process left at a shared path (a POSIX
// shared-memory object of its queue, a lock file in /tmp) may be used: it
// must be a regular file that belongs to this process's effective user or to
// root. In a directory with the sticky bit (/dev/shm, /tmp) nobody else can
// then remove or replace it, so a check of the file at the path still holds
// when the path is opened again.
#ifndef QLCORE_INTERNAL_QLTRUSTEDPEERFILE_H
#define QLCORE_INTERNAL_QLTRUSTEDPEERFILE_H

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace Quellora {

// Empty when the file `status` describes (found at `path`) may be used, else
// why not, naming the path.
inline std::string trustedPeerFileRefusal(const std::string& path, const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return path + " is not a regular file";
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return path + " belongs to user " + std::to_string(status.st_uid);
    return "";
}

// The same for the file at `path` itself (a symbolic link there is refused).
inline std::string trustedPeerFileRefusal(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return path + " does not exist";
    return trustedPeerFileRefusal(path, status);
}

}  // namespace Quellora

#endif
