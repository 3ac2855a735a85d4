#include "QLScriptLock.h"

#include "QLCore/Internal/QLTrustedPeerFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quellora {

namespace {

bool setRecordLock(int fd, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// Who holds the lock on the file, when another user does: empty for a
// holder of this user, or one that cannot be told.
std::string otherUsersHolder(int fd, const char* path) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK || lock.l_pid <= 0) return "";
    struct stat holder;
    const std::string proc = "/proc/" + std::to_string(lock.l_pid);
    if (::stat(proc.c_str(), &holder) != 0 || holder.st_uid == ::geteuid()) return "";
    return std::string(path) + " is locked by process " + std::to_string(lock.l_pid) + " of user " +
           std::to_string(holder.st_uid);
}

}  // namespace

QLScriptLock::~QLScriptLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool QLScriptLock::acquire(std::string& problem) {
    problem.clear();
    // The file sits in a directory every user may write: never follow a
    // symbolic link planted there, use only a file of this user or of root,
    // and set the mode on what was opened, not by path. A FIFO planted there
    // must not block the open either.
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    struct stat status;
    if (::lstat(path_, &status) == 0) {
        problem = trustedPeerFileRefusal(path_, status);
        if (!problem.empty()) return false;
    }
    const int fd = ::open(path_, O_RDWR | O_CREAT | flags, 0666);
    if (fd < 0) {
        problem = std::string(path_) + ": " + strerror(errno);
        return false;
    }
    if (::fstat(fd, &status) != 0 || !(problem = trustedPeerFileRefusal(path_, status)).empty()) {
        if (problem.empty()) problem = std::string(path_) + ": " + strerror(errno);
        ::close(fd);
        return false;
    }
    // Every user's clients take turns on the one file; the creation mode is
    // cut by the umask, so its owner widens it.
    if (status.st_uid == ::geteuid() && (status.st_mode & 0777) != 0666) ::fchmod(fd, 0666);
    if (fd_ >= 0) {
        // Record locks belong to the process and closing any descriptor of
        // the file drops them all: a connect that holds the lock on this very
        // file keeps its descriptor (the lock is taken again below); one held
        // on a file since removed from the path gives way to the new file.
        struct stat held;
        if (::fstat(fd_, &held) == 0 && held.st_dev == status.st_dev && held.st_ino == status.st_ino) {
            ::close(fd);
        } else {
            ::close(fd_);
            fd_ = fd;
        }
    } else {
        fd_ = fd;
    }
    if (setRecordLock(fd_, F_WRLCK)) return true;
    if (errno == EAGAIN || errno == EACCES) {
        problem = otherUsersHolder(fd_, path_);
        ::close(fd_);
        fd_ = -1;
    } else {
        problem = std::string(path_) + " cannot be locked: " + strerror(errno);
    }
    return false;
}

void QLScriptLock::release() {
    if (fd_ < 0) return;
    setRecordLock(fd_, F_UNLCK);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace Quellora
